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

// The wizard's screens, each known by its header, and its keys.
inline constexpr const char* kSourcePicker = "Path to camera/SD DCIM root";
inline constexpr const char* kTargetPicker =
    "Source left (with analysis), destination browser right";
inline constexpr const char* kCollisionStep = "Review detected filename collisions";
inline constexpr const char* kPreflight = "Validate the planned import before copying";
inline constexpr const char* kExecute = "Confirm and start copy/verify workflow";
inline constexpr const char* kCopying = "Copying planned files to target (no source deletion yet)";
inline constexpr const char* kCleanUp = "Review verification and choose SD-card cleanup";
inline constexpr const char* kCtrlC = "\x03";
inline constexpr const char* kCtrlD = "\x04";
inline constexpr const char* kCtrlS = "\x13";
inline constexpr const char* kEnter = "\r";

// Waits until the wizard's screen known by `header` is drawn down to its
// key line, then presses `keys` there.
inline ::testing::AssertionResult answer(
    testing::PtyScreen& screen, const std::string& header, const std::string& keys,
    std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
  const bool shown = screen.WaitFor(
      [&] {
        const std::string text = screen.Text();
        return text.find(header) != std::string::npos && text.find("\nKeys: ") != std::string::npos;
      },
      deadline);
  if (!shown) {
    return ::testing::AssertionFailure() << "no screen " << header << " in\n" << screen.Text();
  }
  screen.Send(keys);
  return ::testing::AssertionSuccess();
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
