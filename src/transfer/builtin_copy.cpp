#include "transfer/builtin_copy.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "base/cancel.h"
#include "base/fd.h"
#include "base/sys_error.h"
#include "transfer/regular_file.h"
#include "transfer/temporary_file.h"

namespace vandrel::transfer {
namespace {

// Copies from the source's position to its end through one buffer, hashing
// every byte on its way, and returns the hash of what was read. The buffer
// (kFileBufferSize) is large enough that a photo takes a few system calls
// and small enough that a cancellation is seen within a moment even on a
// slow card.
Result<HashedRead> copyData(const std::stop_token& token, int in, TemporaryFile& out,
                            const CopyProgress& progress) {
  auto buffer = std::make_unique<char[]>(kFileBufferSize);
  ContentHasher hasher;
  HashedRead copied;
  while (true) {
    if (Status live = checkCanceled(token); !live) return std::unexpected(live.error());
    const ssize_t n = readSome(in, {buffer.get(), kFileBufferSize});
    if (n < 0) {
      int err = errno;
      return fail(sysError("read source", err));
    }
    if (n == 0) break;
    hasher.update(buffer.get(), static_cast<std::size_t>(n));
    if (int err = writeAll(out.fd(), {buffer.get(), static_cast<std::size_t>(n)}); err != 0) {
      return fail(sysError("write " + out.name(), err));
    }
    copied.size += n;
    if (progress) progress(n);
  }
  copied.hash = hasher.digest();
  return copied;
}

}  // namespace

Result<CopiedContent> builtinCopy(std::stop_token token, const std::string& source,
                                  const std::string& target, const CopyProgress& progress) {
  Result<RegularFile> in = openRegularFile(source, "source");
  if (!in) return std::unexpected(in.error());
  const struct stat& st = in->status;
  const FileIdentity before = FileIdentity::of(st);
  Result<TemporaryFile> out = createTemporaryFile(target);
  if (!out) return std::unexpected(out.error());

  Result<HashedRead> copied = copyData(token, in->fd.get(), *out, progress);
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

}  // namespace vandrel::transfer
