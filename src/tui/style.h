#pragma once
// Styles for terminal text: colour, bold, fixed width with word wrap,
// minimum height, padding and borders. A style is a small value; each
// setter returns a changed copy, so styles read as one expression:
//   Style().Foreground("212").Bold().Width(30).Render(text)

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/color.h"

namespace vandrel::tui {

// The characters of a border.
struct BorderChars {
  std::string top, bottom, left, right;
  std::string topLeft, topRight, bottomLeft, bottomRight;
};

// The light single-line border: "─", "│" and the corners "┌┐└┘".
BorderChars NormalBorder();

// Which sides of a block carry the border.
struct BorderSides {
  bool top = false, right = false, bottom = false, left = false;
};

class Style {
 public:
  // Foreground colour: a palette index ("212") or "#RRGGBB"; an unknown
  // text means no colour.
  Style Foreground(std::string_view color) const;
  Style Bold(bool on = true) const;
  // Width of the block in columns, padding included and border excluded.
  // Longer lines are word-wrapped, shorter ones padded with spaces.
  Style Width(int columns) const;
  // Minimum number of lines, padding included and border excluded;
  // blank lines are added at the bottom.
  Style MinHeight(int lines) const;
  Style Padding(int top, int right, int bottom, int left) const;
  Style Border(BorderChars chars, BorderSides sides) const;
  Style BorderForeground(std::string_view color) const;

  // Renders a (multi-line) text through the style, with colours as the
  // process-wide colour profile allows.
  std::string Render(std::string_view text) const;
  std::string Render(std::string_view text, ColorProfile profile) const;

 private:
  std::vector<std::string> contentLines(std::string_view text, ColorProfile profile) const;
  void addBorder(std::vector<std::string>& lines, int width, ColorProfile profile) const;

  std::optional<Color> foreground_;
  bool bold_ = false;
  int width_ = 0;
  int minHeight_ = 0;
  int padTop_ = 0, padRight_ = 0, padBottom_ = 0, padLeft_ = 0;
  std::optional<BorderChars> border_;
  BorderSides sides_;
  std::optional<Color> borderForeground_;
};

// Places multi-line blocks side by side, aligned at the top. Each block
// keeps its own width; shorter blocks are padded with blank lines.
std::string JoinHorizontal(const std::vector<std::string>& blocks);

// Wraps `text` in the escape sequences for a foreground colour and bold,
// or returns it unchanged when the profile shows no colour.
std::string Colorize(std::string_view text, const std::optional<Color>& color, bool bold,
                     ColorProfile profile);

}  // namespace vandrel::tui
