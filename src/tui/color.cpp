/*
 * Turns colours into the parameters of terminal escape sequences, as far as the terminal can show
 * them. A Color holds a palette index or, where that is negative, an RGB value; ForegroundParams()
 * writes it directly if the profile allows and otherwise looks for the nearest entry by RGB
 * distance. The profile for standard output is detected at the first request and kept in one
 * atomic, which SetColorProfile() can overwrite.
 */
#include "tui/color.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <limits>

namespace vandrel::tui {
namespace {

constexpr int kUnset = -1;
std::atomic<int> g_profile{kUnset};

// An unset variable reads as an empty one, so an empty NO_COLOR does not turn colour off.
std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

// The sixteen basic colours as xterm shows them.
constexpr std::array<Rgb, 16> kBasic = {{
    {0, 0, 0},
    {205, 0, 0},
    {0, 205, 0},
    {205, 205, 0},
    {0, 0, 238},
    {205, 0, 205},
    {0, 205, 205},
    {229, 229, 229},
    {127, 127, 127},
    {255, 0, 0},
    {0, 255, 0},
    {255, 255, 0},
    {92, 92, 255},
    {255, 0, 255},
    {0, 255, 255},
    {255, 255, 255},
}};

constexpr std::array<int, 6> kCubeLevels = {0, 95, 135, 175, 215, 255};

int distance(Rgb a, Rgb b) {
  const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

Rgb paletteRgb(int index) {
  if (index < 16) return kBasic[static_cast<std::size_t>(index)];
  if (index < 232) {
    // A 6x6x6 cube in which red moves slowest: index 208 gives i = 192, so levels 5, 2 and 0,
    // which is {255, 135, 0}.
    const int i = index - 16;
    return {kCubeLevels[static_cast<std::size_t>(i / 36)],
            kCubeLevels[static_cast<std::size_t>(i / 6 % 6)],
            kCubeLevels[static_cast<std::size_t>(i % 6)]};
  }
  // 24 greys in steps of 10, from 8 at index 232 to 238 at 255.
  const int grey = 8 + 10 * (index - 232);
  return {grey, grey, grey};
}

int nearestCubeLevel(int value) {
  int best = 0;
  for (int i = 1; i < 6; ++i) {
    // The levels are unevenly spaced, so each is tried. A tie keeps the lower: 115 lies midway
    // between 95 and 135 and gives 1.
    if (std::abs(kCubeLevels[static_cast<std::size_t>(i)] - value) <
        std::abs(kCubeLevels[static_cast<std::size_t>(best)] - value)) {
      best = i;
    }
  }
  return best;
}

int nearest256(Rgb c) {
  const int cube =
      16 + 36 * nearestCubeLevel(c.r) + 6 * nearestCubeLevel(c.g) + nearestCubeLevel(c.b);
  const int avg = (c.r + c.g + c.b) / 3;
  // Adding 5 rounds to the nearest step, and the clamp keeps an average of 255, which comes to 25,
  // on the last grey.
  const int grey = 232 + std::clamp((avg - 8 + 5) / 10, 0, 23);
  // For {128, 128, 128} the cube offers 135 a channel at index 102, but grey 244 is exactly 128
  // and wins.
  return distance(c, paletteRgb(cube)) <= distance(c, paletteRgb(grey)) ? cube : grey;
}

int nearest16(Rgb c) {
  int best = 0;
  int bestDistance = std::numeric_limits<int>::max();
  for (int i = 0; i < 16; ++i) {
    const int d = distance(c, kBasic[static_cast<std::size_t>(i)]);
    if (d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

std::string basicParams(int index) {
  return std::to_string(index < 8 ? 30 + index : 90 + index - 8);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Rgb> parseHex(std::string_view hex) {
  if (hex.size() != 6) return std::nullopt;
  std::array<int, 3> parts{};
  for (std::size_t i = 0; i < 3; ++i) {
    const int hi = hexDigit(hex[2 * i]), lo = hexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    parts[i] = hi * 16 + lo;
  }
  return Rgb{parts[0], parts[1], parts[2]};
}

}  // namespace

ColorProfile DetectColorProfile(int fd) {
  if (!isatty(fd)) return ColorProfile::Plain;
  if (!env("NO_COLOR").empty()) return ColorProfile::Plain;
  const std::string_view term = env("TERM");
  if (term.empty() || term == "dumb") return ColorProfile::Plain;
  const std::string_view colorterm = env("COLORTERM");
  if (colorterm == "truecolor" || colorterm == "24bit") return ColorProfile::TrueColor;
  // Another non-empty COLORTERM is taken as a sign of 256 colours, whatever TERM says.
  if (!colorterm.empty() || term.find("256color") != std::string_view::npos) {
    return ColorProfile::Ansi256;
  }
  return ColorProfile::Ansi16;
}

ColorProfile CurrentColorProfile() {
  int profile = g_profile.load();
  if (profile == kUnset) {
    int detected = static_cast<int>(DetectColorProfile(STDOUT_FILENO));
    // Whoever stored first wins, so a test's override is never undone.
    g_profile.compare_exchange_strong(profile, detected);
    profile = g_profile.load();
  }
  return static_cast<ColorProfile>(profile);
}

void SetColorProfile(ColorProfile profile) {
  g_profile.store(static_cast<int>(profile));
}

std::optional<Color> Color::Parse(std::string_view text) {
  Color color;
  if (!text.empty() && text.front() == '#') {
    auto rgb = parseHex(text.substr(1));
    if (!rgb) return std::nullopt;
    color.rgb_ = *rgb;
    return color;
  }
  int index = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
  // The number must fill the whole text: "12x" stops early, an empty text fails in from_chars, and
  // 256 is out of range.
  if (ec != std::errc() || end != text.data() + text.size() || index < 0 || index > 255) {
    return std::nullopt;
  }
  color.index_ = index;
  return color;
}

Color Color::FromRgb(Rgb rgb) {
  Color color;
  color.rgb_ = rgb;
  return color;
}

Rgb Color::ToRgb() const {
  return index_ >= 0 ? paletteRgb(index_) : rgb_;
}

std::string Color::ForegroundParams(ColorProfile profile) const {
  switch (profile) {
    case ColorProfile::Plain:
      return {};
    case ColorProfile::Ansi16:
      // Index 208, {255, 135, 0}, comes out nearest to {205, 205, 0}, entry 3, and so gives "33".
      return basicParams(index_ >= 0 && index_ < 16 ? index_ : nearest16(ToRgb()));
    case ColorProfile::Ansi256:
      return "38;5;" + std::to_string(index_ >= 0 ? index_ : nearest256(rgb_));
    case ColorProfile::TrueColor:
      // An index is sent as an index even here, so the terminal's own palette decides its shade.
      if (index_ >= 0) return "38;5;" + std::to_string(index_);
      return "38;2;" + std::to_string(rgb_.r) + ";" + std::to_string(rgb_.g) + ";" +
             std::to_string(rgb_.b);
  }
  return {};
}

Rgb Blend(Rgb a, Rgb b, double t) {
  // The cast drops the fraction, so 0.5 is added to round: 0 and 255 at t = 0.5 give 128. Nothing
  // clamps `t`, so a value outside 0 to 1 can leave the channel range.
  auto mix = [t](int x, int y) { return static_cast<int>(x + (y - x) * t + 0.5); };
  return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
}

}  // namespace vandrel::tui
