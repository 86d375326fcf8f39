// `vandrel apply` on a terminal: the real binary in a pseudo-terminal with
// the real rclone, read through a terminal emulator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include "apply_card.h"
#include "program_screen.h"

namespace vandrel::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::PtyScreen;

// The longest refusal message takes 97 columns; a narrower terminal would break it over two rows.
constexpr int kCols = 120;
constexpr int kRows = 50;

// Puts the card's options before the test's own and returns while the program runs, so callers
// wait for a text or for the exit.
void start(PtyScreen& screen, const ApplyCard& card, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {VANDREL_BINARY, "apply"};
  const auto options = card.options();
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), args.begin(), args.end());
  screen.Start(argv);
}

TEST(ApplyScreen, AskAnsweredYesCopiesWithSuffixesBelowTheSummary) {
  ApplyCard card;
  PtyScreen screen(kCols, kRows);
  start(screen, card, {"--collision-mode", "ask"});
  ASSERT_TRUE(screen.WaitForText("for this run? type 'yes' to continue:")) << screen.Text();
  // The answer counts despite its capitals and spaces. Enter sends \r on a terminal, and the typed
  // leading space is why the expected line has two spaces before YES.
  screen.Send(" YES \r");
  ASSERT_EQ(exitStatus(screen), 0) << screen.Text();
  ASSERT_TRUE(screen.WaitForText("Apply finished successfully.")) << screen.Text();

  // The added newlines let the first and last rows match as whole lines too.
  const std::string text = "\n" + screen.Text() + "\n";
  const std::vector<std::string> inOrder = {
      "Plan summary: 2 days, 2 segments, 5 files, 0 geocode requests",
      "Collision mode: ask",
      "Detected 1 filename collisions across segments.",
      "Use suffix strategy (_2, _3, ...) for this run? type 'yes' to continue:  YES",
      "Vandrel Apply",
      "Done",
      "Progress: 5/5",
      "Current day: " + kDay2,
      "Current segment: " + kSeg2.substr(kDay2.size() + 1),
      "Warnings: 0",
      "Apply finished successfully.",
  };
  // Whole lines, one after the other.
  std::size_t at = 0;
  for (const std::string& line : inOrder) {
    const std::size_t found = text.find("\n" + line + "\n", at);
    ASSERT_NE(found, std::string::npos) << "missing line: " << line << "\nscreen:" << text;
    // Stops on the newline that ends this line, since the next search needs it as its leading
    // newline.
    at = found + line.size() + 1;
  }
  EXPECT_THAT(text, Not(HasSubstr("Status:")));
  card.expectAllCopied();
  expectRestored(screen);
}

// Declining the confirmation is a normal end with status 0, while a refused suffix strategy and
// fail mode end with 1. An empty answer marks a case that must end without asking anything.
TEST(ApplyScreen, RefusalsEndBeforeAnyCopy) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string answer;  // sent after the question, if any
    int exitCode;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"ask answered y",
       {"--collision-mode", "ask"},
       "y\r",
       1,
       "Error: aborted due to filename collisions"},
      {"confirmation answered no",
       {"--confirm"},
       "no\r",
       0,
       "Proceed with copy? type 'yes' to continue: no\nCancelled."},
      {"fail with collisions",
       {"--collision-mode", "fail", "--confirm"},
       "",
       1,
       "Error: detected 1 filename collisions; rerun with --collision-mode=suffix or "
       "--collision-mode=ask"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ApplyCard card;
    PtyScreen screen(kCols, kRows);
    start(screen, card, c.args);
    if (!c.answer.empty()) {
      ASSERT_TRUE(screen.WaitForText("type 'yes' to continue:")) << screen.Text();
      screen.Send(c.answer);
    }
    EXPECT_EQ(exitStatus(screen), c.exitCode) << screen.Text();
    EXPECT_TRUE(screen.WaitForText(c.shown)) << screen.Text();
    EXPECT_THAT(screen.Text(), Not(HasSubstr("Vandrel Apply")));
    if (c.answer.empty()) {
      EXPECT_THAT(screen.Text(), Not(HasSubstr("type 'yes'")));
    }
    card.expectCopied({});
  }
}

TEST(ApplyScreen, CtrlDCancelsTheCopyAndKeepsWhatWasCopied) {
  ApplyCard card;
  const std::string bin = card.dir.path("bin");
  // A slow rclone: every copy takes a second before the real one runs.
  writeScript(bin + "/rclone", "sleep 1\nexec /usr/bin/rclone \"$@\"");
  ScopedPath path(bin);
  PtyScreen screen(kCols, kRows);
  start(screen, card, {"--copier", "rclone"});
  ASSERT_TRUE(screen.WaitForText("Progress: 2/5", std::chrono::seconds(30))) << screen.Text();
  // The script's sleep leaves about a second after the second file in which the key arrives before
  // the third copy has begun, so exactly two files remain.
  screen.Send("\x04");
  EXPECT_EQ(exitStatus(screen), 1) << screen.Text();
  EXPECT_TRUE(screen.WaitForText("Cancelled.")) << screen.Text();
  EXPECT_THAT(screen.Text(), Not(HasSubstr("Apply finished successfully.")));
  card.expectCopied({kSeg1 + "/IMG_0001.JPG", kSeg1 + "/IMG_0002.JPG"});
  expectRestored(screen);
}

// A termination signal in the middle of a copy cancels it the way ctrl+d
// does: the partial copy goes, no copier child is left, the terminal is
// restored, and the program then ends by that signal (129 or 143 in a shell).
TEST(ApplyScreen, TerminationSignalsCancelTheCopyAndEndTheProgramByThem) {
  const struct {
    int signal;
    std::string copier;
  } cases[] = {{SIGTERM, "builtin"}, {SIGHUP, "builtin"}, {SIGTERM, "rclone"}, {SIGHUP, "rclone"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(sigabbrev_np(c.signal)) + " " + c.copier);
    ApplyCard card;
    // The video comes after the photos, and its 8 GiB keep the copy running long enough for the
    // signal to land in the middle.
    card.makeVideoLarge();
    PtyScreen screen(kCols, kRows);
    start(screen, card, {"--copier", c.copier});
    // Watches the disk and not the screen: the signal must come when a partial copy exists, or its
    // removal would go untested.
    ASSERT_TRUE(screen.WaitFor([&] { return card.copyingVideo(); }, std::chrono::seconds(30)))
        << screen.Text();
    screen.Signal(c.signal);
    const int status = screen.WaitForExit(std::chrono::seconds(30));
    // This is a raw wait status, which tells a death by signal from an ordinary exit with code
    // 143. A negative value is no such status and must not reach WIFSIGNALED.
    ASSERT_TRUE(status >= 0 && WIFSIGNALED(status)) << status << screen.Text();
    EXPECT_EQ(WTERMSIG(status), c.signal);
    EXPECT_THAT(screen.Text(), Not(HasSubstr("Apply finished successfully.")));
    // The four photos were complete before the signal and stay; the video must be missing under
    // any name.
    card.expectCopied({kSeg1 + "/IMG_0001.JPG", kSeg1 + "/IMG_0001_2.JPG", kSeg1 + "/IMG_0002.JPG",
                       kSeg2 + "/IMG_0003.JPG"});
    EXPECT_TRUE(card.noProcessWorksOnTheTarget());
    expectRestored(screen);
  }
}

TEST(ApplyScreen, SourceGoneBeforeTheCopyIsAWarningAndTheRestIsCopied) {
  ApplyCard card;
  PtyScreen screen(kCols, kRows);
  start(screen, card, {"--confirm"});
  ASSERT_TRUE(screen.WaitForText("Proceed with copy? type 'yes' to continue:")) << screen.Text();
  // The question appears once the plan is made, so the file is still planned and its absence shows
  // only when it is copied.
  fs::remove(card.sourceFile("DCIM/100CANON/IMG_0002.JPG"));
  screen.Send("yes\r");
  EXPECT_EQ(exitStatus(screen), 1) << screen.Text();
  EXPECT_TRUE(screen.WaitForText("Error: copy " + card.sourceFile("DCIM/100CANON/IMG_0002.JPG")))
      << screen.Text();
  const std::string text = screen.Text();
  // A failed file does not count as progress, so four good copies of five end at 4/5, and the run
  // exits with 1.
  EXPECT_THAT(text, HasSubstr("\nProgress: 4/5\n"));
  EXPECT_THAT(text, HasSubstr("\nWarnings: 1\nStatus: copy failed: IMG_0002.JPG\n"));
  card.expectCopied({kSeg1 + "/IMG_0001.JPG", kSeg1 + "/IMG_0001_2.JPG", kSeg2 + "/IMG_0003.JPG",
                     kSeg2 + "/MVI_0004.MP4"});
}

}  // namespace
}  // namespace vandrel::cli
