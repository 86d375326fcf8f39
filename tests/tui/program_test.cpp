/*
 * Runs a driver program in a pseudo-terminal and checks what a user would see and get back:
 * frames, key names, sizes, and the terminal's state after quitting, a signal or a suspend. The
 * driver's first argument picks the scenario. Tests wait for text to appear before they send the
 * next input, because the driver runs in its own process and its output arrives in pieces. The
 * last test calls Program directly, on a pipe.
 */
#include "tui/program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "pty_screen.h"

namespace vandrel::tui {
namespace {

using testing::PtyScreen;
using testing::SameLineModes;

struct Started {
  PtyScreen screen{80, 24};
};

// Starts the driver and waits until its first frame is complete.
void start(Started& s, const std::string& mode) {
  s.screen.Start({TUI_DRIVER, mode});
  // Later checks then look at a drawn frame, not at a screen that is still empty.
  ASSERT_TRUE(s.screen.WaitForText("ticks: 3")) << s.screen.Text();
}

void expectRestored(const Started& s) {
  EXPECT_FALSE(s.screen.AltScreen());
  EXPECT_TRUE(s.screen.CursorVisible());
  EXPECT_TRUE(SameLineModes(s.screen.Modes(), s.screen.InitialModes()));
  // Equal modes alone would also hold if the terminal had started out raw, so line editing is
  // checked on its own.
  EXPECT_TRUE(s.screen.Modes().c_lflag & ICANON);
}

TEST(Program, DeliversNamedKeysSizesAndCommandMessages) {
  // 200 columns keep the growing key list on one row. It reaches 116 columns, and a wrapped list
  // would have a newline in Text() and never match.
  PtyScreen screen(200, 24);
  screen.Start({TUI_DRIVER, "alt"});
  ASSERT_TRUE(screen.WaitForText("ticks: 3")) << screen.Text();
  EXPECT_TRUE(screen.AltScreen());
  EXPECT_FALSE(screen.CursorVisible());
  EXPECT_NE(screen.Text().find("size: 200x24"), std::string::npos);
  EXPECT_NE(screen.Text().find("message: hello from a command"), std::string::npos);
  const termios raw = screen.Modes();
  // With ISIG off, ctrl+c arrives as the byte 0x03 instead of raising SIGINT, which the key list
  // below relies on.
  EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(raw.c_iflag & IXON) << "ctrl+s and ctrl+q must reach the program";

  const std::vector<std::pair<std::string, std::string>> keys = {
      {"k", "k"},
      {"K", "K"},
      {"/", "/"},
      {"\x1b[A", "up"},
      {"\x1b[B", "down"},
      {"\x1bOD", "left"},
      {"\x1b[5~", "pgup"},
      {"\x1b[6~", "pgdown"},
      {"\r", "enter"},
      {"\t", "tab"},
      {"\x7f", "backspace"},
      {"\x13", "ctrl+s"},
      {"\x11", "ctrl+q"},
      {"\x04", "ctrl+d"},
      {"\x03", "ctrl+c"},
      {"\x10", "ctrl+p"},
      {"\x1b", "esc"},
      {"é", "é"},
  };
  std::string expected;
  for (const auto& [bytes, name] : keys) {
    screen.Send(bytes);
    expected += "[" + name + "]";
    // Waiting after each key keeps the lone escape byte apart from the key sent next; read
    // together they could decode as one alt key.
    ASSERT_TRUE(screen.WaitForText("keys: " + expected)) << screen.Text();
  }

  screen.Resize(190, 30);
  ASSERT_TRUE(screen.WaitForText("size: 190x30")) << screen.Text();
  screen.Send("q");
  const int status = screen.WaitForExit();
  // A time-out gives -1, which does not count as a normal exit, so it fails here too.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(screen.AltScreen());
  EXPECT_TRUE(screen.CursorVisible());
  EXPECT_TRUE(SameLineModes(screen.Modes(), screen.InitialModes()));
  // The count covers the listed keys but not the "q" that ended the program.
  EXPECT_NE(screen.Text().find("final: " + std::to_string(keys.size()) + " keys"),
            std::string::npos);
}

TEST(Program, InlineModeLeavesTheLastFrameAboveTheShell) {
  Started s;
  start(s, "inline");
  EXPECT_FALSE(s.screen.AltScreen());
  s.screen.Send("x");
  ASSERT_TRUE(s.screen.WaitForText("keys: [x]"));
  s.screen.Send("q");
  ASSERT_EQ(WEXITSTATUS(s.screen.WaitForExit()), 0);
  expectRestored(s);
  const std::string text = s.screen.Text();
  const auto frame = text.find("keys: [x]");
  const auto final = text.find("final: 1 keys");
  ASSERT_NE(frame, std::string::npos) << text;
  ASSERT_NE(final, std::string::npos) << text;
  EXPECT_LT(frame, final);
  // Appending a new frame on each redraw would leave this text on the screen more than once.
  EXPECT_EQ(text.find("driver ready"), text.rfind("driver ready")) << "drawn once in place";
}

TEST(Program, TerminatingSignalsRestoreTheTerminal) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    Started s;
    start(s, "alt");
    s.screen.Signal(sig);
    const int status = s.screen.WaitForExit();
    // The program has to die of the signal itself, not exit with a code, so that its parent can
    // tell what ended it.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    expectRestored(s);
  }
}

TEST(Program, CtrlZSuspendsAndContinueTakesTheTerminalBack) {
  Started s;
  start(s, "alt");
  s.screen.Send("\x1a");
  ASSERT_TRUE(s.screen.WaitForStop());
  // The stop can be noticed before the last output has been read, so reading goes on until the
  // alternate screen is gone.
  ASSERT_TRUE(s.screen.WaitFor([&] { return !s.screen.AltScreen(); }));
  expectRestored(s);

  s.screen.Signal(SIGCONT);
  ASSERT_TRUE(s.screen.WaitFor([&] { return s.screen.AltScreen(); }));
  ASSERT_TRUE(s.screen.WaitForText("driver ready")) << "redrawn after fg";
  EXPECT_FALSE(s.screen.Modes().c_lflag & ICANON);
  s.screen.Send("y");
  ASSERT_TRUE(s.screen.WaitForText("keys: [y]"));
  s.screen.Send("q");
  EXPECT_EQ(WEXITSTATUS(s.screen.WaitForExit()), 0);
}

TEST(Program, RunsAgainAfterAnEarlierProgramEnded) {
  Started s;
  start(s, "twice");
  s.screen.Send("a");
  ASSERT_TRUE(s.screen.WaitForText("keys: [a]"));
  s.screen.Send("q");
  // The first program's frame shows ticks as well. Only once its key list is gone does the wait
  // below speak for the second program.
  ASSERT_TRUE(
      s.screen.WaitFor([&] { return s.screen.Text().find("keys: [a]") == std::string::npos; }));
  ASSERT_TRUE(s.screen.WaitForText("ticks: 3")) << s.screen.Text();
  EXPECT_TRUE(s.screen.AltScreen());
  s.screen.Send("b");
  ASSERT_TRUE(s.screen.WaitForText("keys: [b]")) << "the second program gets the keys";
  s.screen.Send("q");
  ASSERT_EQ(WEXITSTATUS(s.screen.WaitForExit()), 0);
  expectRestored(s);
  EXPECT_NE(s.screen.Text().find("final: 1 keys\nfinal: 1 keys"), std::string::npos)
      << s.screen.Text();
}

// A program's commands do not outlive it: whatever the program owns may be
// gone once it has returned.
TEST(Program, WaitsForItsCommandsBeforeItReturns) {
  Started s;
  // Started without the helper, since this test waits for the exit and not for a ticking frame.
  s.screen.Start({TUI_DRIVER, "worker"});
  ASSERT_EQ(WEXITSTATUS(s.screen.WaitForExit()), 0) << s.screen.Text();
  EXPECT_NE(s.screen.Text().find("final: worker ended: yes"), std::string::npos) << s.screen.Text();
}

struct QuitAtOnce {
  Cmd Init() { return Quit(); }
  Cmd Update(const Msg&) { return {}; }
  std::string View() const { return ""; }
};

TEST(Program, FailsWithoutATerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // A pipe is no terminal, so Run has to return an error instead of drawing.
  auto result = Program(ScreenMode::AltScreen, {fds[0], fds[1]}).Run(QuitAtOnce{});
  close(fds[0]);
  close(fds[1]);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text().starts_with("could not open a terminal"))
      << result.error().text();
}

}  // namespace
}  // namespace vandrel::tui
