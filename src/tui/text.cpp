/*
 * Reads text as a run of units, each an escape sequence of no width or one code point with its
 * width in cells. Measuring, stripping, cutting and wrapping all walk the same Units scanner, so
 * they agree on what is visible. Wrapping also tracks open colours, so that each line it returns
 * can be printed by itself.
 */
#include "tui/text.h"

#include <utf8proc.h>

#include <algorithm>

namespace vandrel::tui {
namespace {

constexpr char kEsc = '\x1b';

// Length of the escape sequence that starts at `i`: CSI (ESC [ ... final),
// OSC (ESC ] ... BEL or ESC \) or a two-byte ESC x.
std::size_t escapeLength(std::string_view s, std::size_t i) {
  // A lone ESC at the end counts as one byte, so the scan still moves on.
  if (i + 1 >= s.size()) return 1;
  const char kind = s[i + 1];
  if (kind == '[') {
    // For ESC [ 3 1 m the scan passes the digits and stops at m, giving 5 bytes. A sequence that
    // ends before its final byte takes the rest of the text.
    std::size_t j = i + 2;
    while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7e)) ++j;
    return std::min(j + 1, s.size()) - i;
  }
  if (kind == ']') {
    for (std::size_t j = i + 2; j < s.size(); ++j) {
      if (s[j] == '\a') return j + 1 - i;
      if (s[j] == kEsc && j + 1 < s.size() && s[j + 1] == '\\') return j + 2 - i;
    }
    return s.size() - i;
  }
  return 2;
}

// One piece of a line: an escape sequence or one code point.
struct Unit {
  std::string_view bytes;
  bool escape = false;
  int cells = 0;
};

// Hands out units as views into the given text, which must outlive them.
class Units {
 public:
  explicit Units(std::string_view s) : s_(s) {}

  bool next(Unit& unit) {
    if (pos_ >= s_.size()) return false;
    if (s_[pos_] == kEsc) {
      const std::size_t n = escapeLength(s_, pos_);
      unit = {s_.substr(pos_, n), true, 0};
      pos_ += n;
      return true;
    }
    utf8proc_int32_t cp = 0;
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s_.data() + pos_);
    utf8proc_ssize_t n = utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(s_.size() - pos_), &cp);
    int cells = 1;  // an invalid byte shows as one replacement cell
    if (n <= 0) {
      // A decoding error gives no usable length, so one byte is consumed to keep the loop
      // advancing.
      n = 1;
    } else {
      cells = std::max(0, utf8proc_charwidth(cp));
    }
    unit = {s_.substr(pos_, static_cast<std::size_t>(n)), false, cells};
    pos_ += static_cast<std::size_t>(n);
    return true;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

int unitSize(const Unit& u, Measure measure) {
  if (u.escape) return 0;
  return measure == Measure::Cells ? u.cells : 1;
}

bool isSgr(std::string_view esc) {
  return esc.size() >= 3 && esc[1] == '[' && esc.back() == 'm';
}

bool isSgrReset(std::string_view esc) {
  return esc == "\x1b[m" || esc == "\x1b[0m";
}

constexpr std::string_view kReset = "\x1b[0m";

// Builds wrapped lines, remembering the colours that are open so a break
// can close them and the next line can reopen them.
class Wrapper {
 public:
  explicit Wrapper(int width) : width_(std::max(1, width)) {}

  // One character may need two breaks. At width 5, " abcd" followed by a two-cell character first
  // breaks at the space, leaving 4 cells; 4 + 2 is still too wide, so it breaks again before the
  // character. An empty line is never broken, so a character wider than the limit still gets
  // placed and the loop ends.
  void add(const Unit& u) {
    if (u.escape) {
      addEscape(u.bytes);
      return;
    }
    if (u.bytes == " ") {
      addSpace();
      return;
    }
    while (lineCells_ > 0 && lineCells_ + u.cells > width_) breakForWord();
    line_.append(u.bytes);
    lineCells_ += u.cells;
  }

  std::vector<std::string> finish() {
    lines_.push_back(std::move(line_));
    return std::move(lines_);
  }

 private:
  void addEscape(std::string_view esc) {
    line_.append(esc);
    if (!isSgr(esc)) return;
    if (isSgrReset(esc)) {
      active_.clear();
    } else {
      // Sequences are collected, not interpreted: replaying them in order after a break brings
      // back the same colours, even when a later one overrides an earlier one.
      active_.append(esc);
    }
  }

  void addSpace() {
    // A space that does not fit becomes the break itself and is dropped. At width 5, "hello world"
    // gives "hello" and "world", with no blank at either edge.
    if (lineCells_ + 1 > width_) {
      emit(line_, active_);
      line_ = active_;
      lineCells_ = 0;
      lastSpace_ = std::string::npos;
      return;
    }
    lastSpace_ = line_.size();
    activeAtSpace_ = active_;
    cellsBeforeSpace_ = lineCells_;
    line_.push_back(' ');
    lineCells_ += 1;
  }

  // The next character does not fit: break at the last space of the line,
  // or right here when the line has none.
  void breakForWord() {
    if (lastSpace_ == std::string::npos) {
      emit(line_, active_);
      line_ = active_;
      lineCells_ = 0;
      return;
    }
    // At width 8, "hello world" is full after "wo". The line goes out as "hello", "wo" moves down,
    // and the count drops from 8 by 5 + 1 to 2. The next line opens with the colours active at the
    // space, because rest still contains any sequences that came after it.
    std::string rest = line_.substr(lastSpace_ + 1);
    emit(line_.substr(0, lastSpace_), activeAtSpace_);
    line_ = activeAtSpace_ + rest;
    lineCells_ -= cellsBeforeSpace_ + 1;
    lastSpace_ = std::string::npos;
  }

  void emit(std::string text, const std::string& open) {
    if (!open.empty()) text.append(kReset);
    lines_.push_back(std::move(text));
  }

  int width_;
  std::vector<std::string> lines_;
  std::string line_;
  int lineCells_ = 0;
  std::string active_;
  std::size_t lastSpace_ = std::string::npos;
  std::string activeAtSpace_;
  int cellsBeforeSpace_ = 0;
};

}  // namespace

std::string StripAnsi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  Units units(text);
  Unit u;
  while (units.next(u)) {
    if (!u.escape) out.append(u.bytes);
  }
  return out;
}

int VisibleLength(std::string_view line, Measure measure) {
  int n = 0;
  Units units(line);
  Unit u;
  while (units.next(u)) n += unitSize(u, measure);
  return n;
}

int StringWidth(std::string_view line) {
  return VisibleLength(line, Measure::Cells);
}

int BlockWidth(std::string_view text) {
  int widest = 0;
  for (const auto& line : SplitLines(text)) widest = std::max(widest, StringWidth(line));
  return widest;
}

std::string Truncate(std::string_view line, int limit, std::string_view tail, Measure measure) {
  if (VisibleLength(line, measure) <= limit) return std::string(line);
  // Room for the tail is set aside first: limit 5 with a one-cell tail keeps 4 cells of text. A
  // two-cell character that would cross the budget is left out whole, so the result can be
  // narrower than the limit.
  const int budget = limit - VisibleLength(tail, measure);
  std::string out;
  int used = 0;
  bool cut = false;
  Units units(line);
  Unit u;
  while (units.next(u)) {
    if (u.escape) {
      out.append(u.bytes);
      continue;
    }
    // Scanning goes on after the cut only to collect the remaining escape sequences.
    if (cut) continue;
    const int size = unitSize(u, measure);
    if (used + size > budget) {
      out.append(tail);
      cut = true;
      continue;
    }
    out.append(u.bytes);
    used += size;
  }
  return out;
}

std::vector<std::string> WrapWords(std::string_view line, int width) {
  Wrapper wrapper(width);
  Units units(line);
  Unit u;
  while (units.next(u)) wrapper.add(u);
  return wrapper.finish();
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      // The piece after the last newline is added even when empty, so "a\n" gives "a" and "", and
      // JoinLines restores the exact text.
      lines.emplace_back(text.substr(start));
      return lines;
    }
    lines.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

}  // namespace vandrel::tui
