#include "transfer/regular_file.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

#include "base/file_kind.h"
#include "base/sys_error.h"

namespace vandrel::transfer {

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
    return fail(role + " is a " + std::string(fileKindName(file.status.st_mode)) +
                ", not a regular file");
  }
  // Reads from here on may wait, as reads of a file do.
  ::fcntl(file.fd.get(), F_SETFL, ::fcntl(file.fd.get(), F_GETFL) & ~O_NONBLOCK);
  return file;
}

}  // namespace vandrel::transfer
