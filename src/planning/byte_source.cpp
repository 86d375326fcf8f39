/*
 * Checks each read against the size and the remaining budget before choosing between memory and
 * descriptor, so both refuse by the same rule.
 */
#include "planning/byte_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vandrel::planning {

ByteSource ByteSource::ofFile(int fd, std::int64_t budget) {
  struct stat st {};
  // A failed fstat leaves size 0, so any non-empty read is refused.
  const std::int64_t size = ::fstat(fd, &st) == 0 ? st.st_size : 0;
  return {fd, {}, size, budget};
}

ByteSource ByteSource::ofMemory(std::span<const unsigned char> bytes, std::int64_t budget) {
  return {-1, bytes, static_cast<std::int64_t>(bytes.size()), budget};
}

bool ByteSource::read(std::int64_t offset, std::span<unsigned char> into) {
  const auto length = static_cast<std::int64_t>(into.size());
  // Subtracting avoids overflowing offset + length: with size 100, offset 96 leaves 4, refusing 8.
  // Refusals spend no budget.
  if (offset < 0 || length > budget_ || offset > size_ || length > size_ - offset) return false;
  budget_ -= length;
  if (fd_ < 0) {
    std::copy_n(bytes_.begin() + offset, into.size(), into.begin());
    return true;
  }
  std::size_t got = 0;
  while (got < into.size()) {
    const ssize_t n = ::pread(fd_, into.data() + got, into.size() - got,
                              static_cast<off_t>(offset + static_cast<std::int64_t>(got)));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended early; `into` may be partly filled.
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace vandrel::planning
