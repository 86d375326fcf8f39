/*
 * Gathers what the pickers show about a directory: counts from its listing and tree, and short
 * texts drawn from a dry-run plan. The loaders call collectDirStats alone for statistics; for an
 * event preview they plan with analysisConfig's settings and hand the plan to the summarizing
 * functions. No state is kept between calls.
 */
#include "screens/path_picker_utils.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/dir_entries.h"
#include "planning/event_stats.h"

namespace vandrel::screens {
namespace {

constexpr std::size_t kPreviewEntries = 6;
constexpr std::size_t kSegmentNames = 8;

}  // namespace

dirStatsResult collectDirStats(const std::string& dir, std::stop_token stop) {
  dirStatsResult result;
  result.stats.dir = dir;
  auto entries = readSortedDir(dir);
  if (!entries) {
    result.status = std::unexpected(entries.error());
    return result;
  }
  dirStats& stats = result.stats;
  stats.directEntries = static_cast<int>(entries->size());
  for (std::size_t i = 0; i < std::min(kPreviewEntries, entries->size()); ++i) {
    const DirEntry& entry = (*entries)[i];
    stats.previewEntries.push_back(entry.isDir ? entry.name + "/" : entry.name);
  }
  // The status stays a success from here on, even when `stop` cuts the walk short.
  const TreeSize totals = measureTree(dir, std::move(stop));
  stats.recursiveFiles = totals.files;
  stats.recursiveSize = totals.bytes;
  return result;
}

config::Options settingsWithoutPlaceNames() {
  config::Options settings;
  settings.Geocoder = "none";
  settings.GeocodeCache = "";
  return settings;
}

config::Options analysisConfig(const std::string& dir, const config::Options& run) {
  config::Options options = run;
  // The preview texts hold only day and segment folder names; the target pane joins them to the
  // directory to confirm.
  options.Source = dir;
  options.Target = dir;
  options.Confirm = false;
  options.Reimport = false;
  if (options.Geocoder != "offline") options.Geocoder = "none";
  options.CollisionMode = "";
  return options;
}

eventAnalysis summarizeEventAnalysis(const planning::ScanResult& plan) {
  eventAnalysis analysis;
  analysis.summary = planning::describeEventStats(planning::BuildEventStats(plan));
  for (const planning::DayPlan& day : plan.Days) {
    for (const planning::SegmentPlan& segment : day.Segments) {
      // Tested before adding, so days of 5 and 6 segments give 5 and 3 names; the summary above
      // still covers the whole plan.
      if (analysis.segmentNames.size() == kSegmentNames) return analysis;
      analysis.segmentNames.push_back(day.FolderName + "/" + segment.FolderName);
    }
  }
  return analysis;
}

std::vector<std::string> buildTargetCreatePreview(const planning::ScanResult& plan) {
  std::vector<std::string> lines;
  for (const planning::DayPlan& day : plan.Days) {
    // Not capped here: createPreview takes its "+N more" count from the full list.
    for (const planning::SegmentPlan& segment : day.Segments) {
      lines.push_back(fmt::format("{}/{} ({} files)", day.FolderName, segment.FolderName,
                                  segment.Files.size()));
    }
  }
  return lines;
}

}  // namespace vandrel::screens
