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

}  // namespace
}  // namespace vandrel
