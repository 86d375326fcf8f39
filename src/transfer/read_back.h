#pragma once
// Reading a copy back from the disk it was written to, to compare it with
// the hash taken from its source while it was copied. A size check cannot
// see a disk, a USB bridge or a network file system that stored other bytes
// under the right size; only the bytes read back from the device can.

#include <span>
#include <stop_token>

#include "base/error.h"
#include "transfer/content_hash.h"
#include "transfer/copier.h"

namespace vandrel::transfer {

// How the bytes of a file came back from its disk.
enum class DiskReadMode {
  // Past the page cache, straight from the device (O_DIRECT).
  direct,
  // Through the page cache, once the file's cached pages were dropped: for
  // a file system that takes no direct reads (ramfs, some FUSE ones).
  droppedCache,
};

struct DiskRead {
  HashedRead read;
  DiskReadMode mode = DiskReadMode::direct;
};

// Reads the flushed file `fd`, just opened, from its disk to its end and
// hashes it, as hashFile does. Direct reads go through the largest part of
// `buffer` aligned to a memory page, which suits every device block size in
// use, so the buffer should be some pages long. Checks `token` between reads.
Result<DiskRead> hashFromDisk(const std::stop_token& token, int fd, std::span<char> buffer);

// Reads `copy.Target` from its disk (hashFromDisk, so the copy must have
// been flushed), hashes it and sets `copy.check`: Match when it holds the
// bytes hashed from the source (`copy.target` then holds its identity as
// read), Mismatch or Unreadable otherwise. Fails only with ErrCanceled()
// when `token` stops, leaving `copy` NotRead.
Status readBackCopy(const std::stop_token& token, CopiedFile& copy, std::span<char> buffer);

}  // namespace vandrel::transfer
