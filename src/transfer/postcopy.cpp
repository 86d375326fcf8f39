#include "transfer/postcopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <ranges>
#include <set>
#include <span>

#include "base/fd.h"
#include "base/path.h"
#include "base/sys_error.h"
#include "transfer/copier.h"
#include "transfer/read_back.h"

namespace vandrel::transfer {
namespace {

using planning::DayPlan;
using planning::SegmentPlan;

constexpr const char* kCopyChanged = "its copy changed after it was read back";
constexpr const char* kSourceChanged = "it changed after it was copied";

// Why the copy no longer speaks for its source, or nothing: it must still
// be the very regular file that was read back (its own status, not a
// link's destination: a link put there since is not that copy).
std::optional<std::string> copyNoLongerAsRead(const CopiedFile& copy, const CleanupSeams& seams) {
  struct stat target {};
  if (::lstat(copy.Target.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) return kCopyChanged;
  const FileIdentity now = seams.identityOf(target);
  if (now.sameFile(copy.source)) return "its copy is the card file itself";
  if (now != copy.target) return kCopyChanged;
  return std::nullopt;
}

// Why the source of a copy read back intact may not go, looked at before
// the flush; the same is asked again right before its unlink.
std::optional<std::string> whyKeepBeforeFlush(const CopiedFile& copy, const std::string& root,
                                              const CleanupSeams& seams) {
  if (!isPathUnderRoot(copy.Source, root)) return "it lies outside the source folder";
  if (auto changed = copyNoLongerAsRead(copy, seams)) return changed;
  struct stat source {};
  if (::lstat(copy.Source.c_str(), &source) != 0 || seams.identityOf(source) != copy.source) {
    return kSourceChanged;
  }
  return std::nullopt;
}

// Asks the watch about the copy and its source. Where it cannot tell of
// the copy (no watch there, events lost), the copy is read back from the
// disk once more.
std::optional<std::string> whyKeepByWatch(const CopiedFile& copy, ChangeWatch* watch,
                                          std::span<char> buffer) {
  const ChangeWatch::Seen target = watch ? watch->seen(copy.Target) : ChangeWatch::Seen::unknown;
  if (target == ChangeWatch::Seen::changed) return kCopyChanged;
  if (watch && watch->seen(copy.Source) == ChangeWatch::Seen::changed) return kSourceChanged;
  if (target == ChangeWatch::Seen::untouched) return std::nullopt;
  CopiedFile again = copy;
  again.check = ContentCheck::NotRead;
  if (!readBackCopy(std::stop_token(), again, buffer) || again.check != ContentCheck::Match ||
      !again.target.sameFile(copy.target)) {
    return "its copy no longer reads back as the card file";
  }
  return std::nullopt;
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

// The mount an entry lies on: its mount id where the kernel tells it, else
// its device (a bind mount of a folder of the same file system shares that).
struct Mount {
  std::uint64_t id = 0;
  bool hasId = false;
  dev_t device = 0;
  bool same(const Mount& other) const {
    return hasId && other.hasId ? id == other.id : device == other.device;
  }
};

std::optional<Mount> mountOf(int folder, const char* name) {
  struct statx status {};
  const int flags = AT_SYMLINK_NOFOLLOW | (*name == '\0' ? AT_EMPTY_PATH : 0);
  if (::statx(folder, name, flags, STATX_MNT_ID, &status) != 0) return std::nullopt;
  return Mount{status.stx_mnt_id, (status.stx_mask & STATX_MNT_ID) != 0,
               ::makedev(status.stx_dev_major, status.stx_dev_minor)};
}

bool onMount(int folder, const char* name, const Mount& card) {
  const std::optional<Mount> mount = mountOf(folder, name);
  return mount && mount->same(card);
}

// Walks from the open source root down the folders named by `names`, never
// through a link, so a folder swapped for a link (or anything else) at
// clean-up time leads nowhere outside the card. Returns a handle on the
// last folder, or an invalid one; with `card`, also an invalid one where a
// folder on the way lies on another mount (something mounted over a card
// folder leads outside the card just as well).
Fd openFolderBelow(const Fd& root, std::span<const std::string> names,
                   const Mount* card = nullptr) {
  Fd folder(::fcntl(root.get(), F_DUPFD_CLOEXEC, 0));
  for (const std::string& name : names) {
    if (!folder.valid()) break;
    folder =
        Fd(::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (card && folder.valid() && !onMount(folder.get(), "", *card)) return Fd();
  }
  return folder;
}

// Unlinks the source of `copy` if the entry at its place, on the card's
// mount, is still the very file that was copied, unchanged since; else
// says why it stays.
std::optional<std::string> deleteSource(const Fd& root, const Mount& card, const Names& names,
                                        const CopiedFile& copy, const CleanupSeams& seams) {
  if (names.empty()) return "it lies outside the source folder";
  const Fd folder = openFolderBelow(root, std::span(names).first(names.size() - 1), &card);
  if (!folder.valid()) return "its folder is gone or lies on another mount than the card";
  const char* name = names.back().c_str();
  struct stat entry {};
  if (::fstatat(folder.get(), name, &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(entry.st_mode) ||
      seams.identityOf(entry) != copy.source) {
    return kSourceChanged;
  }
  if (!onMount(folder.get(), name, card)) return "it lies on another mount than the card";
  if (::unlinkat(folder.get(), name, 0) != 0) {
    return sysError("unlink", errno).text();
  }
  return std::nullopt;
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
                                     const std::string& sourceRoot, ChangeWatch* watch,
                                     const CleanupSeams& seams) {
  CleanupOutcome outcome;
  std::vector<const CopiedFile*> deletable;
  for (const CopiedFile& copy : copies) {
    if (copy.check != ContentCheck::Match) continue;  // told with the read-back
    if (auto why = whyKeepBeforeFlush(copy, sourceRoot, seams)) {
      outcome.kept.push_back({copy.Source, std::move(*why)});
    } else {
      deletable.push_back(&copy);
    }
  }
  if (Status flushed = flushCopies(deletable, seams.flush); !flushed) {
    return {.kept = std::move(outcome.kept), .error = flushed.error()};
  }
  // O_PATH: a root the user may pass through but not list is fine.
  const Fd root(::open(sourceRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const std::optional<Mount> card = root.valid() ? mountOf(root.get(), "") : std::nullopt;
  if (!card) {
    const int err = errno;
    return {.kept = std::move(outcome.kept), .error = sysError("open source " + sourceRoot, err)};
  }
  auto buffer = std::make_unique<char[]>(kFileBufferSize);
  std::set<Names, DeeperFirst> emptied;
  // Each source is judged again right before its own unlink: what the flush
  // or the deletions before it took time for may have changed it.
  for (const CopiedFile* copy : deletable) {
    Names names = namesBelowRoot(copy->Source, sourceRoot);
    std::optional<std::string> why = copyNoLongerAsRead(*copy, seams);
    if (!why) why = whyKeepByWatch(*copy, watch, {buffer.get(), kFileBufferSize});
    if (!why) why = deleteSource(root, *card, names, *copy, seams);
    if (why) {
      outcome.kept.push_back({copy->Source, std::move(*why)});
      continue;
    }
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
