/*
 * Renders one letter in seven theme styles and compares the exact escape sequences under 256
 * colours, then checks that the plain profile adds none.
 */
#include "screens/theme.h"

#include <gtest/gtest.h>

namespace vandrel::screens {
namespace {

TEST(Theme, SevenStylesInTheirColours) {
  tui::SetColorProfile(tui::ColorProfile::Ansi256);
  // In the wanted text 1 is bold, 38;5;N sets foreground colour N, and 0 resets.
  const std::vector<std::pair<tui::Style, std::string>> cases = {
      {styleTitle(), "\x1b[1;38;5;86mx\x1b[0m"},   {styleLabel(), "\x1b[1;38;5;86mx\x1b[0m"},
      {styleMuted(), "\x1b[38;5;244mx\x1b[0m"},    {styleValue(), "\x1b[38;5;250mx\x1b[0m"},
      {styleDimValue(), "\x1b[38;5;245mx\x1b[0m"}, {styleAccent(), "\x1b[1;38;5;212mx\x1b[0m"},
      {styleWarning(), "\x1b[38;5;214mx\x1b[0m"},
  };
  for (const auto& [style, want] : cases) EXPECT_EQ(style.Render("x"), want);

  tui::SetColorProfile(tui::ColorProfile::Plain);
  EXPECT_EQ(styleAccent().Render("x"), "x");
}

}  // namespace
}  // namespace vandrel::screens
