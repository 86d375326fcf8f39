/*
 * Drives the spinner and the progress bar without a runtime: a component hands out a command,
 * runNow turns it into a message, and Update takes that message and returns the next command, or
 * an empty one when nothing is to follow. The colour profile is shared by the whole process, so
 * each test sets its own before reading a view.
 */
#include <gtest/gtest.h>

#include "tui/progress_bar.h"
#include "tui/spinner.h"
#include "tui/text.h"

namespace vandrel::tui {
namespace {

// Runs a command here and now, as the runtime would on a worker.
Msg runNow(const Cmd& cmd) {
  // A default stop_token has no stop state, so the command can never be asked to stop.
  return cmd.run(std::stop_token());
}

TEST(Spinner, StepsOnItsOwnTicksOnly) {
  SetColorProfile(ColorProfile::Plain);
  Spinner spinner({"a", "b", "c"}, std::chrono::milliseconds(1), "69");
  Spinner other({"x"}, std::chrono::milliseconds(1), "69");
  EXPECT_EQ(spinner.View(), "a");

  const Msg first = runNow(spinner.Tick());
  Cmd next = spinner.Update(first);
  EXPECT_EQ(spinner.View(), "b");
  ASSERT_TRUE(next);
  EXPECT_FALSE(spinner.Update(first)) << "a step of an older chain is dropped";
  EXPECT_FALSE(spinner.Update(runNow(other.Tick())));
  EXPECT_EQ(spinner.View(), "b");

  // The live chain steps from b to c; a fresh tick then goes past the last frame.
  spinner.Update(runNow(next));
  spinner.Update(runNow(spinner.Tick()));
  EXPECT_EQ(spinner.View(), "a") << "wraps around";

  SetColorProfile(ColorProfile::Ansi256);
  EXPECT_EQ(spinner.View(), "\x1b[38;5;69ma\x1b[0m");
}

TEST(ProgressBar, ViewAsDrawsTheExactFraction) {
  SetColorProfile(ColorProfile::Plain);
  ProgressBar bar("#5A56E0", "#EE6FF8");
  EXPECT_EQ(StringWidth(bar.View()), ProgressBar::kDefaultWidth);
  bar.SetWidth(10);
  struct Case {
    double fraction;
    std::string want;
  };
  // At ten cells, 0.04 is less than half a cell and fills none; 1.7 and -1 are held to the full
  // and the empty bar.
  const std::vector<Case> cases = {
      {0.0, "░░░░░░░░░░"}, {0.5, "█████░░░░░"}, {1.0, "██████████"},
      {1.7, "██████████"}, {-1, "░░░░░░░░░░"},  {0.04, "░░░░░░░░░░"},
  };
  for (const auto& c : cases) EXPECT_EQ(bar.ViewAs(c.fraction), c.want) << c.fraction;
  bar.SetWidth(0);
  EXPECT_EQ(bar.Width(), 1);
}

TEST(ProgressBar, GradientRunsFromTheFirstColourToTheSecond) {
  SetColorProfile(ColorProfile::TrueColor);
  ProgressBar bar("#5A56E0", "#EE6FF8");
  bar.SetWidth(5);
  const std::string full = bar.ViewAs(1.0);
  EXPECT_TRUE(full.starts_with("\x1b[38;2;90;86;224m█")) << full;
  EXPECT_NE(full.find("\x1b[38;2;238;111;248m█\x1b[0m"), std::string::npos) << full;
  EXPECT_EQ(StringWidth(full), 5);
}

TEST(ProgressBar, AnimatesTowardsTheNewFraction) {
  SetColorProfile(ColorProfile::Plain);
  ProgressBar bar("#000000", "#ffffff");
  bar.SetWidth(20);
  Cmd frame = bar.SetPercent(1.0);
  const Msg stale = runNow(frame);
  frame = bar.SetPercent(0.5);
  EXPECT_FALSE(bar.Update(stale)) << "frames of a replaced animation are dropped";

  bool sawBetween = false;
  // The loop ends when Update returns an empty command, which it does once the bar has settled.
  while (frame) {
    frame = bar.Update(runNow(frame));
    const std::string view = bar.View();
    sawBetween = sawBetween || (view != bar.ViewAs(0) && view != bar.ViewAs(0.5));
  }
  EXPECT_TRUE(sawBetween);
  EXPECT_EQ(bar.View(), bar.ViewAs(0.5));
  EXPECT_EQ(bar.Percent(), 0.5);
}

}  // namespace
}  // namespace vandrel::tui
