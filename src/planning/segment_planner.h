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
// A day is named after at most this many places, and fewer where more would
// make its folder name 80 characters or longer (the date, "_" and this many
// bytes); the others are counted ("_and_3_more"). A longer name is cut off
// in file browsers and hard to read.
inline constexpr std::size_t kMostDayPlaces = 3;
inline constexpr std::size_t kMaxDaySummaryBytes = 68;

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
  PlaceLabel place{};  // set when the label names one place
};

// Names a moving segment after its first and last position (at least one):
// after the place when both lie in the same one (a walk through a town),
// else "hike_<start>_to_<end>".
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

// What a segment contributes to its day's summary: the place it is named
// after; else "hike" for a moving one, else its label, "no_gps" when that is
// empty.
PlaceLabel dayPlace(const SegmentPlan& segment);

// The places in first-seen order, each once, those of one country together
// and the country named once after the last of them; at most kMostDayPlaces
// of them, joined by "_and_", and how many more there are; "no_gps" when
// there is none.
std::string buildDaySummary(std::span<const PlaceLabel> dayPlaces);

// "<day>_<summary>".
std::string dayFolderName(std::string_view dayKey, std::string_view summary);

}  // namespace vandrel::planning
