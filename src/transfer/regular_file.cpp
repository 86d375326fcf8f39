#include "transfer/regular_file.h"

#include <fcntl.h>

#include <cerrno>

#include "base/sys_error.h"

namespace vandrel::transfer {
namespace {

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "directory";
  if (S_ISFIFO(mode)) return "fifo";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  return "special file";
}

}  // namespace

Result<RegularFile> openRegularFile(const std::string& path, const std::string& role) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer.
  RegularFile file{
      Fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)), {}};
  if (!file.fd.valid()) {
    int err = errno;
    if (err == ELOOP) return fail(role + " is a symbolic link");
    return fail(sysError("open " + role, err));
  }
  if (::fstat(file.fd.get(), &file.status) != 0) {
    int err = errno;
    return fail(sysError("stat " + role, err));
  }
  if (!S_ISREG(file.status.st_mode)) {
    return fail(role + " is a " + kindOf(file.status.st_mode) + ", not a regular file");
  }
  // Reads from here on may wait, as reads of a file do.
  ::fcntl(file.fd.get(), F_SETFL, ::fcntl(file.fd.get(), F_GETFL) & ~O_NONBLOCK);
  return file;
}

}  // namespace vandrel::transfer
