/*
 * Pins the text that the layout helpers produce, from single lines up to a whole screen frame. The
 * expected strings hold every space, so width, padding and clamping are checked together. The
 * colour profile is shared state: it is plain unless a test switches it to look at escape
 * sequences.
 */
#include "screens/pane_layout.h"

#include <gtest/gtest.h>

#include "screens/theme.h"
#include "tui/color.h"
#include "tui/text.h"

namespace vandrel::screens {
namespace {

using tui::ColorProfile;
using tui::SetColorProfile;
using tui::SplitLines;
using Lines = std::vector<std::string>;

class PaneLayout : public ::testing::Test {
 protected:
  // Runs before each test and so undoes the Ansi256 profile that an earlier test may have left
  // set.
  void SetUp() override { SetColorProfile(ColorProfile::Plain); }
};

TEST_F(PaneLayout, SplitsTheWidthIntoTwoPanesOfAtLeastThirty) {
  // Two columns stay free between the panes and an odd one goes right: 101 - 2 = 99 gives 49 and
  // 50. Below 62 the minimum wins, even if both panes are then wider than the total.
  const std::vector<std::tuple<int, int, int>> cases = {
      {0, 30, 30},   {40, 30, 30},  {62, 30, 30},  {63, 30, 31},
      {101, 49, 50}, {120, 59, 59}, {200, 99, 99}, {-5, 30, 30},
  };
  for (const auto& [total, left, right] : cases) {
    EXPECT_EQ(splitStandardPaneWidths(total), std::make_pair(left, right)) << total;
  }
}

TEST_F(PaneLayout, ScrollWindowKeepsTheWindowInsideTheList) {
  Lines ten;
  for (int i = 0; i < 10; ++i) ten.push_back("l" + std::to_string(i));
  struct Case {
    int offset, height, start, end;
    std::string window;
  };
  // An offset past the end stops at the last full window: 10 lines less 4 is 6. A height of 0
  // still shows one line.
  const std::vector<Case> cases = {
      {20, 4, 6, 10, "l6\nl7\nl8\nl9"},
      {-3, 2, 0, 2, "l0\nl1"},
      {3, 0, 3, 4, "l3"},
      {0, 50, 0, 10, "l0\nl1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9"},
  };
  for (const auto& c : cases) {
    const ScrollWindow w = scrollWindow(ten, c.offset, c.height);
    EXPECT_EQ(std::make_tuple(w.start, w.end, w.total, w.window),
              std::make_tuple(c.start, c.end, 10, c.window))
        << c.offset << "/" << c.height;
  }
  const ScrollWindow none = scrollWindow({}, 3, 4);
  EXPECT_EQ(std::make_tuple(none.start, none.end, none.total, none.window),
            std::make_tuple(0, 0, 0, std::string()));
}

TEST_F(PaneLayout, PaneIsItsWidthWithRulesAboveAndBelow) {
  // One blank column on each side leaves 7 of 9 for text, so "three" wraps.
  EXPECT_EQ(SplitLines(renderPane("one two three", 9, 0, true)),
            (Lines{"─────────", " one two ", " three   ", "─────────"}));
  EXPECT_EQ(SplitLines(renderPane("a", 5, 3, false)),
            (Lines{"─────", " a   ", "     ", "     ", "─────"}));
  EXPECT_EQ(SplitLines(renderPane("a\nb\nc", 5, 2, false)).size(), 5u) << "content is never cut";

  SetColorProfile(ColorProfile::Ansi256);
  EXPECT_TRUE(renderPane("x", 5, 0, true).starts_with("\x1b[38;5;212m─────"));
  EXPECT_TRUE(renderPane("x", 5, 0, false).starts_with("\x1b[38;5;244m─────"));
}

TEST_F(PaneLayout, ScrollablePaneShowsHeightMinusThreeLines) {
  EXPECT_EQ(SplitLines(renderScrollablePane({}, 6, 5, 0, true)),
            (Lines{"──────", " -    ", "      ", "      ", "      ", "      ", "──────"}));
  // Height 2 less 3 would be negative, yet one line is still shown.
  EXPECT_EQ(SplitLines(renderScrollablePane({"a", "b", "c"}, 6, 2, 0, true)),
            (Lines{"──────", " a    ", "      ", "──────"}));
  EXPECT_EQ(SplitLines(renderScrollablePane({"a", "b", "c", "d", "e"}, 6, 5, 9, true)),
            (Lines{"──────", " d    ", " e    ", "      ", "      ", "      ", "──────"}));
}

TEST_F(PaneLayout, JoinPanesPutsAGapBetween) {
  EXPECT_EQ(joinPanes("a\nb", "c", 3), "a   c\nb    ");
  // A gap of zero or less becomes two spaces.
  EXPECT_EQ(joinPanes("a", "c", 0), "a  c");
  EXPECT_EQ(joinPanes("a", "c", -4), "a  c");
}

TEST_F(PaneLayout, ClampLineCountsTerminalCells) {
  // The ellipsis counts as a cell: three wide characters take 6 and it fills the seventh. A limit
  // of zero or less means no clamping.
  const std::vector<std::tuple<std::string, int, std::string>> cases = {
      {"abcdef", 4, "abc…"},
      {"abcdef", 1, "…"},
      {"abcdef", 0, "abcdef"},
      {"abcdef", -2, "abcdef"},
      {"abcdef", 6, "abcdef"},
      {"äöüßéè", 4, "äöü…"},
      {"写真フォルダ", 7, "写真フ…"},  // two cells each
      {"", 3, ""},
  };
  for (const auto& [text, limit, want] : cases)
    EXPECT_EQ(clampLine(text, limit), want) << text << limit;
}

TEST_F(PaneLayout, HeaderIsOneCleanLine) {
  // The space before \x7f stays, so trimming does not follow the removal of control characters.
  // The C1 literal is split because \x85 would otherwise take the "c" of "control" as a hex digit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Plain header  ", "Plain header"},
      {"\x1b[1;38;5;86mStyled\x1b[0m", "Styled"},
      {"Line\nfeed\r\tand tab", "Linefeedand tab"},
      {"C1 \xc2\x85"
       "control \x7f",
       "C1 control "},
      {"\x1b[1m \x1b[0m\n\t", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(sanitizeHeaderText(in), want);
  EXPECT_EQ(frameIntro(" Title ", "  Sub  "), "Sub");
  EXPECT_EQ(frameIntro(" Title ", " \t "), "Title");
}

TEST_F(PaneLayout, ScreenFrameClampsHeaderAndFooterToTheWidth) {
  const std::string longText(200, 'x');
  // Width 0 counts as 120, and 2 columns stay free, which leaves 118.
  const Lines frame = SplitLines(renderScreenFrame(0, longText, "BODY", " " + longText + " "));
  ASSERT_EQ(frame.size(), 4u);
  EXPECT_EQ(tui::VisibleLength(frame[0], tui::Measure::CodePoints), 118);
  EXPECT_EQ(frame[1], "");
  EXPECT_EQ(frame[2], "BODY");
  EXPECT_EQ(frame[3], std::string(117, 'x') + "…");

  // Width 2 leaves a limit of 0, which clampLine takes as no limit.
  EXPECT_EQ(renderScreenFrame(2, longText, "b", longText), longText + "\n\nb\n" + longText);
  for (std::string empty : {"", "   ", "\x1b[31m\x1b[0m", "\n\t\x01"}) {
    EXPECT_TRUE(renderScreenFrame(80, empty, "b", "f").starts_with("Header unavailable\n\nb\nf"));
  }
  EXPECT_TRUE(renderScreenFrame(80, "two\nlines", "b", "").starts_with("twolines\n"));
}

TEST_F(PaneLayout, FooterKeepsItsColourWhenCut) {
  SetColorProfile(ColorProfile::Ansi256);
  const std::string footer = styleMuted().Render("Keys: Tab switch pane, Ctrl+D cancel.");
  EXPECT_TRUE(renderScreenFrame(80, "h", "b", footer).ends_with("\n" + footer));
  // Ten of 12 columns remain: nine characters and the ellipsis, with the reset code kept after
  // them.
  const std::string cut = SplitLines(renderScreenFrame(12, "h", "b", footer)).back();
  EXPECT_EQ(cut, "\x1b[38;5;244mKeys: Tab…\x1b[0m");
}

TEST_F(PaneLayout, SizesOfUnknownTerminals) {
  EXPECT_EQ(normalizeScreenWidth(0), 120);
  EXPECT_EQ(normalizeScreenWidth(-1), 120);
  EXPECT_EQ(normalizeScreenWidth(57), 57);
  // Six rows go to the rest of the frame (30 gives 24), with a minimum of 8.
  const std::vector<std::pair<int, int>> heights = {{0, 16}, {-3, 16}, {10, 8}, {14, 8}, {30, 24}};
  for (const auto& [height, pane] : heights) EXPECT_EQ(framePaneHeight(height), pane) << height;
}

}  // namespace
}  // namespace vandrel::screens
