#pragma once
// `vandrel apply`: plan, settle filename collisions, optionally confirm, then
// copy with a progress display. Prompts read one line from standard input.

#include <string>

#include "base/error.h"
#include "config/options.h"
#include "planning/plan_model.h"

namespace vandrel::cli {

// The flags of `vandrel apply` alone.
struct ApplyFlags {
  bool yes = false;     // no confirmation question
  bool verify = false;  // read every copy back from the disk and compare it
};

// The action of `vandrel apply`: refuses a target inside the source, builds
// the plan, settles collisions, asks for confirmation when `options.Confirm`
// is set and `flags.yes` is not, then copies; with `flags.verify` it then
// reads the copies back and fails unless every one matches its source.
// It may replace `options.CollisionMode` with the mode it settled on.
Status applyAction(config::Options& options, ApplyFlags flags);

// Asks "Proceed with copy? ..." and reads one line: accepted when it is
// "yes" in any letter case, surrounding white space aside. Input that ends
// before a newline fails with "EOF".
Result<bool> confirmPrompt();

// The collision mode to copy with. With collisions in `plan`: "fail" fails
// naming their number, "ask" asks whether to add suffixes (yes gives
// "suffix", anything else fails), other modes stay. Without collisions "ask"
// becomes "suffix" and other modes stay.
Result<std::string> resolveCollisionMode(const std::string& mode, const planning::ScanResult& plan);

}  // namespace vandrel::cli
