#pragma once
// Measuring and cutting terminal text. Every operation here skips escape
// sequences (colours and other controls): they take no room on screen and
// are never cut in half.

#include <string>
#include <string_view>
#include <vector>

namespace vandrel::tui {

// How visible text is counted.
enum class Measure {
  Cells,       // terminal columns (wide characters take two, combining marks none)
  CodePoints,  // Unicode code points
};

// The text without escape sequences.
std::string StripAnsi(std::string_view text);

// Width of a single line in terminal cells, escape sequences not counted.
int StringWidth(std::string_view line);

// Widest line of a multi-line text, in terminal cells.
int BlockWidth(std::string_view text);

// Visible length of a line, counted as `measure` says.
int VisibleLength(std::string_view line, Measure measure);

// Shortens a line to at most `limit` visible units, `tail` included, which
// is put where the cut is made. Escape sequences after the cut are kept, so
// colours that were opened are still closed. A line that fits is returned
// unchanged.
std::string Truncate(std::string_view line, int limit, std::string_view tail,
                     Measure measure = Measure::Cells);

// Splits a line into lines of at most `width` cells, breaking at spaces
// where it can and inside words only when a word alone is too wide.
// Colours that are open at a break are closed at the end of the line and
// opened again at the start of the next.
std::vector<std::string> WrapWords(std::string_view line, int width);

// Splits at "\n"; an empty text gives one empty line.
std::vector<std::string> SplitLines(std::string_view text);

// Joins lines with "\n".
std::string JoinLines(const std::vector<std::string>& lines);

}  // namespace vandrel::tui
