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
  EXPECT_EQ(localLogStamp(*t), "2024/06/01 23:30:05");
}

TEST(LocalTime, RejectsDatesThatDoNotExist) {
  EXPECT_FALSE(fromLocal({2023, 2, 29, 0, 0, 0, 0}));
  EXPECT_FALSE(fromLocal({0, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(fromLocal({2024, 1, 1, 24, 0, 0, 0}));
  EXPECT_TRUE(fromLocal({2024, 2, 29, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace vandrel
