#include "cli/run.h"

#include <fmt/format.h>
#include <unistd.h>

#include <iostream>
#include <optional>

#include "base/cancel.h"
#include "base/quote.h"
#include "base/termination.h"
#include "cli/apply_progress.h"
#include "cli/backups.h"
#include "cli/card_remains_report.h"
#include "cli/destination.h"
#include "cli/validate.h"
#include "cli/wizard_state.h"
#include "planning/collision.h"
#include "planning/planner.h"
#include "remote/remote_target.h"
#include "screens/busy_screen.h"
#include "screens/path_picker.h"
#include "screens/select_prompt.h"
#include "transfer/postcopy.h"

namespace vandrel::cli {
namespace {

constexpr const char* kSourceTitle = "Step 1 - Source Directory";
constexpr const char* kSourceSubtitle = "Path to camera/SD DCIM root";
constexpr const char* kTargetTitle = "Step 2 - Target Directory";
constexpr const char* kTargetSubtitle = "Source left (with analysis), destination browser right";
constexpr const char* kCollisionTitle = "Step 3 - Collision Mode";
constexpr const char* kPreflightTitle = "Step 3 - Preflight Review";
constexpr const char* kExecuteTitle = "Step 4 - Execute Import";
constexpr const char* kCopySubtitle = "Copying planned files to target (no source deletion yet)";

using screens::kWizardBack;
using screens::SelectOption;

void print(std::string_view text) {
  std::cout << text << std::flush;
}

bool isBack(const std::string& value) {
  return value == kWizardBack;
}

// Every target lies inside the whole file system, so it is refused as a
// source at once rather than after the target picker.
Status checkSource(const std::string& dir) {
  if (dir == "/") return fail("source / is the whole file system; choose the card's folder");
  return {};
}

// Naming places through an online service takes a second a place, so the
// plan is made behind a spinner that counts them.
Result<planning::ScanResult> planOnScreen(const config::Options& options,
                                          const planning::TargetAlbum& album) {
  std::optional<Result<planning::ScanResult>> plan;
  Status shown = screens::RunBusyScreen("Reading the card…", [&](std::stop_token token,
                                                                 const screens::BusyText& say) {
    plan = planning::BuildPlan(
        std::move(token), options,
        [&say](int named, int total) { say(fmt::format("Naming places: {}/{}", named, total)); },
        &album);
  });
  if (!shown) return std::unexpected(shown.error());
  return std::move(*plan);
}

// Where a pass of the wizard goes after one of its screens.
enum class next { plan, repick, proceed };

// One run of the wizard: its methods follow the screens in order. Every
// error ends the wizard; "back" on a screen sends it to the plan again,
// after the pickers where the screen says so.
class wizard {
 public:
  explicit wizard(config::Options& options) : options_(options) {}

  Status run();

 private:
  Status pickBoth();
  Status repick();
  Result<std::string> pickTarget();

  Result<next> collisionStep(wizardState& state);
  Result<next> preflightStep(wizardState& state);
  Result<next> executeStep(wizardState& state);
  Result<next> copyAndCleanUp(wizardState& state);
  Result<transfer::ApplyOutcome> copyAndBackUp(wizardState& state, transfer::ChangeWatch& changes);
  // Frees the card; gives the card files it kept, each with its reason.
  Result<std::vector<transfer::KeptSource>> cleanUp(const transfer::ApplySummary& summary,
                                                    transfer::ChangeWatch& changes);
  Result<planning::ScanResult> plan();

  Result<std::string> select(const wizardState& state, const char* title, const char* subtitle,
                             std::string summary, std::vector<SelectOption> options);

  config::Options& options_;
  std::optional<Error> copyError_;
  // Copies of the last copy run, and those that read back as other bytes.
  int copied_ = 0;
  int mismatches_ = 0;
  // What the last copy run did, and what its clean-up deleted, for the
  // summary at the end.
  transfer::ApplySummary lastCopy_;
  std::optional<int> deleted_;
  // The album of the last plan, and the target it was opened for: a
  // remote one, with the run's rclone server, is kept for the rest of the
  // run (the pickers change only local targets).
  std::unique_ptr<Destination> album_;
  std::string albumFor_;
  // The backups, opened with the first plan.
  std::optional<std::vector<Backup>> backups_;
};

Status wizard::run() {
  if (Status picked = pickBoth(); !picked) return picked;
  while (true) {
    // The pickers let the user choose any pair; an import into the card
    // itself is refused as apply refuses it.
    if (Status placed = checkSourceAndTarget(options_.Source, options_.Target); !placed) {
      return placed;
    }
    auto plan = this->plan();
    if (!plan) return std::unexpected(plan.error());
    if (plan->TotalFiles == 0 && !planning::leavesFilesOut(*plan)) {
      print("No media files found. Nothing to copy.\n");
      print(cardRemainsReport(options_.Source, {}));
      return {};
    }
    auto collisions = planning::FindCollisions(*plan);
    wizardState state = newWizardState(options_, std::move(*plan), std::move(collisions));

    Result<next> step = collisionStep(state);
    if (step && *step == next::proceed) step = preflightStep(state);
    if (step && *step == next::proceed) step = executeStep(state);
    if (step && *step == next::proceed) step = copyAndCleanUp(state);
    if (!step) return std::unexpected(step.error());
    if (*step == next::repick) {
      if (Status picked = repick(); !picked) return picked;
    }
    if (*step == next::proceed) break;
  }
  if (copyError_) return std::unexpected(Error::wrap("apply finished with errors", *copyError_));
  // Their sources were kept, but the albums hold a bad copy the user must know of.
  if (mismatches_ > 0) {
    return fail(
        fmt::format("{} of {} copies did not read back as their sources; those sources "
                    "were kept",
                    mismatches_, copied_));
  }
  print("Run finished successfully.\n");
  print(importSummary(options_.Target, lastCopy_, deleted_));
  return {};
}

// Plans into the chosen target: a local folder that must be writable, or
// an album on a remote, whose server starts with the first plan.
Result<planning::ScanResult> wizard::plan() {
  if (!album_ || albumFor_ != options_.Target) {
    album_.reset();
    Result<std::unique_ptr<Destination>> opened = Destination::open({}, options_);
    if (!opened) return fail(opened.error());
    album_ = std::move(*opened);
    albumFor_ = options_.Target;
  }
  if (Status writable = album_->checkWritable(); !writable) return fail(writable.error());
  if (!backups_) backups_ = openBackups(options_);
  Result<planning::ScanResult> planned = planOnScreen(options_, album_->album());
  if (!planned) return planned;
  if (Status read = album_->planningFailure(); !read) return fail(read.error());
  return planned;
}

// The source picker, then the target picker; back from the target picker
// shows the source picker again, starting from the source chosen before.
Status wizard::pickBoth() {
  while (true) {
    auto source = screens::RunDirectoryPicker(kSourceTitle, kSourceSubtitle, options_.Source,
                                              checkSource, options_);
    if (!source) return std::unexpected(source.error());
    options_.Source = *source;
    auto target = pickTarget();
    if (target) return {};
    if (!(target.error() == screens::ErrPickerBack())) return std::unexpected(target.error());
  }
}

// Back from a review: the target picker first, the source picker only when
// the user goes back once more.
Status wizard::repick() {
  auto target = pickTarget();
  if (target) return {};
  if (!(target.error() == screens::ErrPickerBack())) return std::unexpected(target.error());
  return pickBoth();
}

// A remote target (given with --target or in the config file) is taken as
// it is: the picker browses local folders only.
Result<std::string> wizard::pickTarget() {
  Result<std::optional<remote::RemoteTarget>> remote = remote::parseTarget(options_.Target);
  if (!remote) return fail(remote.error());
  if (*remote) return options_.Target;
  // A refused pair is told on the picker, which stays open for another choice.
  const std::string source = options_.Source;
  auto target = screens::RunTargetDirectoryPicker(
      kTargetTitle, kTargetSubtitle, options_.Target, source,
      [&source](const std::string& dir) -> Status {
        if (Status placed = checkSourceAndTarget(source, dir); !placed) return placed;
        return checkTargetWritable(dir);
      },
      options_);
  if (target) options_.Target = *target;
  return target;
}

Result<std::string> wizard::select(const wizardState& state, const char* title,
                                   const char* subtitle, std::string summary,
                                   std::vector<SelectOption> options) {
  return screens::RunWizardSelectPrompt(title, subtitle, state.LeftSummary(), std::move(summary),
                                        std::move(options));
}

Result<next> wizard::collisionStep(wizardState& state) {
  if (state.collisions().empty() || options_.CollisionMode != "ask") return next::proceed;
  auto mode = select(
      state, kCollisionTitle, "Review detected filename collisions",
      fmt::format("Detected {} filename collisions.\nChoose how duplicates should be handled in "
                  "this run.",
                  state.collisions().size()),
      {{"Confirm (Suffix Recommended)", "Keep all files by appending _2, _3, ...", "suffix"},
       {"Confirm (Fail)", "Abort run when duplicate basename occurs", "fail"}});
  if (!mode) return std::unexpected(mode.error());
  if (isBack(*mode)) return next::repick;
  options_.CollisionMode = *mode;
  state.AddConfirmedStep(kCollisionTitle, "Selected mode: " + *mode);
  return next::proceed;
}

Result<next> wizard::preflightStep(wizardState& state) {
  const std::string summary = state.PreflightSummary();
  auto answer = select(state, kPreflightTitle, "Validate the planned import before copying",
                       summary, {{"Confirm", "", "confirm"}});
  if (!answer) return std::unexpected(answer.error());
  if (isBack(*answer)) return next::repick;
  if (*answer != "confirm") return next::plan;
  state.AddConfirmedStep(kPreflightTitle, summary);
  return next::proceed;
}

Result<next> wizard::executeStep(wizardState& state) {
  auto answer = select(state, kExecuteTitle, "Confirm and start copy/verify workflow",
                       state.ExecuteSummary(), {{"Confirm", "", "start"}});
  if (!answer) return std::unexpected(answer.error());
  return *answer == "start" ? next::proceed : next::plan;
}

// Copies, verifies and offers to free the card. A copy error (a cancelled
// copy included) does not stop the wizard here: what was copied is still
// verified and shown, and the error ends the run afterwards.
Result<next> wizard::copyAndCleanUp(wizardState& state) {
  // From the read-back until the card is freed, a change to a copy or to
  // its card file keeps that card file.
  transfer::ChangeWatch changes = transfer::ChangeWatch::start();
  auto copied = copyAndBackUp(state, changes);
  if (!copied) return std::unexpected(copied.error());
  // SIGINT, SIGTERM or SIGHUP stopped the copy, its read-back or a backup:
  // the user is leaving, so no further screen is shown; the program then
  // ends by that signal.
  if (CaughtTermination() != 0) {
    return std::unexpected(
        Error::wrap("apply finished with errors", copyError_.value_or(ErrCanceled())));
  }
  const transfer::ApplySummary& summary = copied->summary;

  auto verified =
      transfer::VerifyPlannedCopies(state.scanResult(), options_.CollisionMode, album_->target());
  if (verified.error) return std::unexpected(*verified.error);
  const readBackTally readBack = tallyReadBack(summary);
  const std::string text =
      state.VerifySummary(verified.report, summary, copyError_, album_->target().verifiedMeans());
  std::vector<SelectOption> choices{{"Leave all files on SD card", "", "keep"}};
  if (!cleanUpWithheld(summary, copyError_)) {
    // Copies verified in earlier runs are freed as well: say so.
    choices.push_back({summary.Earlier.empty()
                           ? "Remove verified files copied in this run"
                           : "Remove verified files copied in this run or before",
                       "", "delete_verified"});
  }
  auto answer = select(state, kExecuteTitle, "Review verification and choose SD-card cleanup", text,
                       std::move(choices));
  if (!answer) return std::unexpected(answer.error());
  if (isBack(*answer)) return next::plan;
  std::vector<transfer::KeptSource> kept;
  if (*answer == "delete_verified") {
    auto freed = cleanUp(summary, changes);
    if (!freed) return std::unexpected(freed.error());
    kept = std::move(*freed);
  }
  print(cardRemainsReport(options_.Source, safeToFree(transfer::readThisRun(summary), *backups_),
                          kept));
  mismatches_ = readBack.mismatches;
  lastCopy_ = summary;
  copied_ = static_cast<int>(transfer::readThisRun(summary).size());
  return next::proceed;
}

// Copies into the album, then, unless the copy was cancelled, into every
// backup, the signals stopping either (termination.h).
Result<transfer::ApplyOutcome> wizard::copyAndBackUp(wizardState& state,
                                                     transfer::ChangeWatch& changes) {
  std::stop_source stop;
  TerminationWatch signals(stop);
  auto copied = copyOnScreen(stop.get_token(), state.scanResult(), options_, &changes,
                             state.LeftSummary(), kCopySubtitle, album_->target());
  if (!copied) return copied;
  copyError_ = copied->error;
  if (copyError_ && copyError_->is(ErrCanceled())) return copied;
  if (Status backedUp = backUpAll(stop.get_token(), *backups_, state.scanResult(), copied->summary,
                                  album_->target(), transfer::ReadBack::yes);
      !backedUp && !copyError_) {
    copyError_ = backedUp.error();
  }
  return copied;
}

Result<std::vector<transfer::KeptSource>> wizard::cleanUp(const transfer::ApplySummary& summary,
                                                          transfer::ChangeWatch& changes) {
  auto freed = transfer::DeleteVerifiedSources(safeToFree(transfer::allCopies(summary), *backups_),
                                               options_.Source, &changes, album_->cleanupSeams(),
                                               requiredCopies(*backups_));
  for (const transfer::KeptSource& kept : freed.kept) {
    print(fmt::format("Kept on the card: {} ({})\n", escapeControls(kept.source), kept.reason));
  }
  if (freed.error) return std::unexpected(*freed.error);
  print(fmt::format("Cleanup finished: deleted {} files and {} empty directories from source.\n",
                    freed.deletedFiles, freed.removedDirs));
  if (freed.deletedSidecars + freed.keptSidecars > 0) {
    print(fmt::format("Sidecars: {} deleted with their photos, {} kept on the card\n",
                      freed.deletedSidecars, freed.keptSidecars));
  }
  deleted_ = freed.deletedFiles;
  return std::move(freed.kept);
}

}  // namespace

Status runAction(config::Options& options) {
  // Every step is a full-screen choice: without a terminal the wizard would
  // wait for keys nobody can press.
  if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDOUT_FILENO) != 1) {
    return fail(
        "run needs a terminal; use vandrel plan and vandrel apply --yes in scripts and pipes");
  }
  return wizard(options).run();
}

}  // namespace vandrel::cli
