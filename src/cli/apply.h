#pragma once

#include "base/error.h"
#include "config/options.h"

namespace vandrel::cli {

// The action of `vandrel apply`: builds the plan, settles collisions, asks for
// confirmation when `options.Confirm` is set and `yes` is not, then copies.
// It may replace `options.CollisionMode` with the mode it settled on.
Status applyAction(config::Options& options, bool yes);

}  // namespace vandrel::cli
