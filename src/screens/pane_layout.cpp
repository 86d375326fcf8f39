/*
 * Works out pane sizes and turns lines of text into the strings a screen draws. A list goes
 * through scrollWindow() to pick its visible part, then renderPane() to get its rules and colours,
 * and renderScreenFrame() puts a header above the body and a footer below it. Widths are counted
 * in terminal cells, and a width or height that is not known yet is replaced by a default, so a
 * screen can be drawn before the terminal has reported its size.
 */
#include "screens/pane_layout.h"

#include <algorithm>

#include "base/text.h"
#include "screens/theme.h"
#include "tui/style.h"
#include "tui/text.h"

namespace vandrel::screens {
namespace {

constexpr int kMinUsableWidth = 60;
constexpr int kDefaultScreenWidth = 120;
constexpr int kDefaultPaneHeight = 16;
constexpr int kMinPaneHeight = 8;
constexpr std::string_view kEllipsis = "…";

// Deletes C0 controls, DEL and the C1 controls (U+0080…U+009F, which UTF-8
// writes as 0xC2 0x80…0x9F).
std::string deleteControls(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) continue;
    // 0xC2 also begins printable characters such as U+00A9 (0xC2 0xA9), so the byte is dropped
    // only together with a second byte in the control range.
    if (c == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        ++i;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

std::pair<int, int> splitStandardPaneWidths(int total) {
  // The 2 columns taken off are the gap between the panes. A total of 81 leaves 79, split into 39
  // and 40, so the odd column goes to the right; a total of 50 is raised to 60, giving 30 and 30.
  const int usable = std::max(kMinUsableWidth, total - 2);
  const int left = usable / 2;
  return {left, usable - left};
}

std::string renderPane(std::string_view content, int width, int height, bool focused) {
  tui::Style style = tui::Style()
                         .Width(width)
                         .Padding(0, 1, 0, 1)
                         .Border(tui::NormalBorder(), {.top = true, .bottom = true})
                         .BorderForeground(focused ? kFocusedBorderColor : kUnfocusedBorderColor);
  if (height > 0) style = style.MinHeight(height);
  return style.Render(content);
}

std::string joinPanes(std::string_view left, std::string_view right, int gap) {
  if (gap < 1) gap = 2;
  return tui::JoinHorizontal(
      {std::string(left), std::string(static_cast<std::size_t>(gap), ' '), std::string(right)});
}

ScrollWindow scrollWindow(const std::vector<std::string>& lines, int offset, int height) {
  if (lines.empty()) return {};
  const int total = static_cast<int>(lines.size());
  const int h = std::max(1, height);
  // With 20 lines, a height of 5 and an offset of 18, start is lowered to 15 and end is 20, so the
  // window stays full. With fewer lines than the height the upper bound is 0 and the whole list is
  // shown.
  const int start = std::clamp(offset, 0, std::max(0, total - h));
  const int end = std::min(total, start + h);
  std::vector<std::string> shown(lines.begin() + start, lines.begin() + end);
  return {start, end, total, tui::JoinLines(shown)};
}

std::string renderScrollablePane(const std::vector<std::string>& lines, int width, int height,
                                 int offset, bool focused) {
  const std::vector<std::string> placeholder = {"-"};
  const int visible = std::max(1, height - 3);
  const ScrollWindow window = scrollWindow(lines.empty() ? placeholder : lines, offset, visible);
  // Short lists are filled up with blank lines, so the pane keeps its height whatever the list
  // holds.
  std::vector<std::string> shown = tui::SplitLines(window.window);
  while (static_cast<int>(shown.size()) < visible) shown.emplace_back();
  return renderPane(tui::JoinLines(shown), width, height, focused);
}

std::string renderScreenFrame(int width, std::string_view header, std::string_view body,
                              std::string_view footer) {
  // The width is normalized before the subtraction: an unknown width gives 120 - 2 = 118, not a
  // negative limit that would switch clamping off.
  const int limit = normalizeScreenWidth(width) - 2;
  std::string head = clampLine(sanitizeHeaderText(header), limit);
  if (head.empty()) head = "Header unavailable";
  std::vector<std::string> foot = tui::SplitLines(footer);
  for (std::string& line : foot) line = clampLine(trimSpace(line), limit);
  return head + "\n\n" + std::string(body) + "\n" + tui::JoinLines(foot);
}

std::string frameIntro(std::string_view title, std::string_view subtitle) {
  const std::string_view intro = trimSpace(subtitle);
  return std::string(intro.empty() ? trimSpace(title) : intro);
}

std::string sanitizeHeaderText(std::string_view text) {
  // Escape sequences go first as a whole: if the ESC byte were deleted before them, the rest, such
  // as "[31m", would stay behind as text.
  const std::string stripped = tui::StripAnsi(text);
  return deleteControls(trimSpace(stripped));
}

// Escape sequences do not count and are kept, so a styled text keeps its
// colours when it is cut. Counted in terminal cells: a wide character takes
// two, so a line of them is cut to the pane, not wrapped past its height.
std::string clampLine(std::string_view text, int limit) {
  if (limit <= 0 || tui::StringWidth(text) <= limit) return std::string(text);
  // With room for one cell the ellipsis takes it all.
  if (limit <= 1) return std::string(kEllipsis);
  return tui::Truncate(text, limit, kEllipsis, tui::Measure::Cells);
}

std::vector<std::string> wrapLine(std::string_view line, int limit) {
  if (tui::StringWidth(line) <= limit) return {std::string(line)};
  // The dash is looked for in the raw text, so a line that begins with a colour sequence is not
  // treated as a list item.
  const bool item = line.starts_with("- ");
  std::string indent = item ? "- " : "";
  std::vector<std::string> rows;
  for (const std::string& row :
       tui::WrapWords(item ? line.substr(2) : line, limit - static_cast<int>(indent.size()))) {
    rows.push_back(clampLine(indent + row, limit));
    // The first row has used the dash; later rows get two spaces, the same width, so the text
    // stays aligned.
    if (item) indent = "  ";
  }
  return rows;
}

bool isStepHeadingLine(std::string_view line) {
  return trimSpace(line).starts_with("Step ");
}

int normalizeScreenWidth(int width) {
  return width <= 0 ? kDefaultScreenWidth : width;
}

std::vector<std::string> footerLines(std::string_view keys, int width) {
  // Wrapped while still plain and styled afterwards, so each row carries its own styling.
  std::vector<std::string> lines = tui::WrapWords(trimSpace(keys), normalizeScreenWidth(width) - 2);
  for (std::string& line : lines) line = styleMuted().Render(trimSpace(line));
  return lines;
}

// Above the pane: the header and a blank line; the pane's two rules; the
// footer; and one row kept free so that drawing the last line never
// scrolls the screen.
int framePaneHeight(int height, int footerRows) {
  if (height <= 0) return kDefaultPaneHeight;
  // A 24-line terminal gives 24 - 5 - 1 = 18 lines with a one-line footer and 16 with three. An
  // empty footer still counts as one line.
  return std::max(kMinPaneHeight, height - 5 - std::max(footerRows, 1));
}

}  // namespace vandrel::screens
