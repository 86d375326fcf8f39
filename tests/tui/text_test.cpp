/*
 * Checks the terminal text helpers against tables of inputs and expected results, with width
 * counted in cells or code points and escape sequences counted as nothing. A failed EXPECT does
 * not end its loop, so the remaining rows still run. The two colour constants supply the escapes
 * that cutting and wrapping must carry over.
 */
#include "tui/text.h"

#include <gtest/gtest.h>

namespace vandrel::tui {
namespace {

const std::string kRed = "\x1b[38;5;196m";
const std::string kReset = "\x1b[0m";

TEST(Text, WidthCountsCellsAndSkipsEscapes) {
  struct Case {
    std::string line;
    int cells;
    int codePoints;
  };
  const std::vector<Case> cases = {
      {"", 0, 0},
      {"abc", 3, 3},
      {kRed + "abc" + kReset, 3, 3},
      {"…", 1, 1},
      {"日本", 4, 2},               // wide characters take two cells
      {"e\u0301", 1, 2},            // a combining accent takes none
      {"\x1b]0;title\x07x", 1, 1},  // an OSC sequence is no text either
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StringWidth(c.line), c.cells) << c.line;
    EXPECT_EQ(VisibleLength(c.line, Measure::CodePoints), c.codePoints) << c.line;
  }
  EXPECT_EQ(StripAnsi(kRed + "a" + kReset + "b"), "ab");
  // The widest line counts, not the sum: three wide characters give 6, against 2 for "ab".
  EXPECT_EQ(BlockWidth("ab\n日本語\n"), 6);
}

TEST(Text, TruncateKeepsEscapesAndPutsTheTailAtTheCut) {
  struct Case {
    std::string line;
    int limit;
    Measure measure;
    std::string want;
  };
  // The limit includes the tail: at 4 cells, three letters and "…" remain. "日本語" at 4 keeps one
  // character, since 2 + 2 + 1 would be 5.
  const std::vector<Case> cases = {
      {"abcdef", 6, Measure::Cells, "abcdef"},
      {"abcdef", 4, Measure::Cells, "abc…"},
      {kRed + "abcdef" + kReset, 4, Measure::Cells, kRed + "abc…" + kReset},
      {"日本語", 5, Measure::Cells, "日本…"},
      {"日本語", 4, Measure::Cells, "日…"},  // a wide character never half-fits
      {"日本語", 2, Measure::CodePoints, "日…"},
      {"äöüß", 3, Measure::CodePoints, "äö…"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Truncate(c.line, c.limit, "…", c.measure), c.want) << c.line;
}

TEST(Text, WrapWordsBreaksAtSpacesAndReopensColours) {
  struct Case {
    std::string line;
    int width;
    std::vector<std::string> want;
  };
  // A break consumes one space only, so "a  b" at width 2 leaves "a " behind.
  const std::vector<Case> cases = {
      {"short", 10, {"short"}},
      {"the quick brown fox", 10, {"the quick", "brown fox"}},
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"ab cdefghij", 4, {"ab", "cdef", "ghij"}},
      {"a  b", 2, {"a ", "b"}},
      {kRed + "red words here" + kReset, 9, {kRed + "red words" + kReset, kRed + "here" + kReset}},
  };
  for (const auto& c : cases) EXPECT_EQ(WrapWords(c.line, c.width), c.want) << c.line;
}

TEST(Text, SplitAndJoinLinesAreInverse) {
  for (std::string text : {"", "a", "a\nb", "a\n", "\n\n"}) {
    EXPECT_EQ(JoinLines(SplitLines(text)), text);
  }
  // The final newline yields an empty second line, without which joining could not restore it.
  EXPECT_EQ(SplitLines("a\n").size(), 2u);
}

}  // namespace
}  // namespace vandrel::tui
