#pragma once
// When a Matroska or WebM video (.mkv, .webm) was made: the DateUTC of its
// segment information, the instant the muxer wrote the file, in UTC.
// Reads by position the EBML header, then only the headers of the
// segment's top elements up to its information (found by the seek head's
// pointer when it lies behind the media), within kMaxMatroskaReadBytes;
// anything malformed or cut off ends the reading with nothing.
//
//   if (std::optional<Instant> made = readMatroskaDateUtc(fd)) ... UTC ...

#include <cstdint>
#include <optional>
#include <span>

#include "base/local_time.h"

namespace vandrel::planning {

// All the bytes one reading may read, headers and contents together. The
// header, the seek head and the information take a few hundred bytes in a
// camera's file; the rest of the budget goes to the element headers passed
// over, so a file made of tiny elements cannot keep the scan busy.
inline constexpr std::int64_t kMaxMatroskaReadBytes = 256 * 1024;

// Reads the file `fd` (from its start, by position).
std::optional<Instant> readMatroskaDateUtc(int fd);

// Reads the start of a file held in memory (for tests and fuzzing; the
// same walk as readMatroskaDateUtc, within the same budget).
std::optional<Instant> parseMatroskaDateUtc(std::span<const unsigned char> file);

}  // namespace vandrel::planning
