#include "planning/collision.h"

#include <string_view>
#include <unordered_map>

#include "base/path.h"

namespace vandrel::planning {
namespace {

void appendSegmentCollisions(const DayPlan& day, const SegmentPlan& segment,
                             std::vector<CollisionStat>& out) {
  std::unordered_map<std::string_view, int> counts;
  counts.reserve(segment.Files.size());
  std::vector<std::string_view> firstSeen;
  for (const std::string& path : segment.Files) {
    const std::string_view name = baseName(path);
    if (counts[name]++ == 0) firstSeen.push_back(name);
  }
  for (std::string_view name : firstSeen) {
    if (const int n = counts[name]; n > 1) {
      out.push_back({day.FolderName, segment.FolderName, std::string(name), n});
    }
  }
}

}  // namespace

std::vector<CollisionStat> FindCollisions(const ScanResult& plan) {
  std::vector<CollisionStat> collisions;
  for (const DayPlan& day : plan.Days) {
    for (const SegmentPlan& segment : day.Segments) {
      appendSegmentCollisions(day, segment, collisions);
    }
  }
  return collisions;
}

}  // namespace vandrel::planning
