#include "transfer/read_back.h"

#include <fcntl.h>

#include "base/cancel.h"
#include "transfer/regular_file.h"

namespace vandrel::transfer {

Status readBackCopy(const std::stop_token& token, CopiedFile& copy, std::span<char> buffer) {
  Result<RegularFile> file = openRegularFile(copy.Target, "copy");
  if (!file) {
    copy.check = ContentCheck::Unreadable;
    return {};
  }
  const FileIdentity opened = FileIdentity::of(file->status);
  // The copy was flushed before: its pages in memory are clean, and once
  // they are dropped every byte hashed below comes from the device.
  ::posix_fadvise(file->fd.get(), 0, 0, POSIX_FADV_DONTNEED);
  Result<HashedRead> read = hashFile(token, file->fd.get(), buffer);
  if (!read && read.error().is(ErrCanceled())) return std::unexpected(read.error());
  Result<FileIdentity> after = identityOf(file->fd.get());
  if (!read || !after || *after != opened) {
    copy.check = ContentCheck::Unreadable;
    return {};
  }
  const bool same = read->hash == copy.hash && read->size == copy.source.size;
  copy.check = same ? ContentCheck::Match : ContentCheck::Mismatch;
  if (same) copy.target = opened;
  return {};
}

}  // namespace vandrel::transfer
