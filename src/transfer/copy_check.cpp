/*
 * Tests a copy from two sides: checkCopied looks only at what lies at the target, the hashing
 * functions only at the source. Both of those end in checkedContent, which hands out identity and
 * hash once the read succeeded, the source is unchanged and the byte count fits. One hashes in the
 * calling thread, the other beside the running copy.
 */
#include "transfer/copy_check.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <thread>

#include "base/sys_error.h"

namespace vandrel::transfer {

Status checkCopied(const std::string& path, std::int64_t size) {
  struct stat st {};
  // lstat does not follow links, so a link at the target is refused below even when it leads to a
  // file of the right size.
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

namespace {

// The source hashed as `read` is the file copied only if it still is the
// file it was `before` the copy, whole.
Result<CopiedContent> checkedContent(const Result<HashedRead>& read, RegularFile& source,
                                     const std::string& path, const FileIdentity& before) {
  if (!read) return fail(Error::wrap("read the source", read.error()));
  if (Status same = checkSourceUnchanged(source.fd.get(), path, before); !same) {
    return std::unexpected(same.error());
  }
  // Hashing starts at the descriptor's position: an unchanged source of 1000 bytes, already read
  // up to 100, gives 900 and fails here.
  if (read->size != before.size) return fail("source changed size during the copy");
  return CopiedContent{before, read->hash};
}

}  // namespace

Result<CopiedContent> hashCopiedSource(const std::stop_token& token, RegularFile& source,
                                       const std::string& path, const FileIdentity& before,
                                       std::span<char> buffer, const BytesSeen& alsoRead) {
  return checkedContent(hashFile(token, source.fd.get(), buffer, alsoRead), source, path, before);
}

Result<CopiedContent> copyWhileHashing(const std::stop_token& token, RegularFile& source,
                                       const std::string& path, const FileIdentity& before,
                                       std::span<char> buffer, const BytesSeen& alsoRead,
                                       const std::function<Status()>& copy) {
  std::stop_source stopHashing;
  const std::stop_callback relay(token, [&] { stopHashing.request_stop(); });
  // Declared before the thread that fills it, so it outlives that thread on the early return too.
  std::optional<Result<HashedRead>> read;
  std::jthread hashing(
      [&] { read = hashFile(stopHashing.get_token(), source.fd.get(), buffer, alsoRead); });
  if (Status copied = copy(); !copied) {
    // The jthread's destructor stops only its own token before joining; without this the return
    // would wait for the whole hash.
    stopHashing.request_stop();
    return std::unexpected(copied.error());
  }
  hashing.join();
  return checkedContent(*read, source, path, before);
}

}  // namespace vandrel::transfer
