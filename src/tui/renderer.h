#pragma once
// Turns successive views into the bytes that update the screen, redrawing
// only the lines that changed since the last frame.

#include <string>
#include <string_view>
#include <vector>

#include "tui/terminal.h"

namespace vandrel::tui {

class Renderer {
 public:
  explicit Renderer(ScreenMode mode) : mode_(mode) {}

  // The terminal's size; lines are cut to the width, and only the last
  // `height` lines of a taller view are shown. The next frame redraws all.
  void Resize(int width, int height);

  // Forgets what is on screen and where, so the next frame draws every
  // line afresh (after the terminal was handed back to the shell a while).
  void Invalidate();

  // The bytes that turn the previous frame into this view.
  std::string Frame(std::string_view view);

  // The bytes that end an inline program below its last frame.
  std::string Finish() const;

 private:
  std::vector<std::string> fitLines(std::string_view view) const;
  std::string altScreenFrame(const std::vector<std::string>& lines);
  std::string inlineFrame(const std::vector<std::string>& lines);

  ScreenMode mode_;
  int width_ = 0;
  int height_ = 0;
  std::vector<std::string> shown_;
  bool valid_ = false;     // shown_ is what the screen holds
  bool anchored_ = false;  // inline: the cursor is on the last line of shown_
};

}  // namespace vandrel::tui
