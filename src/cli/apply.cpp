/*
 * Runs the whole apply command in a fixed order: check the target, build the plan, show it, settle
 * filename collisions, ask for confirmation, copy, back up, and report on the card. Questions and
 * answers go through print() and readLine(), and input that ends early aborts the run with an
 * error. The signal watch starts only once the questions are answered, and its stop source is
 * shared by the copy and the backups. An error from the copy is held back until the card report is
 * printed, then returned.
 */
#include "cli/apply.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <numeric>

#include "base/cancel.h"
#include "base/format_bytes.h"
#include "base/quote.h"
#include "base/sys_error.h"
#include "base/termination.h"
#include "base/text.h"
#include "cli/apply_progress.h"
#include "cli/backups.h"
#include "cli/card_remains_report.h"
#include "cli/destination.h"
#include "cli/validate.h"
#include "planning/collision.h"
#include "planning/planner.h"

namespace vandrel::cli {
namespace {

// Flushes each time, because a question has no newline and must be visible before the read blocks.
void print(std::string_view text) {
  std::cout << text << std::flush;
}

// Reads standard input one byte at a time, so that nothing after the newline
// is taken from whoever reads next (the progress screen reads keys there).
Result<std::string> readLine() {
  std::string line;
  char c = 0;
  while (true) {
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 1 && c == '\n') return line;
    if (n == 1) {
      line.push_back(c);
    } else if (n == 0) {
      // Input that ends without a newline is an error even if some characters arrived, so a
      // cut-off "yes" never counts as consent.
      return fail("EOF");
    } else if (errno != EINTR) {
      // A read interrupted by a signal is simply tried again.
      return fail(sysError("read standard input", errno));
    }
  }
}

bool isYes(std::string_view answer) {
  return asciiLower(trimSpace(answer)) == "yes";
}

// Shows `question` without a newline and reads the answer.
Result<bool> askYes(std::string_view question) {
  print(question);
  auto line = readLine();
  if (!line) return std::unexpected(line.error());
  return isYes(*line);
}

int segmentCount(const planning::ScanResult& plan) {
  return std::accumulate(plan.Days.begin(), plan.Days.end(), 0, [](int n, const auto& day) {
    return n + static_cast<int>(day.Segments.size());
  });
}

void printSummary(const planning::ScanResult& plan, const std::string& mode) {
  if (!plan.GeocodingFailure.empty()) {
    print("Warning: " + escapeControls(plan.GeocodingFailure) + "\n");
  }
  if (const std::string warning = planning::journalWithoutCopiesWarning(plan); !warning.empty()) {
    print("Warning: " + warning + "\n");
  }
  print(fmt::format("Plan summary: {} days, {} segments, {} files, {} geocode requests\n",
                    plan.Days.size(), segmentCount(plan), plan.TotalFiles, plan.GeocodeRequests));
  if (const std::string sidecars = planning::sidecarsLine(plan); !sidecars.empty()) {
    print(sidecars + "\n");
  }
  print(fmt::format("Total size: {}\n", formatBytes(plan.TotalBytes)));
  if (!plan.ImportedBefore.empty()) print(planning::importedBeforeLine(plan) + "\n");
  if (!plan.NoLongerInAlbum.empty()) print(planning::noLongerInAlbumLine(plan) + "\n");
  print(fmt::format("Collision mode: {}\n", mode));
  if (!plan.Warnings.empty()) {
    print(fmt::format("Warnings during scan: {}\n", plan.Warnings.size()));
  }
}

}  // namespace

Result<bool> confirmPrompt() {
  return askYes("Proceed with copy? type 'yes' to continue: ");
}

Result<std::string> resolveCollisionMode(const std::string& mode,
                                         const planning::ScanResult& plan) {
  const std::size_t collisions = planning::FindCollisions(plan).size();
  // Nothing needs asking without collisions, so "ask" is replaced here too and the result is never
  // "ask".
  if (collisions == 0) return mode == "ask" ? std::string("suffix") : mode;
  if (mode == "fail") {
    return fail(
        fmt::format("detected {} filename collisions; rerun with --collision-mode=suffix or "
                    "--collision-mode=ask",
                    collisions));
  }
  if (mode != "ask") return mode;
  print(fmt::format("Detected {} filename collisions across segments.\n", collisions));
  auto accepted =
      askYes("Use suffix strategy (_2, _3, ...) for this run? type 'yes' to continue: ");
  if (!accepted) return std::unexpected(accepted.error());
  if (!*accepted) return fail("aborted due to filename collisions");
  return std::string("suffix");
}

// Returns success when there is nothing to copy and when the user declines; `options` keeps the
// settled collision mode for the caller.
Status applyAction(config::Options& options, ApplyFlags flags) {
  if (Status placed = checkSourceAndTarget(options.Source, options.Target); !placed) return placed;
  Result<std::unique_ptr<Destination>> album = Destination::open({}, options);
  if (!album) return fail(album.error());
  // Checked before planning, so an unwritable destination ends the run before a plan is built or a
  // question asked.
  if (Status writable = (*album)->checkWritable(); !writable) return writable;
  std::vector<Backup> backups = openBackups(options);
  // Planning is not cancelled: nothing can ask for it before the copy starts.
  auto plan = planning::BuildPlan(std::stop_token(), options, {}, &(*album)->album());
  if (!plan) return std::unexpected(plan.error());
  // Asked separately, because BuildPlan() can return a plan although the album recorded a failure
  // during planning.
  if (Status read = (*album)->planningFailure(); !read) return read;
  // A plan with no files still goes on when it leaves files out, so the summary gets printed and
  // the backups get their turn.
  if (plan->TotalFiles == 0 && !planning::leavesFilesOut(*plan)) {
    print("No media files found. Nothing to copy.\n");
    print(cardRemainsReport(options.Source, {}));
    return {};
  }
  // Shows the mode as configured, so it may still read "ask" here.
  printSummary(*plan, options.CollisionMode);
  print(describeBackups(backups));

  auto mode = resolveCollisionMode(options.CollisionMode, *plan);
  if (!mode) return std::unexpected(mode.error());
  // Must be stored before the copy, which receives the mode through `options`.
  options.CollisionMode = *mode;

  if (options.Confirm && !flags.yes) {
    auto accepted = confirmPrompt();
    if (!accepted) return std::unexpected(accepted.error());
    if (!*accepted) {
      print("Cancelled.\n");
      return {};
    }
  }

  const auto readBack = flags.verify ? transfer::ReadBack::yes : transfer::ReadBack::no;
  // The run's stop, from the copy through the last backup: SIGINT, SIGTERM
  // and SIGHUP would otherwise end the process in the middle of a file.
  std::stop_source stop;
  // Created after the prompts, so a signal during a question keeps its usual effect. It lives
  // until the function returns and so covers the backups and the card report; it does not end the
  // process itself.
  TerminationWatch signals(stop);
  auto copied = copyWithProgress(stop.get_token(), *plan, options, readBack, (*album)->target());
  // An empty `copied` means there is no summary to go on with. A copy that failed partway instead
  // sets copied->error and still carries its summary.
  if (!copied) return fail(copied.error());
  // Only a cancellation skips the backups; after any other copy error they still run with the
  // summary so far.
  const bool stopped = copied->error && copied->error->is(ErrCanceled());
  if (!stopped) {
    Status backedUp =
        backUpAll(stop.get_token(), backups, *plan, copied->summary, (*album)->target(), readBack);
    // The copy's own error takes precedence; a backup failure is returned only when the copy had
    // none.
    if (!backedUp && !copied->error) copied->error = backedUp.error();
  }
  if (!copied->error) print("Apply finished successfully.\n");
  // Also after a failed or stopped copy: the card is what the user is
  // about to format.
  print(cardRemainsReport(options.Source,
                          safeToFree(transfer::readThisRun(copied->summary), backups)));
  // Returned only now, so that the report above is printed in the failure case as well.
  if (copied->error) return std::unexpected(*copied->error);
  return {};
}

}  // namespace vandrel::cli
