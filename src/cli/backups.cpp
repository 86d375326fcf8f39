/*
 * Carries the command's backups through three steps over one list of Backup records. Opening fills
 * `destination`, or leaves it null with a warning; mirroring fills `outcome`; the questions about
 * what may be freed then read those outcomes. So backUpAll has to run before safeToFree or
 * requiredCopies, or both see empty outcomes. A backup that did not open stays in the list, which
 * keeps a required one counted as required.
 */
#include "cli/backups.h"

#include <fmt/format.h>

#include <iostream>

#include "base/cancel.h"
#include "base/quote.h"
#include "cli/apply_progress.h"

namespace vandrel::cli {
namespace {

void say(const std::string& line) {
  std::cout << line << std::endl;
}

Backup openBackup(const config::Options& options, const std::string& where, bool optional) {
  Backup backup{where, optional, nullptr, {}};
  Result<std::unique_ptr<Destination>> opened = Destination::openBackup({}, options, where);
  if (opened) {
    backup.destination = std::move(*opened);
    return backup;
  }
  say(fmt::format("Warning: backup {}: {}; its files are not backed up", escapeControls(where),
                  escapeControls(opened.error().text())));
  // `destination` is still null here, and that is the mark describeBackups, backUpAll and
  // requiredCopies test for.
  return backup;
}

// What one backup did, and its read-back.
Status report(const Backup& backup, transfer::ReadBack readBack) {
  const transfer::BackupOutcome& done = backup.outcome;
  say(fmt::format("Backup {}: {} copied, {} already there, {} failed", escapeControls(backup.where),
                  done.copied, done.alreadyThere, done.failed.size()));
  if (done.caughtUp > 0) {
    say(fmt::format("Backed up now: {} files the backup lacked", done.caughtUp));
  }
  // A cancellation goes up before any read-back is told, so backUpAll can stop. Any other error is
  // printed as a warning, and the read-back below still decides the status.
  if (done.error && done.error->is(ErrCanceled())) return fail(ErrCanceled());
  if (done.error) {
    say(fmt::format("Warning: backup {}: {}", escapeControls(backup.where), done.error->text()));
  }
  if (readBack == transfer::ReadBack::no) return {};
  // Dereferences `destination`, so it must not be null; backUpAll skips such backups before
  // calling.
  return reportReadBack(done.copies, backup.destination->target());
}

}  // namespace

std::vector<Backup> openBackups(const config::Options& options) {
  std::vector<Backup> backups;
  for (const std::string& where : options.Backups) {
    backups.push_back(openBackup(options, where, false));
  }
  for (const std::string& where : options.OptionalBackups) {
    backups.push_back(openBackup(options, where, true));
  }
  return backups;
}

std::string describeBackups(const std::vector<Backup>& backups) {
  std::string lines;
  for (const Backup& backup : backups) {
    lines +=
        fmt::format("Backup: {}{}{}\n", escapeControls(backup.where),
                    backup.optional ? " (optional)" : "", backup.destination ? "" : " (not there)");
  }
  return lines;
}

Status backUpAll(std::stop_token token, std::vector<Backup>& backups,
                 const planning::ScanResult& plan, const transfer::ApplySummary& summary,
                 const transfer::AlbumTarget& album, transfer::ReadBack readBack) {
  Status all;
  for (Backup& backup : backups) {
    if (!backup.destination) continue;
    backup.outcome =
        transfer::BackUp(token, plan, summary, album, backup.destination->target(), readBack);
    Status read = report(backup, readBack);
    if (!read && read.error().is(ErrCanceled())) return read;
    // Keeps the first failed read-back and goes on, so one bad backup does not stop the later ones
    // from being mirrored.
    if (!read && all) all = read;
  }
  return all;
}

std::vector<transfer::CopiedFile> safeToFree(const std::vector<transfer::CopiedFile>& albumCopies,
                                             const std::vector<Backup>& backups) {
  std::vector<const transfer::BackupOutcome*> required;
  for (const Backup& backup : backups) {
    // The outcome of a required backup that never opened goes in as well, still empty; leaving it
    // out would drop its say over the card. The pointers refer into `backups`, which outlives the
    // call.
    if (!backup.optional) required.push_back(&backup.outcome);
  }
  return transfer::verifiedEverywhere(albumCopies, required);
}

std::vector<transfer::FurtherCopies> requiredCopies(std::vector<Backup>& backups) {
  std::vector<transfer::FurtherCopies> copies;
  for (Backup& backup : backups) {
    if (backup.optional) continue;
    copies.push_back({backup.outcome.copies, backup.destination ? backup.destination->cleanupSeams()
                                                                : transfer::CleanupSeams{}});
  }
  return copies;
}

}  // namespace vandrel::cli
