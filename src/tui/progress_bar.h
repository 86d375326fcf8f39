#pragma once
// A horizontal progress bar filled with a colour gradient. Setting a new
// fraction animates the bar towards it; ViewAs draws any exact fraction.

#include <string>
#include <string_view>

#include "tui/cmd.h"
#include "tui/color.h"

namespace vandrel::tui {

// One animation step of a bar; `tag` drops steps of an older animation.
struct ProgressFrameMsg {
  int id = 0;
  int tag = 0;
};

class ProgressBar {
 public:
  // The filled part runs from colour `from` to colour `to` ("#RRGGBB" or a
  // palette index) across the bar's width. No percentage text is drawn.
  ProgressBar(std::string_view from, std::string_view to);

  static constexpr int kDefaultWidth = 40;

  // Width in cells, at least 1.
  void SetWidth(int cells);
  int Width() const { return width_; }

  // Sets the fraction (clamped to 0…1) to move to; returns the command that
  // drives the animation.
  Cmd SetPercent(double fraction);
  double Percent() const { return target_; }

  // Takes this bar's animation frames; ignores everything else.
  Cmd Update(const Msg& msg);

  // The bar at its animated position.
  std::string View() const;

  // The bar at exactly `fraction` (clamped to 0…1).
  std::string ViewAs(double fraction) const;

 private:
  Cmd nextFrame() const;

  int id_;
  int tag_ = 0;
  int width_ = kDefaultWidth;
  double target_ = 0;
  double shown_ = 0;
  Rgb from_;
  Rgb to_;
};

}  // namespace vandrel::tui
