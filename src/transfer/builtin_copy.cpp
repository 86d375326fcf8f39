#include "transfer/builtin_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "base/cancel.h"
#include "base/fd.h"
#include "base/path.h"
#include "base/sys_error.h"
#include "transfer/leftovers.h"
#include "transfer/regular_file.h"

namespace vandrel::transfer {
namespace {

constexpr int kNameAttempts = 100;

// A temporary file being written; removed unless it was moved into place.
class TemporaryFile {
 public:
  TemporaryFile(std::string path, Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  TemporaryFile(TemporaryFile&&) = default;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile() {
    fd_.reset();
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  const std::string& path() const { return path_; }
  // The file's own name, for messages (the folder is the target's).
  std::string name() const { return path_.substr(path_.find_last_of('/') + 1); }
  int fd() const { return fd_.get(); }
  Fd& handle() { return fd_; }
  // The file has its final name now; nothing to remove.
  void placed() { path_.clear(); }

 private:
  std::string path_;
  Fd fd_;
};

std::pair<std::string, std::string> splitPath(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

Result<TemporaryFile> createTemporaryFile(const std::string& folder, const std::string& name) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string path = joinPath(folder, temporaryName(name));
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd.valid()) return TemporaryFile(std::move(path), std::move(fd));
    // A name taken, perhaps by a run that was killed outright: try another.
    if (int err = errno; err != EEXIST) {
      return fail(sysError("create a temporary file in " + folder, err));
    }
  }
  return fail("create temporary file in " + folder + ": every name tried is taken");
}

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

bool exclusiveRenameMissing(int err) {
  return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;
}

bool hardLinksMissing(int err) {
  return err == EPERM || err == EOPNOTSUPP || err == ENOSYS;
}

// Gives the temporary file the target name unless something already has it.
Status placeWithoutReplacing(TemporaryFile& temporary, const std::string& target) {
  const char* from = temporary.path().c_str();
  const char* to = target.c_str();
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
    temporary.placed();
    return {};
  }
  int err = errno;
  if (err == EEXIST) return fail("target appeared during the copy");
  if (!exclusiveRenameMissing(err)) return fail(sysError("rename " + temporary.name(), err));
  // No exclusive rename here (NFS, some FUSE file systems): a second link to
  // the data is just as exclusive, and the temporary name then goes.
  if (::link(from, to) == 0) return {};
  err = errno;
  if (err == EEXIST) return fail("target appeared during the copy");
  if (!hardLinksMissing(err)) return fail(sysError("link " + temporary.name(), err));
  // Nor hard links: claim the name by creating it exclusively, then move the
  // copy onto the claim.
  Fd claim(::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!claim.valid()) {
    err = errno;
    if (err == EEXIST) return fail("target appeared during the copy");
    return fail(sysError("create the target", err));
  }
  if (::rename(from, to) == 0) {
    temporary.placed();
    return {};
  }
  err = errno;
  ::unlink(to);
  return fail(sysError("rename " + temporary.name(), err));
}

}  // namespace

Result<CopiedContent> builtinCopy(std::stop_token token, const std::string& source,
                                  const std::string& target, const CopyProgress& progress) {
  Result<RegularFile> in = openRegularFile(source, "source");
  if (!in) return std::unexpected(in.error());
  const struct stat& st = in->status;
  const FileIdentity before = FileIdentity::of(st);
  auto [folder, name] = splitPath(target);
  Result<TemporaryFile> out = createTemporaryFile(folder, name);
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
