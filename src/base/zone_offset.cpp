/*
 * Answers offset questions from compiled zone files. utcOffsetAt() fetches a zone through a cache
 * that loads and parses each name once, then searches the sorted list of changes; for instants
 * after the last change it evaluates the file's POSIX rule instead. The rule is parsed afresh on
 * each call by a small left-to-right reader, and its two dates are turned into UTC instants of the
 * year in question. File contents are bounds-checked before they are indexed, and malformed input
 * gives an empty result. The cache is the only shared state and has its own lock.
 */
#include "base/zone_offset.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace vandrel {
namespace {

using std::chrono::seconds;

// A zone as its database file gives it: the instants its offset changed and
// the offset from each on, and the rule for times after the last one.
struct zoneTable {
  std::vector<std::int64_t> changes;  // UTC seconds, ascending
  // Runs parallel to `changes`: entry i holds from changes[i] until changes[i + 1].
  std::vector<std::int32_t> offsetFrom;
  // Holds before the first change, and throughout when there are neither changes nor a usable
  // rule.
  std::int32_t offsetBefore = 0;
  // Empty when the file has no footer, as in version 1.
  std::string rule;
};

// The database's files are small; anything larger is not one.
constexpr std::size_t kMaxZoneFileBytes = 1 << 20;

// The caller must have checked that `width` bytes exist at `at`. Four-byte values are
// sign-extended: FF FF F1 F0 gives -3600, one hour west of UTC.
std::int64_t bigEndian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  }
  // Signed fields of 4 or 8 bytes.
  if (width == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  return static_cast<std::int64_t>(value);
}

// One data block of a TZif file (RFC 8536) at `at`, its times `timeWidth`
// bytes wide; returns where the block ends, or nothing when it is cut short.
std::optional<std::size_t> readBlock(std::string_view file, std::size_t at, std::size_t timeWidth,
                                     zoneTable& zone) {
  // The header has 44 bytes: the magic, the version byte, 15 reserved bytes and six four-byte
  // counts starting at byte 20.
  if (file.size() < at + 44 || file.substr(at, 4) != "TZif") return std::nullopt;
  std::uint64_t counts[6];
  for (int i = 0; i < 6; ++i) {
    // Counts are unsigned, so the cast undoes the sign extension of bigEndian().
    counts[i] = static_cast<std::uint32_t>(bigEndian(file, at + 20 + 4 * i, 4));
  }
  const auto [isUtCount, isStdCount, leapCount, timeCount, typeCount, charCount] =
      std::tuple{counts[0], counts[1], counts[2], counts[3], counts[4], counts[5]};
  // Changes refer to their type by a single byte, so more than 256 types could not be addressed.
  // Type 0 must exist because offsetBefore is read from it.
  if (typeCount == 0 || timeCount > file.size() || typeCount > 256) return std::nullopt;
  // The counts are below 2^32, so this 64-bit sum cannot overflow.
  const std::uint64_t length = timeCount * (timeWidth + 1) + typeCount * 6 + charCount +
                               leapCount * (timeWidth + 4) + isStdCount + isUtCount;
  std::size_t p = at + 44;
  if (length > file.size() - p) return std::nullopt;
  const std::size_t indices = p + timeCount * timeWidth;
  const std::size_t types = indices + timeCount;
  // A type record has six bytes, of which the first four are the offset; the other two are not
  // needed here.
  auto offsetOfType = [&](std::size_t type) {
    return static_cast<std::int32_t>(bigEndian(file, types + 6 * type, 4));
  };
  // Drops what an earlier block put in, so the 64-bit data replaces the 32-bit data rather than
  // adding to it.
  zone = zoneTable{};
  zone.offsetBefore = offsetOfType(0);
  for (std::size_t i = 0; i < timeCount; ++i) {
    const auto type = static_cast<unsigned char>(file[indices + i]);
    if (type >= typeCount) return std::nullopt;
    zone.changes.push_back(bigEndian(file, p + i * timeWidth, timeWidth));
    zone.offsetFrom.push_back(offsetOfType(type));
  }
  // utcOffsetAt() does a binary search, which needs ascending times.
  if (!std::is_sorted(zone.changes.begin(), zone.changes.end())) return std::nullopt;
  return p + length;
}

std::optional<zoneTable> parseZoneFile(std::string_view file) {
  zoneTable zone;
  auto end = readBlock(file, 0, 4, zone);
  // A successful readBlock() guarantees that byte 4, the version, exists. Version 1 has a zero
  // byte there and ends after this block.
  if (!end || file[4] < '2') return end ? std::optional(zone) : std::nullopt;
  // Version 2 and later repeat the data with 64-bit times, then the rule.
  end = readBlock(file, *end, 8, zone);
  if (!end) return std::nullopt;
  std::string_view footer = file.substr(*end);
  // The footer is the rule between two newlines. Without a footer the rule stays empty and the
  // last listed offset goes on applying.
  if (footer.size() >= 2 && footer.front() == '\n') {
    footer.remove_prefix(1);
    zone.rule = std::string(footer.substr(0, footer.find('\n')));
  }
  return zone;
}

// IANA names only ("America/Argentina/Buenos_Aires"): no way out of the
// database's folder.
bool isZoneName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find("..") != std::string_view::npos) {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '_' || c == '-' || c == '+';
  });
}

std::optional<zoneTable> loadZone(std::string_view name) {
  if (!isZoneName(name)) return std::nullopt;
  const char* dir = std::getenv("TZDIR");
  const std::string path =
      std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + std::string(name);
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  // One byte more than the limit is asked for, so a file that is too large shows up as such
  // instead of being cut silently.
  bytes.resize(kMaxZoneFileBytes + 1);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.size() > kMaxZoneFileBytes) return std::nullopt;
  return parseZoneFile(bytes);
}

const zoneTable* cachedZone(std::string_view name) {
  static std::mutex mutex;
  // Entries are never changed or erased, and map nodes do not move, so a returned pointer stays
  // valid after the lock is released.
  static std::map<std::string, std::optional<zoneTable>, std::less<>> zones;
  std::lock_guard lock(mutex);
  auto found = zones.find(name);
  // A failed load is stored too, so an unknown name does not go back to the disk on every call.
  if (found == zones.end()) found = zones.emplace(std::string(name), loadZone(name)).first;
  return found->second ? &*found->second : nullptr;
}

// A POSIX TZ rule, read left to right.
class ruleReader {
 public:
  // Keeps only a view, so the rule's text must outlive the reader. A failed read does not step
  // back; the callers give up on the whole rule.
  explicit ruleReader(std::string_view text) : text_(text) {}

  bool atEnd() const { return at_ == text_.size(); }
  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  // Tells "CEST-2,M3.5.0" from "CEST,M3.5.0", where the summer offset is left out.
  bool peekOffset() const {
    return at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-' || isDigit(text_[at_]));
  }

  // "CET" or "<+0330>".
  bool name() {
    if (take('<')) {
      const std::size_t close = text_.find('>', at_);
      if (close == std::string_view::npos) return false;
      at_ = close + 1;
      return true;
    }
    const std::size_t start = at_;
    while (at_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[at_]))) ++at_;
    return at_ - start >= 3;
  }

  // [+-]hh[:mm[:ss]], hours up to `maxHours`.
  std::optional<std::int64_t> time(int maxHours) {
    const bool negative = take('-');
    if (!negative) take('+');
    auto hours = number(0, maxHours);
    if (!hours) return std::nullopt;
    // "5:30" gives 5 * 3600 + 30 * 60 = 19800; a leading minus applies to the whole sum.
    std::int64_t total = *hours * 3600;
    for (int unit : {60, 1}) {
      if (!take(':')) break;
      auto part = number(0, 59);
      if (!part) return std::nullopt;
      total += *part * unit;
    }
    return negative ? -total : total;
  }

  std::optional<int> number(int low, int high) {
    const std::size_t start = at_;
    int value = 0;
    // Stopping after four digits keeps `value` at 9999 or less, so it cannot overflow.
    while (at_ < text_.size() && isDigit(text_[at_]) && at_ - start < 4) {
      value = value * 10 + (text_[at_++] - '0');
    }
    if (at_ == start || value < low || value > high) return std::nullopt;
    return value;
  }

 private:
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }
  std::string_view text_;
  std::size_t at_ = 0;
};

// When in a year a rule's change falls, as days from the year's start in
// the form "Mm.w.d", "Jn" or "n".
struct ruleDate {
  char form = 'M';
  // Form 'M' uses month, week and weekday; the other two forms use `day` alone.
  int month = 0, week = 0, weekday = 0, day = 0;
  // 02:00 unless the rule gives a "/time" part.
  std::int64_t time = 2 * 3600;  // local time of day of the change
};

std::optional<ruleDate> readRuleDate(ruleReader& in) {
  ruleDate date;
  if (in.take('M')) {
    auto month = in.number(1, 12);
    if (!month || !in.take('.')) return std::nullopt;
    auto week = in.number(1, 5);
    if (!week || !in.take('.')) return std::nullopt;
    auto weekday = in.number(0, 6);
    if (!weekday) return std::nullopt;
    date.month = *month;
    date.week = *week;
    date.weekday = *weekday;
  } else {
    date.form = in.take('J') ? 'J' : 'n';
    // 'J' counts days from 1, the plain form from 0.
    auto day = in.number(date.form == 'J' ? 1 : 0, 365);
    if (!day) return std::nullopt;
    date.day = *day;
  }
  if (in.take('/')) {
    // Up to 167 hours with either sign, so the change may fall days away from the named date.
    auto time = in.time(167);
    if (!time) return std::nullopt;
    date.time = *time;
  }
  return date;
}

std::chrono::sys_days dayOfRule(const ruleDate& date, std::chrono::year year) {
  using namespace std::chrono;
  const sys_days january1{year / January / 1};
  if (date.form == 'J') {
    // February 29th is never counted.
    const int leapDay = year.is_leap() && date.day >= 60 ? 1 : 0;
    // J60 is March 1 in every year: 59 days after January 1, or 60 in a leap year.
    return january1 + days(date.day - 1 + leapDay);
  }
  // This form counts February 29: day 59 is that date in a leap year and March 1 in others.
  if (date.form == 'n') return january1 + days(date.day);
  const month m(static_cast<unsigned>(date.month));
  const sys_days first{year / m / 1};
  const int toWeekday = (date.weekday - static_cast<int>(weekday(first).c_encoding()) + 7) % 7;
  // For M10.5.0 in 2024, October 1 is a Tuesday, so the first Sunday is the 6th; four weeks on is
  // November 3, and the loop steps back to October 27.
  sys_days day = first + days(toWeekday + 7 * (date.week - 1));
  // Week 5 is the month's last such weekday.
  while (day > sys_days{year / m / last}) day -= days(7);
  return day;
}

}  // namespace

std::optional<seconds> posixRuleOffsetAt(std::string_view rule, Instant t) {
  ruleReader in(rule);
  if (!in.name()) return std::nullopt;
  // POSIX counts west of UTC as positive.
  auto standardWest = in.time(24);
  if (!standardWest) return std::nullopt;
  // "CET-1" reads as -3600 and becomes +3600, east of UTC.
  const std::int64_t standard = -*standardWest;
  if (in.atEnd()) return seconds(standard);
  if (!in.name()) return std::nullopt;
  // Summer time is one hour ahead of standard time unless the rule says otherwise.
  std::int64_t summer = standard + 3600;
  if (in.peekOffset()) {
    auto summerWest = in.time(24);
    if (!summerWest) return std::nullopt;
    summer = -*summerWest;
  }
  if (!in.take(',')) return std::nullopt;
  auto start = readRuleDate(in);
  if (!start || !in.take(',')) return std::nullopt;
  auto end = readRuleDate(in);
  if (!end || !in.atEnd()) return std::nullopt;

  using namespace std::chrono;
  const auto utc = floor<seconds>(t);
  // The year is taken in local standard time, since around New Year it can differ from the UTC
  // year.
  const year y = year_month_day{floor<days>(utc + seconds(standard))}.year();
  auto changeAt = [y](const ruleDate& date, std::int64_t offsetBefore) {
    // The rule's times are wall-clock times under the offset in force just before the change. With
    // CET-1CEST,M3.5.0,M10.5.0/3 summer starts at 02:00 - 1 h and ends at 03:00 - 2 h, both 01:00
    // UTC.
    return sys_seconds{dayOfRule(date, y)} + seconds(date.time - offsetBefore);
  };
  const sys_seconds summerStarts = changeAt(*start, standard);
  const sys_seconds summerEnds = changeAt(*end, summer);
  const bool inSummer = summerStarts < summerEnds
                            ? utc >= summerStarts && utc < summerEnds
                            : !(utc >= summerEnds && utc < summerStarts);  // southern summers
  return seconds(inSummer ? summer : standard);
}

std::optional<seconds> utcOffsetAt(std::string_view zone, Instant t) {
  const zoneTable* table = cachedZone(zone);
  if (table == nullptr) return std::nullopt;
  const std::int64_t at = std::chrono::floor<seconds>(t).time_since_epoch().count();
  // Finds the first change strictly later than `at`, so a change at exactly `at` already counts.
  const auto next = std::upper_bound(table->changes.begin(), table->changes.end(), at);
  // Also taken by zones without any changes. If the rule cannot be read, the lines below fall back
  // on the table.
  if (next == table->changes.end() && !table->rule.empty()) {
    if (auto offset = posixRuleOffsetAt(table->rule, t)) return offset;
  }
  // Covers an empty table as well, so the index below never goes under zero.
  if (next == table->changes.begin()) return seconds(table->offsetBefore);
  return seconds(table->offsetFrom[static_cast<std::size_t>(next - table->changes.begin() - 1)]);
}

}  // namespace vandrel
