#include "transfer/postcopy.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <ranges>
#include <set>
#include <span>
#include <string_view>
#include <unordered_map>

#include "base/fd.h"
#include "base/path.h"
#include "base/sys_error.h"
#include "transfer/content_hash.h"
#include "transfer/copier.h"
#include "transfer/local_album_target.h"
#include "transfer/read_back.h"

namespace vandrel::transfer {
namespace {

using planning::DayPlan;
using planning::SegmentPlan;

constexpr const char* kCopyChanged = "its copy changed after it was read back";
constexpr const char* kCopyGone = "its copy is gone";
constexpr const char* kCopyReadsWrong = "its copy reads back wrong";
constexpr const char* kSourceChanged = "it changed after it was copied";
constexpr const char* kSourceDiffers = "it differs from its copy";
constexpr const char* kSourceUnreadable = "it could not be read";

// Why the copy no longer speaks for its source, or nothing: it must still
// be the very regular file that was read back (its own status, not a
// link's destination: a link put there since is not that copy).
std::optional<std::string> copyNoLongerAsRead(const CopiedFile& copy, const CleanupSeams& seams) {
  if (seams.album) {
    Result<std::optional<TargetFile>> now = seams.album->look({}, copy.Target);
    if (!now || !*now || !(*now)->regular || (*now)->identity != copy.target) return kCopyChanged;
    return std::nullopt;
  }
  struct stat target {};
  if (::lstat(copy.Target.c_str(), &target) != 0) return errno == ENOENT ? kCopyGone : kCopyChanged;
  if (!S_ISREG(target.st_mode)) return kCopyChanged;
  const FileIdentity now = seams.identityOf(target);
  if (now.sameFile(copy.source)) return "its copy is the card file itself";
  if (now != copy.target) return kCopyChanged;
  return std::nullopt;
}

// Why the source of a copy read back intact may not go, looked at before
// the flush; the same is asked again right before its unlink. Whether the
// card file still holds the bytes copied is judged only then.
std::optional<std::string> whyKeepBeforeFlush(const CopiedFile& copy, const std::string& root,
                                              const CleanupSeams& seams) {
  if (!isPathUnderRoot(copy.Source, root)) return "it lies outside the source folder";
  if (auto changed = copyNoLongerAsRead(copy, seams)) return changed;
  struct stat source {};
  if (::lstat(copy.Source.c_str(), &source) != 0 || !S_ISREG(source.st_mode)) {
    return kSourceChanged;
  }
  return std::nullopt;
}

// Asks the watch about the copy. Where it cannot tell (no watch there,
// events lost), the copy is read back from the disk once more.
std::optional<std::string> whyKeepByWatch(const CopiedFile& copy, ChangeWatch* watch,
                                          AlbumTarget* album, std::span<char> buffer) {
  const ChangeWatch::Seen target = watch ? watch->seen(copy.Target) : ChangeWatch::Seen::unknown;
  if (target == ChangeWatch::Seen::changed) return kCopyChanged;
  if (target == ChangeWatch::Seen::untouched) return std::nullopt;
  CopiedFile again = copy;
  again.check = ContentCheck::NotRead;
  const Status read =
      album ? album->readBack({}, again, buffer) : readBackCopy(std::stop_token(), again, buffer);
  if (!read || again.check != ContentCheck::Match || !again.target.sameFile(copy.target)) {
    return kCopyReadsWrong;
  }
  return std::nullopt;
}

// A destination that must hold a copy of each card file besides the
// album: its copies by the card files they were made of.
struct FurtherPlace {
  const CleanupSeams& seams;
  std::unordered_map<std::string_view, const CopiedFile*> bySource;
};

std::vector<FurtherPlace> placesOf(const std::vector<FurtherCopies>& further) {
  std::vector<FurtherPlace> places;
  for (const FurtherCopies& destination : further) {
    FurtherPlace& place = places.emplace_back(FurtherPlace{destination.seams, {}});
    for (const CopiedFile& copy : destination.copies) place.bySource.emplace(copy.Source, &copy);
  }
  return places;
}

// A reason about a further destination's copy, naming that copy.
std::string atCopy(const std::string& why, const CopiedFile& there) {
  return fmt::format("{} ({})", why, there.Target);
}

// Why a further destination does not speak for the card file of `copy`:
// it holds no copy of it read back as a match, or that copy is no longer
// the file read back.
std::optional<std::string> whyKeepByFurther(const CopiedFile& copy, const FurtherPlace& place) {
  const auto found = place.bySource.find(copy.Source);
  if (found == place.bySource.end() || found->second->check != ContentCheck::Match) {
    return "a backup holds no verified copy of it";
  }
  if (auto why = copyNoLongerAsRead(*found->second, place.seams)) {
    return atCopy(*why, *found->second);
  }
  return std::nullopt;
}

// The same right before the unlink, the copy read back again where the
// watch cannot tell that it is untouched.
std::optional<std::string> whyKeepByFurtherNow(const CopiedFile& copy, const FurtherPlace& place,
                                               ChangeWatch* watch, std::span<char> buffer) {
  if (auto why = whyKeepByFurther(copy, place)) return why;
  const CopiedFile& there = *place.bySource.at(copy.Source);
  if (auto why = whyKeepByWatch(there, watch, place.seams.album, buffer)) {
    return atCopy(*why, there);
  }
  return std::nullopt;
}

// A copy that sits only in the page cache is lost with the card's file by
// a power cut right after the deletion, so every file system holding a copy
// is flushed before anything is deleted.
Status flushCopies(const std::vector<const CopiedFile*>& copies, const CleanupSeams& seams) {
  if (seams.album) return seams.album->flush({});
  const FlushFileSystem& flush = seams.flush;
  std::set<dev_t> flushed;
  for (const CopiedFile* copy : copies) {
    if (!flushed.insert(copy->target.device).second) continue;
    if (Status done = flush(copy->Target); !done) {
      return fail(Error::wrap("flush copies to disk before deleting sources", done.error()));
    }
  }
  return {};
}

// flushCopies for the copies of `flushing` and for their card files'
// copies in every further destination.
Status flushEveryCopy(const std::vector<const CopiedFile*>& flushing, const CleanupSeams& seams,
                      const std::vector<FurtherPlace>& further) {
  if (Status flushed = flushCopies(flushing, seams); !flushed) return flushed;
  for (const FurtherPlace& place : further) {
    std::vector<const CopiedFile*> there;
    for (const CopiedFile* copy : flushing) there.push_back(place.bySource.at(copy->Source));
    if (Status flushed = flushCopies(there, place.seams); !flushed) return flushed;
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

// The entry at a card file's place, as it is now.
struct SourceEntry {
  Fd folder;
  std::string name;
  FileIdentity identity;
};

// Finds the card file of `copy` at its place, a regular file on the card's
// mount; else says why it stays. Whether it still holds the bytes copied
// is for the caller to judge.
std::optional<std::string> findSource(const Fd& root, const Mount& card, const Names& names,
                                      const CleanupSeams& seams, SourceEntry& found) {
  if (names.empty()) return "it lies outside the source folder";
  found.folder = openFolderBelow(root, std::span(names).first(names.size() - 1), &card);
  if (!found.folder.valid()) return "its folder is gone or lies on another mount than the card";
  found.name = names.back();
  struct stat entry {};
  if (::fstatat(found.folder.get(), found.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(entry.st_mode)) {
    return kSourceChanged;
  }
  if (!onMount(found.folder.get(), found.name.c_str(), card)) {
    return "it lies on another mount than the card";
  }
  found.identity = seams.identityOf(entry);
  return std::nullopt;
}

// File systems whose files' identities may stay as they were through a
// write: FAT and exFAT keep no change time of their own and number inodes
// anew at every mount, so two cards, or one card before and after an edit
// in the camera, can show the very same identity; FUSE and network file
// systems may not tell a write either.
bool fileSystemShowsEveryChange(int folder) {
  struct statfs fs {};
  if (::fstatfs(folder, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
    case FUSE_SUPER_MAGIC:
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
    case V9FS_MAGIC:
    case CEPH_SUPER_MAGIC:
      return false;
    default:
      return true;
  }
}

// Whether the bytes that were hashed while the card file was copied still
// are its bytes, by its identity alone: only for a copy of this run, on a
// file system whose change time moves with every write (and does here: a
// change time equal to the modification time may not), where the card file
// kept its identity throughout and the watch saw nothing happen to it since
// its copy was read back. Anywhere else only its bytes can tell.
bool copiedBytesStillTheSources(const SourceEntry& entry, const CopiedFile& copy,
                                ChangeWatch* watch) {
  return !copy.reread && entry.identity == copy.source &&
         !sameTime(entry.identity.changed, entry.identity.modified) &&
         fileSystemShowsEveryChange(entry.folder.get()) && watch &&
         watch->seen(copy.Source) == ChangeWatch::Seen::untouched;
}

// Reads the card file at its place as it is now and hashes it: why it
// stays when these are not the bytes its copy was read back as.
std::optional<std::string> whyKeepByBytes(const SourceEntry& entry, const CopiedFile& copy,
                                          std::span<char> buffer) {
  // Without O_NONBLOCK, opening a FIFO put there would wait for a writer.
  const Fd file(::openat(entry.folder.get(), entry.name.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat opened {};
  if (!file.valid() || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
    return kSourceUnreadable;
  }
  ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  const Result<HashedRead> now = hashFile(std::stop_token(), file.get(), buffer);
  if (!now) return kSourceUnreadable;
  if (now->hash != copy.hash || now->size != copy.source.size) return kSourceDiffers;
  // What is unlinked by its name must be the file just read, as it was.
  struct stat entryNow {};
  struct stat after {};
  if (::fstatat(entry.folder.get(), entry.name.c_str(), &entryNow, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fstat(file.get(), &after) != 0 || FileIdentity::of(entryNow) != FileIdentity::of(opened) ||
      FileIdentity::of(after) != FileIdentity::of(opened)) {
    return kSourceChanged;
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

// A media file's copy and its sidecars' copies: their card files go
// together or not at all.
struct Group {
  std::vector<const CopiedFile*> members;  // the media file first
  // A sidecar of the media file without a copy among those handed in.
  std::optional<std::string> missingSidecar;
};

std::vector<Group> groupWithSidecars(const std::vector<CopiedFile>& copies,
                                     CleanupOutcome& outcome) {
  std::vector<Group> groups;
  std::unordered_map<std::string_view, std::size_t> groupOf;
  for (const CopiedFile& copy : copies) {
    if (!copy.SidecarOf.empty()) continue;
    groupOf.emplace(copy.Source, groups.size());
    groups.push_back({{&copy}, std::nullopt});
  }
  for (const CopiedFile& copy : copies) {
    if (copy.SidecarOf.empty()) continue;
    if (const auto media = groupOf.find(copy.SidecarOf); media != groupOf.end()) {
      groups[media->second].members.push_back(&copy);
    } else if (copy.check == ContentCheck::Match) {
      outcome.kept.push_back({copy.Source, "its photo or video stays on the card"});
    }
  }
  for (Group& group : groups) {
    for (const std::string& sidecar : group.members.front()->Sidecars) {
      if (std::ranges::none_of(group.members,
                               [&](const CopiedFile* copy) { return copy->Source == sidecar; })) {
        group.missingSidecar = sidecar;
        break;
      }
    }
  }
  return groups;
}

// The sidecars that the copies speak of: their own, and those of their
// media files.
int countSidecars(const std::vector<CopiedFile>& copies) {
  std::set<std::string_view> sidecars;
  for (const CopiedFile& copy : copies) {
    if (!copy.SidecarOf.empty()) sidecars.insert(copy.Source);
    sidecars.insert(copy.Sidecars.begin(), copy.Sidecars.end());
  }
  return static_cast<int>(sidecars.size());
}

// Keeps every card file of `group`: `blocking` for `why` (nothing, where
// its read-back told it), the others for its sake. A blocking null is the
// sidecar without a copy.
void keepGroup(const Group& group, const CopiedFile* blocking, std::optional<std::string> why,
               CleanupOutcome& outcome) {
  const CopiedFile& media = *group.members.front();
  const std::string blocker(
      baseName(blocking ? blocking->Source : group.missingSidecar.value_or("")));
  for (const CopiedFile* member : group.members) {
    if (member == blocking) {
      if (why) outcome.kept.push_back({member->Source, std::move(*why)});
      continue;
    }
    if (member->check != ContentCheck::Match) continue;  // told with the read-back
    std::string reason = member != &media ? fmt::format("kept with {}", baseName(media.Source))
                         : blocking       ? fmt::format("kept with its sidecar {}", blocker)
                                    : fmt::format("its sidecar {} has no verified copy", blocker);
    outcome.kept.push_back({member->Source, std::move(reason)});
  }
}

// Keeps the group's card files when one of them may not go, judged before
// the flush; true when it did.
bool keptBeforeFlush(const Group& group, const std::string& root, const CleanupSeams& seams,
                     const std::vector<FurtherPlace>& further, CleanupOutcome& outcome) {
  if (group.missingSidecar) {
    keepGroup(group, nullptr, std::nullopt, outcome);
    return true;
  }
  for (const CopiedFile* member : group.members) {
    if (member->check != ContentCheck::Match) {
      keepGroup(group, member, std::nullopt, outcome);
      return true;
    }
    if (auto why = whyKeepBeforeFlush(*member, root, seams)) {
      keepGroup(group, member, std::move(why), outcome);
      return true;
    }
    for (const FurtherPlace& place : further) {
      if (auto why = whyKeepByFurther(*member, place)) {
        keepGroup(group, member, std::move(why), outcome);
        return true;
      }
    }
  }
  return false;
}

// Deletes groups of card files after the flush.
struct Deletion {
  const Fd& root;
  const Mount& card;
  const std::string& sourceRoot;
  ChangeWatch* watch;
  const CleanupSeams& seams;
  const std::vector<FurtherPlace>& further;
  CleanupOutcome& outcome;
  std::set<Names, DeeperFirst> emptied{};
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kReadBackBufferSize);

  // Each card file of the group is judged again right before the unlinks:
  // what the flush or the deletions before took time for may have changed
  // it. A card file goes only when its copy was read back as the bytes
  // hashed from it, and these still are its bytes: said by its identity
  // where that can tell, else by reading it again. Then the sidecars go,
  // and the media file last: whatever stops the deletions midway leaves the
  // photo on the card.
  void deleteGroup(const Group& group) {
    std::vector<SourceEntry> entries(group.members.size());
    std::vector<Names> names(group.members.size());
    for (std::size_t i = 0; i < group.members.size(); ++i) {
      const CopiedFile& copy = *group.members[i];
      names[i] = namesBelowRoot(copy.Source, sourceRoot);
      const std::span<char> bytes{buffer.get(), kReadBackBufferSize};
      std::optional<std::string> why = copyNoLongerAsRead(copy, seams);
      if (!why) why = whyKeepByWatch(copy, watch, seams.album, bytes);
      for (const FurtherPlace& place : further) {
        if (!why) why = whyKeepByFurtherNow(copy, place, watch, bytes);
      }
      if (!why) why = findSource(root, card, names[i], seams, entries[i]);
      if (!why && !copiedBytesStillTheSources(entries[i], copy, watch)) {
        why = whyKeepByBytes(entries[i], copy, bytes);
      }
      if (why) {
        keepGroup(group, &copy, std::move(why), outcome);
        return;
      }
    }
    for (std::size_t i = group.members.size(); i-- > 0;) {
      const CopiedFile& copy = *group.members[i];
      if (::unlinkat(entries[i].folder.get(), entries[i].name.c_str(), 0) != 0) {
        const int err = errno;
        Group rest{
            {group.members.begin(), group.members.begin() + static_cast<std::ptrdiff_t>(i) + 1},
            std::nullopt};
        keepGroup(rest, &copy, sysError("unlink", err).text(), outcome);
        return;
      }
      ++outcome.deletedFiles;
      if (!copy.SidecarOf.empty()) ++outcome.deletedSidecars;
      names[i].pop_back();
      if (!names[i].empty()) emptied.insert(std::move(names[i]));
    }
  }
};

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

VerifyOutcome VerifyPlannedCopies(const planning::ScanResult& plan, const std::string& mode,
                                  AlbumTarget& album) {
  VerifyReport report;
  auto check = [&report, &album](const std::string& sourcePath,
                                 const std::string& targetPath) -> Status {
    ++report.Planned;
    struct stat source {};
    if (::stat(sourcePath.c_str(), &source) != 0) {
      ++(errno == ENOENT ? report.MissingSources : report.SourceStatErrors);
      return {};
    }
    Result<std::optional<TargetFile>> copy = album.look({}, targetPath);
    ++(!copy                                                          ? report.TargetStatErrors
       : !*copy                                                       ? report.MissingTargets
       : (*copy)->regular && (*copy)->identity.size == source.st_size ? report.Verified
                                                                      : report.SizeMismatches);
    return {};
  };
  Status walked = IteratePlannedCopies(album.root(), mode, plan, check);
  if (!walked) return {report, walked.error()};
  return {report, std::nullopt};
}

VerifyOutcome VerifyPlannedCopies(const planning::ScanResult& plan, const std::string& targetRoot,
                                  const std::string& mode) {
  // Only looked at: no copier is made for it.
  LocalAlbumTarget album(targetRoot, "builtin");
  return VerifyPlannedCopies(plan, mode, album);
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
                                     const CleanupSeams& seams,
                                     const std::vector<FurtherCopies>& further) {
  CleanupOutcome outcome;
  const std::vector<FurtherPlace> places = placesOf(further);
  std::vector<Group> groups = groupWithSidecars(copies, outcome);
  std::vector<const Group*> deletable;
  std::vector<const CopiedFile*> flushing;
  for (const Group& group : groups) {
    if (keptBeforeFlush(group, sourceRoot, seams, places, outcome)) continue;
    deletable.push_back(&group);
    flushing.insert(flushing.end(), group.members.begin(), group.members.end());
  }
  if (Status flushed = flushEveryCopy(flushing, seams, places); !flushed) {
    return {.kept = std::move(outcome.kept), .error = flushed.error()};
  }
  // O_PATH: a root the user may pass through but not list is fine.
  const Fd root(::open(sourceRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const std::optional<Mount> card = root.valid() ? mountOf(root.get(), "") : std::nullopt;
  if (!card) {
    const int err = errno;
    return {.kept = std::move(outcome.kept), .error = sysError("open source " + sourceRoot, err)};
  }
  Deletion deletion{root, *card, sourceRoot, watch, seams, places, outcome};
  for (const Group* group : deletable) deletion.deleteGroup(*group);
  outcome.removedDirs = removeEmptiedFolders(root, std::move(deletion.emptied));
  outcome.keptSidecars = countSidecars(copies) - outcome.deletedSidecars;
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
