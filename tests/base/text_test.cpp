/*
 * Checks helpers for trimming, lowering, folding and cutting text. The tables include bytes that
 * are not UTF-8, which must be kept and not dropped.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace vandrel {
namespace {

TEST(Text, TrimSpaceRemovesUnicodeWhiteSpaceOnlyAtTheEnds) {
  const struct {
    std::string_view in, want;
  } cases[] = {
      {"  de \t\n", "de"},
      {"\u00a0Visp\u2003", "Visp"},
      {"\u00a0", ""},
      {"Saint\u00a0Moritz", "Saint\u00a0Moritz"},
      {"Zürich ", "Zürich"},
      {" \xff ", "\xff"},  // a broken byte is kept, not taken for space
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << c.in;
}

TEST(Text, AsciiLowerLeavesOtherBytesAlone) {
  EXPECT_EQ(asciiLower("DE Ünïcode"), "de Ünïcode");
}

// Folding can change the length, as "ß" becomes "ss", and it joins e and U+0301 into one
// character, so both spellings of a name compare equal.
TEST(Text, CaseFoldedComparesNamesAsACaseInsensitiveFileSystem) {
  const struct {
    std::string_view in, want;
  } cases[] = {
      {"IMG_0001.JPG", "img_0001.jpg"},
      {"ÉTÉ.JPG", "été.jpg"},
      {"e\u0301te.jpg", "\u00e9te.jpg"},  // a decomposed "é" folds like the composed one
      {"Straße.jpg", "strasse.jpg"},
      {"\377ABC.JPG", "\377abc.jpg"},  // not UTF-8: only A-Z lowered
  };
  for (const auto& c : cases) EXPECT_EQ(caseFolded(c.in), c.want) << c.in;
}

// The limit counts bytes. "€" takes three, so "a€b" cut at 3 gives "a" and at 4 gives "a€".
TEST(Text, Utf8PrefixNeverEndsInsideACharacter) {
  const struct {
    std::string_view in;
    std::size_t max;
    std::string_view want;
  } cases[] = {
      {"abc", 5, "abc"}, {"abc", 2, "ab"}, {"aé", 2, "a"}, {"aé", 3, "aé"},
      {"a€b", 3, "a"},   {"a€b", 4, "a€"}, {"é", 0, ""},   {"\xff\xfe", 1, "\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8Prefix(c.in, c.max), c.want) << c.in << " " << c.max;
}

}  // namespace
}  // namespace vandrel
