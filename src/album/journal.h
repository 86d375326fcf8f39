#pragma once
// The import journal: what a target remembers of every file imported into
// it. Each run appends to a journal of its own (JSON Lines, one record a
// line, readable with grep and jq), so two runs never write one file and a
// run killed in the middle tears at most its last line, which reading
// skips. Reading gathers every run's journal into one index.
//
//   ImportJournal journal = *ImportJournal::load(store);
//   if (const ImportRecord* before = journal.find(card)) ... imported before ...
//   RunJournal run = *RunJournal::start(store);
//   run.recordImport(record);          // before the file is reported done
//   run.recordCheck(path, ContentCheck::Match, identity);
//   run.recordFlushed();               // after the copies reached the disk

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "album/journal_store.h"
#include "base/error.h"
#include "base/file_identity.h"
#include "base/local_time.h"

namespace vandrel::album {

// How a copy compared with its source when it was read back from the disk.
enum class ContentCheck {
  NotRead,     // not read back (not asked for, or the read-back was stopped)
  Match,       // the same bytes as were read from the source
  Mismatch,    // other bytes
  Unreadable,  // could not be read back, or is no longer a regular file
};

// How a card file is known again on a later run, whatever card reader,
// mount point or folder it comes from.
struct CardFile {
  std::string name;  // its base name on the card
  std::int64_t size = 0;
  Instant captured;  // its capture time as planned
  Instant modified;  // its modification time
  // A hash of its size and first bytes (the scan's contentFingerprint);
  // 0 where not known (a sidecar, a journal of an earlier version).
  std::uint64_t fingerprint = 0;
  // Seconds by which a correction of its camera's clock moved `captured`.
  std::int64_t timeShift = 0;
  friend bool operator==(const CardFile&, const CardFile&) = default;
};

// One imported file.
struct ImportRecord {
  CardFile card;
  std::string source;           // its path on the card when it was imported
  FileIdentity sourceIdentity;  // the card file as it was throughout its copy
  std::string hash;             // XXH128 hex of the bytes read from the card
  std::string path;             // the copy, relative to the target root
  // "copied" by a run, or "found" already in the album.
  bool found = false;
  // Its last read-back, and the copy's identity as it was read (with Match).
  ContentCheck check = ContentCheck::NotRead;
  FileIdentity copyIdentity;
};

// The text forms of the journal's lines, without the line break.
std::string formatImport(const ImportRecord& record);
std::string formatCheck(std::string_view path, ContentCheck check, const FileIdentity& copy);
std::string formatFlushed();

// The card files a reading of the journal looks for. Lines about other
// files are passed over unread, which keeps planning a card against the
// journal of a large archive cheap. May hold more than was added (a line
// it lets through is only read whole).
class CardSet {
 public:
  void add(std::string_view name, std::int64_t size);
  bool mayHold(std::string_view name, std::int64_t size) const;

 private:
  static std::uint64_t key(std::string_view name, std::int64_t size);
  std::unordered_set<std::uint64_t> keys_;
};

// Every imported file the journals of a target name, last word first:
// a file imported again is known by its latest import, a copy by its
// latest read-back.
class ImportJournal {
 public:
  // Reads every run's journal in `store`. Lines that cannot be read (a run
  // killed in the middle of one, a line of a later version) are skipped,
  // and so are fields not known here. A run that never got to write that
  // its copies reached the disk (it was cut off) is trusted for a copy only
  // where `copyExists` says that copy is there. With `only`, the journal
  // knows only those card files.
  using CopyExists = std::function<bool(const std::string& path, std::int64_t size)>;
  static Result<ImportJournal> load(JournalStore& store, const CopyExists& copyExists,
                                    const CardSet* only = nullptr);

  // Builds the index from journal texts, in the order the runs were made.
  static ImportJournal parse(std::span<const std::string> runs, const CopyExists& copyExists,
                             const CardSet* only = nullptr);

  // The latest import of the card file with the same name, size and
  // fingerprint, or, recorded without a fingerprint, with the same name,
  // size and capture time; or null.
  const ImportRecord* find(const CardFile& card) const;

  // Whether `path` (relative to the target root) is the copy of an import
  // the journal knows.
  bool holdsCopyAt(const std::string& path) const { return byPath_.contains(path); }

  const std::vector<ImportRecord>& records() const { return records_; }
  bool empty() const { return records_.empty(); }

 private:
  // Takes in one run's journal; `paths` holds the copies of the imports
  // taken so far, whose read-backs are the only ones to read.
  void addRun(std::string_view text, const CopyExists& copyExists, const CardSet* only,
              std::unordered_set<std::uint64_t>& paths);
  void add(ImportRecord record);
  void check(const std::string& path, ContentCheck check, const FileIdentity& copy);

  std::vector<ImportRecord> records_;
  // Card key -> index into records_; copy path -> index into records_.
  std::unordered_map<std::string, std::size_t> byCard_;
  std::unordered_map<std::string, std::size_t> byPath_;
};

// The journal this run writes. Every record is one write of one whole line.
class RunJournal {
 public:
  static Result<RunJournal> start(JournalStore& store);

  Status recordImport(const ImportRecord& record);
  Status recordCheck(std::string_view path, ContentCheck check, const FileIdentity& copy);
  // Says that everything recorded before reached the disk with the copies.
  Status recordFlushed();
  // Writes out what the store holds back (JournalAppender::sync).
  Status sync() { return appender_->sync(); }

 private:
  explicit RunJournal(std::unique_ptr<JournalAppender> appender) : appender_(std::move(appender)) {}
  std::unique_ptr<JournalAppender> appender_;
};

}  // namespace vandrel::album
