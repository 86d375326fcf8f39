#pragma once

#include "base/error.h"
#include "config/options.h"

namespace vandrel::cli {

// The flags of `vandrel plan` alone.
struct PlanFlags {
  bool explainTimes = false;  // list where each file's capture time came from
};

// The action of `vandrel plan`: builds the plan for `options` and prints it as
// a report on standard output. A target inside the source is refused first.
Status planAction(const config::Options& options, PlanFlags flags);

}  // namespace vandrel::cli
