#pragma once
// When an AVI video (a compact camera's .avi) was recorded: the text of its
// IDIT chunk, the camera's own wall clock, with no zone. Cameras write it
// the way C's ctime does ("MON MAR 19 10:23:45 2007\n"), as EXIF dates
// ("2005:08:17 11:42:43") or shorter ("2005/08/17 11:42").
// Reads by position the RIFF header and the headers of the top chunks up
// to the media ("LIST movi"), and of those only the header list
// ("LIST hdrl") and an IDIT whole, within kMaxAviReadBytes; anything
// malformed or cut off ends the reading with nothing.
//
//   if (std::optional<LocalDateTime> wall = readAviTime(fd)) ... local time ...

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/local_time.h"

namespace vandrel::planning {

// All the bytes one reading may read. A camera's header list holds a few
// hundred bytes to a few kilobytes (some pad it, or add their maker's
// notes); the rest goes to the chunk headers passed over.
inline constexpr std::int64_t kMaxAviReadBytes = 256 * 1024;

// Reads the file `fd` (from its start, by position).
std::optional<LocalDateTime> readAviTime(int fd);

// Reads the start of a file held in memory (for tests and fuzzing; the
// same walk as readAviTime, within the same budget).
std::optional<LocalDateTime> parseAviTime(std::span<const unsigned char> file);

// The wall clock an IDIT text names, in any of the forms above; none for
// anything else or a date that does not exist.
std::optional<LocalDateTime> parseAviDateText(std::string_view text);

}  // namespace vandrel::planning
