#pragma once
// Cuts a capture day into time segments where the camera rested longer than
// the gap, and decides whether a segment's positions stay in one place.

#include <chrono>
#include <span>
#include <vector>

#include "planning/plan_model.h"
#include "planning/scan.h"

namespace vandrel::planning {

// 4 or more distinct cells make a segment moving.
inline constexpr int kMaxStationaryCells = 3;
// A largest cell with less than this share of the positions makes it moving.
inline constexpr double kMinLargestCellShare = 0.6;
// A first-to-last distance of this many kilometres or more makes it moving.
inline constexpr double kMovingDistanceKm = 8.0;

// Cuts `day` (sorted by capture time) wherever a file was taken more than
// `gap` after the one before it. The segments are views into `day`, in order
// and never empty; an empty day gives none.
std::vector<std::span<const assetMeta>> splitByTimeGap(std::span<const assetMeta> day,
                                                       std::chrono::nanoseconds gap);

struct Movement {
  bool moving = false;
  // The earliest position in the most visited geohash cell.
  GeoPoint representative;
};

// Classifies a segment's positions (in file order) with geohash cells of
// `precision` characters. No positions: not moving, at 0, 0.
Movement classifyMovement(std::span<const GeoPoint> positions, int precision);

}  // namespace vandrel::planning
