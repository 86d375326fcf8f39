#include "transfer/backup_run.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <map>
#include <memory>
#include <ranges>
#include <set>
#include <utility>

#include "album/journal.h"
#include "base/cancel.h"
#include "base/path.h"
#include "base/quote.h"

namespace vandrel::transfer {
namespace {

// `path` relative to `root`, as the journals name copies.
std::string relativeTo(const std::string& root, const std::string& path) {
  if (root.empty()) return path;
  return path.substr(joinPath(root, "").size());
}

std::string folderOf(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

// How the journals know each card file of `plan` again, by its path on the
// card.
std::map<std::string, album::CardFile> cardsOf(const planning::ScanResult& plan) {
  std::map<std::string, album::CardFile> cards;
  for (const planning::DayPlan& day : plan.Days) {
    for (const planning::SegmentPlan& segment : day.Segments) {
      for (std::size_t i = 0; i < segment.Files.size(); ++i) {
        cards[segment.Files[i]] = planning::cardOf(segment, i);
        for (const planning::SidecarFile& sidecar : planning::sidecarsOf(segment, i)) {
          cards[sidecar.Path] = sidecar.Card;
        }
      }
    }
  }
  for (const planning::ImportedFile& file : plan.ImportedBefore) {
    cards[file.Source] = file.Record.card;
    for (const planning::SidecarFile& sidecar : file.Sidecars) cards[sidecar.Path] = sidecar.Card;
  }
  return cards;
}

// One backup of one run, its methods in the order of the work. Methods
// fail only when the backup must stop (it cannot be opened, or the run is
// stopped); problems with single files are collected and the backup goes on.
class BackupRun {
 public:
  BackupRun(std::stop_token token, const planning::ScanResult& plan, const AlbumTarget& album,
            AlbumTarget& backup)
      : token_(std::move(token)),
        cards_(cardsOf(plan)),
        albumRoot_(album.root()),
        fromAlbum_(album.readableHere()),
        backup_(backup) {}

  // Holds the backup's root for the run and reads what its journal knows.
  Status open() {
    Result<std::vector<std::string>> opened = backup_.open(token_);
    if (!opened) return fail(opened.error());
    opened_ = true;
    for (const std::string& warning : *opened) problems_.push_back(warning);
    auto exists = [this](const std::string& path, std::int64_t size) {
      Result<std::optional<TargetFile>> file = backup_.look(token_, joinPath(backup_.root(), path));
      return file && *file && (*file)->regular && (*file)->identity.size == size;
    };
    Result<album::ImportJournal> known = album::ImportJournal::load(backup_.journal(), exists);
    if (!known) return fail(known.error());
    known_ = std::move(*known);
    Result<album::RunJournal> journal = album::RunJournal::start(backup_.journal());
    if (!journal) return fail(journal.error());
    journal_.emplace(std::move(*journal));
    return {};
  }

  // Puts the album's copy `copy` at its path in the backup, unless the
  // backup holds it already. `caughtUp`: the album held it before this run.
  Status mirror(const CopiedFile& copy, bool caughtUp) {
    if (Status live = checkCanceled(token_); !live) return live;
    const std::string path = relativeTo(albumRoot_, copy.Target);
    const std::string target = joinPath(backup_.root(), path);
    if (Status ready = prepareFolder(folderOf(target)); !ready) return lacks(copy, ready);
    Result<std::optional<TargetFile>> there = backup_.look(token_, target);
    if (!there) return lacks(copy, fail(Error::wrap("stat target " + target, there.error())));
    if (*there) return takeExisting(copy, path, target, **there);
    const std::string& from = fromAlbum_ ? copy.Target : copy.Source;
    Result<CopiedContent> copied = backup_.copy(token_, from, target, {});
    if (!copied) {
      return lacks(copy,
                   fail(Error::wrap(fmt::format("copy {} -> {}", from, target), copied.error())));
    }
    if (copied->hash != copy.hash) {
      return lacks(
          copy, fail(fmt::format("{} does not hold the bytes the album's copy was made of", from)));
    }
    record(copy, path, target, false);
    ++outcome_.copied;
    if (caughtUp) ++outcome_.caughtUp;
    return {};
  }

  // Lists the copies in their day folders, and makes them and the journal
  // durable; also once the run is stopped, so that the next run finds what
  // this one finished.
  void finish() {
    for (const auto& [dayFolder, lines] : checksums_) {
      if (Status written = backup_.updateChecksumList({}, dayFolder, lines); !written) {
        problems_.push_back(written.error().text());
      }
    }
    if (!journal_) return;
    Status flushed = journal_->sync();
    if (flushed) flushed = backup_.flush({});
    if (flushed) flushed = journal_->recordFlushed();
    if (flushed) flushed = journal_->sync();
    if (!flushed) problems_.push_back(flushed.error().text());
  }

  // Reads every copy in the backup back and records what it found.
  Status readBack() {
    auto buffer = std::make_unique_for_overwrite<char[]>(kReadBackBufferSize);
    for (CopiedFile& copy : outcome_.copies) {
      copy.reread = true;
      if (Status read = backup_.readBack(token_, copy, {buffer.get(), kReadBackBufferSize});
          !read) {
        return read;
      }
      const std::string path = relativeTo(backup_.root(), copy.Target);
      if (Status noted = journal_->recordCheck(path, copy.check, copy.target); !noted) {
        problems_.push_back(noted.error().text());
      }
    }
    if (Status synced = journal_->sync(); !synced) problems_.push_back(synced.error().text());
    return {};
  }

  void close() {
    if (!opened_) return;
    if (Status closed = backup_.close({}); !closed) problems_.push_back(closed.error().text());
  }

  BackupOutcome take(std::optional<Error> stopped) {
    if (stopped) {
      outcome_.error = std::move(stopped);
    } else if (!problems_.empty()) {
      outcome_.error = Error(
          fmt::format("{}", fmt::join(problems_ | std::views::transform(escapeControls), "\n")));
    }
    return std::move(outcome_);
  }

 private:
  // Creates the folder of a copy and clears what a run that died left
  // there, once each.
  Status prepareFolder(const std::string& folder) {
    if (!prepared_.insert(folder).second) return {};
    if (Status made = backup_.makeFolder(token_, folder); !made) {
      return fail(Error::wrap("create destination " + folder, made.error()));
    }
    return backup_.sweep(token_, folder);
  }

  // A file at the copy's path: the copy of an earlier run that the
  // backup's journal knows, or the same bytes as the album's copy; anything
  // else is left as it is.
  Status takeExisting(const CopiedFile& copy, const std::string& path, const std::string& target,
                      const TargetFile& there) {
    const album::ImportRecord* before = known_.find(cards_[copy.Source]);
    const bool recorded = before && before->path == path && before->hash == copy.hash.hex();
    if (there.regular && there.identity.size == copy.source.size && recorded) {
      ++outcome_.alreadyThere;
      keep(copy, target);
      listChecksum(path, copy.hash);
      return {};
    }
    const std::string& from = fromAlbum_ ? copy.Target : copy.Source;
    Result<bool> same =
        there.regular ? backup_.sameContent(token_, from, target) : Result<bool>(false);
    if (!same) return lacks(copy, fail(same.error()));
    if (!*same) {
      return lacks(copy, fail(fmt::format("another file is at {}, left as it is", target)));
    }
    ++outcome_.alreadyThere;
    record(copy, path, target, true);
    return {};
  }

  void record(const CopiedFile& copy, const std::string& path, const std::string& target,
              bool found) {
    album::ImportRecord record;
    record.card = cards_[copy.Source];
    record.source = copy.Source;
    record.sourceIdentity = copy.source;
    record.hash = copy.hash.hex();
    record.path = path;
    record.found = found;
    if (Status noted = journal_->recordImport(record); !noted) {
      problems_.push_back(noted.error().text());
    }
    keep(copy, target);
    listChecksum(path, copy.hash);
  }

  void keep(const CopiedFile& copy, const std::string& target) {
    CopiedFile& kept = outcome_.copies.emplace_back(copy);
    kept.Target = target;
    kept.check = ContentCheck::NotRead;
    kept.target = {};
    kept.reread = false;
  }

  void listChecksum(const std::string& path, const ContentHash& hash) {
    const std::size_t slash = path.find('/');
    if (slash == std::string::npos) return;
    checksums_[joinPath(backup_.root(), path.substr(0, slash))].push_back(
        {path.substr(slash + 1), hash, false});
  }

  // The backup lacks `copy` for `why`: a problem of the run, or its stop.
  Status lacks(const CopiedFile& copy, const Status& why) {
    if (why) return {};
    if (why.error().is(ErrCanceled())) return why;
    problems_.push_back(why.error().text());
    outcome_.failed.push_back(copy.Source);
    return {};
  }

  std::stop_token token_;
  std::map<std::string, album::CardFile> cards_;
  const std::string albumRoot_;
  // Whether the backup is fed from the album's copies; from the card if not.
  const bool fromAlbum_;
  AlbumTarget& backup_;
  bool opened_ = false;
  album::ImportJournal known_;
  std::optional<album::RunJournal> journal_;
  std::set<std::string> prepared_;
  std::map<std::string, std::vector<ChecksumLine>> checksums_;
  std::vector<std::string> problems_;
  BackupOutcome outcome_;
};

// Runs `run` over every copy of `album`, those of this run first.
Status mirrorAll(BackupRun& run, const ApplySummary& album) {
  for (const CopiedFile& copy : album.Copied) {
    if (Status done = run.mirror(copy, false); !done) return done;
  }
  for (const CopiedFile& copy : album.Earlier) {
    if (Status done = run.mirror(copy, true); !done) return done;
  }
  return {};
}

}  // namespace

BackupOutcome BackUp(std::stop_token token, const planning::ScanResult& plan,
                     const ApplySummary& summary, const AlbumTarget& album, AlbumTarget& backup,
                     ReadBack readBack) {
  BackupRun run(std::move(token), plan, album, backup);
  Status done = run.open();
  if (done) done = mirrorAll(run, summary);
  // What was copied before a stop is listed and flushed all the same.
  run.finish();
  if (done && readBack == ReadBack::yes) done = run.readBack();
  run.close();
  if (done) return run.take(std::nullopt);
  BackupOutcome outcome = run.take(done.error());
  std::set<std::string> held;
  for (const CopiedFile& copy : outcome.copies) held.insert(copy.Source);
  outcome.failed.clear();
  for (const CopiedFile& copy : allCopies(summary)) {
    if (!held.contains(copy.Source)) outcome.failed.push_back(copy.Source);
  }
  return outcome;
}

std::vector<CopiedFile> verifiedEverywhere(const std::vector<CopiedFile>& albumCopies,
                                           const std::vector<const BackupOutcome*>& backups) {
  std::map<std::string, std::size_t> matches;
  for (const BackupOutcome* backup : backups) {
    for (const CopiedFile& copy : backup->copies) {
      if (copy.check == ContentCheck::Match) ++matches[copy.Source];
    }
  }
  std::vector<CopiedFile> verified;
  for (const CopiedFile& copy : albumCopies) {
    if (matches[copy.Source] == backups.size()) verified.push_back(copy);
  }
  return verified;
}

}  // namespace vandrel::transfer
