#pragma once
// How many segments of a plan bear which label.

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

}  // namespace vandrel::planning
