#include "base/local_time.h"

#include <fmt/format.h>

#include <ctime>
#include <mutex>

namespace vandrel {
namespace {

using std::chrono::duration_cast;
using std::chrono::floor;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// tzset is not thread-safe against itself; once is enough per process.
void ensureZoneLoaded() {
  static std::once_flag once;
  std::call_once(once, [] { tzset(); });
}

bool isRealDate(int y, int m, int d) {
  if (m < 1 || m > 12 || d < 1) return false;
  std::chrono::year_month_day ymd{std::chrono::year(y),
                                  std::chrono::month(static_cast<unsigned>(m)),
                                  std::chrono::day(static_cast<unsigned>(d))};
  return ymd.ok();
}

// Whole seconds an Instant can hold on either side of the epoch, less one
// so that the nanoseconds of the last second still fit.
constexpr std::int64_t kMaxEpochSeconds =
    std::chrono::duration_cast<seconds>(nanoseconds::max()).count() - 1;

}  // namespace

std::optional<Instant> instantFromEpoch(std::int64_t secs, long nanos) {
  if (secs > kMaxEpochSeconds || secs < -kMaxEpochSeconds) return std::nullopt;
  return Instant(duration_cast<nanoseconds>(seconds(secs)) + nanoseconds(nanos));
}

Instant clampedInstantFromEpoch(std::int64_t secs, long nanos) {
  if (auto t = instantFromEpoch(secs, nanos)) return *t;
  // Whole seconds at the edge, so later conversions to seconds cannot overflow.
  return Instant(seconds(secs > 0 ? kMaxEpochSeconds : -kMaxEpochSeconds));
}

namespace {

// The wall-clock fields of `t` as `split` (localtime_r or gmtime_r) gives them.
LocalDateTime fieldsOf(Instant t, std::tm* (*split)(const std::time_t*, std::tm*)) {
  auto secs = floor<seconds>(t);
  std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
  std::tm tm{};
  split(&tt, &tm);
  return LocalDateTime{tm.tm_year + 1900,
                       tm.tm_mon + 1,
                       tm.tm_mday,
                       tm.tm_hour,
                       tm.tm_min,
                       tm.tm_sec,
                       static_cast<long>((t - secs).count())};
}

}  // namespace

LocalDateTime toLocal(Instant t) {
  ensureZoneLoaded();
  return fieldsOf(t, localtime_r);
}

bool isRealWallClock(const LocalDateTime& wall) {
  return isRealDate(wall.year, wall.month, wall.day) && wall.hour >= 0 && wall.hour <= 23 &&
         wall.minute >= 0 && wall.minute <= 59 && wall.second >= 0 && wall.second <= 59;
}

std::optional<Instant> fromLocal(const LocalDateTime& wall) {
  ensureZoneLoaded();
  if (!isRealWallClock(wall)) return std::nullopt;
  std::tm tm{};
  tm.tm_year = wall.year - 1900;
  tm.tm_mon = wall.month - 1;
  tm.tm_mday = wall.day;
  tm.tm_hour = wall.hour;
  tm.tm_min = wall.minute;
  tm.tm_sec = wall.second;
  tm.tm_isdst = -1;
  errno = 0;
  std::time_t tt = mktime(&tm);
  if (tt == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
  return instantFromEpoch(tt, wall.nanos);
}

LocalDateTime toUtc(Instant t) {
  return fieldsOf(t, gmtime_r);
}

std::optional<Instant> wallClockAsLocal(Instant t, std::chrono::seconds offset) {
  return fromLocal(toUtc(t + offset));
}

std::string localDateKey(Instant t) {
  auto l = toLocal(t);
  return fmt::format("{:04d}-{:02d}-{:02d}", l.year, l.month, l.day);
}

std::string localHourMinute(Instant t) {
  auto l = toLocal(t);
  return fmt::format("{:02d}{:02d}", l.hour, l.minute);
}

}  // namespace vandrel
