#include "screens/path_picker_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "base/path.h"
#include "base/sorted_dir.h"
#include "planning/event_stats.h"

namespace vandrel::screens {
namespace {

constexpr std::size_t kPreviewEntries = 6;
constexpr std::size_t kTopLabels = 3;
constexpr std::size_t kSegmentNames = 8;

struct treeTotals {
  int files = 0;
  std::int64_t bytes = 0;
};

// Adds the non-directories of one directory to `totals` and queues its
// subdirectories. An unreadable directory, or an entry gone before it could
// be examined, is passed over.
void countDirectory(const std::string& path, treeTotals& totals, std::vector<std::string>& queue) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return;
  while (const dirent* d = readdir(dir)) {
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (fstatat(dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      queue.push_back(joinPath(path, std::string(name)));
    } else {
      ++totals.files;
      totals.bytes += st.st_size;
    }
  }
  closedir(dir);
}

// Walks the tree below `root` without following symbolic links below it.
treeTotals countTree(const std::string& root, const std::stop_token& stop) {
  treeTotals totals;
  std::vector<std::string> queue = {root};
  while (!queue.empty() && !stop.stop_requested()) {
    const std::string dir = std::move(queue.back());
    queue.pop_back();
    countDirectory(dir, totals, queue);
  }
  return totals;
}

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
    const SortedDirEntry& entry = (*entries)[i];
    stats.previewEntries.push_back(entry.isDir ? entry.name + "/" : entry.name);
  }
  const treeTotals totals = countTree(dir, stop);
  stats.recursiveFiles = totals.files;
  stats.recursiveSize = totals.bytes;
  return result;
}

config::Options analysisConfig(const std::string& dir) {
  config::Options options;
  options.Source = dir;
  options.Target = dir;
  options.Lang = "de";
  options.Confirm = false;
  options.Geocoder = "none";
  options.GeocodeCache = "";
  options.GeohashPrecision = 7;
  options.SegmentGapMinutes = 90;
  options.CollisionMode = "";
  return options;
}

eventAnalysis summarizeEventAnalysis(const planning::ScanResult& plan) {
  const planning::EventStats stats = planning::BuildEventStats(plan);
  std::vector<std::string> top;
  for (std::size_t i = 0; i < std::min(kTopLabels, stats.counts.size()); ++i) {
    top.push_back(fmt::format("{}={}", stats.counts[i].Label, stats.counts[i].Count));
  }
  if (top.empty()) top.push_back("none");

  eventAnalysis analysis;
  analysis.summary = fmt::format("Events: segments={} types={} top[{}]", stats.segments,
                                 stats.distinct, fmt::join(top, ", "));
  for (const planning::DayPlan& day : plan.Days) {
    for (const planning::SegmentPlan& segment : day.Segments) {
      if (analysis.segmentNames.size() == kSegmentNames) return analysis;
      analysis.segmentNames.push_back(day.FolderName + "/" + segment.FolderName);
    }
  }
  return analysis;
}

std::vector<std::string> buildTargetCreatePreview(const planning::ScanResult& plan) {
  std::vector<std::string> lines;
  for (const planning::DayPlan& day : plan.Days) {
    for (const planning::SegmentPlan& segment : day.Segments) {
      lines.push_back(fmt::format("{}/{} ({} files)", day.FolderName, segment.FolderName,
                                  segment.Files.size()));
    }
  }
  return lines;
}

}  // namespace vandrel::screens
