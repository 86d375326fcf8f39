/*
 * Keeps timed byte counts in a sliding window and takes the speed from its oldest and newest
 * sample alone.
 */
#include "screens/transfer_rate.h"

#include <cmath>

namespace vandrel::screens {

void TransferRate::add(Clock::time_point at, std::int64_t written) {
  if (!first_) first_ = at;
  // With samples at 0, 2, 6 and 8 s the window starts at 3 s: the first goes, and the speed spans
  // 2 to 8 s.
  samples_.push_back({at, written});
  // Keep one sample at or before the window's start, so the window is full.
  while (samples_.size() > 2 && samples_[1].at <= at - kRateWindow) samples_.pop_front();
}

std::optional<double> TransferRate::bytesPerSecond() const {
  if (samples_.size() < 2) return std::nullopt;
  const std::chrono::duration<double> span = samples_.back().at - samples_.front().at;
  if (span.count() <= 0) return std::nullopt;
  return static_cast<double>(samples_.back().written - samples_.front().written) / span.count();
}

std::optional<std::chrono::seconds> TransferRate::timeLeft(std::int64_t remaining) const {
  const std::optional<double> speed = bytesPerSecond();
  // The age counts from first_, since the oldest kept sample moves on.
  if (!speed || *speed <= 0 || samples_.back().at - *first_ < kRateSteadyAfter) {
    return std::nullopt;
  }
  // Rounded up: 10 bytes at 4 per second give 3 s.
  return std::chrono::seconds(static_cast<long long>(
      std::ceil(static_cast<double>(std::max<std::int64_t>(0, remaining)) / *speed)));
}

}  // namespace vandrel::screens
