/*
 * Compares two regular files a chunk of each at a time, once their sizes, taken at opening, are
 * found equal.
 */
#include "transfer/same_content.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/cancel.h"
#include "base/sys_error.h"
#include "transfer/regular_file.h"

namespace vandrel::transfer {
namespace {

constexpr std::size_t kChunk = 1 << 20;

// Fills `buffer` as far as the file allows; returns the bytes read.
Result<std::size_t> readFull(int fd, char* buffer, std::size_t size, const char* role) {
  std::size_t total = 0;
  while (total < size) {
    ssize_t n = ::read(fd, buffer + total, size - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      return fail(sysError(std::string("read ") + role, err));
    }
    // At the end of the file the count stays below `size`, which is how sameContent() learns that
    // nothing follows.
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  return total;
}

}  // namespace

Result<bool> sameContent(const std::stop_token& token, const std::string& source,
                         const std::string& target) {
  Result<RegularFile> a = openRegularFile(source, "source");
  if (!a) return std::unexpected(a.error());
  Result<RegularFile> b = openRegularFile(target, "target");
  if (!b) return std::unexpected(b.error());
  if (a->status.st_size != b->status.st_size) return false;
  auto left = std::make_unique<char[]>(kChunk);
  auto right = std::make_unique<char[]>(kChunk);
  while (true) {
    if (Status live = checkCanceled(token); !live) return std::unexpected(live.error());
    Result<std::size_t> m = readFull(a->fd.get(), left.get(), kChunk, "source");
    if (!m) return std::unexpected(m.error());
    Result<std::size_t> n = readFull(b->fd.get(), right.get(), kChunk, "target");
    if (!n) return std::unexpected(n.error());
    // The counts still differ if a file changed length after it was opened. Comparing just *m
    // bytes leaves out what an earlier chunk left in the buffers.
    if (*m != *n || std::memcmp(left.get(), right.get(), *m) != 0) return false;
    // A short chunk ends both files, their counts being equal here. Files of exactly 1 MiB fill
    // the first chunk, so a second round reads 0 bytes from each and returns true.
    if (*m < kChunk) return true;
  }
}

}  // namespace vandrel::transfer
