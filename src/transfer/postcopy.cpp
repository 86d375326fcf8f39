#include "transfer/postcopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "base/dir_entries.h"
#include "base/path.h"
#include "base/sys_error.h"
#include "transfer/copier.h"

namespace vandrel::transfer {
namespace {

using planning::DayPlan;
using planning::PlannedCopy;
using planning::SegmentPlan;

// A source that may be deleted: its copy checked, and the device that holds
// the copy, whose file system must be flushed first.
struct Deletable {
  const std::string& source;
  const std::string& target;
  dev_t targetDevice;
};

// The checks before a source may go, in order. The target's own status is
// read, not a link's destination: a link planted at the target pointing
// back at the source would have the source's size, and deleting the source
// would leave only the dangling link.
std::optional<Deletable> checkDeletable(const PlannedCopy& copy, const std::string& root) {
  if (!isPathUnderRoot(copy.Source, root)) return std::nullopt;
  struct stat source {};
  struct stat target {};
  if (::stat(copy.Source.c_str(), &source) != 0) return std::nullopt;
  if (::lstat(copy.Target.c_str(), &target) != 0) return std::nullopt;
  if (!S_ISREG(target.st_mode) || target.st_size != source.st_size) return std::nullopt;
  // The target reached through links onto the source itself is no copy.
  if (target.st_dev == source.st_dev && target.st_ino == source.st_ino) return std::nullopt;
  return Deletable{copy.Source, copy.Target, target.st_dev};
}

// A copy that sits only in the page cache is lost with the card's file by
// a power cut right after the deletion, so every file system holding a copy
// is flushed before anything is deleted.
Status flushCopies(const std::vector<Deletable>& deletable, const FlushFileSystem& flush) {
  std::set<dev_t> flushed;
  for (const Deletable& file : deletable) {
    if (!flushed.insert(file.targetDevice).second) continue;
    if (Status done = flush(file.target); !done) {
      return fail(Error::wrap("flush copies to disk before deleting sources", done.error()));
    }
  }
  return {};
}

}  // namespace

Status IteratePlannedCopies(const std::string& targetRoot, const std::string& mode,
                            const planning::ScanResult& plan, const PlannedCopyVisit& visit) {
  for (const DayPlan& day : plan.Days) {
    const std::string dayFolder = joinPath(targetRoot, day.FolderName);
    for (const SegmentPlan& segment : day.Segments) {
      const std::string folder = joinPath(dayFolder, segment.FolderName);
      SegmentTargetNames names(mode, segment.Files);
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

CleanupOutcome DeleteVerifiedSources(const std::vector<planning::PlannedCopy>& copies,
                                     const std::string& sourceRoot, const FlushFileSystem& flush) {
  std::vector<Deletable> deletable;
  for (const PlannedCopy& copy : copies) {
    if (auto file = checkDeletable(copy, sourceRoot)) deletable.push_back(*file);
  }
  if (Status flushed = flushCopies(deletable, flush); !flushed) return {0, 0, flushed.error()};
  CleanupOutcome outcome;
  for (const Deletable& file : deletable) {
    if (::unlink(file.source.c_str()) == 0) ++outcome.deletedFiles;
  }
  Result<int> removed = removeEmptyDirsUnder(sourceRoot);
  if (!removed) {
    outcome.error = removed.error();
  } else {
    outcome.removedDirs = *removed;
  }
  return outcome;
}

bool isPathUnderRoot(const std::string& path, const std::string& root) {
  Result<std::string> absPath = absolutePath(path);
  Result<std::string> absRoot = absolutePath(root);
  if (!absPath || !absRoot) return false;
  const std::string cleanRoot = cleanPath(*absRoot);
  const std::string cleanFile = cleanPath(*absPath);
  if (cleanFile == cleanRoot || cleanRoot == "/") return true;
  return cleanFile.starts_with(cleanRoot + "/");
}

Result<int> removeEmptyDirsUnder(const std::string& dir) {
  auto entries = readSortedDir(dir);
  if (!entries) return fail(entries.error());
  int removed = 0;
  for (const DirEntry& entry : *entries) {
    if (!entry.isDir) continue;
    const std::string child = joinPath(dir, entry.name);
    Result<int> below = removeEmptyDirsUnder(child);
    if (!below) continue;
    removed += *below;
    auto left = readSortedDir(child);
    if (left && left->empty() && ::rmdir(child.c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace vandrel::transfer
