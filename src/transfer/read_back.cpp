#include "transfer/read_back.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "base/cancel.h"
#include "transfer/regular_file.h"

namespace vandrel::transfer {
namespace {

// Direct reads need memory, offsets and lengths aligned to the device's
// logical block (512 or 4096 bytes); a memory page is aligned for both.
constexpr std::size_t kDirectAlignment = 4096;

// The largest part of `buffer` that begins and ends on kDirectAlignment.
std::span<char> alignedPart(std::span<char> buffer) {
  void* start = buffer.data();
  std::size_t space = buffer.size();
  if (std::align(kDirectAlignment, kDirectAlignment, start, space) == nullptr) return {};
  return {static_cast<char*>(start), space / kDirectAlignment * kDirectAlignment};
}

// Turns direct reads of `fd` on or off; false when the file system refuses.
bool setDirect(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) == 0;
}

// The file was flushed: its pages in memory are clean, and once they are
// dropped every byte read comes from the device.
void dropCachedPages(int fd) {
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

}  // namespace

Result<DiskRead> hashFromDisk(const std::stop_token& token, int fd, std::span<char> buffer) {
  const std::span<char> aligned = alignedPart(buffer);
  if (!aligned.empty() && setDirect(fd, true)) {
    // Every read asks for whole blocks, so only the file's end makes one
    // come back short, and the read after it finds nothing.
    Result<HashedRead> read = hashFile(token, fd, aligned);
    if (read) return DiskRead{*read, DiskReadMode::direct};
    if (read.error().is(ErrCanceled())) return std::unexpected(read.error());
    // Opened for direct reads but refusing them (some FUSE file systems,
    // devices with blocks larger than a page): read once more, cached. A
    // failing disk fails that read as well, and it says why.
    if (!setDirect(fd, false) || ::lseek(fd, 0, SEEK_SET) != 0)
      return std::unexpected(read.error());
  }
  dropCachedPages(fd);
  Result<HashedRead> read = hashFile(token, fd, buffer);
  if (!read) return std::unexpected(read.error());
  return DiskRead{*read, DiskReadMode::droppedCache};
}

Status readBackCopy(const std::stop_token& token, CopiedFile& copy, std::span<char> buffer) {
  Result<RegularFile> file = openRegularFile(copy.Target, "copy");
  if (!file) {
    copy.check = ContentCheck::Unreadable;
    return {};
  }
  const FileIdentity opened = FileIdentity::of(file->status);
  Result<DiskRead> disk = hashFromDisk(token, file->fd.get(), buffer);
  if (!disk && disk.error().is(ErrCanceled())) return std::unexpected(disk.error());
  Result<FileIdentity> after = identityOf(file->fd.get());
  if (!disk || !after || *after != opened) {
    copy.check = ContentCheck::Unreadable;
    return {};
  }
  const bool same = disk->read.hash == copy.hash && disk->read.size == copy.source.size;
  copy.check = same ? ContentCheck::Match : ContentCheck::Mismatch;
  if (same) copy.target = opened;
  return {};
}

}  // namespace vandrel::transfer
