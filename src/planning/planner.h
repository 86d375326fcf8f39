#pragma once
// The planning engine's entry point: scans the source and plans every day
// into named segments.

#include <functional>
#include <stop_token>

#include "album/album_tree.h"
#include "album/journal_store.h"
#include "base/error.h"
#include "config/options.h"
#include "planning/plan_model.h"

namespace vandrel::planning {

// Creates the location resolver (loading the cache file), scans `Source`,
// sorts and segments each day, names segments and days, and closes the
// resolver (saving the cache file if places were added) on every path after
// its creation.
// Fails only when the resolver cannot be created or the scan fails;
// geocoding problems and a failed cache save become warnings. After the scan
// `token` only cuts the resolver's rate-limit waits short.
//
// `progress`, when set, is told (0, total) after the scan and (n, total)
// as the n-th position lookup finishes, on the calling thread. `total` is
// the number of lookups the plan makes: one per stationary segment with
// positions, two (first and last position) per moving one; cached names
// count too. It is not told anything when no position is to be named.
using NamingProgress = std::function<void(int named, int total)>;

// The album a plan is fitted into, as the command's destination reads it:
// a local folder or an album on a remote. Without one, BuildPlan reads the
// local folder `Target` itself, as the pickers' previews do.
struct TargetAlbum {
  const album::AlbumTree& tree;
  album::JournalStore& journal;
};

Result<ScanResult> BuildPlan(std::stop_token token, config::Options options,
                             NamingProgress progress = {}, const TargetAlbum* album = nullptr);

}  // namespace vandrel::planning
