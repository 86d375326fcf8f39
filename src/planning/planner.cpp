#include "planning/planner.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "planning/album_placement.h"
#include "planning/scan.h"
#include "planning/segment_planner.h"
#include "planning/segmentation.h"

namespace vandrel::planning {
namespace {

// Capture order; files taken at the same instant in byte order of their paths.
bool takenBefore(const assetMeta& a, const assetMeta& b) {
  if (a.CaptureTime != b.CaptureTime) return a.CaptureTime < b.CaptureTime;
  return a.Path < b.Path;
}

// Gaps longer than nanoseconds can hold (about 292 years) never cut a day.
std::chrono::nanoseconds segmentGap(int minutes) {
  constexpr auto longest =
      std::chrono::duration_cast<std::chrono::minutes>(std::chrono::nanoseconds::max());
  if (minutes >= longest.count()) return std::chrono::nanoseconds::max();
  return std::chrono::minutes(minutes);
}

DayPlan planDay(std::stop_token token, location::LocationResolver& resolver,
                const std::string& dayKey, std::vector<assetMeta>& files,
                const config::Options& options, std::vector<std::string>& warnings) {
  std::ranges::sort(files, takenBefore);
  const auto segments = splitByTimeGap(files, segmentGap(options.SegmentGapMinutes));

  DayPlan day;
  day.Date = dayKey;
  day.FilesCount = static_cast<int>(files.size());
  day.Segments.reserve(segments.size());
  for (const auto& segment : segments) {
    SegmentOutcome planned = buildSegmentPlan(token, resolver, dayKey, segment, options);
    if (planned.warning) warnings.push_back(std::move(*planned.warning));
    day.GPSPoints += planned.plan.GPSPoints;
    day.Segments.push_back(std::move(planned.plan));
  }
  makeFolderNamesUnique(day.Segments);

  std::vector<std::string_view> labels;
  labels.reserve(day.Segments.size());
  for (const SegmentPlan& segment : day.Segments) labels.push_back(dayLabel(segment));
  day.Summary = buildDaySummary(labels);
  day.FolderName = dayFolderName(dayKey, day.Summary);
  return day;
}

// Everything between creating and closing the resolver.
Result<ScanResult> scanAndPlan(std::stop_token token, location::LocationResolver& resolver,
                               const config::Options& options) {
  ScanOutcome scanned = scanAssetsByDate(token, options.Source);
  if (scanned.error) return std::unexpected(*scanned.error);

  ScanResult result;
  result.TotalFiles = scanned.accepted;
  result.TotalBytes = scanned.acceptedBytes;
  result.Warnings = std::move(scanned.warnings);
  // The map holds the day keys in text order, which is date order.
  result.Days.reserve(scanned.byDay.size());
  for (auto& [dayKey, files] : scanned.byDay) {
    result.Days.push_back(planDay(token, resolver, dayKey, files, options, result.Warnings));
  }
  if (Status placed = placeInAlbum(result, options.Target, options.Reimport); !placed) {
    return std::unexpected(placed.error());
  }
  return result;
}

}  // namespace

Result<ScanResult> BuildPlan(std::stop_token token, config::Options options) {
  auto resolver = location::NewLocationResolver(options);
  if (!resolver) return std::unexpected(resolver.error());

  Result<ScanResult> planned = scanAndPlan(std::move(token), **resolver, options);
  // Closing saves the cache file, also after a failed scan.
  const Status saved = (*resolver)->Close();
  if (!planned) return planned;
  if (!saved) {
    planned->Warnings.push_back(
        fmt::format("failed to save geocode cache: {}", saved.error().text()));
  }
  planned->GeocodeRequests = (*resolver)->RequestCount();
  if (const auto failure = (*resolver)->Failure()) {
    planned->GeocodingFailure = fmt::format(
        "the geocoding service failed ({}); {} places were named from the offline "
        "place index instead",
        failure->reason, failure->namedByFallback);
  }
  return planned;
}

}  // namespace vandrel::planning
