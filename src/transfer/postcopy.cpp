#include "transfer/postcopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <ranges>
#include <set>
#include <span>

#include "base/fd.h"
#include "base/path.h"
#include "base/sys_error.h"
#include "transfer/copier.h"

namespace vandrel::transfer {
namespace {

using planning::DayPlan;
using planning::SegmentPlan;

// A copy whose source may go: read back from the disk as the source's own
// bytes in this run, still the very file that was read back, and its source
// still the very file that was copied.
bool safelyCopied(const CopiedFile& copy, const std::string& root) {
  if (copy.check != ContentCheck::Match || !isPathUnderRoot(copy.Source, root)) return false;
  // The target's own status, not a link's destination: a link put there
  // since would not be the copy that was read back.
  struct stat target {};
  if (::lstat(copy.Target.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) return false;
  const FileIdentity now = FileIdentity::of(target);
  if (now != copy.target || now.sameFile(copy.source)) return false;
  // Checked once more, through the folders, right before the unlink.
  struct stat source {};
  return ::lstat(copy.Source.c_str(), &source) == 0 && FileIdentity::of(source) == copy.source;
}

// A copy that sits only in the page cache is lost with the card's file by
// a power cut right after the deletion, so every file system holding a copy
// is flushed before anything is deleted.
Status flushCopies(const std::vector<const CopiedFile*>& copies, const FlushFileSystem& flush) {
  std::set<dev_t> flushed;
  for (const CopiedFile* copy : copies) {
    if (!flushed.insert(copy->target.device).second) continue;
    if (Status done = flush(copy->Target); !done) {
      return fail(Error::wrap("flush copies to disk before deleting sources", done.error()));
    }
  }
  return {};
}

// `path` and `root` made absolute against the working directory and
// cleaned as text (links not followed); nothing when either cannot be.
struct CleanPair {
  std::string path;
  std::string root;
};
std::optional<CleanPair> cleanAbsolute(const std::string& path, const std::string& root) {
  Result<std::string> cleanedPath = absoluteCleanPath(path);
  Result<std::string> cleanedRoot = absoluteCleanPath(root);
  if (!cleanedPath || !cleanedRoot) return std::nullopt;
  return CleanPair{*cleanedPath, *cleanedRoot};
}

bool cleanPathUnderRoot(const CleanPair& clean) {
  if (clean.path == clean.root || clean.root == "/") return true;
  return clean.path.starts_with(clean.root + "/");
}

// The names leading from the source root to `path` ("DCIM", "100CAM",
// "IMG_0001.JPG"), judged by cleaned text like isPathUnderRoot; empty for
// the root itself or a path outside it.
std::vector<std::string> namesBelowRoot(const std::string& path, const std::string& root) {
  const std::optional<CleanPair> clean = cleanAbsolute(path, root);
  if (!clean || !cleanPathUnderRoot(*clean)) return {};
  const std::size_t skip = clean->root == "/" ? 1 : clean->root.size() + 1;
  if (clean->path.size() <= skip) return {};
  std::vector<std::string> names;
  for (const auto part : std::views::split(std::string_view(clean->path).substr(skip), '/')) {
    names.emplace_back(part.begin(), part.end());
  }
  return names;
}

using Names = std::vector<std::string>;

// Walks from the open source root down the folders named by `names`, never
// through a link, so a folder swapped for a link (or anything else) at
// clean-up time leads nowhere outside the card. Returns a handle on the
// last folder, or an invalid one.
Fd openFolderBelow(const Fd& root, std::span<const std::string> names) {
  Fd folder(::fcntl(root.get(), F_DUPFD_CLOEXEC, 0));
  for (const std::string& name : names) {
    if (!folder.valid()) break;
    folder =
        Fd(::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return folder;
}

// Unlinks the source of `copy` if the entry at its place is still the very
// file that was copied, unchanged since.
bool deleteSource(const Fd& root, const Names& names, const CopiedFile& copy) {
  if (names.empty()) return false;
  const Fd folder = openFolderBelow(root, std::span(names).first(names.size() - 1));
  if (!folder.valid()) return false;
  struct stat entry {};
  if (::fstatat(folder.get(), names.back().c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  if (!S_ISREG(entry.st_mode) || FileIdentity::of(entry) != copy.source) return false;
  return ::unlinkat(folder.get(), names.back().c_str(), 0) == 0;
}

// Deeper folders first, so that a parent is tried after its children.
struct DeeperFirst {
  bool operator()(const Names& a, const Names& b) const {
    if (a.size() != b.size()) return a.size() > b.size();
    return a < b;
  }
};

// Removes the folders in `emptied` that are now empty, and then their
// parents that this leaves empty, up to but never including the root.
// A folder holding anything at all, a hidden file included, stays.
int removeEmptiedFolders(const Fd& root, std::set<Names, DeeperFirst> emptied) {
  int removed = 0;
  while (!emptied.empty()) {
    Names folder = emptied.extract(emptied.begin()).value();
    const Fd parent = openFolderBelow(root, std::span(folder).first(folder.size() - 1));
    if (!parent.valid() || ::unlinkat(parent.get(), folder.back().c_str(), AT_REMOVEDIR) != 0) {
      continue;
    }
    ++removed;
    folder.pop_back();
    if (!folder.empty()) emptied.insert(std::move(folder));
  }
  return removed;
}

}  // namespace

Status IteratePlannedCopies(const std::string& targetRoot, const std::string& mode,
                            const planning::ScanResult& plan, const PlannedCopyVisit& visit) {
  for (const DayPlan& day : plan.Days) {
    const std::string dayFolder = joinPath(targetRoot, day.FolderName);
    for (const SegmentPlan& segment : day.Segments) {
      const std::string folder = joinPath(dayFolder, segment.FolderName);
      SegmentTargetNames names(mode, segment.Files, segment.TakenNames);
      for (const std::string& source : segment.Files) {
        Result<std::string> name = names.next(source);
        if (!name) return fail(name.error());
        if (Status visited = visit(source, joinPath(folder, *name)); !visited) return visited;
      }
    }
  }
  return {};
}

VerifyOutcome VerifyPlannedCopies(const planning::ScanResult& plan, const std::string& targetRoot,
                                  const std::string& mode) {
  VerifyReport report;
  auto check = [&report](const std::string& sourcePath, const std::string& targetPath) -> Status {
    ++report.Planned;
    struct stat source {};
    struct stat target {};
    if (::stat(sourcePath.c_str(), &source) != 0) {
      ++(errno == ENOENT ? report.MissingSources : report.SourceStatErrors);
    } else if (::lstat(targetPath.c_str(), &target) != 0) {
      ++(errno == ENOENT ? report.MissingTargets : report.TargetStatErrors);
    } else if (S_ISREG(target.st_mode) && target.st_size == source.st_size) {
      ++report.Verified;
    } else {
      ++report.SizeMismatches;
    }
    return {};
  };
  Status walked = IteratePlannedCopies(targetRoot, mode, plan, check);
  if (!walked) return {report, walked.error()};
  return {report, std::nullopt};
}

Status syncFileSystemOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;  // before the message can allocate over it
    return fail(sysError("open " + path, err));
  }
  const int synced = ::syncfs(fd);
  const int err = errno;
  ::close(fd);
  if (synced != 0) return fail(sysError("syncfs " + path, err));
  return {};
}

CleanupOutcome DeleteVerifiedSources(const std::vector<CopiedFile>& copies,
                                     const std::string& sourceRoot, const FlushFileSystem& flush) {
  std::vector<const CopiedFile*> deletable;
  for (const CopiedFile& copy : copies) {
    if (safelyCopied(copy, sourceRoot)) deletable.push_back(&copy);
  }
  if (Status flushed = flushCopies(deletable, flush); !flushed) return {0, 0, flushed.error()};
  // O_PATH: a root the user may pass through but not list is fine.
  const Fd root(::open(sourceRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) {
    const int err = errno;
    return {0, 0, sysError("open source " + sourceRoot, err)};
  }
  CleanupOutcome outcome;
  std::set<Names, DeeperFirst> emptied;
  for (const CopiedFile* copy : deletable) {
    Names names = namesBelowRoot(copy->Source, sourceRoot);
    if (!deleteSource(root, names, *copy)) continue;
    ++outcome.deletedFiles;
    names.pop_back();
    if (!names.empty()) emptied.insert(std::move(names));
  }
  outcome.removedDirs = removeEmptiedFolders(root, std::move(emptied));
  return outcome;
}

bool copiesShareFileSystemWithSources(const std::vector<CopiedFile>& copies) {
  return std::ranges::any_of(copies, [](const CopiedFile& copy) {
    struct stat target {};
    return ::lstat(copy.Target.c_str(), &target) == 0 && target.st_dev == copy.source.device;
  });
}

bool isPathUnderRoot(const std::string& path, const std::string& root) {
  const std::optional<CleanPair> clean = cleanAbsolute(path, root);
  return clean && cleanPathUnderRoot(*clean);
}

}  // namespace vandrel::transfer
