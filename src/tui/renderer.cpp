/*
 * Compares each view with the lines kept in shown_ and emits cursor moves and text for the rows
 * that differ. Frame cuts the view to the terminal, passes it to the alternate-screen or inline
 * path, then stores the lines for the next comparison. Output strings must reach the terminal in
 * order, as each builds on the one before.
 */
#include "tui/renderer.h"

#include <algorithm>

#include "tui/text.h"

namespace vandrel::tui {
namespace {

constexpr std::string_view kEndLine = "\x1b[0m\x1b[K";

std::string moveTo(std::size_t row) {
  return "\x1b[" + std::to_string(row + 1) + ";1H";
}

}  // namespace

void Renderer::Resize(int width, int height) {
  width_ = width;
  height_ = height;
  // anchored_ is left alone, so an inline frame is redrawn over its old rows and not below them.
  valid_ = false;
}

void Renderer::Invalidate() {
  valid_ = false;
  anchored_ = false;
}

std::vector<std::string> Renderer::fitLines(std::string_view view) const {
  std::vector<std::string> lines = SplitLines(view);
  if (height_ > 0 && lines.size() > static_cast<std::size_t>(height_)) {
    lines.erase(lines.begin(), lines.end() - height_);
  }
  if (width_ > 0) {
    for (auto& line : lines) line = Truncate(line, width_, "");
  }
  return lines;
}

std::string Renderer::Frame(std::string_view view) {
  std::vector<std::string> lines = fitLines(view);
  std::string out = mode_ == ScreenMode::AltScreen ? altScreenFrame(lines) : inlineFrame(lines);
  shown_ = std::move(lines);
  valid_ = true;
  return out;
}

std::string Renderer::altScreenFrame(const std::vector<std::string>& lines) {
  std::string out;
  if (!valid_) out.append("\x1b[H\x1b[2J");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (valid_ && i < shown_.size() && shown_[i] == lines[i]) continue;
    out += moveTo(i) + lines[i] + std::string(kEndLine);
  }
  for (std::size_t i = lines.size(); valid_ && i < shown_.size(); ++i) {
    out += moveTo(i) + "\x1b[2K";
  }
  return out;
}

// The frame occupies the lines from where the program started down to the
// cursor; the cursor stays on its last line between frames.
std::string Renderer::inlineFrame(const std::vector<std::string>& lines) {
  std::string out = "\r";
  const std::size_t before = anchored_ ? shown_.size() : 0;
  // The cursor rests on the last old row, so three rows mean two steps up. One row needs no move,
  // and terminals would take a count of 0 as 1.
  if (before > 1) out += "\x1b[" + std::to_string(before - 1) + "A";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Cursor down is enough for rows that exist already. New rows need a newline, which scrolls at
    // the bottom of the screen where cursor down would stop.
    if (i > 0) out += i < before ? "\x1b[1B\r" : "\r\n";
    const bool same = valid_ && i < before && shown_[i] == lines[i];
    if (!same) out += lines[i] + std::string(kEndLine);
  }
  // Clear what is left of a taller previous frame.
  if (before > lines.size()) out += "\x1b[1B\r\x1b[0J\x1b[1A";
  anchored_ = true;
  return out;
}

std::string Renderer::Finish() const {
  return mode_ == ScreenMode::Inline && !shown_.empty() ? "\r\n" : "";
}

}  // namespace vandrel::tui
