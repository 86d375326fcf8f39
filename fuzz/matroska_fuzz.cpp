// libFuzzer target for the Matroska date: any bytes, as the start of a file
// in memory and as a file read by position, must be read or passed over
// cleanly; never crash, hang, read out of bounds or past the reading budget.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "planning/matroska_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vandrel::planning;
  (void)parseMatroskaDateUtc(std::span(data, size));
  int fd = memfd_create("matroska-fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) == static_cast<ssize_t>(size)) {
    (void)readMatroskaDateUtc(fd);
  }
  close(fd);
  return 0;
}
