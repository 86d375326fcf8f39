// ctrl+c (and "q" where nothing is typed) cancels the real binary on every
// screen: the wizard's pickers and prompts, the wizard's copy and apply's
// inline progress screen. The terminal is in raw mode there, so ctrl+c
// arrives as a key, not as SIGINT: the program cleans up and exits with 1
// after the one line "Cancelled.".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apply_card.h"
#include "program_screen.h"

namespace vandrel::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::PtyScreen;

constexpr int kCols = 150;
constexpr int kRows = 50;
constexpr std::chrono::seconds kDeadline(60);

// `vandrel run` on `card`, into its album folder, with `more` options.
void startWizard(PtyScreen& screen, const ApplyCard& card,
                 const std::vector<std::string>& more = {}) {
  fs::create_directories(card.target());
  std::vector<std::string> argv = {VANDREL_BINARY, "run"};
  for (const auto& list : {card.options(), more}) argv.insert(argv.end(), list.begin(), list.end());
  screen.Start(argv);
}

// Every file of the card is still there.
void expectCardKept(const ApplyCard& card) {
  for (const auto& [target, source] : card.expected()) {
    EXPECT_TRUE(fs::exists(card.sourceFile(source))) << source;
  }
}

// The run ended by the cancel: exit status 1, "Cancelled." as the last
// line, no error, and the terminal as it was.
void expectCancelled(PtyScreen& screen) {
  EXPECT_EQ(exitStatus(screen, kDeadline), 1) << screen.Text();
  EXPECT_TRUE(screen.WaitForText("Cancelled.")) << screen.Text();
  std::string text = screen.Text();
  text.erase(text.find_last_not_of('\n') + 1);
  EXPECT_EQ(text.substr(text.rfind('\n') + 1), "Cancelled.") << text;
  EXPECT_THAT(text, Not(HasSubstr("Error:")));
  EXPECT_THAT(text, Not(HasSubstr("Usage:")));
  expectRestored(screen);
}

TEST(CancelKeys, CtrlCOrQOnAWizardScreenCancelsTheRun) {
  const struct {
    std::string name;
    std::vector<std::pair<const char*, const char*>> before;  // screens confirmed first
    const char* screen;
    const char* key;
  } cases[] = {
      {"ctrl+c, source picker", {}, kSourcePicker, kCtrlC},
      {"q, source picker", {}, kSourcePicker, "q"},
      {"ctrl+c, target picker", {{kSourcePicker, kCtrlS}}, kTargetPicker, kCtrlC},
      {"q, target picker", {{kSourcePicker, kCtrlS}}, kTargetPicker, "q"},
      {"ctrl+c, collision step",
       {{kSourcePicker, kCtrlS}, {kTargetPicker, kCtrlS}},
       kCollisionStep,
       kCtrlC},
      {"q, preflight review",
       {{kSourcePicker, kCtrlS}, {kTargetPicker, kCtrlS}, {kCollisionStep, kEnter}},
       kPreflight,
       "q"},
      {"ctrl+c, execute screen",
       {{kSourcePicker, kCtrlS},
        {kTargetPicker, kCtrlS},
        {kCollisionStep, kEnter},
        {kPreflight, kEnter}},
       kExecute,
       kCtrlC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ApplyCard card;
    PtyScreen screen(kCols, kRows);
    startWizard(screen, card, {"--collision-mode", "ask"});
    for (const auto& [header, keys] : c.before) ASSERT_TRUE(answer(screen, header, keys));
    ASSERT_TRUE(answer(screen, c.screen, c.key));
    expectCancelled(screen);
    card.expectCopied({});
    expectCardKept(card);
  }
}

// ctrl+c while the video is being written: the copy stops, its partial file
// goes, the four photos copied before stay whole. The clean-up screen still
// shows what was copied but offers no removal; leaving ends the run as
// cancelled, with the card untouched.
TEST(CancelKeys, CtrlCDuringTheWizardsCopyStopsItSafely) {
  for (const std::string copier : {"builtin", "rclone"}) {
    SCOPED_TRACE(copier);
    ApplyCard card;
    card.makeVideoLarge();
    PtyScreen screen(kCols, kRows);
    startWizard(screen, card, {"--copier", copier});
    for (const auto& [header, keys] : std::vector<std::pair<const char*, const char*>>{
             {kSourcePicker, kCtrlS}, {kTargetPicker, kCtrlS}, {kPreflight, kEnter}}) {
      ASSERT_TRUE(answer(screen, header, keys));
    }
    ASSERT_TRUE(answer(screen, kExecute, kEnter));
    ASSERT_TRUE(screen.WaitForText(kCopying, kDeadline)) << screen.Text();
    ASSERT_TRUE(screen.WaitFor([&] { return card.copyingVideo(); }, kDeadline)) << screen.Text();
    screen.Send(kCtrlC);

    // A frame may reach the emulator in pieces: each line is waited for.
    for (const char* line :
         {kCleanUp, "- cleanup eligible: 0", "Cleanup not offered: the copy was cancelled."}) {
      ASSERT_TRUE(screen.WaitForText(line, kDeadline)) << screen.Text();
    }
    EXPECT_THAT(screen.Text(), Not(HasSubstr("Remove verified files")));
    screen.Send(kEnter);  // leave all files on the card
    expectCancelled(screen);
    card.expectCopied({kSeg1 + "/IMG_0001.JPG", kSeg1 + "/IMG_0001_2.JPG", kSeg1 + "/IMG_0002.JPG",
                       kSeg2 + "/IMG_0003.JPG"});
    expectCardKept(card);
    EXPECT_TRUE(card.noProcessWorksOnTheTarget());
  }
}

// The same on apply's inline progress screen.
TEST(CancelKeys, CtrlCDuringApplysCopyStopsItSafely) {
  for (const std::string copier : {"builtin", "rclone"}) {
    SCOPED_TRACE(copier);
    ApplyCard card;
    card.makeVideoLarge();
    PtyScreen screen(kCols, kRows);
    std::vector<std::string> argv = {VANDREL_BINARY, "apply", "--copier", copier};
    const auto options = card.options();
    argv.insert(argv.end(), options.begin(), options.end());
    screen.Start(argv);
    ASSERT_TRUE(screen.WaitForText("Vandrel Apply", kDeadline)) << screen.Text();
    ASSERT_TRUE(screen.WaitFor([&] { return card.copyingVideo(); }, kDeadline)) << screen.Text();
    screen.Send(kCtrlC);

    expectCancelled(screen);
    EXPECT_THAT(screen.Text(), Not(HasSubstr("Apply finished successfully.")));
    card.expectCopied({kSeg1 + "/IMG_0001.JPG", kSeg1 + "/IMG_0001_2.JPG", kSeg1 + "/IMG_0002.JPG",
                       kSeg2 + "/IMG_0003.JPG"});
    EXPECT_TRUE(card.noProcessWorksOnTheTarget());
  }
}

}  // namespace
}  // namespace vandrel::cli
