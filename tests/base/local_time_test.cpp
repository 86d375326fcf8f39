/*
 * Checks the conversions between wall clock times and instants: a round trip through the local
 * zone, dates that must be refused, and the limits of an instant counted in nanoseconds.
 */
#include "base/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vandrel {
namespace {

// The zone is read once per process; tests/CMake run this binary with TZ set.
TEST(LocalTime, RoundTripsWallClockInTheLocalZone) {
  LocalDateTime wall{2024, 6, 1, 23, 30, 5, 250};
  auto t = fromLocal(wall);
  ASSERT_TRUE(t);
  auto back = toLocal(*t);
  EXPECT_EQ(back.year, 2024);
  EXPECT_EQ(back.day, 1);
  EXPECT_EQ(back.hour, 23);
  EXPECT_EQ(back.nanos, 250);
  EXPECT_EQ(localDateKey(*t), "2024-06-01");
  EXPECT_EQ(localHourMinute(*t), "2330");
}

TEST(LocalTime, RejectsDatesThatDoNotExist) {
  EXPECT_FALSE(fromLocal({2023, 2, 29, 0, 0, 0, 0}));
  // Months and days count from 1, so a struct of zeros is no date.
  EXPECT_FALSE(fromLocal({0, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(fromLocal({2024, 1, 1, 24, 0, 0, 0}));
  EXPECT_TRUE(fromLocal({2024, 2, 29, 0, 0, 0, 0}));
}

TEST(LocalTime, InstantsOutsideTheirRangeAreRefusedOrClamped) {
  EXPECT_EQ(instantFromEpoch(0, 5), Instant(std::chrono::nanoseconds(5)));
  // 10413792000 seconds are about 1.04e19 nanoseconds, more than the 9.22e18 that a signed 64-bit
  // count holds.
  EXPECT_FALSE(instantFromEpoch(10413792000, 0));   // 2300
  EXPECT_FALSE(instantFromEpoch(-10413792000, 0));  // 1640
  EXPECT_FALSE(fromLocal({1600, 6, 1, 12, 0, 0, 0}));
  EXPECT_TRUE(localDateKey(clampedInstantFromEpoch(10413792000, 0)).starts_with("2262-"));
  EXPECT_TRUE(localDateKey(clampedInstantFromEpoch(-10413792000, 0)).starts_with("1677-"));
}

}  // namespace
}  // namespace vandrel
