#pragma once
// Colours and the terminal's colour profile. A colour is written as a
// 256-colour palette index ("212") or as "#RRGGBB"; it is turned into the
// escape sequence the terminal can show, or into nothing at all.

#include <optional>
#include <string>
#include <string_view>

namespace vandrel::tui {

// What the terminal can show, from least to most.
enum class ColorProfile { Plain, Ansi16, Ansi256, TrueColor };

// The profile for output to `fd`, from whether it is a terminal and from
// NO_COLOR, TERM and COLORTERM.
ColorProfile DetectColorProfile(int fd);

// The process-wide profile: detected once from standard output, unless
// `SetColorProfile` chose one.
ColorProfile CurrentColorProfile();

// Overrides the process-wide profile (tests, or a caller that knows better).
void SetColorProfile(ColorProfile profile);

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// A parsed colour: a palette index or an exact RGB value.
class Color {
 public:
  // Parses "0".."255" or "#RRGGBB"; anything else is no colour.
  static std::optional<Color> Parse(std::string_view text);
  static Color FromRgb(Rgb rgb);

  // RGB value of the colour (palette entries by the usual xterm values).
  Rgb ToRgb() const;

  // SGR parameters for this colour as foreground ("38;5;212", "95"), or
  // empty for the plain profile.
  std::string ForegroundParams(ColorProfile profile) const;

 private:
  int index_ = -1;  // palette index, or -1 for an RGB colour
  Rgb rgb_;
};

// Linear blend of two colours; t = 0 gives `a`, t = 1 gives `b`.
Rgb Blend(Rgb a, Rgb b, double t);

}  // namespace vandrel::tui
