#pragma once
// The shared look of every full-screen view: a header line, a blank line,
// one pane or two panes side by side (each between two horizontal rules),
// and a muted key-help footer. All functions here are pure.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vandrel::screens {

// Splits a terminal width into a left and a right pane width that, with
// the two-column gap of joinPanes, fill it; never narrower than 30 each.
std::pair<int, int> splitStandardPaneWidths(int total);

// Renders `content` as a pane `width` columns wide (padding of one column
// each side included, long lines word-wrapped) between a rule above and a
// rule below, coloured as focused or not. With height > 0 the pane has at
// least `height` lines between its rules.
std::string renderPane(std::string_view content, int width, int height, bool focused);

// Places two blocks side by side with `gap` blank columns between them
// (a gap below 1 becomes 2), aligned at the top.
std::string joinPanes(std::string_view left, std::string_view right, int gap);

// The visible part of a list of lines.
struct ScrollWindow {
  int start = 0;       // first shown line
  int end = 0;         // one past the last shown line
  int total = 0;       // number of lines
  std::string window;  // lines start … end-1 joined with "\n"
};

// The window of `height` lines (at least 1) starting at `offset`, which is
// kept between 0 and the last offset that still fills the window.
ScrollWindow scrollWindow(const std::vector<std::string>& lines, int offset, int height);

// A pane showing `height` − 3 lines of `lines` from `offset` ("-" for an
// empty list), padded to that many lines.
std::string renderScrollablePane(const std::vector<std::string>& lines, int width, int height,
                                 int offset, bool focused);

// The whole screen: the cleaned, clamped header (or "Header unavailable"),
// a blank line, the body, and the footer's lines, each trimmed and clamped
// to the width − 2 visible characters with its colours intact.
std::string renderScreenFrame(int width, std::string_view header, std::string_view body,
                              std::string_view footer);

// The header for a screen: the trimmed subtitle, or the trimmed title when
// the subtitle is blank.
std::string frameIntro(std::string_view title, std::string_view subtitle);

// One plain line for a header: escape sequences and surrounding white
// space removed, then every control character deleted.
std::string sanitizeHeaderText(std::string_view text);

// Shortens a text to `limit` terminal cells, the last being "…"; limit ≤ 0
// or a text that fits leaves it unchanged.
std::string clampLine(std::string_view text, int limit);

// `line` word-wrapped to `limit` cells with its colours kept, each row
// clamped as clampLine does; a list item ("- …") goes on under its text,
// not under its dash. A line that fits comes back unchanged.
std::vector<std::string> wrapLine(std::string_view line, int limit);

// True for a step heading of the wizard's left text: a line that, without
// surrounding white space, begins with "Step " ("Step" alone is none).
bool isStepHeadingLine(std::string_view line);

// A width of 0 or less (not yet known) counts as 120.
int normalizeScreenWidth(int width);

// The key help under a screen, word-wrapped to the width − 2 columns the
// frame leaves it and muted. It wraps rather than being cut so that every
// key it names stays readable on a narrow terminal; each line beyond the
// first is taken from the panes (framePaneHeight).
std::vector<std::string> footerLines(std::string_view keys, int width);

// The height of a pane on a terminal `height` lines high under a footer of
// `footerRows` lines (16 when the height is unknown, never below 8).
int framePaneHeight(int height, int footerRows = 1);

}  // namespace vandrel::screens
