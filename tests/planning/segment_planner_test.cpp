/*
 * Checks how photo segments and days get their labels and folder names, from a segment's files
 * through to the day's folder. Places holds the scripted answers and builds a resolver from them;
 * planner calls take that resolver, and the tests compare the resulting plan, label or warning.
 * Segment plans then go through dayPlace to buildDaySummary, and its text goes to dayFolderName.
 * Fill a Places before calling resolver(), which copies its names and failures, and keep it alive
 * while the resolver is in use, because requests are written back into its asked list.
 */
#include "planning/segment_planner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

#include "plan_fixtures.h"

namespace vandrel::planning {
namespace {

using fixtures::asset;
using fixtures::at;
using std::chrono::hours;
using std::chrono::minutes;

// Places tells positions apart by latitude alone, so two positions used in one test need different
// latitudes, as these have.
const GeoPoint kZermatt{46.0207, 7.7491};
const GeoPoint kTaesch{46.0680, 7.7770};

// Stands in for the geocoding service: fails for the positions it is told
// to, answers an empty name for all others, and records every request.
class failingGeocoder : public location::reverseGeocoder {
 public:
  // asked is borrowed, not owned: the vector has to outlive this object.
  explicit failingGeocoder(std::map<double, std::string> failures, std::vector<double>* asked)
      : failures_(std::move(failures)), asked_(asked) {}
  Result<std::string> Reverse(double lat, double, const std::string&) override {
    // Recorded before the failure lookup, so a request that fails is counted too.
    asked_->push_back(lat);
    // The latitude is compared as an exact double, so a failure fires only if the resolver passes
    // the position on unrounded.
    if (auto f = failures_.find(lat); f != failures_.end()) return fail(f->second);
    return std::string();
  }

 private:
  std::map<double, std::string> failures_;
  std::vector<double>* asked_;
};

// Names come from the cache, so no request waits for the rate limit; only
// failures and unnamed positions reach the geocoder.
struct Places {
  // The value repeats the whole point because the cache key needs the longitude as well as the
  // latitude.
  std::map<double, std::pair<GeoPoint, std::string>> named;
  std::map<double, std::string> failing;
  std::vector<double> asked;

  Places& name(GeoPoint p, std::string n) {
    named[p.Lat] = {p, std::move(n)};
    return *this;
  }
  Places& failAt(GeoPoint p, std::string error) {
    failing[p.Lat] = std::move(error);
    return *this;
  }
  // The resolver gets copies of named and failing but a pointer to asked. Names or failures added
  // afterwards don't reach it, and this object must stay where it is while the resolver lives.
  location::LocationResolver resolver() {
    location::Cache cache;
    for (const auto& [lat, entry] : named) {
      // The language in the key has to match the one german() sets. Otherwise the lookups would
      // miss the cache and get the geocoder's empty name instead.
      cache[location::cacheKey("de", entry.first.Lat, entry.first.Lon)] = entry.second;
    }
    return location::LocationResolver("", std::move(cache),
                                      std::make_unique<failingGeocoder>(failing, &asked));
  }
};

config::Options german() {
  config::Options options;
  options.Lang = "de";
  return options;
}

TEST(BuildSegmentPlanTest, SegmentWithoutPositionIsNoGps) {
  Places places;
  auto resolver = places.resolver();
  const std::vector<assetMeta> files = {asset("/card/IMG_0001.JPG", at(7, 5, 42))};
  const SegmentOutcome out = buildSegmentPlan({}, resolver, "2024-06-01", files, german());
  EXPECT_EQ(out.plan.Mode, SegmentMode::Unknown);
  EXPECT_EQ(out.plan.Label, "no_gps");
  // With a single file, start and end are the same moment, and the seconds are dropped: 07:05:42
  // gives 0705-0705.
  EXPECT_EQ(out.plan.FolderName, "2024-06-01_0705-0705_no_gps");
  EXPECT_EQ(out.plan.Start, out.plan.End);
  EXPECT_EQ(out.plan.GPSPoints, 0);
  EXPECT_EQ(out.plan.Files, std::vector<std::string>{"/card/IMG_0001.JPG"});
  EXPECT_FALSE(out.warning);
  EXPECT_TRUE(places.asked.empty());
}

TEST(BuildSegmentPlanTest, StationarySegmentIsNamedAfterItsPlace) {
  Places places;
  places.name(kZermatt, "Zermatt Schweiz");
  auto resolver = places.resolver();
  // The video has no position, yet it stays in Files and in the time span; it is merely left out
  // of GPSPoints, hence 2 for three files.
  const std::vector<assetMeta> files = {asset("a.JPG", at(9, 12), kZermatt),
                                        asset("b.MP4", at(11, 0)),
                                        asset("c.JPG", at(13, 47, 59), kZermatt)};
  const SegmentOutcome out = buildSegmentPlan({}, resolver, "2024-06-01", files, german());
  EXPECT_EQ(out.plan.Mode, SegmentMode::Stationary);
  EXPECT_EQ(out.plan.Label, "zermatt_schweiz");
  // Times are truncated, not rounded: 13:47:59 becomes 1347.
  EXPECT_EQ(out.plan.FolderName, "2024-06-01_0912-1347_zermatt_schweiz");
  EXPECT_EQ(out.plan.GPSPoints, 2);
  EXPECT_EQ(out.plan.Files, (std::vector<std::string>{"a.JPG", "b.MP4", "c.JPG"}));
  EXPECT_FALSE(out.warning);
}

// The two fallbacks differ on purpose: a failed request gives "stationary" plus a warning carrying
// the service's error text, while a successful answer without a name gives "unknown_location" and
// no warning.
TEST(BuildSegmentPlanTest, StationaryFallbacks) {
  const std::vector<assetMeta> files = {asset("a.JPG", at(9, 0), kZermatt)};
  {
    Places places;
    places.failAt(kZermatt, "nominatim status 503");
    auto resolver = places.resolver();
    const SegmentOutcome out = buildSegmentPlan({}, resolver, "2024-06-01", files, german());
    EXPECT_EQ(out.plan.Label, "stationary");
    EXPECT_EQ(out.warning,
              "reverse geocoding stationary segment on 2024-06-01 failed: nominatim status 503");
  }
  {
    Places places;  // answers no name
    auto resolver = places.resolver();
    const SegmentOutcome out = buildSegmentPlan({}, resolver, "2024-06-01", files, german());
    EXPECT_EQ(out.plan.Label, "unknown_location");
    EXPECT_FALSE(out.warning);
  }
}

TEST(BuildSegmentPlanTest, MovingSegmentIsNamedAfterItsEnds) {
  Places places;
  places.name(kZermatt, "Zermatt").name(kTaesch, "Täsch");
  auto resolver = places.resolver();
  // The middle position is not registered in places, so looking it up would leave an entry in
  // asked.
  const std::vector<assetMeta> files = {asset("a.JPG", at(9, 12), kZermatt),
                                        asset("b.JPG", at(10, 0), GeoPoint{46.04, 7.76}),
                                        asset("c.JPG", at(13, 47), kTaesch)};
  const SegmentOutcome out = buildSegmentPlan({}, resolver, "2024-06-01", files, german());
  EXPECT_EQ(out.plan.Mode, SegmentMode::Moving);
  // Umlauts are spelled out in labels: "Täsch" becomes "taesch".
  EXPECT_EQ(out.plan.Label, "hike_zermatt_to_taesch");
  EXPECT_EQ(out.plan.FolderName, "2024-06-01_0912-1347_hike_zermatt_to_taesch");
  EXPECT_EQ(out.plan.GPSPoints, 3);
  EXPECT_TRUE(places.asked.empty());  // the middle position is never looked up
}

TEST(BuildSegmentPlanTest, WalkInOneTownIsNamedAndSummedUpLikeAStay) {
  const GeoPoint arezzo{43.4633, 11.8796}, alsoArezzo{43.4668, 11.8827};
  Places places;
  // The tab separates town from country. It becomes an underscore in the folder name, and it is
  // what lets dayPlace return the two parts separately.
  places.name(arezzo, "Arezzo\tItalien").name(alsoArezzo, "Arezzo\tItalien");
  auto resolver = places.resolver();
  std::vector<assetMeta> files;
  // Nine files four minutes apart run from 16:28 to 16:28 + 32 min = 17:00. f goes from 0 to 1 in
  // eighths, so the first and last files lie at the two named positions, give or take
  // floating-point rounding.
  for (int i = 0; i < 9; ++i) {
    const double f = i / 8.0;
    files.push_back(asset("IMG_" + std::to_string(i) + ".JPG", at(16, 28) + minutes(4 * i),
                          GeoPoint{arezzo.Lat + f * (alsoArezzo.Lat - arezzo.Lat),
                                   arezzo.Lon + f * (alsoArezzo.Lon - arezzo.Lon)}));
  }
  const SegmentOutcome out = buildSegmentPlan({}, resolver, "2008-10-22", files, german());
  EXPECT_EQ(out.plan.Mode, SegmentMode::Moving);
  EXPECT_EQ(out.plan.FolderName, "2008-10-22_1628-1700_arezzo_italien");
  // The mode is Moving, but with the same place at both ends the day gets the town and country
  // rather than "hike".
  EXPECT_EQ(dayPlace(out.plan), (PlaceLabel{"arezzo", "italien"}));
  const PlaceLabel day[] = {dayPlace(out.plan)};
  EXPECT_EQ(buildDaySummary(day), "arezzo_italien");
}

TEST(MovingSegmentLabelTest, LabelsAndWarnings) {
  // An error makes the lookup of this end fail. With neither error nor name, the geocoder answers
  // with an empty name.
  struct End {
    const char* name = "";
    const char* error = nullptr;
  };
  struct Case {
    End start, end;
    std::chrono::nanoseconds duration;
    const char* label;
    const char* warning;
  };
  const End zermatt{"Zermatt"}, taesch{"Täsch"}, unnamed{}, broken{"", "boom"};
  // Ends are compared after normalising, so a tab and a space in "Zermatt Schweiz" count as equal,
  // and "!!!" leaves nothing usable and is treated like an unnamed end. Duration matters when an
  // end has no name: 5 minutes gives "on_route", 2 hours gives "hike". A failed lookup gives
  // "hike" even at 5 minutes, and if both ends would fail, the start is the one reported.
  const Case cases[] = {
      // A walk through one town is named after the town, however long.
      {zermatt, zermatt, minutes(119), "zermatt", nullptr},
      {zermatt, zermatt, hours(2), "zermatt", nullptr},
      {{"Zermatt\tSchweiz"}, {"Zermatt Schweiz"}, hours(1), "zermatt_schweiz", nullptr},
      {zermatt, taesch, minutes(5), "hike_zermatt_to_taesch", nullptr},
      {unnamed, taesch, minutes(5), "on_route", nullptr},
      {taesch, unnamed, hours(2), "hike", nullptr},
      {zermatt, {"!!!"}, hours(3), "hike", nullptr},
      {broken, taesch, minutes(5), "hike", "reverse geocoding moving-segment start failed: boom"},
      {broken, broken, minutes(5), "hike", "reverse geocoding moving-segment start failed: boom"},
      {zermatt, broken, minutes(5), "hike", "reverse geocoding moving-segment end failed: boom"},
  };
  // Different latitudes keep the two ends apart in Places even where a row gives them the same
  // name.
  const GeoPoint from{46.0, 7.0}, to{46.5, 7.5};
  for (const Case& c : cases) {
    Places places;
    for (auto [end, where] : {std::pair{c.start, from}, std::pair{c.end, to}}) {
      if (end.error)
        places.failAt(where, end.error);
      else if (*end.name)
        places.name(where, end.name);
    }
    auto resolver = places.resolver();
    const std::vector<GeoPoint> positions = {from, {46.2, 7.2}, to};
    const LabelOutcome out = movingSegmentLabel({}, resolver, positions, c.duration, german());
    EXPECT_EQ(out.label, c.label) << c.start.name << " -> " << c.end.name;
    // A missing warning and a null expectation both turn into an empty string, so one comparison
    // covers rows with and without a warning.
    EXPECT_EQ(out.warning.value_or(""), c.warning ? c.warning : "") << c.label;
    // A service that failed once is not asked again in the run.
    if (c.start.error) {
      // In the row where both ends are broken, the end at 46.5 has a failure registered too, but
      // its request must not reach the geocoder.
      EXPECT_EQ(places.asked.size(), 1u);
    }
  }
}

// Whatever a place is called, its segment folder stays one plain folder
// inside the day folder.
TEST(BuildSegmentPlanTest, FolderNamesStayInsideTheirParent) {
  // The explicit length 8 keeps the embedded null byte and the text behind it; built from the bare
  // literal, the string would end after "nul".
  const std::string hostile[] = {
      "..",
      ".",
      "../../..",
      "/etc/passwd",
      std::string("nul\0name", 8),
      "\x01\x7f\x1b]0;title\x07",
      "\u202eevil\u202c.exe",
      "\xff\xfe",
      std::string(300, 'a'),
      "é" + std::string(300, 'e'),
      "x" +
          [] {
            std::string s;
            for (int i = 0; i < 200; ++i) s += "É";
            return s;
          }(),
  };
  for (const std::string& name : hostile) {
    Places places;
    places.name(kZermatt, name);
    auto resolver = places.resolver();
    const std::vector<assetMeta> files = {asset("a.JPG", at(9, 0), kZermatt)};
    const std::string folder =
        buildSegmentPlan({}, resolver, "2024-06-01", files, german()).plan.FolderName;
    const std::filesystem::path asPath(folder);
    // A path equals its own filename only when it has no directory part. "." and ".." pass this
    // test as well, which is why they are ruled out separately.
    EXPECT_EQ(asPath.filename(), asPath) << folder;
    EXPECT_NE(folder, ".");
    EXPECT_NE(folder, "..");
    EXPECT_LE(folder.size(), kMaxFolderNameBytes) << folder;
    EXPECT_TRUE(folder.starts_with("2024-06-01_0900-0900_")) << folder;
    // The byte is read as unsigned because, where char is signed, the bytes of non-ASCII letters
    // would be negative and fail the comparison with 0x20.
    for (unsigned char byte : folder) EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << folder;
  }
}

TEST(FolderNameTest, LongNamesAreCutAtACharacterBoundary) {
  // 21 bytes of date and times, then "a" and two-byte letters: the 255th
  // byte would fall inside a letter.
  std::string label = "a";
  for (int i = 0; i < 200; ++i) label += "ü";
  const std::string folder = segmentFolderName("2024-06-01", at(9, 0), at(10, 0), label);
  // 21 bytes of prefix and the "a" make 22; 116 letters of two bytes bring that to 254, and
  // another would reach 256.
  EXPECT_EQ(folder.size(), kMaxFolderNameBytes - 1);
  EXPECT_TRUE(folder.ends_with("ü")) << folder;

  // A day named after one place of a very long name.
  const PlaceLabel places[] = {{std::string(300, 'a') + "_b", {}}};
  const std::string summary = buildDaySummary(places);
  EXPECT_GT(summary.size(), kMaxFolderNameBytes);  // the summary itself is whole
  // The date and underscore take 11 bytes, so at most 244 of the summary's 302 bytes fit.
  const std::string day = dayFolderName("2024-06-01", summary);
  EXPECT_LE(day.size(), kMaxFolderNameBytes);
  // The shortened name must be a prefix of the full one: text may be lost at the end but not
  // changed.
  EXPECT_TRUE(("2024-06-01_" + summary).starts_with(day));
  EXPECT_FALSE(day.ends_with("_"));
}

TEST(FolderNameTest, SegmentNameShowsLocalStartAndEnd) {
  EXPECT_EQ(segmentFolderName("2024-06-01", at(0, 5), at(23, 59, 59), "zermatt"),
            "2024-06-01_0005-2359_zermatt");
}

// Place stays at its default, so dayPlace has just the mode and label to work from.
SegmentPlan segment(SegmentMode mode, std::string label) {
  SegmentPlan s;
  s.Mode = mode;
  s.Label = std::move(label);
  return s;
}

TEST(DaySummaryTest, JoinsFirstOccurrencesOfTheDayLabels) {
  using enum SegmentMode;
  struct Case {
    std::vector<SegmentPlan> segments;
    const char* want;
  };
  // Moving segments count as "hike" for the day whatever their label, so "on_route" and
  // "hike_a_to_b" merge into one entry. The second "zermatt" is dropped as a repeat, and an empty
  // label reads as "no_gps".
  const Case cases[] = {
      {{segment(Stationary, "zermatt"), segment(Moving, "hike_zermatt_to_taesch"),
        segment(Unknown, "no_gps"), segment(Stationary, "zermatt")},
       "zermatt_and_hike_and_no_gps"},
      {{segment(Moving, "on_route"), segment(Moving, "hike_a_to_b")}, "hike"},
      {{segment(Unknown, "no_gps")}, "no_gps"},
      {{segment(Stationary, "")}, "no_gps"},
      {{segment(Stationary, "visp"), segment(Stationary, "unknown_location")},
       "visp_and_unknown_location"},
  };
  for (const Case& c : cases) {
    std::vector<PlaceLabel> places;
    for (const SegmentPlan& s : c.segments) places.push_back(dayPlace(s));
    EXPECT_EQ(buildDaySummary(places), c.want);
  }
  EXPECT_EQ(buildDaySummary({}), "no_gps");
  // Entries without a name are skipped and add no stray "_and_"; "no_gps" appears when the list
  // has no entries.
  const std::vector<PlaceLabel> withEmpty = {{}, {"visp", {}}, {}};
  EXPECT_EQ(buildDaySummary(withEmpty), "visp");
  EXPECT_EQ(dayFolderName("2024-06-01", "hike_and_zermatt"), "2024-06-01_hike_and_zermatt");
}

SegmentPlan stay(std::string town, std::string country) {
  // The label is built before the next line moves town and country away; swapping the two would
  // build it from moved-from strings.
  SegmentPlan s = segment(SegmentMode::Stationary, town + "_" + country);
  s.Place = {std::move(town), std::move(country)};
  return s;
}

TEST(DaySummaryTest, NamesEachPlaceOnceACountryOnceAndAtMostThreePlaces) {
  struct Case {
    std::vector<SegmentPlan> segments;
    const char* want;
  };
  // Countries come in order of first appearance, and a hike between two Swiss towns doesn't split
  // their group. Beyond three places the rest is counted: six Swiss towns give three names and
  // "3_more", here without the country. In the long-name row, the first place plus "_and_2_more"
  // makes 55 bytes; adding the second place would make 91, or 102 with the date.
  const Case cases[] = {
      {{stay("luzern", "schweiz"), stay("zuerich", "schweiz"), stay("luzern", "schweiz")},
       "luzern_and_zuerich_schweiz"},
      // One place in each country: each is named with its country.
      {{stay("konstanz", "deutschland"), stay("kreuzlingen", "schweiz")},
       "konstanz_deutschland_and_kreuzlingen_schweiz"},
      // The places of one country are named together.
      {{stay("zuerich", "schweiz"), stay("konstanz", "deutschland"), stay("luzern", "schweiz")},
       "zuerich_and_luzern_schweiz_and_konstanz_deutschland"},
      {{stay("zuerich", "schweiz"), segment(SegmentMode::Moving, "hike_a_to_b"),
        stay("luzern", "schweiz")},
       "zuerich_and_luzern_schweiz_and_hike"},
      // A name cached by an earlier version has no country of its own.
      {{stay("zuerich", "schweiz"), segment(SegmentMode::Stationary, "luzern_schweiz")},
       "zuerich_schweiz_and_luzern_schweiz"},
      {{stay("zuerich", "schweiz"), stay("luzern", "schweiz"), stay("giswil", "schweiz"),
        stay("interlaken", "schweiz"), stay("zermatt", "schweiz"), stay("genève", "schweiz")},
       "zuerich_and_luzern_and_giswil_and_3_more"},
      {{stay("zuerich", "schweiz"), stay("wien", "oesterreich"), stay("paris", "frankreich"),
        stay("rom", "italien")},
       "zuerich_schweiz_and_wien_oesterreich_and_paris_frankreich_and_1_more"},
      // Long names: fewer places, so that the folder name stays short.
      {{stay("llanfairpwllgwyngyll", "vereinigtes_koenigreich"),
        stay("castellammare_di_stabia", "italien"), stay("sankt_moritz", "schweiz")},
       "llanfairpwllgwyngyll_vereinigtes_koenigreich_and_2_more"},
  };
  for (const Case& c : cases) {
    std::vector<PlaceLabel> places;
    for (const SegmentPlan& s : c.segments) places.push_back(dayPlace(s));
    const std::string summary = buildDaySummary(places);
    EXPECT_EQ(summary, c.want);
    // The bound is tight: the row with four countries gives a 68-byte summary, which the date and
    // underscore bring to 79.
    EXPECT_LT(dayFolderName("2024-07-01", summary).size(), 80u) << summary;
  }
}

}  // namespace
}  // namespace vandrel::planning
