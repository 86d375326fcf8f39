#pragma once
// Runs the copy engine on a worker while the user watches: the progress
// screen inline on a terminal, or one line per day and a final count when
// standard output is not a terminal (a script, cron, a pipe).

#include <stop_token>

#include "base/error.h"
#include "config/options.h"
#include "planning/plan_model.h"
#include "transfer/copier.h"

namespace vandrel::cli {

// Copies `plan` into `target` with options.CollisionMode and returns
// what the copy engine did, with its error. `stop` (the command's run:
// SIGINT, SIGTERM, see termination.h) or ctrl+c or ctrl+d on the screen
// cancels the copy; files copied before a failure or a cancellation stay in
// the target. With ReadBack::yes the copies are then read back: each one
// that does not match its source is named, a count follows, and any such
// copy (or one left unread by a stop) is the outcome's error. Fails only
// when the screen cannot run.
Result<transfer::ApplyOutcome> copyWithProgress(std::stop_token stop,
                                                const planning::ScanResult& plan,
                                                const config::Options& options,
                                                transfer::ReadBack readBack,
                                                transfer::AlbumTarget& target);

// Names every copy among `copies` (in `album`) that did not read back as
// its card file, then counts those that did; fails unless that is all of
// them. A copy on a remote is checked through rclone's server, which is
// all it can show.
Status reportReadBack(const std::vector<transfer::CopiedFile>& copies,
                      const transfer::AlbumTarget& album);

// The bytes of the files copied in this run.
std::int64_t copiedBytes(const transfer::ApplySummary& summary);

// The wizard's copy: the two-pane progress screen in the alternate screen,
// `left` beside the status lines; the copies are read back from the disk,
// `changes` watching their folders from then on. Returns what the copy
// engine did and its error (the cancellation when `stop` was stopped or the
// user cancelled on the screen); fails only when the screen cannot run,
// after the copy has been stopped.
Result<transfer::ApplyOutcome> copyOnScreen(std::stop_token stop, const planning::ScanResult& plan,
                                            const config::Options& options,
                                            transfer::ChangeWatch* changes, std::string left,
                                            std::string subtitle, transfer::AlbumTarget& target);

}  // namespace vandrel::cli
