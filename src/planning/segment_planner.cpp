#include "planning/segment_planner.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "base/path.h"
#include "base/text.h"
#include "planning/location_utils.h"
#include "planning/segmentation.h"

namespace vandrel::planning {
namespace {

constexpr std::string_view kNoGps = "no_gps";
constexpr std::string_view kHike = "hike";
constexpr std::string_view kUnknownLocation = "unknown_location";

std::vector<GeoPoint> positionsOf(std::span<const assetMeta> files) {
  std::vector<GeoPoint> positions;
  for (const assetMeta& file : files) {
    if (file.HasGPS) positions.push_back({file.Lat, file.Lon});
  }
  return positions;
}

Result<std::string> resolve(std::stop_token token, location::LocationResolver& resolver,
                            const config::Options& options, GeoPoint at,
                            const LookupDone& lookedUp) {
  auto name = resolver.Resolve(std::move(token), options.Lang, at.Lat, at.Lon);
  if (lookedUp) lookedUp();
  return name;
}

// Folder names hold only the date, times, letters, digits and "_", so a cut
// name is still a plain folder name; uncut, a day with many places would
// exceed what file systems accept and its folder could not be created.
std::string fitFolderName(std::string name) {
  if (name.size() <= kMaxFolderNameBytes) return name;
  std::size_t end = utf8Prefix(name, kMaxFolderNameBytes).size();
  while (end > 0 && name[end - 1] == '_') --end;
  name.resize(end);
  return name;
}

LabelOutcome stationaryLabel(std::stop_token token, location::LocationResolver& resolver,
                             std::string_view dayKey, GeoPoint at, const config::Options& options,
                             const LookupDone& lookedUp) {
  auto name = resolve(std::move(token), resolver, options, at, lookedUp);
  if (!name) {
    return {"stationary", fmt::format("reverse geocoding stationary segment on {} failed: {}",
                                      dayKey, name.error().text())};
  }
  return {snakeCaseLocation(*name), std::nullopt};
}

// The files' sidecars, as a journal knows them again: by the capture time of
// their media file. None at all when no file has any.
std::vector<std::vector<SidecarFile>> plannedSidecars(std::span<const assetMeta> files) {
  if (std::ranges::all_of(files, [](const assetMeta& file) { return file.Sidecars.empty(); })) {
    return {};
  }
  std::vector<std::vector<SidecarFile>> sidecars(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    for (const sidecarMeta& sidecar : files[i].Sidecars) {
      sidecars[i].push_back({sidecar.Path,
                             sidecar.Suffix,
                             {std::string(baseName(sidecar.Path)), sidecar.Size,
                              files[i].CaptureTime, sidecar.Modified}});
    }
  }
  return sidecars;
}

}  // namespace

SegmentOutcome buildSegmentPlan(std::stop_token token, location::LocationResolver& resolver,
                                std::string_view dayKey, std::span<const assetMeta> files,
                                const config::Options& options, const LookupDone& lookedUp) {
  SegmentOutcome out;
  SegmentPlan& plan = out.plan;
  plan.Files.reserve(files.size());
  plan.Cards.reserve(files.size());
  for (const assetMeta& file : files) {
    plan.Files.push_back(file.Path);
    plan.Cards.push_back({std::string(baseName(file.Path)), file.Size, file.CaptureTime,
                          file.Modified, file.Fingerprint, file.TimeShift.count()});
  }
  plan.Sidecars = plannedSidecars(files);
  plan.Start = files.front().CaptureTime;
  plan.End = files.back().CaptureTime;

  const std::vector<GeoPoint> positions = positionsOf(files);
  plan.GPSPoints = static_cast<int>(positions.size());
  if (positions.empty()) {
    plan.Mode = SegmentMode::Unknown;
    plan.Label = kNoGps;
  } else {
    const Movement movement = classifyMovement(positions, options.GeohashPrecision);
    plan.Mode = movement.moving ? SegmentMode::Moving : SegmentMode::Stationary;
    LabelOutcome named =
        movement.moving
            ? movingSegmentLabel(token, resolver, positions, plan.End - plan.Start, options,
                                 lookedUp)
            : stationaryLabel(token, resolver, dayKey, movement.representative, options, lookedUp);
    plan.Label = std::move(named.label);
    out.warning = std::move(named.warning);
  }
  plan.FolderName = segmentFolderName(dayKey, plan.Start, plan.End, plan.Label);
  return out;
}

int lookupCount(std::span<const assetMeta> files, const config::Options& options) {
  const std::vector<GeoPoint> positions = positionsOf(files);
  if (positions.empty()) return 0;
  return classifyMovement(positions, options.GeohashPrecision).moving ? 2 : 1;
}

LabelOutcome movingSegmentLabel(std::stop_token token, location::LocationResolver& resolver,
                                std::span<const GeoPoint> positions,
                                std::chrono::nanoseconds duration, const config::Options& options,
                                const LookupDone& lookedUp) {
  // Both ends are asked for, even when the first fails, so both get cached.
  auto start = resolve(token, resolver, options, positions.front(), lookedUp);
  auto end = resolve(token, resolver, options, positions.back(), lookedUp);
  if (!start) {
    return {std::string(kHike),
            fmt::format("reverse geocoding moving-segment start failed: {}", start.error().text())};
  }
  if (!end) {
    return {std::string(kHike),
            fmt::format("reverse geocoding moving-segment end failed: {}", end.error().text())};
  }
  const std::string from = snakeCaseLocation(*start);
  const std::string to = snakeCaseLocation(*end);
  if (from == kUnknownLocation || to == kUnknownLocation || from == to) {
    return {duration < kHikeDuration ? "on_route" : std::string(kHike), std::nullopt};
  }
  return {fmt::format("hike_{}_to_{}", from, to), std::nullopt};
}

std::string segmentFolderName(std::string_view dayKey, Instant start, Instant end,
                              std::string_view label) {
  return fitFolderName(
      fmt::format("{}_{}-{}_{}", dayKey, localHourMinute(start), localHourMinute(end), label));
}

void makeFolderNamesUnique(std::vector<SegmentPlan>& segments) {
  std::set<std::string, std::less<>> used;
  for (SegmentPlan& segment : segments) {
    std::string name = segment.FolderName;
    for (int n = 2; used.contains(name); ++n) {
      const std::string suffix = fmt::format("_{}", n);
      name = fitFolderName(segment.FolderName.substr(
                 0, std::min(segment.FolderName.size(), kMaxFolderNameBytes - suffix.size()))) +
             suffix;
    }
    used.insert(name);
    segment.FolderName = std::move(name);
  }
}

std::string_view dayLabel(const SegmentPlan& segment) {
  if (segment.Mode == SegmentMode::Moving) return kHike;
  if (segment.Label.empty()) return kNoGps;
  return segment.Label;
}

std::string buildDaySummary(std::span<const std::string_view> dayLabels) {
  std::vector<std::string_view> kept;
  for (std::string_view label : dayLabels) {
    if (!label.empty() && std::ranges::find(kept, label) == kept.end()) kept.push_back(label);
  }
  if (kept.empty()) return std::string(kNoGps);
  return fmt::format("{}", fmt::join(kept, "_and_"));
}

std::string dayFolderName(std::string_view dayKey, std::string_view summary) {
  return fitFolderName(fmt::format("{}_{}", dayKey, summary));
}

}  // namespace vandrel::planning
