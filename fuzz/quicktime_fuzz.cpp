// libFuzzer target for the video metadata path: any bytes, as a whole
// QuickTime or MP4 file and as the content of its movie box, must be read
// or passed over cleanly; never crash, hang, read out of bounds or allocate
// beyond the movie box's bound.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "planning/quicktime_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vandrel::planning;
  (void)parseMovieBox(std::span(data, size));
  int fd = memfd_create("quicktime-fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) == static_cast<ssize_t>(size)) {
    (void)readQuickTimeMeta(fd);
  }
  close(fd);
  return 0;
}
