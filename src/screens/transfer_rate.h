#pragma once
// The speed of a running copy over its last few seconds, and the time left
// at that speed. Fed with the bytes written so far at moments the caller
// chooses (each byte count it hears, and its spinner's ticks, so that a
// stall shows as a falling speed).

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace vandrel::screens {

class TransferRate {
 public:
  using Clock = std::chrono::steady_clock;

  // The bytes written by `at`; counts never go down.
  void add(Clock::time_point at, std::int64_t written);

  // Bytes per second over the window, once two samples lie apart in time.
  std::optional<double> bytesPerSecond() const;

  // The time `remaining` bytes take at the current speed, once the window
  // has been filled long enough for the speed to mean something, and the
  // speed is above zero.
  std::optional<std::chrono::seconds> timeLeft(std::int64_t remaining) const;

 private:
  struct sample {
    Clock::time_point at;
    std::int64_t written;
  };
  std::deque<sample> samples_;
  std::optional<Clock::time_point> first_;
};

// How far back the speed looks, and how long a copy must have run before a
// time left is shown.
inline constexpr auto kRateWindow = std::chrono::seconds(5);
inline constexpr auto kRateSteadyAfter = std::chrono::seconds(3);

}  // namespace vandrel::screens
