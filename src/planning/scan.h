#pragma once
// Walks a source tree, picks out photos and videos by extension and reads
// each one's capture time and position.

#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/local_time.h"

namespace vandrel::planning {

// One accepted media file.
struct assetMeta {
  std::string Path;
  Instant CaptureTime;
  bool HasGPS = false;
  double Lat = 0;
  double Lon = 0;
};

struct ScanOutcome {
  // Day key (YYYY-MM-DD, local zone) -> that day's files in walk order.
  std::map<std::string, std::vector<assetMeta>> byDay;
  int accepted = 0;
  std::vector<std::string> warnings;
  // Set when the walk failed or was cancelled; then byDay is empty and
  // accepted is 0, and warnings holds those gathered so far.
  std::optional<Error> error;
};

ScanOutcome scanAssetsByDate(std::stop_token token, const std::string& root);

}  // namespace vandrel::planning
