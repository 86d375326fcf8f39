/*
 * Pins down two ways to make text printable. quote wraps it in double quotes and escapes quotes,
 * backslashes, control characters, broken UTF-8 and unusual invisible characters. escapeControls
 * adds no quotes and keeps backslashes and no-break spaces as they are.
 */
#include "base/quote.h"

#include <gtest/gtest.h>

namespace vandrel {
namespace {

TEST(Quote, QuotesAndEscapesLikeAProgrammerWouldReadIt) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"de", R"("de")"},
      {"de ", R"("de ")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"a\nb\tc\r\a\b\f\v", R"("a\nb\tc\r\a\b\f\v")"},
      {"\x1b[0m\x7f", R"("\x1b[0m\x7f")"},
      {std::string("a\0b", 3), R"("a\x00b")"},
      {"Zürich 😀 ✓", R"("Zürich 😀 ✓")"},
      {"no\u00a0break", R"("no\u00a0break")"},      // a space other than ' '
      {"zero\u200bwidth", R"("zero\u200bwidth")"},  // a format character
      {"\ue000", R"("\ue000")"},                    // private use
      {"\U000F0000", R"("\U000f0000")"},
      {"bad\xff", R"("bad\xff")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},          // overlong encoding
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // encoded surrogate
      {"cut\xe2\x82", R"("cut\xe2\x82")"},    // truncated sequence
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.want;
}

// Since backslashes are kept, escaping twice equals escaping once, but a name that literally
// contains \x1b looks the same as an escaped one.
TEST(EscapeControls, EscapesWhatSteersTheTerminalAndKeepsOrdinaryText) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"IMG_0001.JPG", "IMG_0001.JPG"},
      {"Zürich 😀 a\\b \"q\" no\u00a0break zero\u200bwidth",
       "Zürich 😀 a\\b \"q\" no\u00a0break zero\u200bwidth"},
      {"x\x1b[2J\x1b]0;title\x07.jpg", R"(x\x1b[2J\x1b]0;title\a.jpg)"},
      {"a\nb\tc\r\x7f", R"(a\nb\tc\r\x7f)"},
      {"\u009b2J", R"(\u009b2J)"},                          // the one-byte CSI of C1
      {"line\u2028para\u2029", R"(line\u2028para\u2029)"},  // separators
      {"photo\u202egpj.exe", R"(photo\u202egpj.exe)"},      // right-to-left override
      {"bad\xff\x9b", R"(bad\xff\x9b)"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeControls(c.in), c.want) << c.want;
  // Escaped text has nothing left to escape.
  for (const auto& c : cases) EXPECT_EQ(escapeControls(c.want), c.want) << c.want;
}

TEST(EscapeControls, ByLineKeepsTheNewlinesBetweenLines) {
  // Only \n passes through; the \r before it is still escaped.
  EXPECT_EQ(escapeControlsByLine("first \x1b[2J\nsecond\r\n\nlast\n"),
            "first \\x1b[2J\nsecond\\r\n\nlast\n");
  EXPECT_EQ(escapeControlsByLine(""), "");
}

}  // namespace
}  // namespace vandrel
