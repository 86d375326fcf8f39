#pragma once
// Runs a program in a pseudo-terminal and keeps a terminal emulator's view
// of what it drew, so tests can read the screen the way a person would.

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace vandrel::testing {

// A terminal emulator's screen fed with bytes.
class VirtualTerminal {
 public:
  VirtualTerminal(int cols, int rows);
  ~VirtualTerminal();
  VirtualTerminal(const VirtualTerminal&) = delete;
  VirtualTerminal& operator=(const VirtualTerminal&) = delete;

  void Feed(std::string_view bytes);
  void Resize(int cols, int rows);

  // The screen: every row with trailing blanks removed, joined with "\n".
  std::string Text() const;
  std::string Row(int row) const;
  bool AltScreen() const { return altScreen_; }
  bool CursorVisible() const { return cursorVisible_; }

 private:
  static int onTermProp(int prop, void* value, void* user);

  int cols_;
  int rows_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  bool altScreen_ = false;
  bool cursorVisible_ = true;
  std::string unfinished_;  // the start of a character cut off by the last read
};

class PtyScreen {
 public:
  PtyScreen(int cols, int rows);
  ~PtyScreen();
  PtyScreen(const PtyScreen&) = delete;
  PtyScreen& operator=(const PtyScreen&) = delete;

  // Starts `argv` on the pseudo-terminal as a new session. `env` entries
  // ("NAME=value") are added to the child's environment, replacing inherited
  // variables of the same name.
  void Start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

  void Send(std::string_view bytes);
  void Resize(int cols, int rows);
  void Signal(int sig);

  // Reads the program's output until `done` holds or the deadline passes.
  bool WaitFor(const std::function<bool()>& done,
               std::chrono::milliseconds deadline = std::chrono::seconds(10));
  bool WaitForText(std::string_view text,
                   std::chrono::milliseconds deadline = std::chrono::seconds(10));

  // Waits for the program to end; returns the wait status, or -1 on time-out.
  int WaitForExit(std::chrono::milliseconds deadline = std::chrono::seconds(10));
  // Waits for the program to stop (job control); true if it did.
  bool WaitForStop(std::chrono::milliseconds deadline = std::chrono::seconds(10));

  std::string Text() const { return term_.Text(); }
  // Every byte the program wrote to the terminal so far.
  const std::string& Output() const { return output_; }
  std::string Row(int row) const { return term_.Row(row); }
  bool AltScreen() const { return term_.AltScreen(); }
  bool CursorVisible() const { return term_.CursorVisible(); }
  // The terminal modes as the program left (or set) them.
  termios Modes() const;
  // The modes the terminal had before the program started.
  const termios& InitialModes() const { return initialModes_; }

 private:
  // Feeds one read of output to the emulator; false when there was none.
  bool pump(int timeoutMs);

  int cols_;
  int rows_;
  int master_ = -1;
  pid_t pid_ = -1;
  termios initialModes_{};
  VirtualTerminal term_;
  std::string output_;
};

// True when both have the same line editing, echo, signal keys, flow
// control and newline handling.
bool SameLineModes(const termios& a, const termios& b);

}  // namespace vandrel::testing
