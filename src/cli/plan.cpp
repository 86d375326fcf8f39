#include "cli/plan.h"

#include <cstdio>

#include "cli/plan_report.h"
#include "cli/remote_session.h"
#include "cli/validate.h"
#include "planning/planner.h"

namespace vandrel::cli {

Status planAction(const config::Options& options, PlanFlags flags) {
  if (Status placed = checkSourceAndTarget(options.Source, options.Target); !placed) return placed;
  // A plan uploads nothing: one connection to the server does.
  config::Options oneAtATime = options;
  oneAtATime.Transfers = 1;
  Result<std::unique_ptr<RemoteSession>> remote = RemoteSession::open({}, oneAtATime);
  if (!remote) return fail(remote.error());
  auto plan =
      planning::BuildPlan(std::stop_token{}, options, {}, *remote ? (*remote)->album() : nullptr);
  if (!plan) return fail(plan.error());
  if (*remote) {
    if (Status read = (*remote)->planningFailure(); !read) return read;
  }
  auto report = renderPlanReport(options, *plan);
  if (flags.explainTimes) report += renderCaptureTimes(*plan);
  // A reader that went away (a closed pipe) is no reason to fail the plan.
  std::fwrite(report.data(), 1, report.size(), stdout);
  std::fflush(stdout);
  return {};
}

}  // namespace vandrel::cli
