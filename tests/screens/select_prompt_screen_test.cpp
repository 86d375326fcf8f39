// The select prompt in a real pseudo-terminal, read through a terminal
// emulator: keys, drawing on small and large terminals, and the terminal
// handed back on every way out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstring>

#include "pty_screen.h"

namespace vandrel::screens {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::PtyScreen;
using ::testing::StartsWith;

constexpr const char* kDown = "\x1b[B";
constexpr const char* kTab = "\t";
constexpr const char* kEnter = "\r";
constexpr const char* kCtrlC = "\x03";
constexpr const char* kCtrlD = "\x04";
constexpr const char* kCtrlS = "\x13";
constexpr const char* kPgDown = "\x1b[6~";

// Starts the driver and waits for the prompt's footer, its last line.
void start(PtyScreen& screen, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {SELECT_PROMPT_DRIVER};
  argv.insert(argv.end(), args.begin(), args.end());
  screen.Start(argv);
  ASSERT_TRUE(screen.WaitForText("Keys: ")) << screen.Text();
}

void expectRestored(const PtyScreen& screen) {
  EXPECT_FALSE(screen.AltScreen());
  EXPECT_TRUE(screen.CursorVisible());
  EXPECT_TRUE(testing::SameLineModes(screen.Modes(), screen.InitialModes()));
}

// The exit status, or -1 when the program did not exit by itself.
int exitStatus(PtyScreen& screen) {
  const int status = screen.WaitForExit();
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SelectPromptScreen, ConfirmsTheHighlightedOptionInTheAlternateScreen) {
  PtyScreen screen(120, 40);
  start(screen, {"wizard"});
  EXPECT_TRUE(screen.AltScreen());
  EXPECT_FALSE(screen.CursorVisible());
  EXPECT_EQ(screen.Row(0), "Review detected filename collisions");
  EXPECT_THAT(screen.Row(37), StartsWith("Keys: Tab focus left/right")) << screen.Text();
  EXPECT_THAT(screen.Row(37) + " " + screen.Row(38), EndsWith("b back, q/Ctrl+C cancel."))
      << "wrapped, never cut";
  EXPECT_THAT(screen.Row(3), HasSubstr("Confirmed"));
  EXPECT_THAT(screen.Row(3), HasSubstr("Step 3 - Collision Mode"));
  EXPECT_THAT(screen.Text(), HasSubstr("> Confirm (Suffix Recommended)"));
  EXPECT_THAT(screen.Text(), HasSubstr("Choose how duplicates should be handled in this run."));

  screen.Send(kDown);
  ASSERT_TRUE(screen.WaitForText("> Confirm (Fail)")) << screen.Text();
  screen.Send(kEnter);

  EXPECT_EQ(exitStatus(screen), 0);
  expectRestored(screen);
  EXPECT_THAT(screen.Text(), HasSubstr("value: fail"));
}

TEST(SelectPromptScreen, TheLeftPaneWalksStepsAndBackLeavesFromIt) {
  PtyScreen screen(120, 40);
  start(screen, {"wizard"});
  screen.Send(kTab);
  ASSERT_TRUE(screen.WaitForText("Focus: step headers")) << screen.Text();
  ASSERT_TRUE(screen.WaitForText("> Step 1 - Source Directory")) << screen.Text();
  screen.Send(kDown);
  ASSERT_TRUE(screen.WaitForText("> Step 2 - Target Directory")) << screen.Text();
  screen.Send(kEnter);  // does nothing in the left pane
  screen.Send("b");

  EXPECT_EQ(exitStatus(screen), 0);
  expectRestored(screen);
  EXPECT_THAT(screen.Text(), HasSubstr("value: __wizard_back__"));
}

TEST(SelectPromptScreen, OnePaneConfirmsWithCtrlSAndIgnoresBack) {
  PtyScreen screen(80, 24);
  start(screen, {"single"});
  EXPECT_EQ(screen.Row(0), "Confirm and start copy/verify workflow");
  EXPECT_THAT(screen.Text(), HasSubstr("> Confirm [Ctrl+S]"));
  EXPECT_THAT(screen.Text(), Not(HasSubstr("Confirmed")));
  screen.Send("b");
  screen.Send(kTab);
  screen.Send(kCtrlS);

  EXPECT_EQ(exitStatus(screen), 0);
  EXPECT_THAT(screen.Text(), HasSubstr("value: start"));
}

// ctrl+c arrives as a key in raw mode, not as SIGINT.
TEST(SelectPromptScreen, CtrlCCtrlDAndQCancel) {
  for (const char* key : {kCtrlC, kCtrlD, "q"}) {
    SCOPED_TRACE(::testing::PrintToString(key));
    PtyScreen screen(80, 24);
    start(screen, {"none"});
    EXPECT_THAT(screen.Text(), HasSubstr("No actions available."));
    screen.Send(kEnter);
    screen.Send(key);

    EXPECT_EQ(exitStatus(screen), 1);
    expectRestored(screen);
    EXPECT_THAT(screen.Text(), HasSubstr("error: selection cancelled"));
  }
}

TEST(SelectPromptScreen, SmallAndLargeTerminalsShowTheLastSummaryLine) {
  // Panes are 5 lines and the footer's height shorter than the terminal but
  // at least 8 high; in a pane of 8 the prompt keeps one summary line below
  // its four option rows and so grows to 9, and a view taller than the
  // terminal shows its bottom, the whole key help included.
  const struct { int cols, rows; } sizes[] = {{60, 14}, {64, 12}, {200, 60}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.cols) + "x" + std::to_string(size.rows));
    PtyScreen screen(size.cols, size.rows);
    start(screen, {"wizard", "60"});
    std::string text = screen.Text();
    ASSERT_NE(text.find("\nKeys:"), std::string::npos) << text;
    std::string keys = text.substr(text.find("\nKeys:") + 1);
    std::ranges::replace(keys, '\n', ' ');
    keys.erase(keys.find_last_not_of(' ') + 1);
    EXPECT_THAT(keys, EndsWith("b back, q/Ctrl+C cancel.")) << text;
    for (int i = 0; i < 13; ++i) screen.Send(kPgDown);
    ASSERT_TRUE(screen.WaitForText("summary line 60")) << screen.Text();
    screen.Send(kEnter);
    EXPECT_EQ(exitStatus(screen), 0);
    EXPECT_THAT(screen.Text(), HasSubstr("value: suffix"));
  }
}

TEST(SelectPromptScreen, ResizingRedrawsAtTheNewSize) {
  PtyScreen screen(80, 24);
  start(screen, {"wizard"});
  screen.Resize(150, 50);
  ASSERT_TRUE(screen.WaitFor([&] { return screen.Row(48).starts_with("Keys:"); })) << screen.Text();
  screen.Send(kCtrlD);
  EXPECT_EQ(exitStatus(screen), 1);
}

TEST(SelectPromptScreen, TerminatingSignalsRestoreTheTerminal) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    PtyScreen screen(100, 30);
    start(screen, {"wizard"});
    screen.Signal(sig);
    const int status = screen.WaitForExit();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    expectRestored(screen);
  }
}

}  // namespace
}  // namespace vandrel::screens
