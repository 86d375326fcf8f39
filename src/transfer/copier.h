#pragma once
// Executes a plan: locks the target root against other runs, creates the day
// and segment folders, names every file's target (suffixing repeated names
// within a segment) and copies one file after the other with the chosen
// copier (file_copier.h). Targets that already exist are never written: the
// same content counts as done, anything else is a warning, and so is a file
// this run wrote for another source. Progress goes out as events on a
// bounded queue; what was copied is flushed to the disk before the run
// returns.

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "album/journal.h"
#include "base/bounded_queue.h"
#include "base/error.h"
#include "base/file_identity.h"
#include "base/path.h"
#include "config/options.h"
#include "planning/plan_model.h"
#include "transfer/content_hash.h"
#include "transfer/target_names.h"

namespace vandrel::transfer {

class AlbumTarget;
class ChangeWatch;

// The event kinds.
inline constexpr const char* kDayStart = "day_start";
inline constexpr const char* kSegmentStart = "segment_start";
inline constexpr const char* kFileDone = "file_done";
inline constexpr const char* kWarning = "warning";
inline constexpr const char* kDone = "done";
// After the copy, while the copies are read back from the disk: once at the
// start (Total = the copies to read), then after each copy read (Done).
inline constexpr const char* kReadBackStart = "read_back_start";
inline constexpr const char* kFileReadBack = "file_read_back";
// The bytes done so far (Bytes, CopiedBytes, TotalBytes) while one large
// file is copied, at most twenty times a second; "file_done" and "done"
// carry them too.
inline constexpr const char* kBytes = "bytes";

struct ProgressEvent {
  std::string Kind;
  std::string Message;  // only warnings carry one
  std::string Day;      // the day's folder name
  std::string Segment;  // the segment's folder name
  int Done = 0;         // files processed so far (0 on "day_start")
  int Total = 0;        // the plan's TotalFiles (0 on "day_start")
  // "bytes", "file_done" and "done": the plan's bytes done (copied, or found
  // already in the target), those written by this run, and the plan's
  // TotalBytes.
  std::int64_t Bytes = 0;
  std::int64_t CopiedBytes = 0;
  std::int64_t TotalBytes = 0;
  friend bool operator==(const ProgressEvent&, const ProgressEvent&) = default;
};

using ProgressQueue = BoundedQueue<ProgressEvent>;
// The room the commands give the progress queue.
inline constexpr std::size_t kProgressQueueCapacity = 64;

using album::ContentCheck;

// A file copied in this run, or by an earlier one.
struct CopiedFile {
  std::string Source;   // exactly as written in the plan
  std::string Target;   // the full target path
  FileIdentity source;  // the source as it was throughout its copy
  ContentHash hash;     // of the bytes read from the source
  ContentCheck check = ContentCheck::NotRead;
  FileIdentity target;  // the copy as it was read back (with Match)
  // An earlier run's copy that this run read back.
  bool reread = false;
  // For a sidecar: the Source of its media file. For a media file: the
  // Sources of all its sidecars, which its source goes only together with.
  std::string SidecarOf{};
  std::vector<std::string> Sidecars{};
};

struct ApplySummary {
  // Files copied in this run, in the order of copying, each media file's
  // sidecars right after it.
  std::vector<CopiedFile> Copied;
  // Media files whose target was already there with the same content, in
  // plan order.
  std::vector<planning::PlannedCopy> SkippedExisting;
  // Both lists together; the "done" event's Done.
  int Processed = 0;
  // Sources, exactly as written in the plan, that are in neither list for
  // a problem with them, their target or their folder (each one of the
  // run's problems), in plan order.
  std::vector<std::string> Failed;
  // The copies that earlier runs made of the plan's files imported before
  // (sidecars among them)
  // (ImportedBefore) and that are still where the journal says, each with
  // its last read-back: Match only while the copy is still the file that
  // was read back then, unless this run read it again.
  std::vector<CopiedFile> Earlier;
};

// The copies a run read back: its own, then the earlier ones it read again.
std::vector<CopiedFile> readThisRun(const ApplySummary& summary);

// Every copy of the plan's files in the album: the run's own, then the
// earlier ones.
std::vector<CopiedFile> allCopies(const ApplySummary& summary);

// The copies of media files among `copies`, sidecars not counted.
int mediaCopies(const std::vector<CopiedFile>& copies);

struct ApplyOutcome {
  // What was done, also when the run stopped early.
  ApplySummary summary;
  // The missing copier, a target root that cannot be made or is locked by
  // another run, the cancellation, a failed send, or else the collected
  // per-file and per-folder problems (a failed flush among them), one per
  // line.
  std::optional<Error> error;
};

// Whether the copies of a run are read back from the disk once they are
// flushed, and compared with the hash taken from their sources.
enum class ReadBack { no, yes };

// Runs the plan into options.Target with options.CollisionMode and
// options.Copier, recording each copy in the target's import journal before
// it is reported done, completes the checksum list of each day folder it
// touched (the copies of files imported before included) and flushes what
// was written; with ReadBack::yes then reads back every copy of the run and
// every earlier copy of the plan's files that the journal does not hold as
// read back intact since it last changed, and records what it found.
// Closes `events` on every path. Stops with ErrCanceled() soon after
// `token` is stopped, ending a copy in progress and removing what it had
// written; stopped during the read-back, it leaves the copies not yet read
// as NotRead and reports no error. A copy that does not read back as it was
// copied is a warning event and its ContentCheck, not an error of the run.
// With `watch`, the folders of those copies and of their sources are
// watched from before the read-back, for the clean-up to ask. The album is
// `target`, which the command chose once (album_target.h).
ApplyOutcome ApplyPlanWithSummary(std::stop_token token, const planning::ScanResult& plan,
                                  ProgressQueue& events, const config::Options& options,
                                  AlbumTarget& target, ReadBack readBack = ReadBack::no,
                                  ChangeWatch* watch = nullptr);

// The same into the local folder options.Target, copied by options.Copier.
ApplyOutcome ApplyPlanWithSummary(std::stop_token token, const planning::ScanResult& plan,
                                  ProgressQueue& events, const config::Options& options,
                                  ReadBack readBack = ReadBack::no, ChangeWatch* watch = nullptr);

// Waits until the queue takes the event or the token is stopped; in the
// latter case the event is dropped and the result is ErrCanceled().
Status sendProgressEvent(std::stop_token token, ProgressQueue& events, ProgressEvent event);

}  // namespace vandrel::transfer
