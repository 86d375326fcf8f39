#pragma once
// How many segments of a plan bear which label.

#include <string>
#include <vector>

#include "planning/plan_model.h"

namespace vandrel::planning {

struct EventStats {
  int segments = 0;  // all segments of the plan
  int distinct = 0;  // distinct labels, the length of `counts`
  // Most frequent first; equal counts in byte order of the label. Segments
  // without a label count as "unknown".
  std::vector<EventCount> counts;
};

EventStats BuildEventStats(const ScanResult& plan);

// The one-line account that the wizard and the directory pickers show:
// "Events: segments=%d types=%d top[%s]" with the three most frequent
// labels as label=count (or "none").
std::string describeEventStats(const EventStats& stats);

}  // namespace vandrel::planning
