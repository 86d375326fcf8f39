#pragma once
// When and where a QuickTime or MP4 video (a phone's MOV or MP4, a camera's
// clip) was recorded, from its movie box: the movie header's creation time,
// Apple's creation date with its zone and position in the metadata keys,
// and the ISO 6709 position many Android phones write in the user data.
// Reads only box headers and, of the movie box wherever it lies, the boxes
// that tell time and place; anything malformed ends the reading with what
// was found so far.
//
//   QuickTimeMeta meta = readQuickTimeMeta(fd);
//   if (meta.wallClock) ... the local time where it was taken ...
//   else if (meta.created) ... an instant, usually UTC ...

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/local_time.h"

namespace vandrel::planning {

struct QuickTimeMeta {
  // Apple's com.apple.quicktime.creationdate: the wall clock where the
  // clip was taken, and that clock's offset east of UTC when it says.
  std::optional<LocalDateTime> wallClock;
  std::optional<std::chrono::minutes> wallClockOffset;
  // The movie header's creation time, read as UTC (what the format
  // advises; some makers write their local time there instead).
  std::optional<Instant> created;
  // From com.apple.quicktime.location.ISO6709 or the user data's ©xyz.
  std::optional<double> lat;
  std::optional<double> lon;
  // The camera's maker and model, from Apple's keys or the user data's
  // "©mak" and "©mod"; a Nikon or a GoPro is told by the boxes only it
  // writes.
  std::string make;
  std::string model;
};

// A box of the movie box that tells time or place is read only up to this
// size; a larger one is none a camera or phone wrote (they hold bytes or
// kilobytes).
inline constexpr std::int64_t kMaxMetadataBoxBytes = 1 << 20;

// Reads the file `fd` (from its start, by position).
QuickTimeMeta readQuickTimeMeta(int fd);

// Reads the content of a movie box ("moov"), its header excluded, held in
// memory whole (for tests and fuzzing; readQuickTimeMeta reads a file
// box by box).
QuickTimeMeta parseMovieBox(std::span<const unsigned char> moov);

}  // namespace vandrel::planning
