/*
 * Draws a gradient bar that glides towards its target. SetPercent records the target and returns a
 * timed command; each frame message brought to Update moves the shown value closer and asks for
 * the next frame, until the two meet and the chain stops.
 */
#include "tui/progress_bar.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "tui/style.h"

namespace vandrel::tui {
namespace {

std::atomic<int> g_nextId{1};
constexpr auto kFrame = std::chrono::milliseconds(16);
constexpr double kEase = 0.25;  // share of the remaining way covered per frame
constexpr std::string_view kFull = "█";
constexpr std::string_view kEmpty = "░";
constexpr std::string_view kEmptyColor = "#606060";

Rgb parseOrBlack(std::string_view text) {
  auto color = Color::Parse(text);
  return color ? color->ToRgb() : Rgb{};
}

}  // namespace

ProgressBar::ProgressBar(std::string_view from, std::string_view to)
    : id_(g_nextId++), from_(parseOrBlack(from)), to_(parseOrBlack(to)) {}

void ProgressBar::SetWidth(int cells) {
  width_ = std::max(1, cells);
}

Cmd ProgressBar::SetPercent(double fraction) {
  target_ = std::clamp(fraction, 0.0, 1.0);
  // Makes frames already under way stale. Otherwise the old chain would run beside the new one and
  // speed up the movement.
  ++tag_;
  return nextFrame();
}

Cmd ProgressBar::nextFrame() const {
  return Tick(kFrame, [msg = ProgressFrameMsg{id_, tag_}] { return msg; });
}

Cmd ProgressBar::Update(const Msg& msg) {
  const auto* frame = msg.as<ProgressFrameMsg>();
  if (!frame || frame->id != id_ || frame->tag != tag_) return {};
  shown_ += (target_ - shown_) * kEase;
  // Each step covers a quarter of what is left (0, 0.25, 0.4375 on the way to 1), so the value is
  // snapped to the target once close enough to end the animation.
  if (std::abs(target_ - shown_) < 0.001) {
    shown_ = target_;
    return {};
  }
  return nextFrame();
}

std::string ProgressBar::View() const {
  return ViewAs(shown_);
}

std::string ProgressBar::ViewAs(double fraction) const {
  const int filled = static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * width_));
  const ColorProfile profile = CurrentColorProfile();
  std::string out;
  for (int i = 0; i < filled; ++i) {
    // The gradient spans the whole width, not just the filled part, so a cell keeps its colour as
    // the bar grows. Dividing by width - 1 gives the last cell exactly `to_`; a single cell would
    // divide by zero and takes `from_`.
    const double t = width_ > 1 ? static_cast<double>(i) / (width_ - 1) : 0.0;
    out += Colorize(kFull, Color::FromRgb(Blend(from_, to_, t)), false, profile);
  }
  std::string rest;
  for (int i = filled; i < width_; ++i) rest.append(kEmpty);
  out += Colorize(rest, Color::Parse(kEmptyColor), false, profile);
  return out;
}

}  // namespace vandrel::tui
