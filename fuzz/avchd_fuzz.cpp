// libFuzzer target for the AVCHD recording time: any bytes, as the start of
// a clip in memory and as a file read by position, must be read or passed
// over cleanly; never crash, hang or read out of bounds.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "planning/avchd_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vandrel::planning;
  (void)parseAvchdTime(std::span(data, size));
  int fd = memfd_create("avchd-fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) == static_cast<ssize_t>(size)) {
    (void)readAvchdTime(fd);
  }
  close(fd);
  return 0;
}
