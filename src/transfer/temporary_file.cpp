#include "transfer/temporary_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "base/path.h"
#include "base/sys_error.h"
#include "transfer/leftovers.h"

namespace vandrel::transfer {
namespace {

constexpr int kNameAttempts = 100;

std::pair<std::string, std::string> splitPath(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool exclusiveRenameMissing(int err) {
  return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;
}

bool hardLinksMissing(int err) {
  return err == EPERM || err == EOPNOTSUPP || err == ENOSYS;
}

}  // namespace

TemporaryFile::~TemporaryFile() {
  fd_.reset();
  if (!path_.empty()) ::unlink(path_.c_str());
}

Result<TemporaryFile> createTemporaryFile(const std::string& target) {
  auto [folder, name] = splitPath(target);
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

}  // namespace vandrel::transfer
