/*
 * Checks the layout and colours of rendered text and how the colour profile is chosen. Most tests
 * compare exact strings and pass the profile to Render, so they do not depend on the terminal the
 * tests run in. Only the last one uses the process-wide profile, which it sets itself.
 */
#include "tui/style.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>

#include "testing/scoped_env.h"
#include "tui/text.h"

namespace vandrel::tui {
namespace {

std::vector<std::string> lines(const std::string& block) {
  return SplitLines(block);
}

TEST(Style, WidthWrapsAndPadsPaddingAndRulesAddAround) {
  // The width of 10 includes the padding, which leaves 8 columns for text. "hello world" needs 11
  // and "world foo" 9, so each word gets its own line.
  const Style pane =
      Style().Width(10).Padding(0, 1, 0, 1).Border(NormalBorder(), {.top = true, .bottom = true});
  EXPECT_EQ(lines(pane.Render("hello world foo", ColorProfile::Plain)),
            (std::vector<std::string>{"──────────", " hello    ", " world    ", " foo      ",
                                      "──────────"}));
  // The minimum height counts rows of text; the two rules come on top, giving five lines.
  EXPECT_EQ(lines(pane.MinHeight(3).Render("hi", ColorProfile::Plain)),
            (std::vector<std::string>{"──────────", " hi       ", "          ", "          ",
                                      "──────────"}));
  EXPECT_EQ(lines(Style()
                      .Border(NormalBorder(), {true, true, true, true})
                      .Render("ab\nc", ColorProfile::Plain)),
            (std::vector<std::string>{"┌──┐", "│ab│", "│c │", "└──┘"}));
  EXPECT_EQ(Style().Padding(1, 0, 0, 2).Render("x", ColorProfile::Plain), "   \n  x");
}

TEST(Style, ColoursFollowTheProfile) {
  const Style accent = Style().Foreground("212").Bold();
  EXPECT_EQ(accent.Render("hi", ColorProfile::Ansi256), "\x1b[1;38;5;212mhi\x1b[0m");
  EXPECT_EQ(accent.Render("hi", ColorProfile::TrueColor), "\x1b[1;38;5;212mhi\x1b[0m");
  EXPECT_EQ(accent.Render("hi", ColorProfile::Plain), "hi") << "no escapes at all, bold included";
  // With 16 colours, 196 falls to bright red, written as 91; index 4 is written as 30 + 4.
  EXPECT_EQ(Style().Foreground("196").Render("x", ColorProfile::Ansi16), "\x1b[91mx\x1b[0m");
  EXPECT_EQ(Style().Foreground("4").Render("x", ColorProfile::Ansi16), "\x1b[34mx\x1b[0m");
  // Full red in the 6x6x6 colour cube is 16 + 36 * 5 = 196.
  EXPECT_EQ(Style().Foreground("#ff0000").Render("x", ColorProfile::Ansi256),
            "\x1b[38;5;196mx\x1b[0m");
  EXPECT_EQ(Style().Foreground("#5A56E0").Render("x", ColorProfile::TrueColor),
            "\x1b[38;2;90;86;224mx\x1b[0m");
  // A colour that cannot be parsed adds no escapes and leaves the text as it is.
  EXPECT_EQ(Style().Foreground("bogus").Render("x", ColorProfile::Ansi256), "x");

  const std::string rules = Style()
                                .Width(2)
                                .Border(NormalBorder(), {.top = true, .bottom = true})
                                .BorderForeground("244")
                                .Render("ab", ColorProfile::Ansi256);
  EXPECT_EQ(rules, "\x1b[38;5;244m──\x1b[0m\nab\n\x1b[38;5;244m──\x1b[0m");
}

TEST(Style, WrappedStyledTextKeepsItsWidth) {
  const std::string styled =
      Style().Foreground("86").Render("alpha beta gamma", ColorProfile::Ansi256);
  // The 16 columns wrap into three lines. Escapes take no width, so each line must still measure
  // 8.
  for (const auto& line : lines(Style().Width(8).Render(styled, ColorProfile::Ansi256))) {
    EXPECT_EQ(StringWidth(line), 8) << line;
    EXPECT_TRUE(line.starts_with("\x1b[38;5;86m")) << "colour reopened on every line";
  }
}

TEST(Style, JoinHorizontalAlignsAtTheTop) {
  // Shorter blocks are filled with blanks to their own width, so "c" is followed by 2 + 2 spaces.
  // The wide character already fills both columns of its block.
  EXPECT_EQ(lines(JoinHorizontal({"a\nb\nc", "  ", "xx\n日"})),
            (std::vector<std::string>{"a  xx", "b  日", "c    "}));
  EXPECT_EQ(JoinHorizontal({"\x1b[1mab\x1b[0m", "c"}), "\x1b[1mab\x1b[0mc");
}

using vandrel::testing::ScopedEnv;

TEST(ColorProfile, DetectedFromTheTerminalAndEnvironment) {
  int master = -1, slave = -1;
  // Detection looks at the descriptor as well as the environment, so the cases need a real
  // terminal end.
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  struct Case {
    const char* term;
    const char* colorterm;
    const char* noColor;
    ColorProfile want;
  };
  const std::vector<Case> cases = {
      {"xterm-256color", nullptr, nullptr, ColorProfile::Ansi256},
      {"xterm", nullptr, nullptr, ColorProfile::Ansi16},
      {"xterm", "truecolor", nullptr, ColorProfile::TrueColor},
      {"xterm", "1", nullptr, ColorProfile::Ansi256},
      {"dumb", nullptr, nullptr, ColorProfile::Plain},
      {nullptr, nullptr, nullptr, ColorProfile::Plain},
      {"xterm-256color", "truecolor", "1", ColorProfile::Plain},
      {"xterm-256color", nullptr, "", ColorProfile::Ansi256},  // an empty NO_COLOR does not count
  };
  for (const auto& c : cases) {
    ScopedEnv term("TERM", c.term), colorterm("COLORTERM", c.colorterm),
        noColor("NO_COLOR", c.noColor);
    EXPECT_EQ(DetectColorProfile(slave), c.want) << (c.term ? c.term : "(unset)");
  }
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // TERM promises 256 colours here, so a plain result can only come from the pipe.
  ScopedEnv term("TERM", "xterm-256color");
  EXPECT_EQ(DetectColorProfile(fds[1]), ColorProfile::Plain) << "not a terminal";
  for (int fd : {master, slave, fds[0], fds[1]}) close(fd);
}

TEST(ColorProfile, ProcessWideProfileCanBeOverridden) {
  SetColorProfile(ColorProfile::Ansi16);
  EXPECT_EQ(CurrentColorProfile(), ColorProfile::Ansi16);
  EXPECT_EQ(Style().Foreground("9").Render("x"), "\x1b[91mx\x1b[0m");
  // The second value shows that a later call replaces the first one.
  SetColorProfile(ColorProfile::Plain);
  EXPECT_EQ(Style().Foreground("9").Render("x"), "x");
}

}  // namespace
}  // namespace vandrel::tui
