#include "transfer/local_album_target.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/sys_error.h"
#include "transfer/copier.h"
#include "transfer/copy_check.h"
#include "transfer/leftovers.h"
#include "transfer/read_back.h"
#include "transfer/same_content.h"

namespace vandrel::transfer {
namespace {

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates `dir` and its missing parents with mode 0755. An existing
// directory, or a link to one, is fine.
Status makeDirs(const std::string& dir) {
  if (isDirectory(dir)) return {};
  std::size_t end = dir.find_last_not_of('/');
  std::size_t slash = end == std::string::npos ? std::string::npos : dir.rfind('/', end);
  if (slash != std::string::npos && slash > 0) {
    if (Status parent = makeDirs(dir.substr(0, slash)); !parent) return parent;
  }
  if (::mkdir(dir.c_str(), 0755) == 0) return {};
  int err = errno;
  if (isDirectory(dir)) return {};
  return fail(sysError("mkdir " + dir, err));
}

}  // namespace

// An empty target puts the day folders in the working directory.
LocalAlbumTarget::LocalAlbumTarget(std::string root, std::string copier)
    : root_(std::move(root)),
      copierName_(std::move(copier)),
      journal_(root_.empty() ? "." : root_) {}

Result<std::vector<std::string>> LocalAlbumTarget::open(std::stop_token) {
  Result<FileCopier> copier = makeFileCopier(copierName_);
  if (!copier) return std::unexpected(copier.error());
  copier_ = std::move(*copier);
  const std::string root = root_.empty() ? "." : root_;
  if (Status made = makeDirs(root); !made) {
    return fail(Error::wrap("create destination " + root, made.error()));
  }
  Result<TargetLock> lock = TargetLock::acquire(root);
  if (!lock) return std::unexpected(lock.error());
  lock_.emplace(std::move(*lock));
  return std::vector<std::string>();
}

// A day or segment folder that is a link would take the copies, and the
// sweep of leftovers, wherever it points: such a folder is refused, and
// nothing is written there.
Status LocalAlbumTarget::makeFolder(std::stop_token, const std::string& folder) {
  if (Status made = makeDirs(folder); !made) return made;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    const int err = errno;
    return fail(sysError("lstat " + folder, err));
  }
  if (S_ISLNK(st.st_mode)) {
    return fail(folder + " is a symbolic link; vandrel writes nothing through links in the album");
  }
  return {};
}

Status LocalAlbumTarget::sweep(std::stop_token, const std::string& folder) {
  return sweepLeftovers(folder);
}

// Not following links: rclone would write through a link at the target,
// even a dangling one, onto whatever it points at. A link there is a
// target that exists, judged by its own size.
Result<std::optional<TargetFile>> LocalAlbumTarget::look(std::stop_token, const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    return TargetFile{S_ISREG(st.st_mode), FileIdentity::of(st),
                      fmt::format("{}:{}", st.st_dev, st.st_ino)};
  }
  int err = errno;
  if (err == ENOENT) return std::nullopt;
  return fail(sysError("lstat " + path, err));
}

// A copier's word alone is not trusted: the copy counts only when the
// target is then a regular file of the source's size. What a copier left
// that is not is removed, since the target did not exist before.
Result<CopiedContent> LocalAlbumTarget::copy(std::stop_token token, const std::string& source,
                                             const std::string& target,
                                             const CopyProgress& progress) {
  Result<CopiedContent> copied = copier_(std::move(token), source, target, progress);
  if (!copied) return copied;
  if (Status checked = checkCopied(target, copied->source.size); !checked) {
    ::unlink(target.c_str());
    return std::unexpected(checked.error());
  }
  return copied;
}

Result<bool> LocalAlbumTarget::sameContent(std::stop_token token, const std::string& source,
                                           const std::string& target) {
  return transfer::sameContent(token, source, target);
}

Status LocalAlbumTarget::updateChecksumList(std::stop_token, const std::string& dayFolder,
                                            const std::vector<ChecksumLine>& lines) {
  return transfer::updateChecksumList(dayFolder, lines);
}

Status LocalAlbumTarget::flush(std::stop_token) {
  if (!lock_) return {};
  return lock_->flush();
}

Status LocalAlbumTarget::close(std::stop_token) {
  lock_.reset();
  return {};
}

Status LocalAlbumTarget::readBack(std::stop_token token, CopiedFile& copy, std::span<char> buffer) {
  return readBackCopy(token, copy, buffer);
}

}  // namespace vandrel::transfer
