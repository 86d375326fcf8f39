#pragma once
// SIGINT, SIGTERM and SIGHUP while work is under way that must wind down
// cleanly (a copy that would otherwise leave half a file behind): the signal
// stops a cancellation source instead of killing the process at once, and
// once the work has stopped the program ends by that same signal, so a
// shell sees the usual status (130, 143, 129).
//
//   std::stop_source cancel;
//   TerminationWatch watch(cancel);   // the signals now cancel the work
//   ... run the work with cancel.get_token() ...
//   // and before the process exits:
//   EndByCaughtTermination();
//
// A terminal screen that catches these signals itself hands them on when it
// ends (it restores the handling it found, which is this watch's, and raises
// the signal again), so one watch covers both a screen and a pipe.

#include <atomic>
#include <csignal>
#include <stop_token>
#include <thread>

namespace vandrel {

class TerminationWatch {
 public:
  // From now until the watch is destroyed, the three signals request a stop
  // on `source`; one that the process ignores stays ignored. Only one watch
  // may exist at a time.
  explicit TerminationWatch(std::stop_source source);
  // Puts back the handling that was in place before.
  ~TerminationWatch();
  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;

 private:
  void relay(std::stop_token stop);

  std::stop_source source_;
  struct sigaction saved_[3];
  std::jthread relay_;  // turns the handler's note into a stop request
};

// The first of the three signals that a watch caught, or 0.
int CaughtTermination();

// Ends the process by the caught signal, with the signal's default action,
// when a watch caught one; returns otherwise. Standard output is flushed
// first.
void EndByCaughtTermination();

}  // namespace vandrel
