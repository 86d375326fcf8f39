/*
 * Feeds the renderer's output to an emulated terminal and compares the resulting screen. Some
 * checks look at the bytes themselves, since a full redraw would give the same screen as an update
 * of the changed lines. The renderer remembers its last frame, so the order of Frame calls
 * matters.
 */
#include "tui/renderer.h"

#include <gtest/gtest.h>

#include "pty_screen.h"

namespace vandrel::tui {
namespace {

using testing::VirtualTerminal;

TEST(Renderer, AltScreenRewritesOnlyChangedLines) {
  VirtualTerminal term(20, 5);
  Renderer renderer(ScreenMode::AltScreen);
  renderer.Resize(20, 5);
  term.Feed(renderer.Frame("alpha\nbeta\ngamma"));
  EXPECT_EQ(term.Text(), "alpha\nbeta\ngamma\n\n");

  const std::string update = renderer.Frame("alpha\nBETA\ngamma");
  EXPECT_EQ(update.find("alpha"), std::string::npos);
  EXPECT_EQ(update.find("gamma"), std::string::npos);
  term.Feed(update);
  EXPECT_EQ(term.Text(), "alpha\nBETA\ngamma\n\n");

  EXPECT_EQ(renderer.Frame("alpha\nBETA\ngamma"), "") << "an unchanged view writes nothing";
  // A shorter view has to clear the two rows left over from the longer one.
  term.Feed(renderer.Frame("one"));
  EXPECT_EQ(term.Text(), "one\n\n\n\n");
}

TEST(Renderer, LinesAreCutToTheTerminal) {
  VirtualTerminal term(10, 3);
  Renderer renderer(ScreenMode::AltScreen);
  renderer.Resize(10, 3);
  // Four lines on three rows lose the first one. The bold line is cut to 10 columns, not counting
  // its escapes, and Text() drops the blank at the end.
  term.Feed(renderer.Frame("top\n\x1b[1mbold text here\x1b[0m\nc\nd"));
  EXPECT_EQ(term.Text(), "bold text\nc\nd") << "the bottom of a tall view stays in sight";
}

TEST(Renderer, InlineFramesStayBelowThePromptAndEndUnderTheLastFrame) {
  VirtualTerminal term(20, 8);
  term.Feed("$ run\r\n");
  Renderer renderer(ScreenMode::Inline);
  renderer.Resize(20, 8);
  term.Feed(renderer.Frame("first\nsecond\nthird"));
  const std::string update = renderer.Frame("first\nSECOND\nthird");
  EXPECT_EQ(update.find("first"), std::string::npos);
  EXPECT_EQ(update.find("third"), std::string::npos);
  term.Feed(update);
  term.Feed(renderer.Frame("done\nsecond"));
  term.Feed(renderer.Finish());
  term.Feed("$ ");
  EXPECT_EQ(term.Text(), "$ run\ndone\nsecond\n$\n\n\n\n");

  Renderer resumed(ScreenMode::Inline);
  resumed.Frame("x");
  resumed.Invalidate();
  EXPECT_EQ(resumed.Frame("x"), "\rx\x1b[0m\x1b[K") << "drawn afresh where the cursor is";
}

}  // namespace
}  // namespace vandrel::tui
