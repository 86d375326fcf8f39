#include "transfer/builtin_copy.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <span>
#include <vector>

#include "base/cancel.h"
#include "base/fd.h"
#include "base/sys_error.h"
#include "transfer/regular_file.h"
#include "transfer/temporary_file.h"

namespace vandrel::transfer {
namespace {

// The bytes one read and one write move. ext4 sizes the pages it caches by
// the size of the writes that fill them, and larger writes made the copy
// slower, not faster: 256 KiB and more took twice the time of 128 KiB to
// copy a card of photos. A photo still takes a few dozen system calls, and
// a cancellation is seen within a moment even on a slow card.
constexpr std::size_t kChunk = 128 << 10;

// How much of the copy is written before the disk is told to start storing
// it. The flush at the end of the run is what makes the copies durable;
// started early, the disk's work overlaps the copy instead of following it.
constexpr std::int64_t kWritebackStep = 8 << 20;

// Asks the disk to start writing `out` from `from` on (to its end for a
// length of 0), without waiting for it. Only a hint: a write that then fails
// is reported by the flush at the end of the run.
void startWriteback(const TemporaryFile& out, std::int64_t from, std::int64_t length) {
  ::sync_file_range(out.fd(), from, length, SYNC_FILE_RANGE_WRITE);
}

// Copies from the source's position to its end through `buffer`, hashing
// every byte on its way, and returns the hash of what was read: the very
// bytes written.
Result<HashedRead> copyData(const std::stop_token& token, int in, TemporaryFile& out,
                            std::span<char> buffer, const CopyProgress& progress) {
  ContentHasher hasher;
  HashedRead copied;
  std::int64_t unstarted = 0;  // the first byte the disk was not yet told of
  while (true) {
    if (Status live = checkCanceled(token); !live) return std::unexpected(live.error());
    const ssize_t n = readSome(in, buffer);
    if (n < 0) {
      int err = errno;
      return fail(sysError("read source", err));
    }
    if (n == 0) break;
    hasher.update(buffer.data(), static_cast<std::size_t>(n));
    if (int err = writeAll(out.fd(), {buffer.data(), static_cast<std::size_t>(n)}); err != 0) {
      return fail(sysError("write " + out.name(), err));
    }
    copied.size += n;
    if (copied.size - unstarted >= kWritebackStep) {
      startWriteback(out, unstarted, copied.size - unstarted);
      unstarted = copied.size;
    }
    if (progress) progress(n);
  }
  startWriteback(out, unstarted, 0);
  copied.hash = hasher.digest();
  return copied;
}

Result<CopiedContent> copyFile(const std::stop_token& token, const std::string& source,
                               const std::string& target, std::span<char> buffer,
                               const CopyProgress& progress) {
  Result<RegularFile> in = openRegularFile(source, "source");
  if (!in) return std::unexpected(in.error());
  const struct stat& st = in->status;
  const FileIdentity before = FileIdentity::of(st);
  Result<TemporaryFile> out = createTemporaryFile(target);
  if (!out) return std::unexpected(out.error());

  Result<HashedRead> copied = copyData(token, in->fd.get(), *out, buffer, progress);
  if (!copied) return std::unexpected(copied.error());
  // A copy is of one state of the source: bytes written into it meanwhile
  // (a camera still writing, a card being edited) make it no copy at all.
  if (Status same = checkSourceUnchanged(in->fd.get(), source, before); !same) {
    return std::unexpected(same.error());
  }
  if (copied->size != before.size) return fail("source changed size during the copy");
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out->fd(), times) != 0) {
    int err = errno;
    return fail(sysError("set the modification time of " + out->name(), err));
  }
  // A file system may report a failed write only when the file is closed.
  if (int err = out->handle().close(); err != 0) return fail(sysError("close " + out->name(), err));
  if (Status placed = placeWithoutReplacing(*out, target); !placed) {
    return std::unexpected(placed.error());
  }
  return CopiedContent{before, copied->hash};
}

}  // namespace

FileCopier builtinCopier() {
  // One buffer for every copy, not one allocated and cleared again for each
  // photo; shared, since a FileCopier is copyable.
  auto buffer = std::make_shared<std::vector<char>>(kChunk);
  return [buffer](std::stop_token token, const std::string& source, const std::string& target,
                  const CopyProgress& progress) {
    return copyFile(token, source, target, *buffer, progress);
  };
}

}  // namespace vandrel::transfer
