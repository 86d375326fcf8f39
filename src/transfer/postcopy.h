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
#include <string>
#include <vector>

#include "base/error.h"
#include "planning/plan_model.h"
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

struct CleanupOutcome {
  int deletedFiles = 0;
  int removedDirs = 0;
  // The flush of the copies failed, or the source root could not be
  // opened; nothing was deleted.
  std::optional<Error> error;
};

// Flushes the file system that holds `path` to its disk.
using FlushFileSystem = std::function<Status(const std::string& path)>;

// syncfs of the file system that holds `path` (which it opens for reading).
Status syncFileSystemOf(const std::string& path);

// Deletes the source of each copy of this run, in order, when all of these
// hold: the copy was read back from its disk as the source's own bytes
// (ContentCheck::Match); the source lies under `sourceRoot` (by text, see
// isPathUnderRoot); the target is still the regular file that was read back,
// unchanged; and the entry at the source's place, reached from `sourceRoot`
// through folders opened without following links, is still the very file
// that was copied, unchanged. Every other entry is kept without a word.
// Before the first deletion the file systems of the copies are flushed with
// `flush`, once each; if that fails nothing is deleted and the error is
// returned. Then removes the folders that the deletions emptied, and their
// parents left empty by that, never `sourceRoot` itself nor any other
// folder.
CleanupOutcome DeleteVerifiedSources(const std::vector<CopiedFile>& copies,
                                     const std::string& sourceRoot,
                                     const FlushFileSystem& flush = syncFileSystemOf);

// True when some copy lies on the same file system as its source: on a card
// that is no backup at all.
bool copiesShareFileSystemWithSources(const std::vector<CopiedFile>& copies);

// True when `path` is `root` or lies below it, judged by text alone: both
// are made absolute against the working directory and cleaned ("." and ".."
// resolved, links not followed). So /card/../card/a is under /card, while
// /cardX/a and /card/../a are not.
bool isPathUnderRoot(const std::string& path, const std::string& root);

}  // namespace vandrel::transfer
