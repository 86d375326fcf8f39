#pragma once
// Runs the copy engine on a worker while the user watches: the progress
// screen inline on a terminal, or one line per day and a final count when
// standard output is not a terminal (a script, cron, a pipe).

#include "base/error.h"
#include "config/options.h"
#include "planning/plan_model.h"

namespace vandrel::cli {

// Copies `plan` into options.Target with options.CollisionMode and
// options.Copier and returns the copy engine's error. ctrl+d on the screen,
// SIGINT, SIGTERM and SIGHUP cancel the copy (after a signal the program
// ends by it, see base/termination.h); files copied before a failure or a
// cancellation stay in the target.
Status copyWithProgress(const planning::ScanResult& plan, const config::Options& options);

}  // namespace vandrel::cli
