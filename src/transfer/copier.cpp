#include "transfer/copier.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <ranges>
#include <set>
#include <span>
#include <string_view>
#include <thread>
#include <type_traits>

#include "album/journal_store.h"
#include "base/cancel.h"
#include "base/quote.h"
#include "base/sys_error.h"
#include "planning/sidecars.h"
#include "transfer/change_watch.h"
#include "transfer/checksum_list.h"
#include "transfer/file_copier.h"
#include "transfer/local_album_target.h"
#include "transfer/read_back.h"
#include "transfer/regular_file.h"

namespace vandrel::transfer {
namespace {

using planning::DayPlan;
using planning::SegmentPlan;

// How often at most the screen hears of the bytes copied.
constexpr auto kBytesInterval = std::chrono::milliseconds(50);

// Closes the progress queue when the run returns, whichever way.
struct CloseOnReturn {
  ProgressQueue& events;
  ~CloseOnReturn() { events.close(); }
};

// The segment whose files are being placed.
struct Place {
  const std::string& day;        // day folder name
  const std::string& dayFolder;  // day folder path
  const std::string& segment;    // segment folder name
  std::string folder;            // segment folder path
};

// One run of a plan. Methods fail only when the whole run must stop
// (cancellation, a refused send); problems with single files and folders
// are collected and the run goes on.
class PlanRun {
 public:
  PlanRun(std::stop_token token, ProgressQueue& events, const config::Options& options,
          const planning::ScanResult& plan, AlbumTarget& target)
      : token_(std::move(token)),
        events_(events),
        options_(options),
        plan_(plan),
        total_(plan.TotalFiles),
        totalBytes_(plan.TotalBytes),
        target_(target) {}

  Status execute() {
    if (!plan_.Days.empty() || !plan_.ImportedBefore.empty()) {
      if (Status live = checkCanceled(token_); !live) return live;
      if (Status opened = openTarget(); !opened) return opened;
      if (Status listed = takeInImportedBefore(); !listed) return listed;
    }
    for (const DayPlan& day : plan_.Days) {
      if (Status live = checkCanceled(token_); !live) return live;
      if (Status ran = runDay(day); !ran) return ran;
    }
    return send(withBytes({kDone, "", "", "", summary_.Processed, total_}));
  }

  // Lists the hashes of this run's copies and of the copies of files
  // imported before in their day folders, beside what earlier runs listed
  // there (the lock keeps other runs out). A list left alone is only a
  // warning: the journal holds the hashes, and the photos are stored.
  void writeChecksumLists() {
    for (const auto& [dayFolder, lines] : checksums_) {
      Status written = target_.updateChecksumList({}, dayFolder, lines);
      if (written) continue;
      if (!written.error().is(ErrChecksumListLeftAlone())) {
        problems_.push_back(written.error().text());
        continue;
      }
      // A run stopped meanwhile may drop the warning; the list is kept all the same.
      (void)send({kWarning, written.error().text(), std::string(baseName(dayFolder)), "",
                  summary_.Processed, total_});
    }
  }

  // Writes what this run copied and recorded out to the disk, so that a
  // finished run means the photos are stored, then notes in the journal
  // that its records are safe. A failed flush is one of the run's problems.
  bool flush() {
    if (!journal_ || (summary_.Copied.empty() && recorded_ == 0)) return true;
    Status flushed = journal_->sync();
    if (flushed) flushed = target_.flush({});
    if (!flushed) {
      problems_.push_back(flushed.error().text());
      return false;
    }
    if (recorded_ > 0) note(journal_->recordFlushed());
    syncJournal();
    return true;
  }

  // Writes out the journal records a store holds back; one that cannot be
  // written is one of the run's problems.
  void syncJournal() {
    if (!journal_) return;
    if (Status synced = journal_->sync(); !synced) problems_.push_back(synced.error().text());
  }

  // Gives the target up for other runs.
  void closeTarget() {
    if (!journal_) return;
    if (Status closed = target_.close({}); !closed) problems_.push_back(closed.error().text());
  }

  // Watches the folders of every copy of the plan's files and of their
  // sources, before any is read back.
  void watchCopies(ChangeWatch& watch) const {
    for (const auto* copies : {&summary_.Copied, &summary_.Earlier}) {
      for (const CopiedFile& copy : *copies) {
        watch.watchFolderOf(copy.Target);
        watch.watchFolderOf(copy.Source);
      }
    }
  }

  // Reads every copy of the run back from the disk, and every earlier copy
  // (what the journal says of an earlier read-back proves nothing now),
  // still under the lock, and records each outcome in the journal; as many
  // at once as the target copies. A stop leaves the rest unread; a copy
  // that does not read back as its source is a warning here and its
  // ContentCheck, for the caller to judge.
  Status readBack() {
    std::vector<CopiedFile*> copies;
    for (CopiedFile& copy : summary_.Copied) copies.push_back(&copy);
    for (CopiedFile& copy : summary_.Earlier) {
      copy.reread = true;
      copies.push_back(&copy);
    }
    const int total = static_cast<int>(copies.size());
    if (Status sent = send({kReadBackStart, "", "", "", 0, total}); !sent) return sent;
    std::vector<std::unique_ptr<char[]>> buffers;  // those no read holds
    int done = 0;
    std::size_t next = 0;
    auto readNext = [&]() -> Status {
      CopiedFile& copy = *copies[next++];
      std::unique_ptr<char[]> buffer;
      if (buffers.empty()) {
        buffer = std::make_unique_for_overwrite<char[]>(kReadBackBufferSize);
      } else {
        buffer = std::move(buffers.back());
        buffers.pop_back();
      }
      const Status read = unlocked([&] {
        return target_.readBack(token_, copy, {buffer.get(), kReadBackBufferSize});
      });
      buffers.push_back(std::move(buffer));
      if (!read) return read;
      if (journal_) note(journal_->recordCheck(relative(copy.Target), copy.check, copy.target));
      if (copy.check != ContentCheck::Match) {
        const char* what =
            copy.check == ContentCheck::Mismatch ? "content mismatch" : "read back failed";
        ProgressEvent warning{
            kWarning, fmt::format("{}: {}", what, baseName(copy.Target)), "", "", done, total};
        if (Status sent = send(std::move(warning)); !sent) return sent;
      }
      return send({kFileReadBack, "", "", "", ++done, total});
    };
    return inTurns(copies.size(), next, readNext);
  }

  ApplySummary takeSummary() { return std::move(summary_); }

  std::optional<Error> problems() const {
    if (problems_.empty()) return std::nullopt;
    // One line each: a line break inside a file name must not start another.
    return Error(
        fmt::format("{}", fmt::join(problems_ | std::views::transform(escapeControls), "\n")));
  }

 private:
  // Before the first folder is made: the target root, created if need be,
  // is held for the rest of the run.
  Status openTarget() {
    Result<std::vector<std::string>> opened = target_.open(token_);
    if (!opened) return fail(opened.error());
    // Without its journal the target would not know these files next time.
    Result<album::RunJournal> journal = album::RunJournal::start(target_.journal());
    if (!journal) {
      (void)target_.close({});
      return std::unexpected(journal.error());
    }
    journal_.emplace(std::move(*journal));
    for (const std::string& warning : *opened) {
      if (Status sent = send({kWarning, warning, "", "", 0, total_}); !sent) return sent;
    }
    return {};
  }

  // A journal record that could not be written is one of the run's
  // problems; the copy it tells of is still there.
  void note(Status written) {
    if (written) ++recorded_;
    if (!written) problems_.push_back(written.error().text());
  }

  // `target` relative to the target root, as the journal names copies.
  std::string relative(const std::string& target) const {
    if (target_.root().empty()) return target;
    return target.substr(joinPath(target_.root(), "").size());
  }

  // The plan's files imported before: each copy still in the album goes
  // into its day folder's checksum list and into Earlier, with its last
  // read-back; one found in an album without a journal is hashed from the
  // card and recorded, so that it can be listed and read back like any.
  // Sidecars that were not imported with their media file are stored beside
  // its copy now.
  Status takeInImportedBefore() {
    std::map<std::string_view, std::vector<std::string>> importedSidecars;
    for (const planning::ImportedFile& file : plan_.ImportedBefore) {
      if (!file.SidecarOf.empty()) importedSidecars[file.SidecarOf].push_back(file.Source);
    }
    for (const planning::ImportedFile& file : plan_.ImportedBefore) {
      if (Status live = checkCanceled(token_); !live) return live;
      Result<std::optional<CopiedFile>> earlier = earlierCopy(file);
      if (!earlier) return fail(earlier.error());
      if (!*earlier) continue;
      CopiedFile& copy = summary_.Earlier.emplace_back(std::move(**earlier));
      copy.SidecarOf = file.SidecarOf;
      copy.Sidecars = importedSidecars[file.Source];
      std::ranges::copy(sidecarSources(file.Sidecars), std::back_inserter(copy.Sidecars));
      if (file.Sidecars.empty()) continue;
      // `copy` may move as Earlier grows; the sidecars need only its paths.
      const std::string source = copy.Source;
      const std::string target = copy.Target;
      if (Status stored = storeBesideEarlierCopy(file.Record.path, source, target, file.Sidecars);
          !stored) {
        return stored;
      }
    }
    return {};
  }

  // The copy an earlier run made of `file`, if it is still in the album
  // with the card file's size; not read back yet in this run, whatever the
  // journal says of it.
  Result<std::optional<CopiedFile>> earlierCopy(const planning::ImportedFile& file) {
    const std::string target = joinPath(target_.root(), file.Record.path);
    Result<std::optional<TargetFile>> copy = target_.look(token_, target);
    if (!copy && copy.error().is(ErrCanceled())) return fail(copy.error());
    if (!copy || !*copy || !(*copy)->regular || (*copy)->identity.size != file.Record.card.size) {
      return std::nullopt;
    }
    album::ImportRecord record = file.Record;
    if (record.hash.empty()) {
      Result<HashedRead> hashed = hashSource(file.Source, record.sourceIdentity);
      if (!hashed && hashed.error().is(ErrCanceled())) return fail(hashed.error());
      if (!hashed) return std::nullopt;
      record.hash = hashed->hash.hex();
      record.source = file.Source;
      note(journal_->recordImport(record));
    }
    const std::optional<ContentHash> hash = ContentHash::fromHex(record.hash);
    if (!hash) return std::nullopt;
    listChecksum(record.path, *hash);
    return CopiedFile{file.Source,
                      target,
                      record.sourceIdentity,
                      *hash,
                      ContentCheck::NotRead,
                      FileIdentity{},
                      false,
                      {},
                      {}};
  }

  // Stores sidecars beside the earlier copy at `target` (`path` below the
  // target root) of the media file `source`.
  Status storeBesideEarlierCopy(const std::string& path, const std::string& source,
                                const std::string& target,
                                std::span<const planning::SidecarFile> sidecars) {
    const std::size_t slash = path.find('/');
    const std::string day = path.substr(0, slash);
    const std::string segment(slash == path.rfind('/')
                                  ? std::string_view{}
                                  : baseName(std::string_view(path).substr(0, path.rfind('/'))));
    const std::string dayFolder = joinPath(target_.root(), day);
    const Place place{day, dayFolder, segment, target.substr(0, target.rfind('/'))};
    return storeSidecars(place, source, target, sidecars);
  }

  // Hashes the card file at `source`, and takes its identity.
  Result<HashedRead> hashSource(const std::string& source, FileIdentity& identity) {
    Result<RegularFile> file = openRegularFile(source, "source");
    if (!file) return std::unexpected(file.error());
    identity = FileIdentity::of(file->status);
    auto buffer = std::make_unique<char[]>(kFileBufferSize);
    return hashFile(token_, file->fd.get(), {buffer.get(), kFileBufferSize});
  }

  // Lists the copy at `path` (relative to the target root) in its day
  // folder's checksum list.
  // With `unlisted`, takes it off the list instead where it is listed with
  // `hash` (ChecksumLine::unlisted).
  void listChecksum(const std::string& path, const ContentHash& hash, bool unlisted = false) {
    const std::size_t slash = path.find('/');
    if (slash == std::string::npos) return;
    checksums_[joinPath(target_.root(), path.substr(0, slash))].push_back(
        {path.substr(slash + 1), hash, unlisted});
  }

  Status runDay(const DayPlan& day) {
    std::string folder = joinPath(target_.root(), day.FolderName);
    if (Status made = target_.makeFolder(token_, folder); !made) {
      if (made.error().is(ErrCanceled())) return made;
      problems_.push_back(Error::wrap("create destination " + folder, made.error()).text());
      for (const SegmentPlan& segment : day.Segments) failAll(segment);
      return {};
    }
    if (Status swept = sweep(folder); !swept) return swept;
    if (Status sent = send({kDayStart, "", day.FolderName, "", 0, 0}); !sent) return sent;
    for (const SegmentPlan& segment : day.Segments) {
      if (Status ran = runSegment(day, folder, segment); !ran) return ran;
    }
    return {};
  }

  Status runSegment(const DayPlan& day, const std::string& dayFolder, const SegmentPlan& segment) {
    Place place{day.FolderName, dayFolder, segment.FolderName,
                joinPath(dayFolder, segment.FolderName)};
    if (Status sent = send(event(place, kSegmentStart)); !sent) return sent;
    if (Status made = target_.makeFolder(token_, place.folder); !made) {
      if (made.error().is(ErrCanceled())) return made;
      problems_.push_back(Error::wrap("create destination " + place.folder, made.error()).text());
      failAll(segment);
      return {};
    }
    if (Status swept = sweep(place.folder); !swept) return swept;
    SegmentTargetNames names(options_.CollisionMode, segment.Files, segment.TakenNames);
    const std::size_t count = segment.Files.size();
    std::size_t next = 0;
    auto placeNext = [&] {
      const std::size_t i = next++;
      const album::CardFile card = planning::cardOf(segment, i);
      return placeFile(place, segment.Files[i], card, planning::sidecarsOf(segment, i), names);
    };
    return inTurns(count, next, placeNext);
  }

  // The target is locked, so nothing else writes here: a temporary file of
  // ours is what a run that died left, not a copy in progress.
  Status sweep(const std::string& folder) {
    Status swept = target_.sweep(token_, folder);
    if (!swept && swept.error().is(ErrCanceled())) return swept;
    if (!swept) {
      problems_.push_back(
          Error::wrap("clear what an earlier run left in " + folder, swept.error()).text());
    }
    return {};
  }

  // Stores a media file and then its sidecars beside it, under its target
  // name's stem; the file is reported done with them.
  Status placeFile(const Place& place, const std::string& source, const album::CardFile& card,
                   std::span<const planning::SidecarFile> sidecars, SegmentTargetNames& names) {
    if (Status live = checkCanceled(token_); !live) return live;
    Result<std::string> name = names.next(source);
    if (!name) {
      return warned(warn(
          place, source,
          fmt::format("collision handling in segment {}: {}", place.segment, name.error().text()),
          name.error().text()));
    }
    Result<std::optional<std::string>> stored =
        store(place, source, card, joinPath(place.folder, *name), nullptr);
    if (!stored) return fail(stored.error());
    if (!*stored) return {};  // a warning told why
    const std::string& target = **stored;
    // Copied last, the run's lock held since: no other file came after it.
    if (!summary_.Copied.empty() && summary_.Copied.back().Target == target) {
      summary_.Copied.back().Sidecars = sidecarSources(sidecars);
    } else {
      summary_.SkippedExisting.push_back({source, target});
    }
    if (Status stored = storeSidecars(place, source, target, sidecars); !stored) return stored;
    ++summary_.Processed;
    return send(withBytes(event(place, kFileDone)));
  }

  static std::vector<std::string> sidecarSources(std::span<const planning::SidecarFile> sidecars) {
    std::vector<std::string> sources;
    for (const planning::SidecarFile& sidecar : sidecars) sources.push_back(sidecar.Path);
    return sources;
  }

  // The sidecars of the media file `source`, stored beside its copy at
  // `mediaTarget`. One that fails is a warning; the rest go on.
  Status storeSidecars(const Place& place, const std::string& source,
                       const std::string& mediaTarget,
                       std::span<const planning::SidecarFile> sidecars) {
    const std::string folder(mediaTarget.substr(0, mediaTarget.rfind('/') + 1));
    for (const planning::SidecarFile& sidecar : sidecars) {
      const std::string target =
          folder + planning::sidecarTargetName(baseName(mediaTarget), sidecar.Suffix);
      Result<std::optional<std::string>> stored =
          store(place, sidecar.Path, sidecar.Card, target, &source);
      if (!stored) return fail(stored.error());
    }
    return {};
  }

  // A warning sent, or the stop that refused it.
  static Status warned(const Result<bool>& sent) {
    if (!sent) return fail(sent.error());
    return {};
  }

  // Copies `source` to `target`, or takes what is there as its copy when it
  // holds the same bytes; the path where the card file then is in the
  // album (beside `target` when another file holds that name), nothing
  // after a warning. `sidecarOf` names the media file of a sidecar.
  Result<std::optional<std::string>> store(const Place& place, const std::string& source,
                                           const album::CardFile& card, const std::string& target,
                                           const std::string* sidecarOf) {
    Result<std::optional<TargetFile>> existing = target_.look(token_, target);
    if (existing && *existing) {
      return keepExisting(place, source, card, target, **existing, sidecarOf);
    }
    if (existing) return storedAt(copyNew(place, source, card, target, sidecarOf), target);
    if (existing.error().is(ErrCanceled())) return fail(existing.error());
    return storedAt(
        warn(place, source, Error::wrap("stat target " + target, existing.error()).text(),
             fmt::format("target stat failed: {}", baseName(source))),
        target);
  }

  // `target` when the card file was stored there, nothing after a warning.
  static Result<std::optional<std::string>> storedAt(const Result<bool>& stored,
                                                     const std::string& target) {
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::nullopt;
    return target;
  }

  // Two target paths of the plan can name one file where the target file
  // system makes them so (names that differ only in case, FAT's short
  // names, a folder linked to another): the file this run wrote for one
  // source must never pass as another source's copy.
  void rememberWritten(const std::string& target) {
    Result<std::optional<TargetFile>> written = target_.look(token_, target);
    if (written && *written) written_.insert((*written)->key);
  }

  // Records in the journal that `source` is in the album at `target`, before
  // the file is reported done, and lists it in its day folder's checksum list.
  void recordImported(const std::string& source, const album::CardFile& card,
                      const std::string& target, const FileIdentity& identity,
                      const ContentHash& hash, bool found) {
    album::ImportRecord record;
    record.card = card;
    record.source = source;
    record.sourceIdentity = identity;
    record.hash = hash.hex();
    record.path = relative(target);
    record.found = found;
    note(journal_->recordImport(record));
    // A copy under another name than its card file's (IMG_0001_2.JPG) is
    // known for that file only by its record: a store that holds records
    // back writes it now, or a run that died meanwhile would leave a copy
    // that the next run takes for someone else's and copies again.
    if (baseName(target) != card.name) syncJournal();
    listChecksum(record.path, hash);
  }

  Result<bool> copyNew(const Place& place, const std::string& source, const album::CardFile& card,
                       const std::string& target, const std::string* sidecarOf) {
    Result<CopiedContent> copied = copyAndCheck(source, target);
    if (copied) {
      rememberWritten(target);
      summary_.Copied.push_back({source,
                                 target,
                                 copied->source,
                                 copied->hash,
                                 ContentCheck::NotRead,
                                 {},
                                 false,
                                 sidecarOf ? *sidecarOf : "",
                                 {}});
      recordImported(source, card, target, copied->source, copied->hash, false);
      return true;
    }
    if (copied.error().is(ErrCanceled())) return fail(copied.error());
    return warn(place, source,
                fmt::format("copy {} -> {}: {}", source, target, copied.error().text()),
                fmt::format("copy failed: {}", baseName(source)));
  }

  // Copies with the run's lock let go (unlocked), so that the others go on
  // meanwhile.
  Result<CopiedContent> copyAndCheck(const std::string& source, const std::string& target) {
    std::int64_t counted = 0;
    fileStarted_ = std::chrono::steady_clock::now();
    // A refused send means the run is stopping, which the copier sees itself.
    auto written = [this, &counted](std::int64_t n) {
      std::unique_lock lock = relock();
      counted += n;
      (void)countBytes(n, n);
    };
    Result<CopiedContent> copied =
        unlocked([&] { return target_.copy(token_, source, target, written); });
    // The bytes were written, so they count for the speed, but the file is not done.
    if (!copied) bytes_.done -= counted;
    return copied;
  }

  // The run's lock, taken again by a copy that let it go; nothing to take
  // where files are copied one after the other.
  std::unique_lock<std::mutex> relock() {
    return shared_ ? std::unique_lock(*shared_) : std::unique_lock<std::mutex>();
  }

  // Runs `work`, where files are handled side by side, with the run's lock
  // let go for it.
  template <typename Work>
  std::invoke_result_t<Work> unlocked(Work work) {
    if (shared_) shared_->unlock();
    auto done = work();
    if (shared_) shared_->lock();
    return done;
  }

  // Calls `doNext` until `next` reaches `count`, one call after the other;
  // or side by side, as many at once as the target copies: each worker
  // takes the next item in order (so names are given out in plan order)
  // and holds the run's lock but while its file is copied or read
  // (unlocked). Stops at the first error that ends the run; the items in
  // progress are finished or stopped by the token.
  Status inTurns(std::size_t count, const std::size_t& next,
                 const std::function<Status()>& doNext) {
    const int workers = static_cast<int>(std::min<std::size_t>(count, target_.concurrentCopies()));
    if (workers <= 1) {
      while (next < count) {
        if (Status done = doNext(); !done) return done;
      }
      return {};
    }
    Status stopped;
    auto work = [&] {
      std::unique_lock lock(mu_);
      while (stopped && next < count) {
        if (Status done = doNext(); !done) stopped = done;
      }
    };
    shared_ = &mu_;
    {
      std::vector<std::jthread> helpers;
      try {
        for (int i = 1; i < workers; ++i) helpers.emplace_back(work);
      } catch (const std::system_error&) {
        // Fewer workers only copy more slowly.
      }
      work();
    }
    shared_ = nullptr;
    return stopped;
  }

  // Adds to the bytes done and written. Every finished file tells the
  // screen through its own event; within a file that takes longer than
  // kBytesInterval, a "bytes" event follows at most every kBytesInterval, so
  // the events stay few whatever the chunk size or the number of files.
  Status countBytes(std::int64_t done, std::int64_t written) {
    bytes_.done += done;
    bytes_.copied += written;
    const auto now = std::chrono::steady_clock::now();
    if (now - fileStarted_ < kBytesInterval || now - bytesSent_ < kBytesInterval) return {};
    bytesSent_ = now;
    return send(withBytes({kBytes, "", "", "", summary_.Processed, total_}));
  }

  ProgressEvent withBytes(ProgressEvent event) const {
    event.Bytes = bytes_.done;
    event.CopiedBytes = bytes_.copied;
    event.TotalBytes = totalBytes_;
    return event;
  }

  // The same size alone does not make a file the same photo (raw files of
  // one camera all have one size), nor do the same time and size (twin
  // cameras): the contents are compared. The target is never touched; a
  // media file of other bytes is stored beside it.
  Result<std::optional<std::string>> keepExisting(const Place& place, const std::string& source,
                                                  const album::CardFile& card,
                                                  const std::string& target,
                                                  const TargetFile& existing,
                                                  const std::string* sidecarOf) {
    if (written_.contains(existing.key)) {
      return storedAt(
          warn(
              place, source, "target was written by this run for another file: " + target,
              fmt::format("target was written by this run for another file: {}", baseName(source))),
          target);
    }
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) {
      int err = errno;  // before the strings below can allocate over it
      return storedAt(
          warn(place, source,
               Error::wrap("stat source " + source, sysError("stat " + source, err)).text(),
               fmt::format("source stat failed: {}", baseName(source))),
          target);
    }
    if (st.st_size != existing.identity.size) {
      return storedAt(warn(place, source, "target exists with different size: " + target,
                           fmt::format("target size mismatch: {}", baseName(source))),
                      target);
    }
    if (existing.regular) {
      Result<std::optional<bool>> same = holdsSameBytes(place, source, target);
      if (!same) return std::unexpected(same.error());
      if (!*same) return std::nullopt;  // a warning told why
      if (**same) return takeAsFound(source, card, target, st.st_size);
      if (!sidecarOf) return storeBeside(place, source, card, target);
    }
    return contentMismatch(place, source, target);
  }

  // The warning for a target of the card file's size with other bytes that
  // it may not be stored beside.
  Result<std::optional<std::string>> contentMismatch(const Place& place, const std::string& source,
                                                     const std::string& target) {
    return storedAt(warn(place, source, "target exists with different content: " + target,
                         fmt::format("target content mismatch: {}", baseName(source))),
                    target);
  }

  // Whether `target` holds the bytes of `source`; nothing when they could
  // not be compared (a warning told why).
  Result<std::optional<bool>> holdsSameBytes(const Place& place, const std::string& source,
                                             const std::string& target) {
    Result<bool> compared = target_.sameContent(token_, source, target);
    if (compared) return *compared;
    if (compared.error().is(ErrCanceled())) return fail(compared.error());
    Result<bool> warned =
        warn(place, source,
             fmt::format("compare {} with {}: {}", source, target, compared.error().text()),
             fmt::format("compare failed: {}", baseName(source)));
    if (!warned) return std::unexpected(warned.error());
    return std::nullopt;
  }

  // A copy found in the album without a record: hashed from the card, so
  // that it can be listed, read back and known next time.
  Result<std::optional<std::string>> takeAsFound(const std::string& source,
                                                 const album::CardFile& card,
                                                 const std::string& target, std::int64_t size) {
    FileIdentity identity;
    Result<HashedRead> hashed = hashSource(source, identity);
    if (!hashed && hashed.error().is(ErrCanceled())) return fail(hashed.error());
    if (hashed) recordImported(source, card, target, identity, hashed->hash, true);
    bytes_.done += size;
    return target;
  }

  // Another photo of the planned name and size (a second camera's, a copy
  // that read back wrong) stays untouched: the card file goes beside it
  // under the first suffixed name that is free, or is found there from an
  // earlier run. Where the day's checksum list gave the other file the
  // card file's hash, it no longer lists it.
  Result<std::optional<std::string>> storeBeside(const Place& place, const std::string& source,
                                                 const album::CardFile& card,
                                                 const std::string& target) {
    constexpr int kMostNames = 999;
    for (int n = 2; n <= kMostNames; ++n) {
      const std::string beside = joinPath(place.folder, uniqueName(card.name, n));
      if (beside == target) continue;
      Result<std::optional<TargetFile>> there = target_.look(token_, beside);
      if (!there && there.error().is(ErrCanceled())) return fail(there.error());
      if (!there) break;
      if (!*there) return copyBeside(place, source, card, target, beside);
      if (written_.contains((*there)->key) || !(*there)->regular ||
          (*there)->identity.size != card.size) {
        continue;
      }
      Result<std::optional<bool>> same = holdsSameBytes(place, source, beside);
      if (!same) return std::unexpected(same.error());
      if (!*same) return std::nullopt;
      if (**same) return takeAsFound(source, card, beside, card.size);
    }
    return contentMismatch(place, source, target);
  }

  Result<std::optional<std::string>> copyBeside(const Place& place, const std::string& source,
                                                const album::CardFile& card,
                                                const std::string& other,
                                                const std::string& beside) {
    const std::string told = fmt::format(
        "{}: another file of that name and size is in the album, left as it is ({}); stored "
        "beside it as {}",
        baseName(source), other, baseName(beside));
    if (Status sent = send(event(place, kWarning, told)); !sent) return fail(sent.error());
    Result<std::optional<std::string>> stored =
        storedAt(copyNew(place, source, card, beside, nullptr), beside);
    // The other file is not the card file's copy, whatever the list says.
    if (stored && *stored) listChecksum(relative(other), summary_.Copied.back().hash, true);
    return stored;
  }

  // A file the run leaves out: one of its problems, and a warning. False,
  // or the stop that refused the warning.
  Result<bool> warn(const Place& place, const std::string& source, std::string problem,
                    std::string message) {
    problems_.push_back(std::move(problem));
    summary_.Failed.push_back(source);
    if (Status sent = send(event(place, kWarning, std::move(message))); !sent) {
      return std::unexpected(sent.error());
    }
    return false;
  }

  // The files of a segment whose folder could not be made.
  void failAll(const SegmentPlan& segment) {
    summary_.Failed.insert(summary_.Failed.end(), segment.Files.begin(), segment.Files.end());
  }

  ProgressEvent event(const Place& place, const char* kind, std::string message = {}) const {
    return {kind, std::move(message), place.day, place.segment, summary_.Processed, total_};
  }

  Status send(ProgressEvent event) { return sendProgressEvent(token_, events_, std::move(event)); }

  std::stop_token token_;
  ProgressQueue& events_;
  const config::Options& options_;
  const planning::ScanResult& plan_;
  const int total_;
  const std::int64_t totalBytes_;
  AlbumTarget& target_;
  struct {
    std::int64_t done = 0;    // of the plan: copied, or found already there
    std::int64_t copied = 0;  // written by this run, finished or not
  } bytes_;
  std::chrono::steady_clock::time_point bytesSent_{};
  std::chrono::steady_clock::time_point fileStarted_{};
  std::optional<album::RunJournal> journal_;
  int recorded_ = 0;  // journal lines written
  // Held by each worker where files are copied side by side (shared_ then
  // points at it), but while its file is copied.
  std::mutex mu_;
  std::mutex* shared_ = nullptr;
  // The key (TargetFile) of every file this run wrote.
  std::set<std::string> written_;
  ApplySummary summary_;
  // Day folder path -> the checksum lines of its copies from this run.
  std::map<std::string, std::vector<ChecksumLine>> checksums_;
  std::vector<std::string> problems_;
};

}  // namespace

ApplyOutcome ApplyPlanWithSummary(std::stop_token token, const planning::ScanResult& plan,
                                  ProgressQueue& events, const config::Options& options,
                                  AlbumTarget& target, ReadBack readBack, ChangeWatch* watch) {
  CloseOnReturn closer{events};
  PlanRun run(std::move(token), events, options, plan, target);
  Status finished = run.execute();
  // What was copied before a stop is listed and flushed all the same.
  run.writeChecksumLists();
  const bool flushed = run.flush();
  // A stopped read-back leaves copies unread, which only makes them not
  // eligible for deletion; the run itself did its work.
  if (finished && flushed && readBack == ReadBack::yes) {
    if (watch) run.watchCopies(*watch);
    (void)run.readBack();
    run.syncJournal();
  }
  run.closeTarget();
  if (!finished) return {run.takeSummary(), finished.error()};
  return {run.takeSummary(), run.problems()};
}

ApplyOutcome ApplyPlanWithSummary(std::stop_token token, const planning::ScanResult& plan,
                                  ProgressQueue& events, const config::Options& options,
                                  ReadBack readBack, ChangeWatch* watch) {
  LocalAlbumTarget local(options.Target, options.Copier);
  return ApplyPlanWithSummary(std::move(token), plan, events, options, local, readBack, watch);
}

std::vector<CopiedFile> readThisRun(const ApplySummary& summary) {
  std::vector<CopiedFile> copies = summary.Copied;
  std::ranges::copy_if(summary.Earlier, std::back_inserter(copies), &CopiedFile::reread);
  return copies;
}

std::vector<CopiedFile> allCopies(const ApplySummary& summary) {
  std::vector<CopiedFile> copies = summary.Copied;
  copies.insert(copies.end(), summary.Earlier.begin(), summary.Earlier.end());
  return copies;
}

int mediaCopies(const std::vector<CopiedFile>& copies) {
  return static_cast<int>(
      std::ranges::count_if(copies, [](const CopiedFile& copy) { return copy.SidecarOf.empty(); }));
}

Status sendProgressEvent(std::stop_token token, ProgressQueue& events, ProgressEvent event) {
  if (events.send(std::move(event), token)) return {};
  if (token.stop_requested()) return fail(ErrCanceled());
  return fail("send progress event: queue closed");
}

}  // namespace vandrel::transfer
