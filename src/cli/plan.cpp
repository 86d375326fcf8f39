#include "cli/plan.h"

#include <cstdio>

#include "cli/destination.h"
#include "cli/plan_report.h"
#include "cli/validate.h"
#include "planning/planner.h"

namespace vandrel::cli {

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
  auto report = renderPlanReport(options, *plan);
  if (flags.explainTimes) report += renderCaptureTimes(*plan);
  // A reader that went away (a closed pipe) is no reason to fail the plan.
  std::fwrite(report.data(), 1, report.size(), stdout);
  std::fflush(stdout);
  return {};
}

}  // namespace vandrel::cli
