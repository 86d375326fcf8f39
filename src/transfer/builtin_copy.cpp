#include "transfer/builtin_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <cerrno>
#include <memory>
#include <span>
#include <vector>

#include "base/cancel.h"
#include "base/fd.h"
#include "base/sys_error.h"
#include "transfer/background_writeback.h"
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
// Within a large file that is left to a thread of its own (see
// background_writeback.h); at a file's end it is done at once.
constexpr std::int64_t kWritebackStep = 8 << 20;

// What copies a file: one buffer and one writeback thread for every copy,
// not allocated again for each photo.
struct CopyMeans {
  std::vector<char> buffer = std::vector<char>(kChunk);
  BackgroundWriteback writeback;
};

// Waits for the writeback starts asked for while a file was copied, on
// every way out of its copy: its file is closed after.
class WritebackScope {
 public:
  explicit WritebackScope(BackgroundWriteback& writeback) : writeback_(writeback) {}
  ~WritebackScope() { writeback_.wait(); }
  WritebackScope(const WritebackScope&) = delete;
  WritebackScope& operator=(const WritebackScope&) = delete;

 private:
  BackgroundWriteback& writeback_;
};

// Reads the next piece of `in` into `buffer` as readSome does; clears
// `inMemory` when the piece was not all in memory and came from its disk.
ssize_t readPiece(int in, std::span<char> buffer, bool& inMemory) {
  iovec piece{buffer.data(), buffer.size()};
  const ssize_t cached = ::preadv2(in, &piece, 1, -1, RWF_NOWAIT);
  if (cached >= 0) return cached;
  inMemory = false;
  return readSome(in, buffer);
}

// Copies from the source's position to its end through the buffer, hashing
// every byte on its way, and returns the hash of what was read: the very
// bytes written. `watchReads` asks to see whether the source comes from
// memory: it is stored where the copy goes, and long enough for writeback
// to start before its end.
Result<HashedRead> copyData(const std::stop_token& token, int in, TemporaryFile& out,
                            bool watchReads, CopyMeans& means, const CopyProgress& progress) {
  const std::span<char> buffer = means.buffer;
  const WritebackScope scope(means.writeback);
  ContentHasher hasher;
  HashedRead copied;
  std::int64_t unstarted = 0;  // the first byte the disk was not yet told of
  bool inMemory = true;        // every piece watched so far
  while (true) {
    if (Status live = checkCanceled(token); !live) return std::unexpected(live.error());
    const ssize_t n =
        watchReads && inMemory ? readPiece(in, buffer, inMemory) : readSome(in, buffer);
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
      // Writes started while the source is read from the same disk take
      // turns with its reads there (read ahead, so rarely waited for), and
      // made a copy from a card read from that disk a third slower; the
      // flush writes them after the reads.
      if (!watchReads || inMemory) {
        means.writeback.start(out.fd(), unstarted, copied.size - unstarted);
      }
      unstarted = copied.size;
    }
    if (progress) progress(n);
  }
  ::sync_file_range(out.fd(), unstarted, 0, SYNC_FILE_RANGE_WRITE);  // to the end
  copied.hash = hasher.digest();
  return copied;
}

Result<CopiedContent> copyFile(const std::stop_token& token, const std::string& source,
                               const std::string& target, CopyMeans& means,
                               const CopyProgress& progress) {
  Result<RegularFile> in = openRegularFile(source, "source");
  if (!in) return std::unexpected(in.error());
  const struct stat& st = in->status;
  // Read from start to end once: a longer read-ahead keeps a card read
  // from its disk ahead of the copy.
  ::posix_fadvise(in->fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  const FileIdentity before = FileIdentity::of(st);
  Result<TemporaryFile> out = createTemporaryFile(target);
  if (!out) return std::unexpected(out.error());

  struct stat outStatus {};
  const bool watchReads = st.st_size > kWritebackStep && ::fstat(out->fd(), &outStatus) == 0 &&
                          outStatus.st_dev == st.st_dev;
  Result<HashedRead> copied = copyData(token, in->fd.get(), *out, watchReads, means, progress);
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
  // Shared, since a FileCopier is copyable.
  auto means = std::make_shared<CopyMeans>();
  return [means](std::stop_token token, const std::string& source, const std::string& target,
                 const CopyProgress& progress) {
    return copyFile(token, source, target, *means, progress);
  };
}

}  // namespace vandrel::transfer
