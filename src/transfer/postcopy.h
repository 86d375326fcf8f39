#pragma once
// After a copy run: checking every planned file's copy by size, and freeing
// the card by deleting the sources whose copies were read back intact,
// then the source folders this left empty. Nothing here copies, overwrites or
// creates anything, and nothing is ever removed outside the source root.
//
//   VerifyOutcome checked = VerifyPlannedCopies(plan, options.Target, options.CollisionMode);
//   if (checked.error) ... a collision-mode error stopped the walk ...
//   CleanupOutcome freed = DeleteVerifiedSources(summary.Copied, options.Source);
//   print(freed.deletedFiles, freed.removedDirs); if (freed.error) ...

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "planning/plan_model.h"
#include "transfer/album_target.h"
#include "transfer/change_watch.h"
#include "transfer/copier.h"

namespace vandrel::transfer {

// Every planned file adds 1 to Planned and 1 to exactly one other counter.
struct VerifyReport {
  int Planned = 0;
  int Verified = 0;          // the target is a regular file of the source's size
  int MissingTargets = 0;    // the source exists, the target does not
  int SizeMismatches = 0;    // the target is there but is no such file
  int MissingSources = 0;    // the source does not exist (the target is not looked at)
  int SourceStatErrors = 0;  // the source's status cannot be read otherwise
  int TargetStatErrors = 0;  // the target's status cannot be read otherwise
  friend bool operator==(const VerifyReport&, const VerifyReport&) = default;
};

struct VerifyOutcome {
  VerifyReport report;  // the files visited before the walk ended
  // The collision-mode error that stopped the walk, unchanged.
  std::optional<Error> error;
};

// Visits every planned file in plan order with its path as planned and the
// target path the copy engine gives it under `targetRoot` with `mode`.
// Stops at the first name the mode rejects (returning that error unchanged)
// or the first visit that fails (returning its error). Touches nothing.
using PlannedCopyVisit =
    std::function<Status(const std::string& source, const std::string& target)>;
Status IteratePlannedCopies(const std::string& targetRoot, const std::string& mode,
                            const planning::ScanResult& plan, const PlannedCopyVisit& visit);

// Compares every planned file with its copy under `targetRoot`, as named
// with `mode` (the collision mode the copy ran with). The target is read
// without following a link: only a regular file of the source's size counts
// as verified; a link, a directory or anything else there is a mismatch.
VerifyOutcome VerifyPlannedCopies(const planning::ScanResult& plan, const std::string& targetRoot,
                                  const std::string& mode);

// The same for the copies in `album`, under its root.
VerifyOutcome VerifyPlannedCopies(const planning::ScanResult& plan, const std::string& mode,
                                  AlbumTarget& album);

// A card file that a clean-up kept, and why.
struct KeptSource {
  std::string source;  // as written in the plan
  std::string reason;  // "its copy changed after it was read back", ...
};

struct CleanupOutcome {
  int deletedFiles = 0;  // sidecars among them
  int removedDirs = 0;
  // The sidecars deleted, and those of the copies' card files kept.
  int deletedSidecars = 0;
  int keptSidecars = 0;
  // The sources of copies read back intact that were kept all the same, in
  // order: something changed since, or they lie beyond the card.
  std::vector<KeptSource> kept;
  // The flush of the copies failed, or the source root could not be
  // opened; nothing was deleted.
  std::optional<Error> error;
};

// Flushes the file system that holds `path` to its disk.
using FlushFileSystem = std::function<Status(const std::string& path)>;

// syncfs of the file system that holds `path` (which it opens for reading).
Status syncFileSystemOf(const std::string& path);

// What the clean-up asks of the system; tests stand in for parts of it.
struct CleanupSeams {
  FlushFileSystem flush = syncFileSystemOf;
  // A file's identity from its status (a test plays a FAT-family card: a
  // change time that follows the modification time, inodes numbered anew
  // at each mount).
  std::function<FileIdentity(const struct stat&)> identityOf = FileIdentity::of;
  // Where the copies are, when not on a local disk (an album on a remote):
  // they are looked at and read back through it, and need no flush here.
  AlbumTarget* album = nullptr;
};

// The copies of the card files in one more destination that must hold
// them (a backup), and how the clean-up reaches them there.
struct FurtherCopies {
  std::span<const CopiedFile> copies;
  CleanupSeams seams;
};

// Deletes the source of each copy, in order, when all of these hold: the
// copy was read back from its disk in this run as the source's own bytes
// (ContentCheck::Match); the source lies under `sourceRoot` (by text, see
// isPathUnderRoot); the target is still the regular file that was read
// back, unchanged; `watch` (started before the copies were read back) saw
// no change to the copy, and where it cannot tell, the copy reads back from
// its disk as the source once more; the entry at the source's place,
// reached from `sourceRoot` through folders opened without following links
// and all on the root's mount, is a regular file; and it holds the bytes
// that were copied. That last is taken from the copy's own read of the card
// only for a copy of this run whose card file kept its identity on a file
// system where every write shows in it, and that `watch` saw untouched;
// otherwise (FAT, exFAT, FUSE and network file systems, a card mounted
// anew, a copy of an earlier run) the card file is read and hashed again.
// These are judged again right before each unlink. A copy not read back
// intact keeps its source without a word (the read-back told it); every
// other source kept is named in `kept`. Before the first deletion the file
// systems of the copies are flushed, once each; if that fails nothing is
// deleted and the error is returned. Then removes the folders that the
// deletions emptied, and their parents left empty by that, never
// `sourceRoot` itself nor any other folder. A null `watch` tells nothing:
// every copy is read back again, and every card file hashed again.
// A media file and its sidecars (CopiedFile::SidecarOf, Sidecars) go only
// together: when one of them may not, or a sidecar has no copy among
// `copies`, all of them stay, each named in `kept`; a sidecar whose media
// file is not among `copies` stays too. Each of `further` must hold a copy
// of the card file as well, read back as a match, and it is proved afresh
// as the copy in `copies` is: still the file read back before the flush
// (which covers its file system too), and right before the unlink that
// again and, where `watch` cannot tell it untouched, read back from its
// disk once more; else the card file stays, named with that copy's path.
CleanupOutcome DeleteVerifiedSources(const std::vector<CopiedFile>& copies,
                                     const std::string& sourceRoot, ChangeWatch* watch,
                                     const CleanupSeams& seams = {},
                                     const std::vector<FurtherCopies>& further = {});

// True when some copy lies on the same file system as its source: on a card
// that is no backup at all.
bool copiesShareFileSystemWithSources(const std::vector<CopiedFile>& copies);

// True when `path` is `root` or lies below it, judged by text alone: both
// are made absolute against the working directory and cleaned ("." and ".."
// resolved, links not followed). So /card/../card/a is under /card, while
// /cardX/a and /card/../a are not.
bool isPathUnderRoot(const std::string& path, const std::string& root);

}  // namespace vandrel::transfer
