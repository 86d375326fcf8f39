#pragma once
// Signals that concern a running program (resize, stop, termination),
// turned into bytes on a pipe so the UI loop can wait for them with poll.

#include <csignal>
#include <vector>

namespace vandrel::tui {

class SignalWatch {
 public:
  // Catches SIGWINCH, SIGTSTP, SIGTERM, SIGHUP and SIGINT until destroyed.
  // Only one program runs at a time, so one watch exists at a time.
  SignalWatch();
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // The read end of the pipe; readable when a signal arrived.
  int fd() const;

  // The signals that arrived since the last call, in order.
  std::vector<int> Take();

  // Puts back the dispositions that were in place before the watch.
  void RestoreDefaults();

 private:
  struct sigaction saved_[5];
  bool restored_ = false;
};

// Signals after which the program ends (the terminal is restored first).
bool IsTermination(int signal);

}  // namespace vandrel::tui
