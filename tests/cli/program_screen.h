#pragma once
// What the tests of the real binary in a pseudo-terminal share: how it ended,
// whether it handed the terminal back, and a PATH with stand-in programs.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "pty_screen.h"

namespace vandrel::cli {

// The exit status, or -1 when the program did not exit by itself.
inline int exitStatus(testing::PtyScreen& screen,
                      std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
  const int status = screen.WaitForExit(deadline);
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The terminal is handed back as it was found.
inline void expectRestored(const testing::PtyScreen& screen) {
  EXPECT_TRUE(screen.CursorVisible());
  EXPECT_FALSE(screen.AltScreen());
  EXPECT_TRUE(testing::SameLineModes(screen.Modes(), screen.InitialModes()));
}

// Sets PATH for the lifetime of the object; the program inherits it.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& dir) : old_(std::getenv("PATH")) {
    ::setenv("PATH", (dir + ":" + old_).c_str(), 1);
  }
  ~ScopedPath() { ::setenv("PATH", old_.c_str(), 1); }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::string old_;
};

}  // namespace vandrel::cli
