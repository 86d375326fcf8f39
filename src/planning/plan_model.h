#pragma once
// The records in which planning hands its result to the rest of the program.
// Plain values: whoever holds a copy owns it.

#include <cstdint>
#include <string>
#include <vector>

#include "base/local_time.h"

namespace vandrel::planning {

enum class SegmentMode { Stationary, Moving, Unknown };

// "stationary", "moving" or "unknown".
const char* toString(SegmentMode mode);

struct GeoPoint {
  double Lat = 0;
  double Lon = 0;
  friend bool operator==(const GeoPoint&, const GeoPoint&) = default;
};

struct SegmentPlan {
  Instant Start;
  Instant End;
  SegmentMode Mode = SegmentMode::Unknown;
  std::string Label;
  std::string FolderName;
  std::vector<std::string> Files;
  int GPSPoints = 0;
};

struct DayPlan {
  std::string Date;
  std::string FolderName;
  std::string Summary;
  int FilesCount = 0;
  int GPSPoints = 0;
  std::vector<SegmentPlan> Segments;
};

struct ScanResult {
  std::vector<DayPlan> Days;
  int TotalFiles = 0;
  int GeocodeRequests = 0;
  std::vector<std::string> Warnings;
  // The planned files' sizes together, as the scan met them.
  std::int64_t TotalBytes = 0;
};

struct EventCount {
  std::string Label;
  int Count = 0;
  friend bool operator==(const EventCount&, const EventCount&) = default;
};

struct CollisionStat {
  std::string Day;
  std::string Segment;
  std::string FileName;
  int Occurrences = 0;
  friend bool operator==(const CollisionStat&, const CollisionStat&) = default;
};

struct PlannedCopy {
  std::string Source;
  std::string Target;
  friend bool operator==(const PlannedCopy&, const PlannedCopy&) = default;
};

}  // namespace vandrel::planning
