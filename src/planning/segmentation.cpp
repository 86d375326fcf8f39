#include "planning/segmentation.h"

#include <cstdint>
#include <unordered_map>

#include "planning/geohash.h"
#include "planning/location_utils.h"

namespace vandrel::planning {
namespace {

// One geohash cell met while classifying a segment.
struct cluster {
  int count = 0;
  GeoPoint point;  // the first position that fell into the cell
};

}  // namespace

std::vector<std::span<const assetMeta>> splitByTimeGap(std::span<const assetMeta> day,
                                                       std::chrono::nanoseconds gap) {
  std::vector<std::span<const assetMeta>> segments;
  std::size_t first = 0;
  for (std::size_t i = 1; i <= day.size(); ++i) {
    // Neighbours are compared, so a segment may last any time without a long pause.
    if (i == day.size() || day[i].CaptureTime - day[i - 1].CaptureTime > gap) {
      segments.push_back(day.subspan(first, i - first));
      first = i;
    }
  }
  return segments;
}

Movement classifyMovement(std::span<const GeoPoint> positions, int precision) {
  if (positions.empty()) return {};

  std::unordered_map<std::uint64_t, cluster> cells;
  const cluster* largest = nullptr;
  for (const GeoPoint& p : positions) {
    cluster& cell = cells[geohashCell(p.Lat, p.Lon, precision)];
    if (cell.count++ == 0) cell.point = p;
    // Ties may pick any cell: a tie leaves at most half of the positions in
    // the largest cell, which makes the segment moving anyway.
    if (largest == nullptr || cell.count > largest->count) largest = &cell;
  }

  const double share = static_cast<double>(largest->count) / static_cast<double>(positions.size());
  const GeoPoint& first = positions.front();
  const GeoPoint& last = positions.back();
  const bool moving = cells.size() > static_cast<std::size_t>(kMaxStationaryCells) ||
                      share < kMinLargestCellShare ||
                      haversineKm(first.Lat, first.Lon, last.Lat, last.Lon) >= kMovingDistanceKm;
  return {moving, largest->point};
}

}  // namespace vandrel::planning
