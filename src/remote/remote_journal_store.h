#pragma once
// The import journals of an album on an rclone remote (album::JournalStore),
// in ".vandrel/journal/" of the album as on a local disk. A remote cannot
// append to a file, so a run's journal is a series of pieces, each written
// once and whole (RemoteAlbum::writeText): "<run>.000001", "<run>.000002",
// ..., the run named as the local store names it (start time in UTC,
// process, a random part), so names sort by age and two runs never share
// one. Reading joins each run's pieces back into one text.
//
//   RemoteJournalStore store(album, token);
//   RunJournal run = *RunJournal::start(store);
//   run.recordImport(record);  // held back, written with the next batch
//   run.sync();                // before the run reports its end
//
// Lines are written in batches: an appended line waits until the batch is
// a second old, and goes with the line that finds it so (or with sync()).
// A run importing hundreds of photos so writes a few pieces, not one a
// photo. A run that dies loses at most its last second of records. That
// is safe for a copy under its card file's own name: it is in the album,
// whole (a photo reaches its name only whole), and the next run finds it
// at that name with the card file's size and takes it as already there.
// A copy under another name (IMG_0001_2.JPG) is known only by its record,
// so the copy engine calls sync() right after recording one.

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "album/journal_store.h"
#include "base/error.h"
#include "remote/remote_album.h"

namespace vandrel::remote {

class RemoteJournalStore final : public album::JournalStore {
 public:
  // What tells the age of a batch; the steady clock but in tests.
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Talks through `album`, which must outlive the store and its
  // appenders, until `token` stops.
  RemoteJournalStore(RemoteAlbum& album, std::stop_token token,
                     Clock clock = std::chrono::steady_clock::now)
      : album_(&album), token_(std::move(token)), clock_(std::move(clock)) {}

  // Each run's pieces joined in order, oldest run first; a journal written
  // on a local disk ("<run>.jsonl") is read as a run of one piece.
  Status readRuns(const std::function<void(std::string_view text)>& each) override;

  // The journal of a new run. Its appender writes nothing until a batch is
  // due; a piece that fails to be written keeps its lines for the next
  // try, and the call that tried returns the error. What is pending when
  // the appender goes without sync() is lost.
  Result<std::unique_ptr<album::JournalAppender>> startRun() override;

  // How old a batch of lines grows before it is written.
  static constexpr std::chrono::seconds kBatchAge{1};

  // The folder of the journals, relative to the album.
  static std::string folder();

 private:
  RemoteAlbum* album_;
  std::stop_token token_;
  Clock clock_;
};

}  // namespace vandrel::remote
