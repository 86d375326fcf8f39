/*
 * Turns a day's files, already cut into segments, into folder plans. buildSegmentPlan copies the
 * file facts, lets classifyMovement decide between one place and a route, and asks the resolver
 * for one or two place names; a failed lookup yields a generic label and a warning, not an error.
 * Labels then become folder names cut to a byte limit. Since equal names can result,
 * makeFolderNamesUnique works on the finished plans of several segments together. For the day's
 * own folder, dayPlace reduces each segment to a place, buildDaySummary joins those and
 * dayFolderName puts the date in front.
 */
#include "planning/segment_planner.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "base/path.h"
#include "base/text.h"
#include "location/place_name.h"
#include "planning/location_utils.h"
#include "planning/segmentation.h"

namespace vandrel::planning {
namespace {

constexpr std::string_view kNoGps = "no_gps";
constexpr std::string_view kHike = "hike";
// Also the value placeLabelOf compares snakeCaseLocation's results with, so the two must stay the
// same text.
constexpr std::string_view kUnknownLocation = "unknown_location";

std::vector<GeoPoint> positionsOf(std::span<const assetMeta> files) {
  std::vector<GeoPoint> positions;
  for (const assetMeta& file : files) {
    if (file.HasGPS) positions.push_back({file.Lat, file.Lon});
  }
  return positions;
}

// Calls lookedUp, when one is set, after a failed lookup as well as a good one, so a count of
// finished lookups still reaches lookupCount's total.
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
  // The limit is in bytes, not letters. A cut can end right behind a separator, so trailing "_"
  // are dropped too and the result may be shorter than the limit.
  std::size_t end = utf8Prefix(name, kMaxFolderNameBytes).size();
  while (end > 0 && name[end - 1] == '_') --end;
  name.resize(end);
  return name;
}

// The labels of a place name's town and country; a name without a country of
// its own (the country alone, or a name cached by an earlier version) is all
// town. Empty for a name without letters.
PlaceLabel placeLabelOf(std::string_view name) {
  const auto [place, country] = location::splitPlaceName(name);
  PlaceLabel label{snakeCaseLocation(place), snakeCaseLocation(country)};
  // Both halves must have given a real label; if either did not, the split is dropped and the
  // whole name is labelled as a town with an empty country.
  if (label.Town != kUnknownLocation && label.Country != kUnknownLocation) return label;
  label = {snakeCaseLocation(name), {}};
  if (label.Town == kUnknownLocation) return {};
  return label;
}

// Never empty for a place without a town: it then gives "unknown_location". Town "bern" with
// country "switzerland" gives "bern_switzerland", without a country just "bern".
std::string labelOf(const PlaceLabel& place) {
  if (place.Town.empty()) return std::string(kUnknownLocation);
  if (place.Country.empty()) return place.Town;
  return fmt::format("{}_{}", place.Town, place.Country);
}

LabelOutcome stationaryLabel(std::stop_token token, location::LocationResolver& resolver,
                             std::string_view dayKey, GeoPoint at, const config::Options& options,
                             const LookupDone& lookedUp) {
  auto name = resolve(std::move(token), resolver, options, at, lookedUp);
  if (!name) {
    return {"stationary", fmt::format("reverse geocoding stationary segment on {} failed: {}",
                                      dayKey, name.error().text())};
  }
  PlaceLabel place = placeLabelOf(*name);
  // The braces are evaluated left to right, so the label is built before place is moved from.
  return {labelOf(place), std::nullopt, std::move(place)};
}

// The files' sidecars, as a journal knows them again: by the capture time of
// their media file. None at all when no file has any.
std::vector<std::vector<SidecarFile>> plannedSidecars(std::span<const assetMeta> files) {
  if (std::ranges::all_of(files, [](const assetMeta& file) { return file.Sidecars.empty(); })) {
    return {};
  }
  // One entry per file, left empty for a file without sidecars, so index i here is index i in the
  // plan's Files and Cards.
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

// The day's places, each once, those of one country together where the first
// of them was met.
std::vector<PlaceLabel> distinctPlaces(std::span<const PlaceLabel> places) {
  std::vector<PlaceLabel> kept;
  for (const PlaceLabel& place : places) {
    if (place.Town.empty() || std::ranges::find(kept, place) != kept.end()) continue;
    // Searches backwards for the last kept place of the same country. base() of that reverse
    // iterator points just behind it, which is where the new place goes: Bern (CH), Paris (FR),
    // Thun (CH) become Bern, Thun, Paris.
    const auto lastOfCountry =
        std::ranges::find(kept.rbegin(), kept.rend(), place.Country, &PlaceLabel::Country);
    const bool joinsCountry = !place.Country.empty() && lastOfCountry != kept.rend();
    kept.insert(joinsCountry ? lastOfCountry.base() : kept.end(), place);
  }
  return kept;
}

// The names of `places` (grouped by country): a country follows the last
// of its places, once.
std::vector<std::string> placeNames(const std::vector<PlaceLabel>& places) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < places.size(); ++i) {
    // Bern and Thun in one country, then Paris, give "bern", "thun_switzerland", "paris_france".
    // Neighbours without a country come out as their town on either branch.
    const bool lastOfCountry = i + 1 == places.size() || places[i + 1].Country != places[i].Country;
    names.push_back(lastOfCountry ? labelOf(places[i]) : places[i].Town);
  }
  return names;
}

std::string withOthers(std::string summary, std::size_t others) {
  if (others == 0) return summary;
  return fmt::format("{}_and_{}_more", summary, others);
}

}  // namespace

// Needs at least one file, as front() and back() are read, and files in order of capture time, as
// those two become Start and End.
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
    plan.Place = std::move(named.place);
    out.warning = std::move(named.warning);
  }
  plan.FolderName = segmentFolderName(dayKey, plan.Start, plan.End, plan.Label);
  return out;
}

// Must follow the same branches as buildSegmentPlan: no position means no lookup, a stationary
// segment one, a moving one two, even when the first of them fails.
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
  // When both lookups fail, only the start's failure is reported.
  if (!start) {
    return {std::string(kHike),
            fmt::format("reverse geocoding moving-segment start failed: {}", start.error().text())};
  }
  if (!end) {
    return {std::string(kHike),
            fmt::format("reverse geocoding moving-segment end failed: {}", end.error().text())};
  }
  PlaceLabel from = placeLabelOf(*start);
  const PlaceLabel to = placeLabelOf(*end);
  if (from.Town.empty() || to.Town.empty()) {
    return {duration < kHikeDuration ? "on_route" : std::string(kHike), std::nullopt};
  }
  // Labels are compared, not raw names, so two spellings with the same label count as one place.
  // Only this case hands back a Place; a route between two places leaves it empty, and dayPlace
  // then calls it "hike".
  if (labelOf(from) == labelOf(to)) return {labelOf(from), std::nullopt, std::move(from)};
  return {fmt::format("hike_{}_to_{}", labelOf(from), labelOf(to)), std::nullopt};
}

std::string segmentFolderName(std::string_view dayKey, Instant start, Instant end,
                              std::string_view label) {
  // The label stands last, so a cut takes from it before it reaches the date and times.
  return fitFolderName(
      fmt::format("{}_{}-{}_{}", dayKey, localHourMinute(start), localHourMinute(end), label));
}

// The first segment keeps its name and later ones count up from 2. Suffixed names are taken as
// well: "a", "a", "a_2" become "a", "a_2", "a_2_2".
void makeFolderNamesUnique(std::vector<SegmentPlan>& segments) {
  std::set<std::string, std::less<>> used;
  for (SegmentPlan& segment : segments) {
    std::string name = segment.FolderName;
    for (int n = 2; used.contains(name); ++n) {
      const std::string suffix = fmt::format("_{}", n);
      // Starts again from the segment's own FolderName each round, so suffixes do not pile up, and
      // shortens it by the suffix's length to keep the whole within the limit.
      name = fitFolderName(segment.FolderName.substr(
                 0, std::min(segment.FolderName.size(), kMaxFolderNameBytes - suffix.size()))) +
             suffix;
    }
    used.insert(name);
    segment.FolderName = std::move(name);
  }
}

// A segment without a resolved town still stands for something in the summary: any moving one,
// "on_route" included, as "hike", others by their label, such as "stationary" after a failed
// lookup.
PlaceLabel dayPlace(const SegmentPlan& segment) {
  if (!segment.Place.Town.empty()) return segment.Place;
  if (segment.Mode == SegmentMode::Moving) return {std::string(kHike), {}};
  if (segment.Label.empty()) return {std::string(kNoGps), {}};
  return {segment.Label, {}};
}

std::string buildDaySummary(std::span<const PlaceLabel> dayPlaces) {
  const std::vector<std::string> names = placeNames(distinctPlaces(dayPlaces));
  if (names.empty()) return std::string(kNoGps);
  std::string summary = names.front();
  std::size_t named = 1;
  for (; named < std::min(names.size(), kMostDayPlaces); ++named) {
    std::string longer = fmt::format("{}_and_{}", summary, names[named]);
    // Measured with the "_and_N_more" ending that would follow if this name were the last one
    // spelled out. With four names, adding the second is tested as "a_and_b_and_2_more". The first
    // name is taken unmeasured.
    if (withOthers(longer, names.size() - named - 1).size() > kMaxDaySummaryBytes) break;
    summary = std::move(longer);
  }
  // After a break, named does not count the rejected name, so that one is among the "more".
  return withOthers(std::move(summary), names.size() - named);
}

std::string dayFolderName(std::string_view dayKey, std::string_view summary) {
  return fitFolderName(fmt::format("{}_{}", dayKey, summary));
}

}  // namespace vandrel::planning
