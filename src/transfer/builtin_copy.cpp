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

// Big enough that a photo takes one system call, small enough that a
// cancellation is seen within a fraction of a second even on a slow card.
constexpr std::size_t kChunk = 4 << 20;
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

// File systems and kernels that cannot copy between these two files inside
// the kernel (across file systems, FUSE, old kernels) say so with these.
bool kernelCopyRefused(int err) {
  return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EBADF ||
         err == EPERM;
}

Status writeAll(int fd, const char* data, std::size_t size, const std::string& name) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      return fail(sysError("write " + name, err));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// Copies from the source's position to its end, chunk by chunk, and returns
// the number of bytes copied.
Result<std::int64_t> copyData(const std::stop_token& token, int in, std::int64_t size,
                              TemporaryFile& out) {
  std::int64_t copied = 0;
  bool inKernel = true;
  std::unique_ptr<char[]> buffer;
  while (true) {
    if (Status live = checkCanceled(token); !live) return std::unexpected(live.error());
    if (inKernel) {
      ssize_t n = ::copy_file_range(in, nullptr, out.fd(), nullptr, kChunk, 0);
      if (n > 0) {
        copied += n;
        continue;
      }
      // Some file systems copy nothing and say so with 0 before the end.
      if (n == 0 && copied < size) inKernel = false;
      if (n == 0 && copied >= size) return copied;
      if (n < 0 && errno == EINTR) continue;
      if (int err = errno; n < 0 && !kernelCopyRefused(err)) {
        return fail(sysError("write " + out.name(), err));
      }
      inKernel = false;
      continue;
    }
    if (!buffer) buffer = std::make_unique<char[]>(kChunk);
    ssize_t n = ::read(in, buffer.get(), kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      return fail(sysError("read source", err));
    }
    if (n == 0) return copied;
    if (Status written = writeAll(out.fd(), buffer.get(), static_cast<std::size_t>(n), out.name());
        !written) {
      return std::unexpected(written.error());
    }
    copied += n;
  }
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

Result<std::int64_t> builtinCopy(std::stop_token token, const std::string& source,
                                 const std::string& target) {
  Result<RegularFile> in = openRegularFile(source, "source");
  if (!in) return std::unexpected(in.error());
  const struct stat& st = in->status;
  auto [folder, name] = splitPath(target);
  Result<TemporaryFile> out = createTemporaryFile(folder, name);
  if (!out) return std::unexpected(out.error());

  Result<std::int64_t> copied = copyData(token, in->fd.get(), st.st_size, *out);
  if (!copied) return copied;
  if (*copied != st.st_size) return fail("source changed size during the copy");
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
  return *copied;
}

}  // namespace vandrel::transfer
