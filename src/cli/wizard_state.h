#pragma once
// The state of one pass of the run wizard (between two builds of the plan)
// and every text the wizard shows from it: the left pane that describes the
// whole import so far, and the right-hand summaries of the preflight review,
// the execute step and the verification. Texts are plain lines joined with
// "\n", rebuilt on every call, so they always show the current settings.
//
//   wizardState state = newWizardState(options, std::move(plan), FindCollisions(plan));
//   RunWizardSelectPrompt(title, subtitle, state.LeftSummary(), state.PreflightSummary(), ...);
//   state.AddConfirmedStep("Step 3 - Preflight Review", shownSummary);

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/options.h"
#include "planning/plan_model.h"
#include "transfer/copier.h"
#include "transfer/postcopy.h"

namespace vandrel::cli {

// A step the user confirmed in this pass: its screen title, unique in the
// list, and what was confirmed, shown through expandSnapshot.
struct confirmedStep {
  std::string title;
  std::string snapshot;
  friend bool operator==(const confirmedStep&, const confirmedStep&) = default;
};

class wizardState {
 public:
  // Records a confirmed step: a step with the same title gets the new
  // snapshot and keeps its place; any other is appended.
  void AddConfirmedStep(std::string title, std::string snapshot);

  // The left pane: source with its statistics and planned segments, target,
  // collision mode, the folders to create, then the confirmed steps. Walks
  // the whole source tree each time.
  std::string LeftSummary() const;

  // Source, target, counts and the first event types and days of the plan,
  // then, where there are any, the first collisions and the first warnings,
  // each list ending in how many more there are.
  std::string PreflightSummary() const;

  // What starting the import will do, with the copier of this run.
  std::string ExecuteSummary() const;

  // The verification counters with the read-back of this run's copies,
  // what the copy did, how many sources may be deleted, the sources kept
  // for want of a copy read back intact, a warning when copies lie on the
  // source's own file system, the first sources whose copy failed, and why
  // no clean-up is offered (cleanUpWithheld) when it is not. `copyError` is
  // the copy engine's error; `verifiedMeans` says what a match can show
  // where the album is not on a local disk (AlbumTarget::verifiedMeans).
  std::string VerifySummary(const transfer::VerifyReport& report,
                            const transfer::ApplySummary& summary,
                            const std::optional<Error>& copyError,
                            const std::string& verifiedMeans = {}) const;

  const planning::ScanResult& scanResult() const { return scanResult_; }
  const std::vector<planning::CollisionStat>& collisions() const { return collisions_; }
  const std::vector<confirmedStep>& steps() const { return steps_; }

 private:
  friend wizardState newWizardState(const config::Options& options, planning::ScanResult plan,
                                    std::vector<planning::CollisionStat> collisions);
  wizardState(const config::Options& options, planning::ScanResult plan,
              std::vector<planning::CollisionStat> collisions);

  std::vector<std::string> buildBaseLeft() const;
  std::string buildLeftSummary() const;

  // The process-wide settings themselves, not a copy: the texts follow
  // every change of Source, Target and CollisionMode.
  std::reference_wrapper<const config::Options> options_;
  planning::ScanResult scanResult_;
  std::vector<planning::CollisionStat> collisions_;
  std::vector<confirmedStep> steps_;
};

// A state for a freshly built plan, with no confirmed steps. `options` must
// outlive the state.
wizardState newWizardState(const config::Options& options, planning::ScanResult plan,
                           std::vector<planning::CollisionStat> collisions);

// How the copies of a run read back from the disk: how many photos and
// videos matched their sources (sidecars not counted, as in the check by
// size), how many copies held other bytes, and the sources of all that did
// not match (mismatched, unreadable or not read), in the order of copying.
struct readBackTally {
  int verified = 0;
  int mismatches = 0;
  std::vector<std::string> kept;
};
readBackTally tallyReadBack(const transfer::ApplySummary& summary);

// Why removing the run's verified copies from the card is not offered, in
// a few words that fit a pane: the copy was cancelled, the target is held
// by another run, the copy had other errors, nothing was copied (all files
// already in the target), or no copy read back as its source. None when the
// clean-up is offered.
std::optional<std::string> cleanUpWithheld(const transfer::ApplySummary& summary,
                                           const std::optional<Error>& copyError);

// What the wizard prints after "Run finished successfully.": the target,
// each day folder with the files and bytes copied into it in this run, the
// files that were already there, and how many files were deleted from the
// card (`deleted`, when the user chose the clean-up).
std::string importSummary(const std::string& target, const transfer::ApplySummary& summary,
                          std::optional<int> deleted);

// What lies in and below a source directory.
struct sourceStats {
  int entries = 0;                   // direct entries, hidden ones included
  int files = 0;                     // entries at any depth that are not directories
  std::int64_t bytes = 0;            // their sizes
  std::vector<std::string> preview;  // the first six names ("/" after a directory), sorted
};

// The statistics of `dir`; a directory that cannot be read gives zeros and
// no preview, and unreadable parts below it are left out.
sourceStats collectSourceStats(const std::string& dir);

// The statistics line, the preview line (when there are entries), a blank
// line, the events line and the planned day/segment folders.
std::vector<std::string> buildSourceDetailsLines(const std::string& source,
                                                 const planning::ScanResult& plan);

// "- day/segment (N files)" for every segment of the plan, or "- no segments".
std::vector<std::string> buildCreatePreviewLines(const planning::ScanResult& plan);

// The snapshot's non-blank lines, trimmed, each after "- ", or "- (empty)".
std::vector<std::string> expandSnapshot(std::string_view snapshot);

}  // namespace vandrel::cli
