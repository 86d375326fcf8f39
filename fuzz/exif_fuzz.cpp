// libFuzzer target for the metadata path: any bytes, as the content of a
// photo file, must decode or fail cleanly; never crash, hang or throw.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "planning/exif_reader.h"
#include "planning/scan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vandrel::planning;
  int fd = memfd_create("exif-fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  if (auto exif = decodeExifFile(fd)) {
    (void)exifDateTimeOriginal(*exif);
    (void)exif->LatLong();
  }
  close(fd);
  if (auto block = decodeExifBlock(data, size)) (void)block->DateTime();
  (void)parseExifTime(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
