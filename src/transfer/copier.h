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

#include "base/bounded_queue.h"
#include "base/error.h"
#include "base/path.h"
#include "config/options.h"
#include "planning/plan_model.h"
#include "transfer/target_names.h"

namespace vandrel::transfer {

// The event kinds.
inline constexpr const char* kDayStart = "day_start";
inline constexpr const char* kSegmentStart = "segment_start";
inline constexpr const char* kFileDone = "file_done";
inline constexpr const char* kWarning = "warning";
inline constexpr const char* kDone = "done";

struct ProgressEvent {
  std::string Kind;
  std::string Message;  // only warnings carry one
  std::string Day;      // the day's folder name
  std::string Segment;  // the segment's folder name
  int Done = 0;         // files processed so far (0 on "day_start")
  int Total = 0;        // the plan's TotalFiles (0 on "day_start")
  friend bool operator==(const ProgressEvent&, const ProgressEvent&) = default;
};

using ProgressQueue = BoundedQueue<ProgressEvent>;
// The room the commands give the progress queue.
inline constexpr std::size_t kProgressQueueCapacity = 64;

struct ApplySummary {
  // Files copied in this run, in the order of copying.
  std::vector<planning::PlannedCopy> Copied;
  // Files whose target was already there with the same content, in plan order.
  std::vector<planning::PlannedCopy> SkippedExisting;
  // Both lists together; the "done" event's Done.
  int Processed = 0;
};

struct ApplyOutcome {
  // What was done, also when the run stopped early.
  ApplySummary summary;
  // The missing copier, a target root that cannot be made or is locked by
  // another run, the cancellation, a failed send, or else the collected
  // per-file and per-folder problems (a failed flush among them), one per
  // line.
  std::optional<Error> error;
};

// Runs the plan into options.Target with options.CollisionMode and
// options.Copier. Closes `events` on every path. Stops with ErrCanceled()
// soon after `token` is stopped, ending a copy in progress and removing what
// it had written.
ApplyOutcome ApplyPlanWithSummary(std::stop_token token, const planning::ScanResult& plan,
                                  ProgressQueue& events, const config::Options& options);

// Waits until the queue takes the event or the token is stopped; in the
// latter case the event is dropped and the result is ErrCanceled().
Status sendProgressEvent(std::stop_token token, ProgressQueue& events, ProgressEvent event);

}  // namespace vandrel::transfer
