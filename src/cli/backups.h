#pragma once
// The backups of a command: each folder or remote:path of options.Backups
// (required) and options.OptionalBackups, opened once, mirrored after the
// album's copy (transfer/backup_run.h), and told about one line each. A
// backup that cannot be reached is a warning, and the run goes on without
// it; the card is safe to format only when every required backup holds a
// copy of each file read back as a match.
//
//   std::vector<Backup> backups = openBackups(options);
//   ... the album's copy ...
//   Status read = backUpAll(token, backups, plan, outcome.summary, album, readBack);
//   print(cardRemainsReport(options.Source, safeToFree(readThisRun(summary), backups)));

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/destination.h"
#include "config/options.h"
#include "planning/plan_model.h"
#include "transfer/backup_run.h"
#include "transfer/postcopy.h"

namespace vandrel::cli {

struct Backup {
  std::string where;  // as given
  bool optional = false;
  // Null when it could not be opened (a disk not plugged in).
  std::unique_ptr<Destination> destination;
  transfer::BackupOutcome outcome;
};

// Opens every backup, telling on standard output which could not be.
std::vector<Backup> openBackups(const config::Options& options);

// "Backup: <where>" for each, "(optional)" and "(not there)" after it
// where so.
std::string describeBackups(const std::vector<Backup>& backups);

// Mirrors the album's run into every backup that opened and tells what
// each did: "Backup <where>: N copied, M already there, K failed", the
// files it caught up with ("Backed up now: N files the backup lacked"),
// its problems as a warning and, with ReadBack::yes, its read-back. Fails
// when a copy in a backup did not read back as its card file, and with
// ErrCanceled() once `token` is stopped: the backup under way keeps what it
// finished, and the ones after it are not started.
Status backUpAll(std::stop_token token, std::vector<Backup>& backups,
                 const planning::ScanResult& plan, const transfer::ApplySummary& summary,
                 const transfer::AlbumTarget& album, transfer::ReadBack readBack);

// The copies among `albumCopies` whose card files every required backup
// holds a copy of, read back as a match.
std::vector<transfer::CopiedFile> safeToFree(const std::vector<transfer::CopiedFile>& albumCopies,
                                             const std::vector<Backup>& backups);

// The copies in every required backup, and how the clean-up reaches them:
// each must still hold its copy, read back afresh, before a card file goes.
std::vector<transfer::FurtherCopies> requiredCopies(std::vector<Backup>& backups);

}  // namespace vandrel::cli
