#include "planning/collision.h"

#include <string_view>
#include <unordered_map>

#include "base/path.h"
#include "base/text.h"

namespace vandrel::planning {
namespace {

// Names are counted case-folded, as the copy engine counts them: on a
// target that ignores case, IMG_0001.JPG and img_0001.jpg are one name.
// Each entry bears the name as its first file spells it.
void appendSegmentCollisions(const DayPlan& day, const SegmentPlan& segment,
                             std::vector<CollisionStat>& out) {
  std::unordered_map<std::string, int> counts;
  counts.reserve(segment.Files.size());
  std::vector<std::pair<std::string_view, std::string>> firstSeen;
  for (const std::string& path : segment.Files) {
    const std::string_view name = baseName(path);
    std::string folded = caseFolded(name);
    if (counts[folded]++ == 0) firstSeen.emplace_back(name, std::move(folded));
  }
  for (const auto& [name, folded] : firstSeen) {
    if (const int n = counts[folded]; n > 1) {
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
