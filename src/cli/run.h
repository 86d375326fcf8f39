#pragma once

#include "base/error.h"
#include "config/options.h"

namespace vandrel::cli {

// The action of `vandrel run`: the interactive wizard. It replaces
// `options.Source`, `Target` and `CollisionMode` as the user decides.
Status runAction(config::Options& options);

}  // namespace vandrel::cli
