/*
 * Builds the whole plan in one pass on the calling thread. BuildPlan creates the resolver and
 * hands it to scanAndPlan, which scans the source, corrects the capture times, cuts each day into
 * segments, names them and last fits the result into the album. The segments are spans into the
 * scan's per-day file lists, so those lists must stay in place and in order from the cutting until
 * the last day is named. BuildPlan then closes the resolver and adds what it reports to the plan.
 */
#include "planning/planner.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "config/time_shift.h"
#include "planning/album_placement.h"
#include "planning/scan.h"
#include "planning/segment_planner.h"
#include "planning/segmentation.h"

namespace vandrel::planning {
namespace {

// Capture order; files taken at the same instant in byte order of their paths.
bool takenBefore(const assetMeta& a, const assetMeta& b) {
  // The path breaks ties because the sort that uses this order is not stable; without it, files of
  // one instant could change places between runs.
  if (a.CaptureTime != b.CaptureTime) return a.CaptureTime < b.CaptureTime;
  return a.Path < b.Path;
}

// Gaps longer than nanoseconds can hold (about 292 years) never cut a day.
std::chrono::nanoseconds segmentGap(int minutes) {
  // The cast rounds down to 153,722,867 whole minutes. A larger count would overflow when
  // converted to nanoseconds, so from that value on the longest duration stands in.
  constexpr auto longest =
      std::chrono::duration_cast<std::chrono::minutes>(std::chrono::nanoseconds::max());
  if (minutes >= longest.count()) return std::chrono::nanoseconds::max();
  return std::chrono::minutes(minutes);
}

using daySegments = std::vector<std::span<const assetMeta>>;

DayPlan planDay(std::stop_token token, location::LocationResolver& resolver,
                const std::string& dayKey, const daySegments& segments, int filesCount,
                const config::Options& options, std::vector<std::string>& warnings,
                const LookupDone& lookedUp) {
  DayPlan day;
  day.Date = dayKey;
  day.FilesCount = filesCount;
  day.Segments.reserve(segments.size());
  for (const auto& segment : segments) {
    SegmentOutcome planned = buildSegmentPlan(token, resolver, dayKey, segment, options, lookedUp);
    if (planned.warning) warnings.push_back(std::move(*planned.warning));
    day.GPSPoints += planned.plan.GPSPoints;
    day.Segments.push_back(std::move(planned.plan));
  }
  // Needs the day's complete list of segments, since a name is unique only in comparison with the
  // others.
  makeFolderNamesUnique(day.Segments);

  std::vector<PlaceLabel> places;
  places.reserve(day.Segments.size());
  for (const SegmentPlan& segment : day.Segments) places.push_back(dayPlace(segment));
  day.Summary = buildDaySummary(places);
  day.FolderName = dayFolderName(dayKey, day.Summary);
  return day;
}

// Sorts and cuts every day before the first lookup, so that the progress
// knows how many lookups there are.
std::vector<daySegments> splitDays(std::map<std::string, std::vector<assetMeta>>& byDay,
                                   const config::Options& options) {
  // One entry per day, in the map's key order; scanAndPlan relies on this to pair them up again.
  // The spans point into byDay's vectors, so a file added, moved or sorted afterwards would spoil
  // them.
  std::vector<daySegments> segmented;
  segmented.reserve(byDay.size());
  for (auto& [dayKey, files] : byDay) {
    std::ranges::sort(files, takenBefore);
    segmented.push_back(splitByTimeGap(files, segmentGap(options.SegmentGapMinutes)));
  }
  return segmented;
}

// Must count just as buildSegmentPlan reports lookups, or the progress would end short of its
// total or run past it.
int countLookups(std::span<const daySegments> days, const config::Options& options) {
  int total = 0;
  for (const daySegments& day : days) {
    for (const auto& segment : day) total += lookupCount(segment, options);
  }
  return total;
}

// Moves the capture times of the files whose camera clock was wrong, as
// the shifts (validated with the options) say, and files them under the
// days the times then name.
void shiftCaptureTimes(std::map<std::string, std::vector<assetMeta>>& byDay,
                       std::span<const std::string> texts) {
  if (texts.empty()) return;
  std::vector<config::TimeShift> shifts;
  for (const std::string& text : texts) {
    // A text that does not parse is skipped without a word, as validation of the options comes
    // earlier.
    if (auto shift = config::parseTimeShift(text)) shifts.push_back(std::move(*shift));
  }
  // The files go into a new map because moving them within byDay could bring a file to a later day
  // and shift it a second time. A file of 10 April, 23:30, with a shift of one hour becomes 11
  // April, 00:30, and is filed there. A day that loses all its files gets no entry.
  std::map<std::string, std::vector<assetMeta>> shifted;
  for (auto& [day, files] : byDay) {
    for (assetMeta& file : files) {
      if (const auto shift = config::shiftFor(shifts, file.Model)) {
        file.CaptureTime += shift->by;
        file.TimeShift = shift->by;
      }
      shifted[localDateKey(file.CaptureTime)].push_back(std::move(file));
    }
  }
  byDay = std::move(shifted);
}

// Copies from the files, which stay whole for the spans. The stable sort keeps files of the same
// instant in the order splitDays gave them, by path.
std::vector<CaptureTimeSource> captureTimesOf(
    const std::map<std::string, std::vector<assetMeta>>& byDay) {
  std::vector<CaptureTimeSource> times;
  for (const auto& [day, files] : byDay) {
    for (const assetMeta& file : files) {
      times.push_back({file.Path, file.CaptureTime, file.TimeSource, file.TimeShift});
    }
  }
  std::ranges::stable_sort(times, {}, &CaptureTimeSource::Captured);
  return times;
}

// Everything between creating and closing the resolver.
Result<ScanResult> scanAndPlan(std::stop_token token, location::LocationResolver& resolver,
                               const config::Options& options, const NamingProgress& progress,
                               const TargetAlbum* album) {
  ScanOutcome scanned = scanAssetsByDate(token, options.Source);
  if (scanned.error) return std::unexpected(*scanned.error);
  // Has to come before splitDays, as a shift can change both a file's day and its place among the
  // segments.
  shiftCaptureTimes(scanned.byDay, options.TimeShift);

  const std::vector<daySegments> segmented = splitDays(scanned.byDay, options);
  // Counting classifies every segment once more: only for a caller that asks.
  const int total = progress ? countLookups(segmented, options) : 0;
  int named = 0;
  LookupDone lookedUp;
  // Without a progress callback or any lookup, lookedUp stays empty. Otherwise it refers to locals
  // of this function, so it must not be kept beyond the planDay calls below.
  if (total > 0) {
    progress(0, total);
    lookedUp = [&] { progress(++named, total); };
  }

  ScanResult result;
  result.CaptureTimes = captureTimesOf(scanned.byDay);
  result.TotalFiles = scanned.accepted;
  result.TotalBytes = scanned.acceptedBytes;
  result.Warnings = std::move(scanned.warnings);
  result.NotImported = std::move(scanned.notImported);
  // The map holds the day keys in text order, which is date order.
  result.Days.reserve(scanned.byDay.size());
  // Advances in step with the map: the first entry of segmented belongs to the first day key, and
  // so on.
  auto segments = segmented.begin();
  for (const auto& [dayKey, files] : scanned.byDay) {
    result.Days.push_back(planDay(token, resolver, dayKey, *segments++,
                                  static_cast<int>(files.size()), options, result.Warnings,
                                  lookedUp));
  }
  // Placement waits until all days are planned and takes the same gap that cut them into segments.
  Status placed;
  const auto gap = segmentGap(options.SegmentGapMinutes);
  if (album) {
    placed = placeInAlbum(result, album->tree, album->journal, options.Reimport, gap);
  } else {
    const album::LocalAlbumTree tree(options.Target);
    // An empty Target means the current directory for the journal. Both local objects live only
    // for this one call.
    album::LocalJournalStore journal(options.Target.empty() ? "." : options.Target);
    placed = placeInAlbum(result, tree, journal, options.Reimport, gap);
  }
  if (!placed) return std::unexpected(placed.error());
  return result;
}

}  // namespace

Result<ScanResult> BuildPlan(std::stop_token token, config::Options options,
                             NamingProgress progress, const TargetAlbum* album) {
  auto resolver = location::NewLocationResolver(options);
  if (!resolver) return std::unexpected(resolver.error());

  Result<ScanResult> planned = scanAndPlan(std::move(token), **resolver, options, progress, album);
  // Closing saves the cache file, also after a failed scan.
  const Status saved = (*resolver)->Close();
  // The scan's own error goes first; a failed save is then not reported, as there is no plan to
  // carry the warning.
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
