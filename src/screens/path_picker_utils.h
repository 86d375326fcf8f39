#pragma once
// The facts the directory pickers show beside the browser: a directory's
// statistics and the dry-run event preview of what an import of it would
// create. Plain functions; the background commands run them on workers.

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/options.h"
#include "planning/plan_model.h"

namespace vandrel::screens {

// Statistics of one directory. An empty `dir` means nothing is loaded yet.
struct dirStats {
  std::string dir;                          // as passed to collectDirStats
  int directEntries = 0;                    // entries directly inside, dot names included
  int recursiveFiles = 0;                   // non-directories in the whole tree
  std::int64_t recursiveSize = 0;           // their sizes in bytes
  std::vector<std::string> previewEntries;  // first 6 names in byte order, directories with "/"
};

// The outcome of one event preview.
struct eventAnalysis {
  std::string summary;                    // "Events: segments=%d types=%d top[%s]"
  std::vector<std::string> segmentNames;  // at most 8 "day folder/segment folder"
};

// Counts the entries of `dir` and, without following symbolic links, the
// files and bytes below it. Only an unreadable `dir` is an error (the
// record then holds `dir` and zeros); anything unreadable further down is
// skipped. `stop` ends the walk early, leaving the counts partial: the
// pickers stop it when their screen has ended and nobody waits any more.
struct dirStatsResult {
  dirStats stats;
  Status status;
};
dirStatsResult collectDirStats(const std::string& dir, std::stop_token stop = {});

// Settings for a preview of `dir`: the run's own (language, segment gap,
// geohash precision, geocoder), so that the preview names what the plan
// will, but never asking the web service: with it, only the places its
// cache holds are named, and the cache file is not written.
config::Options analysisConfig(const std::string& dir, const config::Options& run);

// The default settings, but for previews that name no places.
config::Options settingsWithoutPlaceNames();

// The one-line label statistics of a plan and its first 8 segment folders.
eventAnalysis summarizeEventAnalysis(const planning::ScanResult& plan);

// One "day folder/segment folder (N files)" line per segment, in plan order.
std::vector<std::string> buildTargetCreatePreview(const planning::ScanResult& plan);

}  // namespace vandrel::screens
