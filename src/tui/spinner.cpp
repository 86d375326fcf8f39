/*
 * Steps through the frames by a chain of tick messages, where Update accepts a tick, moves on one
 * frame and schedules the next.
 */
#include "tui/spinner.h"

#include <atomic>

namespace vandrel::tui {
namespace {
std::atomic<int> g_nextId{1};
}

Spinner::Spinner(std::vector<std::string> frames, std::chrono::milliseconds interval,
                 std::string_view color)
    : id_(g_nextId++),
      frames_(std::move(frames)),
      interval_(interval),
      style_(Style().Foreground(color)) {
  // Update takes the index modulo the frame count, which must not be zero.
  if (frames_.empty()) frames_.push_back(" ");
}

Cmd Spinner::Tick() const {
  return [msg = SpinnerTickMsg{id_, tag_}] { return msg; };
}

Cmd Spinner::Update(const Msg& msg) {
  const auto* tick = msg.as<SpinnerTickMsg>();
  if (!tick || tick->id != id_ || tick->tag != tag_) return {};
  frame_ = (frame_ + 1) % frames_.size();
  // When two ticks carry the same tag, the first raises it and the second is dropped, so one chain
  // survives.
  ++tag_;
  return tui::Tick(interval_, [next = SpinnerTickMsg{id_, tag_}] { return next; });
}

std::string Spinner::View() const {
  return style_.Render(frames_[frame_]);
}

}  // namespace vandrel::tui
