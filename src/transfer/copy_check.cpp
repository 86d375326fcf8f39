#include "transfer/copy_check.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/sys_error.h"

namespace vandrel::transfer {

Status checkCopied(const std::string& path, std::int64_t size) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    int err = errno;
    if (err == ENOENT) return fail("the copier reported success but left no file");
    return fail(Error::wrap("check the copy", sysError("lstat", err)));
  }
  if (!S_ISREG(st.st_mode)) return fail("the copy is not a regular file");
  if (st.st_size != size) {
    return fail(fmt::format("the copy has {} bytes, the source {}", st.st_size, size));
  }
  return {};
}

}  // namespace vandrel::transfer
