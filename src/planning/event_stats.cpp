/*
 * Tallies the segments of a plan by label, ranks the labels by frequency, and renders the leading
 * ones as one line of text.
 */
#include "planning/event_stats.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <string_view>

namespace vandrel::planning {

EventStats BuildEventStats(const ScanResult& plan) {
  EventStats stats;
  std::map<std::string_view, int> perLabel;
  for (const DayPlan& day : plan.Days) {
    for (const SegmentPlan& segment : day.Segments) {
      // An unlabelled segment and one labelled "unknown" share one entry.
      ++perLabel[segment.Label.empty() ? std::string_view("unknown") : segment.Label];
      ++stats.segments;
    }
  }

  // The map is in byte order of the labels already; a stable sort by count keeps it for ties.
  stats.counts.reserve(perLabel.size());
  // Labels are copied into strings here, so the result doesn't depend on the plan staying alive.
  for (const auto& [label, count] : perLabel) stats.counts.push_back({std::string(label), count});
  std::ranges::stable_sort(stats.counts, std::ranges::greater{}, &EventCount::Count);
  stats.distinct = static_cast<int>(stats.counts.size());
  return stats;
}

std::string describeEventStats(const EventStats& stats) {
  constexpr std::size_t kTopLabels = 3;
  std::vector<std::string> top;
  for (const EventCount& count : stats.counts) {
    // Ties at the cut go by byte order: with a, b, c and d at 2 each, d is left out, yet types=
    // still says 4.
    if (top.size() == kTopLabels) break;
    top.push_back(fmt::format("{}={}", count.Label, count.Count));
  }
  // Reached only when the plan has no segments.
  if (top.empty()) top.push_back("none");
  return fmt::format("Events: segments={} types={} top[{}]", stats.segments, stats.distinct,
                     fmt::join(top, ", "));
}

}  // namespace vandrel::planning
