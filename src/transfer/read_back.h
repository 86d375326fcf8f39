#pragma once
// Reading a copy back from the disk it was written to, to compare it with
// the hash taken from its source while it was copied. A size check cannot
// see a disk, a USB bridge or a network file system that stored other bytes
// under the right size; only the bytes read back from the device can.

#include <span>
#include <stop_token>

#include "base/error.h"
#include "transfer/copier.h"

namespace vandrel::transfer {

// Reads `copy.Target` from its disk (its cached pages dropped first, so
// the copy must have been flushed), hashes it and sets `copy.check`: Match
// when it holds the bytes hashed from the source (`copy.target` then holds
// its identity as read), Mismatch or Unreadable otherwise. Fails only with
// ErrCanceled() when `token` stops, leaving `copy` NotRead.
Status readBackCopy(const std::stop_token& token, CopiedFile& copy, std::span<char> buffer);

}  // namespace vandrel::transfer
