/*
 * Renders text in a fixed order: expand tabs, wrap, colour, pad to a common width, add padding and
 * minimum height, then draw the border around the result. Setters change a copy, so building on a
 * shared style leaves it as it was. Widths are measured in terminal cells without escape
 * sequences, which lets coloured lines be padded like plain ones.
 */
#include "tui/style.h"

#include <algorithm>

#include "tui/text.h"

namespace vandrel::tui {
namespace {

std::string padRight(std::string line, int width) {
  const int missing = width - StringWidth(line);
  if (missing > 0) line.append(static_cast<std::size_t>(missing), ' ');
  return line;
}

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out.append(piece);
  return out;
}

// A tab's width on screen depends on its column, so each becomes four spaces and can be measured.
// Carriage returns are dropped because they would send the cursor back to the start of the line.
std::string expandTabs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\t') {
      out.append("    ");
    } else if (c != '\r') {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

BorderChars NormalBorder() {
  return {"─", "─", "│", "│", "┌", "┐", "└", "┘"};
}

std::string Colorize(std::string_view text, const std::optional<Color>& color, bool bold,
                     ColorProfile profile) {
  // Empty text gets no sequences, so blank lines hold no escape bytes.
  if (profile == ColorProfile::Plain || text.empty()) return std::string(text);
  std::string params;
  if (bold) params = "1";
  if (color) {
    const std::string fg = color->ForegroundParams(profile);
    if (!fg.empty()) params += (params.empty() ? "" : ";") + fg;
  }
  if (params.empty()) return std::string(text);
  return "\x1b[" + params + "m" + std::string(text) + "\x1b[0m";
}

Style Style::Foreground(std::string_view color) const {
  Style s = *this;
  s.foreground_ = Color::Parse(color);
  return s;
}

Style Style::Bold(bool on) const {
  Style s = *this;
  s.bold_ = on;
  return s;
}

Style Style::Width(int columns) const {
  Style s = *this;
  // Zero stands for no fixed width, so a negative argument turns wrapping off.
  s.width_ = std::max(0, columns);
  return s;
}

Style Style::MinHeight(int lines) const {
  Style s = *this;
  s.minHeight_ = std::max(0, lines);
  return s;
}

Style Style::Padding(int top, int right, int bottom, int left) const {
  Style s = *this;
  s.padTop_ = std::max(0, top);
  s.padRight_ = std::max(0, right);
  s.padBottom_ = std::max(0, bottom);
  s.padLeft_ = std::max(0, left);
  return s;
}

Style Style::Border(BorderChars chars, BorderSides sides) const {
  Style s = *this;
  s.border_ = std::move(chars);
  s.sides_ = sides;
  return s;
}

Style Style::BorderForeground(std::string_view color) const {
  Style s = *this;
  s.borderForeground_ = Color::Parse(color);
  return s;
}

std::string Style::Render(std::string_view text) const {
  return Render(text, CurrentColorProfile());
}

// The text's lines, wrapped to the content width and coloured, each padded
// to the same width.
std::vector<std::string> Style::contentLines(std::string_view text, ColorProfile profile) const {
  std::vector<std::string> lines;
  for (auto& line : SplitLines(expandTabs(text))) {
    if (width_ == 0) {
      lines.push_back(std::move(line));
      continue;
    }
    for (auto& piece : WrapWords(line, std::max(1, width_ - padLeft_ - padRight_))) {
      lines.push_back(std::move(piece));
    }
  }
  // With width 10 and side paddings of 1 and 2, text wraps at 7. The floor of 1 leaves a column
  // for text when padding takes up the whole width. A line that is still wider, such as a two-cell
  // character in one column, widens the whole block.
  int contentWidth = width_ > 0 ? std::max(1, width_ - padLeft_ - padRight_) : 0;
  for (const auto& line : lines) contentWidth = std::max(contentWidth, StringWidth(line));
  for (auto& line : lines)
    line = padRight(Colorize(line, foreground_, bold_, profile), contentWidth);
  return lines;
}

std::string Style::Render(std::string_view text, ColorProfile profile) const {
  std::vector<std::string> content = contentLines(text, profile);
  // contentLines returns at least one line and pads them all to one width, so the first can stand
  // for the rest.
  const int contentWidth = StringWidth(content.front());
  const int blockWidth = padLeft_ + contentWidth + padRight_;
  const std::string blank(static_cast<std::size_t>(blockWidth), ' ');
  std::vector<std::string> lines(static_cast<std::size_t>(padTop_), blank);
  for (const auto& line : content) {
    lines.push_back(std::string(static_cast<std::size_t>(padLeft_), ' ') + line +
                    std::string(static_cast<std::size_t>(padRight_), ' '));
  }
  // Padding counts towards the minimum height: one text line with one padding line above and below
  // needs two more blanks to reach 5.
  lines.insert(lines.end(), static_cast<std::size_t>(padBottom_), blank);
  while (static_cast<int>(lines.size()) < minHeight_) lines.push_back(blank);
  if (border_) addBorder(lines, blockWidth, profile);
  return JoinLines(lines);
}

void Style::addBorder(std::vector<std::string>& lines, int width, ColorProfile profile) const {
  const BorderChars& b = *border_;
  auto paint = [&](const std::string& s) { return Colorize(s, borderForeground_, false, profile); };
  auto rule = [&](const std::string& left, const std::string& fill, const std::string& right) {
    return paint((sides_.left ? left : "") + repeat(fill, width) + (sides_.right ? right : ""));
  };
  // Sides go on before the top and bottom rules, which bring their own corners; the other order
  // would put side characters on the rules too. A block 10 wide with both sides becomes 12.
  if (sides_.left || sides_.right) {
    for (auto& line : lines) {
      line = (sides_.left ? paint(b.left) : "") + line + (sides_.right ? paint(b.right) : "");
    }
  }
  if (sides_.top) lines.insert(lines.begin(), rule(b.topLeft, b.top, b.topRight));
  if (sides_.bottom) lines.push_back(rule(b.bottomLeft, b.bottom, b.bottomRight));
}

std::string JoinHorizontal(const std::vector<std::string>& blocks) {
  std::vector<std::vector<std::string>> split;
  std::vector<int> widths;
  std::size_t height = 0;
  for (const auto& block : blocks) {
    split.push_back(SplitLines(block));
    widths.push_back(BlockWidth(block));
    height = std::max(height, split.back().size());
  }
  std::vector<std::string> out(height);
  for (std::size_t b = 0; b < split.size(); ++b) {
    for (std::size_t row = 0; row < height; ++row) {
      std::string cell = row < split[b].size() ? split[b][row] : std::string();
      // Rows below a shorter block are filled as well, so what stands to its right stays aligned:
      // next to a one-line block 3 wide, the second row starts with three spaces.
      out[row] += padRight(std::move(cell), widths[b]);
    }
  }
  return JoinLines(out);
}

}  // namespace vandrel::tui
