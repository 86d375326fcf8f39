#pragma once
// A spinner: frames shown one after another at a fixed interval, in one
// colour.

#include <chrono>
#include <string>
#include <vector>

#include "tui/cmd.h"
#include "tui/style.h"

namespace vandrel::tui {

// Moves a spinner on by one frame; `id` tells spinners apart and `tag`
// drops steps of an older tick chain.
struct SpinnerTickMsg {
  int id = 0;
  int tag = 0;
};

class Spinner {
 public:
  // `color` as Style::Foreground takes it.
  Spinner(std::vector<std::string> frames, std::chrono::milliseconds interval,
          std::string_view color);

  // A command that steps the spinner now; each step schedules the next one
  // after the interval. Starting it again replaces the running chain.
  Cmd Tick() const;

  // Takes this spinner's tick messages; ignores everything else.
  Cmd Update(const Msg& msg);

  // The current frame in the spinner's colour.
  std::string View() const;

 private:
  int id_;
  int tag_ = 0;
  std::size_t frame_ = 0;
  std::vector<std::string> frames_;
  std::chrono::milliseconds interval_;
  Style style_;
};

}  // namespace vandrel::tui
