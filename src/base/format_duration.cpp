/*
 * Splits a length in seconds into clock fields, leaving out the hours while they are zero.
 */
#include "base/format_duration.h"

#include <fmt/format.h>

namespace vandrel {

std::string formatDuration(std::chrono::seconds length) {
  const long long total = std::max<long long>(0, length.count());
  const long long hours = total / 3600;
  // 3723 seconds are 62 whole minutes, hence 2 past the hour.
  const long long minutes = total / 60 % 60;
  const long long seconds = total % 60;
  if (hours > 0) return fmt::format("{}:{:02}:{:02}", hours, minutes, seconds);
  return fmt::format("{}:{:02}", minutes, seconds);
}

}  // namespace vandrel
