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

Result<CopiedContent> hashCopiedSource(const std::stop_token& token, RegularFile& source,
                                       const std::string& path, const FileIdentity& before,
                                       std::span<char> buffer, const BytesSeen& alsoRead) {
  Result<HashedRead> read = hashFile(token, source.fd.get(), buffer, alsoRead);
  if (!read) return fail(Error::wrap("read the source", read.error()));
  if (Status same = checkSourceUnchanged(source.fd.get(), path, before); !same) {
    return std::unexpected(same.error());
  }
  if (read->size != before.size) return fail("source changed size during the copy");
  return CopiedContent{before, read->hash};
}

}  // namespace vandrel::transfer
