#pragma once
// Plans written by hand for tests of what consumes a plan (the copy engine,
// the wizard's summaries): days of segments, with the counts a real plan
// would carry.

#include <string>
#include <vector>

#include "planning/plan_model.h"

namespace vandrel::testing {

inline planning::DayPlan day(std::string folder, std::vector<planning::SegmentPlan> segments) {
  planning::DayPlan d;
  d.FolderName = std::move(folder);
  for (const planning::SegmentPlan& s : segments) d.FilesCount += static_cast<int>(s.Files.size());
  d.Segments = std::move(segments);
  return d;
}

inline planning::ScanResult planOf(std::vector<planning::DayPlan> days) {
  planning::ScanResult plan;
  for (const planning::DayPlan& d : days) plan.TotalFiles += d.FilesCount;
  plan.Days = std::move(days);
  return plan;
}

}  // namespace vandrel::testing
