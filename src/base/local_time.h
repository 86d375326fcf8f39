#pragma once
// Capture times are instants with nanosecond resolution, always shown in the
// machine's local time zone (which honours TZ).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vandrel {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

struct LocalDateTime {
  int year = 1970, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  long nanos = 0;
};

// The instant `seconds` and `nanos` after the Unix epoch, or nothing when it
// lies outside what an Instant holds (roughly the years 1678 to 2262): a
// corrupt date must not wrap round onto some unrelated day.
std::optional<Instant> instantFromEpoch(std::int64_t seconds, long nanos);

// The same, clamped to the earliest or latest instant that fits.
Instant clampedInstantFromEpoch(std::int64_t seconds, long nanos);

// The wall-clock fields of `t` in the local zone.
LocalDateTime toLocal(Instant t);

// Whether `wall` names a date that exists and a time of day (seconds up to
// 59), whatever the zone: what a clock read from a file must show.
bool isRealWallClock(const LocalDateTime& wall);

// The instant that the local wall clock shows as `wall`; nothing when the
// fields do not name a real date and time or one an Instant cannot hold.
std::optional<Instant> fromLocal(const LocalDateTime& wall);

// The wall-clock fields of `t` in UTC.
LocalDateTime toUtc(Instant t);

// The instant the local wall clock shows as what a clock `offset` east of
// UTC shows at `t`: how a time taken where that clock hung is filed here, by
// the hour and day it was there. Nothing when the local zone skips that hour.
std::optional<Instant> wallClockAsLocal(Instant t, std::chrono::seconds offset);

// "YYYY-MM-DD" of `t` in the local zone.
std::string localDateKey(Instant t);

// "HHMM" of `t` in the local zone, 24-hour clock.
std::string localHourMinute(Instant t);

}  // namespace vandrel
