/*
 * Takes a file's identity from its stat fields and compares two such snapshots.
 * checkSourceUnchanged needs one taken before the copy; it takes a second from the same descriptor
 * and also looks up the path, since the name can come to mean another file while the open one
 * stays as it was.
 */
#include "base/file_identity.h"

#include <cerrno>

#include "base/sys_error.h"

namespace vandrel {

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

FileIdentity FileIdentity::of(const struct stat& status) {
  return {status.st_dev, status.st_ino, static_cast<std::int64_t>(status.st_size), status.st_mtim,
          status.st_ctim};
}

bool operator==(const FileIdentity& a, const FileIdentity& b) {
  return a.sameFile(b) && a.size == b.size && sameTime(a.modified, b.modified) &&
         sameTime(a.changed, b.changed);
}

Result<FileIdentity> identityOf(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    int err = errno;
    return fail(sysError("fstat", err));
  }
  return FileIdentity::of(status);
}

Status checkSourceUnchanged(int fd, const std::string& path, const FileIdentity& before) {
  Result<FileIdentity> after = identityOf(fd);
  if (!after) return fail(Error::wrap("check the source after the copy", after.error()));
  // lstat does not follow links, so a symbolic link now standing at `path` counts as another file,
  // and a missing entry fails the check too.
  struct stat named {};
  // Another file moved to the source's name would not be the one copied.
  const bool stillNamed =
      ::lstat(path.c_str(), &named) == 0 && before.sameFile(FileIdentity::of(named));
  if (*after != before || !stillNamed) return fail("source changed during the copy");
  return {};
}

}  // namespace vandrel
