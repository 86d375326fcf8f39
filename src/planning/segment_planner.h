#pragma once
// Turns one time segment into its plan: mode, label, folder name; and names
// the day folder after its segments.

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "config/options.h"
#include "location/location.h"
#include "planning/plan_model.h"
#include "planning/scan.h"

namespace vandrel::planning {

// Moving segments of at least this length are a "hike", shorter ones "on_route".
inline constexpr std::chrono::hours kHikeDuration{2};
// The longest folder name that Linux file systems accept, in bytes.
inline constexpr std::size_t kMaxFolderNameBytes = 255;

struct SegmentOutcome {
  SegmentPlan plan;
  std::optional<std::string> warning;  // a geocoding failure
};

// Called after each position lookup, failed ones included.
using LookupDone = std::function<void()>;

// Plans one segment of the day `dayKey`: `files` sorted by capture time, not
// empty. Uses `Lang` and `GeohashPrecision`; geocoding failures become a
// warning and a fallback label.
SegmentOutcome buildSegmentPlan(std::stop_token token, location::LocationResolver& resolver,
                                std::string_view dayKey, std::span<const assetMeta> files,
                                const config::Options& options, const LookupDone& lookedUp = {});

// How many positions buildSegmentPlan looks up for `files`: none without
// positions, one for a stationary segment, two for a moving one.
int lookupCount(std::span<const assetMeta> files, const config::Options& options);

struct LabelOutcome {
  std::string label;
  std::optional<std::string> warning;
};

// Names a moving segment after its first and last position (at least one).
LabelOutcome movingSegmentLabel(std::stop_token token, location::LocationResolver& resolver,
                                std::span<const GeoPoint> positions,
                                std::chrono::nanoseconds duration, const config::Options& options,
                                const LookupDone& lookedUp = {});

// "<day>_<HHMM>-<HHMM>_<label>", the times on the local 24-hour clock.
// Gives the second and later segments of a day that share a folder name
// (the night the clocks go back repeats an hour) "_2", "_3", ... so that
// no two segments write into one folder.
void makeFolderNamesUnique(std::vector<SegmentPlan>& segments);

std::string segmentFolderName(std::string_view dayKey, Instant start, Instant end,
                              std::string_view label);

// What a segment contributes to its day's summary: "hike" for a moving one,
// else its label, "no_gps" when that is empty.
std::string_view dayLabel(const SegmentPlan& segment);

// The labels in first-seen order, without empty ones and repeats, joined by
// "_and_"; "no_gps" when none remains.
std::string buildDaySummary(std::span<const std::string_view> dayLabels);

// "<day>_<summary>".
std::string dayFolderName(std::string_view dayKey, std::string_view summary);

}  // namespace vandrel::planning
