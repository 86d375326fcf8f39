/*
 * Feeds TransferRate made-up time points with the running total of bytes, so many seconds of
 * copying are tested without waiting. The speed comes from a recent window of samples, and the
 * time left follows from it once it is steady.
 */
#include "screens/transfer_rate.h"

#include <gtest/gtest.h>

namespace vandrel::screens {
namespace {

using namespace std::chrono_literals;
using Clock = TransferRate::Clock;

constexpr std::int64_t kMiB = 1 << 20;

TEST(TransferRate, TellsTheSpeedOnceItCanAndTheTimeLeftOnceItIsSteady) {
  const Clock::time_point start{};
  TransferRate rate;
  rate.add(start, 0);
  EXPECT_FALSE(rate.bytesPerSecond()) << "one sample is no speed";
  EXPECT_FALSE(rate.timeLeft(100 * kMiB));

  // 10 MiB a second, sampled ten times a second.
  for (int tick = 1; tick <= 20; ++tick) rate.add(start + tick * 100ms, tick * kMiB);
  ASSERT_TRUE(rate.bytesPerSecond());
  EXPECT_NEAR(*rate.bytesPerSecond(), 10.0 * kMiB, 1);
  EXPECT_FALSE(rate.timeLeft(100 * kMiB)) << "two seconds in, the speed is not steady yet";

  for (int tick = 21; tick <= 100; ++tick) rate.add(start + tick * 100ms, tick * kMiB);
  EXPECT_NEAR(*rate.bytesPerSecond(), 10.0 * kMiB, 1);
  // The argument is the bytes still to go: 100 MiB at 10 MiB a second is 10 s, and 105 MiB takes
  // 10.5 s, rounded up to 11.
  EXPECT_EQ(rate.timeLeft(100 * kMiB), 10s);
  EXPECT_EQ(rate.timeLeft(105 * kMiB), 11s) << "a started second counts";
}

TEST(TransferRate, AStallShowsAsAFallingSpeedAndNoTimeLeft) {
  const Clock::time_point start{};
  TransferRate rate;
  for (int tick = 0; tick <= 100; ++tick) rate.add(start + tick * 100ms, tick * kMiB);
  // Nothing more is written for a while (a slow card, a full queue).
  for (int tick = 101; tick <= 125; ++tick) rate.add(start + tick * 100ms, 100 * kMiB);
  EXPECT_NEAR(*rate.bytesPerSecond(), 5.0 * kMiB, kMiB) << "half of the window stalled";
  for (int tick = 126; tick <= 160; ++tick) rate.add(start + tick * 100ms, 100 * kMiB);
  // After six seconds without progress the window holds only equal totals, so the speed is exactly
  // 0 and needs no tolerance.
  EXPECT_EQ(*rate.bytesPerSecond(), 0);
  EXPECT_FALSE(rate.timeLeft(kMiB)) << "at no speed there is no time left to tell";
}

}  // namespace
}  // namespace vandrel::screens
