#pragma once
// After a copy run: checking every planned file's copy by size, and freeing
// the card by deleting the sources whose copies are safely in the target,
// then the source folders left empty. Nothing here copies, overwrites or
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
  // The flush of the copies failed (nothing was deleted), or the source root
  // could not be listed afterwards (removedDirs is then 0).
  std::optional<Error> error;
};

// Flushes the file system that holds `path` to its disk.
using FlushFileSystem = std::function<Status(const std::string& path)>;

// syncfs of the file system that holds `path` (which it opens for reading).
Status syncFileSystemOf(const std::string& path);

// Deletes the source of each copy, in order, when all of these hold: the
// source lies under `sourceRoot` (by text, see isPathUnderRoot), its status
// can be read, the target is a regular file (not a link) of the same size,
// and the two are not one and the same file. Every other entry is skipped
// without a word. Before the first deletion the file systems of the copies
// are flushed with `flush`, once each; if that fails nothing is deleted and
// the error is returned. Then removes the folders under `sourceRoot` that
// are left empty (removeEmptyDirsUnder).
CleanupOutcome DeleteVerifiedSources(const std::vector<planning::PlannedCopy>& copies,
                                     const std::string& sourceRoot,
                                     const FlushFileSystem& flush = syncFileSystemOf);

// True when `path` is `root` or lies below it, judged by text alone: both
// are made absolute against the working directory and cleaned ("." and ".."
// resolved, links not followed). So /card/../card/a is under /card, while
// /cardX/a and /card/../a are not.
bool isPathUnderRoot(const std::string& path, const std::string& root);

// Removes, depth first, every directory below `dir` that is or becomes
// empty, and returns how many. `dir` itself always stays; a directory that
// holds any file, a hidden one included, stays, and links to directories
// are not entered. Fails only when `dir` itself cannot be listed; anything
// below that cannot be listed or removed is left in place.
Result<int> removeEmptyDirsUnder(const std::string& dir);

}  // namespace vandrel::transfer
