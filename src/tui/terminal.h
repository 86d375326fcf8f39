#pragma once
// The terminal a program runs on: raw mode, the alternate screen or the
// normal one, the hidden cursor, and putting all of it back.

#include <termios.h>

#include <memory>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "tui/msg.h"

namespace vandrel::tui {

// Where a program draws: the alternate screen (the shell's screen comes
// back when it ends) or inline below the prompt, leaving its last frame.
enum class ScreenMode { AltScreen, Inline };

// File descriptors to use; -1 means standard input (or the controlling
// terminal when standard input is not one) and standard output.
struct TerminalIo {
  int inputFd = -1;
  int outputFd = -1;
};

class Terminal {
 public:
  // Takes over the terminal: raw mode with flow control off (ctrl+s and
  // ctrl+q reach the program), hidden cursor, and the alternate screen in
  // that mode. Fails with "could not open a terminal: ..." when the input
  // is not a terminal.
  static Result<std::unique_ptr<Terminal>> Open(TerminalIo io, ScreenMode mode);

  // Puts the terminal back as it was found.
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  int inputFd() const { return in_; }

  // The size in cells, when the terminal reports one.
  std::optional<WindowSizeMsg> Size() const;

  // Writes all of `bytes` to the output.
  Status Write(std::string_view bytes) const;

  // Gives the terminal back for a while (job-control stop) and takes it
  // again afterwards.
  void Release();
  void Reclaim();

 private:
  Terminal(int in, int out, bool ownsIn, ScreenMode mode, termios saved);

  int in_;
  int out_;
  bool ownsIn_;
  ScreenMode mode_;
  termios saved_;
  bool active_ = false;
};

}  // namespace vandrel::tui
