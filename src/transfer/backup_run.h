#pragma once
// A backup beside the album: once the album's run is done, every copy of
// the plan's files that the album holds goes to the same path below the
// backup's root (the album's plan decides folders and names), unless the
// backup holds it already. The card is read once, by the album's copy; a
// backup is fed from that fresh copy, which the page cache still holds, and
// what it got is compared with the hash of the card's bytes. An album on a
// remote holds no file this machine can read, so its backups are fed from
// the card, read once more for each. Each backup
// keeps its own lock, journal, checksum lists and leftovers sweep, and
// fails on its own: the album and the other backups go on.
//
//   BackupOutcome backup = BackUp(token, plan, outcome.summary, album.root(), target,
//   ReadBack::yes); if (backup.error) ... a warning: its files are not backed up ...

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "planning/plan_model.h"
#include "transfer/album_target.h"
#include "transfer/copier.h"

namespace vandrel::transfer {

struct BackupOutcome {
  // Every copy in the backup of a file the album holds, written now or
  // there before, with its read-back; in the album's order.
  std::vector<CopiedFile> copies;
  int copied = 0;        // written by this run
  int caughtUp = 0;      // of those, files the album held before this run
  int alreadyThere = 0;  // recorded in the backup's journal by an earlier run
  // The card files the backup lacks after the run, as written in the plan.
  std::vector<std::string> failed;
  // Why the backup could not be used at all, or its problems with single
  // files, one per line.
  std::optional<Error> error;
};

// Mirrors into `backup` the copies in `album` of the run of `plan` that
// `summary` tells of, recording each one in the backup's journal and
// checksum lists and flushing them; with ReadBack::yes then reads back
// every copy in the backup. Stops with ErrCanceled() soon after `token` is
// stopped.
BackupOutcome BackUp(std::stop_token token, const planning::ScanResult& plan,
                     const ApplySummary& summary, const AlbumTarget& album, AlbumTarget& backup,
                     ReadBack readBack);

// The copies among `albumCopies` whose card files also have a copy read
// back as a match in each of `backups`: those the card may go without.
std::vector<CopiedFile> verifiedEverywhere(const std::vector<CopiedFile>& albumCopies,
                                           const std::vector<const BackupOutcome*>& backups);

}  // namespace vandrel::transfer
