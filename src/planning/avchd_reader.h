#pragma once
// When an AVCHD clip (.mts, .m2ts: an MPEG transport stream of 188-byte
// packets, or 192-byte ones with a time code before each) was recorded: the
// camera's wall clock, which AVCHD camcorders write in the H.264 stream,
// frame after frame, as an SEI message of unregistered user data: the
// UUID 17ee8c60-f84d-11d9-8cd6-0800200c9a66, "MDPM", a count, then that
// many tagged 5-byte entries. Only the first kAvchdSearchBytes of the
// file are read; what the packets of each stream carry is joined up, so a
// message split across packets is found.
//
//   if (std::optional<LocalDateTime> wall = readAvchdTime(fd)) ... local time ...
//
// The entries that carry the time, as documented by the gmerlin
// developer's notes on AVCHD time codes (hirntier.blogspot.com, "AVCHD
// timecode update", 2010) from Canon, Panasonic and Sony clips, and by
// the published table of H.264 MDPM tags (tag 0x18 combined with 0x19):
//   0x18: one byte of time zone, then year (two BCD bytes) and month (BCD)
//   0x19: day, hour, minute and second, each a BCD byte
// The time zone byte's layout is not established by any documentation we
// found (its observers saw values from 0x02 to 0xff), so it is left
// unread and the clock is returned without an offset.

#include <cstdint>
#include <optional>
#include <span>

#include "base/local_time.h"

namespace vandrel::planning {

// How much of a clip's start is searched. The message comes with the first
// frame; a second's worth of a 24 Mbit/s stream is 3 MiB, and the first
// frame lies in its first few packets.
inline constexpr std::int64_t kAvchdSearchBytes = 1 << 20;

// Reads the start of the file `fd` (by position).
std::optional<LocalDateTime> readAvchdTime(int fd);

// Reads the start of a clip held in memory, at most kAvchdSearchBytes of
// it (for tests and fuzzing; readAvchdTime reads that much and calls it).
std::optional<LocalDateTime> parseAvchdTime(std::span<const unsigned char> start);

}  // namespace vandrel::planning
