/*
 * Checks the UTC offset in force at an instant, found in two ways: by zone name in the system's
 * time zone database, and from a POSIX TZ rule string. Offsets are positive east of Greenwich. The
 * last test uses such an offset to carry the wall clock of another place into the local zone.
 */
#include "base/zone_offset.h"

#include <gtest/gtest.h>

#include "base/local_time.h"

namespace vandrel {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Builds an instant from a UTC calendar time. The date is not checked: April 31 would silently
// become May 1.
Instant utc(int y, int mo, int d, int h, int mi) {
  using namespace std::chrono;
  return Instant(
      sys_days{year(y) / month(static_cast<unsigned>(mo)) / day(static_cast<unsigned>(d))} +
      hours(h) + minutes(mi));
}

struct zoneCase {
  const char* zone;
  Instant at;
  seconds offset;
};

// Etc/GMT+9 lies nine hours behind UTC, because these names carry the POSIX sign. The offset of
// 1850 is 34 minutes and 8 seconds, so offsets cannot be kept in whole minutes.
TEST(ZoneOffset, ReadsTheSystemDatabase) {
  const zoneCase cases[] = {
      {"Europe/Zurich", utc(2024, 1, 15, 12, 0), hours(1)},
      {"Europe/Zurich", utc(2024, 7, 15, 12, 0), hours(2)},
      // The change itself: 01:00 UTC on the last Sunday of March.
      {"Europe/Zurich", utc(2024, 3, 31, 0, 59), hours(1)},
      {"Europe/Zurich", utc(2024, 3, 31, 1, 0), hours(2)},
      {"America/New_York", utc(2023, 11, 5, 12, 0), hours(-5)},
      {"America/New_York", utc(2023, 11, 4, 12, 0), hours(-4)},
      {"Australia/Sydney", utc(2024, 1, 10, 0, 0), hours(11)},
      {"Australia/Sydney", utc(2024, 7, 10, 0, 0), hours(10)},
      {"Asia/Kolkata", utc(2024, 7, 10, 0, 0), hours(5) + minutes(30)},
      {"Asia/Kathmandu", utc(2024, 7, 10, 0, 0), hours(5) + minutes(45)},
      {"Etc/GMT+9", utc(2024, 7, 10, 0, 0), hours(-9)},
      // Zurich kept Swiss time before 1894.
      {"Europe/Zurich", utc(1850, 1, 1, 0, 0), seconds(34 * 60 + 8)},
      // Beyond the listed changes the zone's rule decides.
      {"Europe/Zurich", utc(2090, 7, 1, 12, 0), hours(2)},
      {"America/Sao_Paulo", utc(2090, 1, 1, 12, 0), hours(-3)},
  };
  for (const auto& c : cases) {
    auto offset = utcOffsetAt(c.zone, c.at);
    // An empty result must end the test here, before it is dereferenced.
    ASSERT_TRUE(offset) << c.zone;
    EXPECT_EQ(*offset, c.offset) << c.zone << " at " << c.at.time_since_epoch().count();
  }
}

// Absolute paths and names with ".." are refused even where such a file exists, and "Europe"
// because it is a directory of zones.
TEST(ZoneOffset, RefusesNamesOutsideTheDatabase) {
  for (const char* name : {"", "Mars/Olympus", "../../etc/passwd", "/etc/localtime",
                           "Europe/../../etc/passwd", "Europe"}) {
    EXPECT_FALSE(utcOffsetAt(name, utc(2024, 1, 1, 0, 0))) << name;
  }
}

// POSIX offsets count westward, so CET-1 is one hour ahead of UTC, and summer time adds an hour
// unless the rule says otherwise. M3.5.0 is the last Sunday of March, at 02:00 local time by
// default: 01:00 UTC here.
TEST(ZoneOffset, FollowsPosixRules) {
  const struct {
    const char* rule;
    Instant at;
    std::optional<seconds> offset;
  } cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2030, 3, 31, 0, 59), hours(1)},
      {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2030, 3, 31, 1, 0), hours(2)},
      {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2030, 10, 27, 0, 59), hours(2)},
      {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2030, 10, 27, 1, 0), hours(1)},
      // Southern summers span the new year.
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", utc(2030, 1, 1, 0, 0), hours(11)},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", utc(2030, 6, 1, 0, 0), hours(10)},
      {"<+0330>-3:30", utc(2030, 6, 1, 0, 0), hours(3) + minutes(30)},
      {"EST5EDT,M3.2.0,M11.1.0", utc(2030, 7, 1, 0, 0), hours(-4)},
      {"<-03>3", utc(2030, 7, 1, 0, 0), hours(-3)},
      // Julian days, February 29th never counted.
      {"XXX0YYY,J60,J300", utc(2028, 3, 1, 12, 0), hours(1)},
      {"XXX0YYY,J60,J300", utc(2028, 2, 29, 12, 0), hours(0)},
      {"", utc(2030, 1, 1, 0, 0), std::nullopt},
      {"CET", utc(2030, 1, 1, 0, 0), std::nullopt},
      {"CET-1CEST,M13.5.0,M10.5.0", utc(2030, 1, 1, 0, 0), std::nullopt},
      {"CET-1CEST,M3.5.0", utc(2030, 1, 1, 0, 0), std::nullopt},
      {"<+03", utc(2030, 1, 1, 0, 0), std::nullopt},
  };
  for (const auto& c : cases) {
    // Comparing optionals covers the malformed rules as well, which must give nullopt.
    EXPECT_EQ(posixRuleOffsetAt(c.rule, c.at), c.offset) << c.rule;
  }
}

// The result is the true instant only where the local offset is the same; elsewhere it is shifted
// so that local formatting shows the hour of the place.
TEST(LocalTime, FilesAWallClockElsewhereByItsHourThere) {
  // 09:25 UTC in a place three hours east is 12:25 there, and filed at
  // 12:25 whatever the zone of this machine.
  auto t = wallClockAsLocal(utc(2024, 5, 4, 9, 25), hours(3));
  ASSERT_TRUE(t);
  EXPECT_EQ(localHourMinute(*t), "1225");
  EXPECT_EQ(toUtc(utc(2024, 5, 4, 23, 59)).day, 4);
}

}  // namespace
}  // namespace vandrel
