#include "cli/plan.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>

#include "base/format_bytes.h"
#include "base/quote.h"
#include "cli/destination.h"
#include "cli/plan_report.h"
#include "cli/validate.h"
#include "planning/planner.h"
#include "remote/remote_target.h"

namespace vandrel::cli {
namespace {

// "Backup: /media/b: at least 1.20 GiB to write, 50.00 GiB free" for a
// folder here, "(not there)" for one that is missing; a remote is only
// named. `toWrite` is what the plan copies: a backup that lacks earlier
// imports takes those as well.
std::string backupLine(const std::string& where, bool optional, std::int64_t toWrite) {
  std::string line =
      fmt::format("Backup: {}{}", escapeControls(where), optional ? " (optional)" : "");
  Result<std::optional<remote::RemoteTarget>> remote = remote::parseTarget(where);
  if (!remote || *remote) return line + "\n";
  std::error_code error;
  const std::filesystem::space_info space = std::filesystem::space(where, error);
  if (error || !std::filesystem::is_directory(where, error)) return line + " (not there)\n";
  return line + fmt::format(": at least {} to write, {} free\n", formatBytes(toWrite),
                            formatBytes(static_cast<std::int64_t>(space.available)));
}

std::string describeBackups(const config::Options& options, std::int64_t toWrite) {
  std::string lines;
  for (const std::string& where : options.Backups) lines += backupLine(where, false, toWrite);
  for (const std::string& where : options.OptionalBackups)
    lines += backupLine(where, true, toWrite);
  return lines;
}

}  // namespace

Status planAction(const config::Options& options, PlanFlags flags) {
  if (Status placed = checkSourceAndTarget(options.Source, options.Target); !placed) return placed;
  // A plan uploads nothing: one connection to the server does.
  config::Options oneAtATime = options;
  oneAtATime.Transfers = 1;
  Result<std::unique_ptr<Destination>> album = Destination::open({}, oneAtATime);
  if (!album) return fail(album.error());
  auto plan = planning::BuildPlan(std::stop_token{}, options, {}, &(*album)->album());
  if (!plan) return fail(plan.error());
  if (Status read = (*album)->planningFailure(); !read) return read;
  auto report = renderPlanReport(options, *plan) + describeBackups(options, plan->TotalBytes);
  if (flags.explainTimes) report += renderCaptureTimes(*plan);
  // A reader that went away (a closed pipe) is no reason to fail the plan.
  std::fwrite(report.data(), 1, report.size(), stdout);
  std::fflush(stdout);
  return {};
}

}  // namespace vandrel::cli
