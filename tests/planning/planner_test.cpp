/*
 * Runs BuildPlan from end to end against small cards written to a scratch directory, then checks
 * the days, folder names, warnings, lookup counts and geocode cache file that come out. Photos get
 * their time from EXIF and videos from their file time; optionsFor supplies settings that need no
 * network, and a test changes those it is about. Place names come either from a cache file saved
 * beforehand or from a local fake service, which has to be given its answer before BuildPlan runs.
 * The test of the night the clocks go back depends on the process running in a Central European
 * time zone.
 */
#include "planning/planner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>

#include "base/cancel.h"
#include "location/location.h"
#include "planning/scan.h"
#include "testing/card_builder.h"
#include "testing/fake_nominatim.h"
#include "testing/scratch_dir.h"

namespace vandrel::planning {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using vandrel::testing::ExifSpec;
using vandrel::testing::exifTime;
using vandrel::testing::ScratchDir;

// The second point lies about 5 km north and 2 km east of the first, so a segment holding both is
// expected to be a moving one, while repeating one point gives a stationary one.
const GeoPoint kZermatt{46.0207, 7.7491};
const GeoPoint kTaesch{46.0680, 7.7770};

// A file that can't be opened yields an empty string rather than a failure. The stream buffer
// iterators copy raw bytes, without skipping white space or changing line ends.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The parent folders come first because ofstream creates a file but no directory. The temporary
// stream closes at the end of its statement, so a following BuildPlan sees the full content.
void writeFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// The path is relative to the scratch root, so it has to begin with card/DCIM to lie inside the
// source. The return type is void because ASSERT macros need it; a failed write marks the test as
// failed, but the calling test goes on.
void photo(const ScratchDir& card, const std::string& path, LocalDateTime taken,
           std::optional<GeoPoint> gps = {}) {
  ExifSpec exif;
  exif.dateTimeOriginal = exifTime(taken);
  exif.gps = gps;
  ASSERT_TRUE(vandrel::testing::writeJpeg(card.path(path), exif));
}

// Such a file has a modification time but no metadata, so it is planned at that time and without a
// position. This is how the tests get a no_gps segment.
void video(const ScratchDir& card, const std::string& path, LocalDateTime taken) {
  ASSERT_TRUE(vandrel::testing::writeMediaFile(card.path(path), {.mtime = *fromLocal(taken)}));
}

// The cache lies outside the card and is not created here, so a test can tell whether BuildPlan
// wrote it. Lang has to match the language passed to cacheKey, or saved names would not be found.
// The segment gap keeps its default.
config::Options optionsFor(const ScratchDir& dir) {
  config::Options options;
  options.Source = dir.path("card/DCIM");
  options.GeocodeCache = dir.path("cache/geocode.json");
  options.Geocoder = "none";
  options.Lang = "de";
  return options;
}

// Keeps the order of the segments, so a comparison with ElementsAre checks their sequence as well
// as their names.
std::vector<std::string> folderNames(const DayPlan& day) {
  std::vector<std::string> names;
  for (const SegmentPlan& s : day.Segments) names.push_back(s.FolderName);
  return names;
}

// With the default gap, 09:12 to 10:30 (78 minutes) stays in one segment, while 10:30 to 13:00
// (150 minutes) and 15:10 to 18:00 (170 minutes) start new ones. Changing that default to below 78
// or to 150 and more would change the folders expected here.
TEST(BuildPlanTest, PlansDaysAndSegmentsFromARealCard) {
  ScratchDir dir;
  // The walk meets the later day first.
  photo(dir, "card/DCIM/100CANON/IMG_0001.JPG", {2024, 6, 2, 8, 0, 0});
  photo(dir, "card/DCIM/100CANON/IMG_0002.JPG", {2024, 6, 1, 9, 12, 0}, kZermatt);
  photo(dir, "card/DCIM/101CANON/IMG_0001.JPG", {2024, 6, 1, 9, 12, 0}, kZermatt);
  photo(dir, "card/DCIM/101CANON/IMG_0003.JPG", {2024, 6, 1, 10, 30, 0}, kZermatt);
  photo(dir, "card/DCIM/101CANON/IMG_0004.JPG", {2024, 6, 1, 13, 0, 0}, kZermatt);
  // This point between the two places has no cache entry. The segment is named from its first and
  // last positions, which both have one.
  photo(dir, "card/DCIM/101CANON/IMG_0005.JPG", {2024, 6, 1, 14, 0, 0}, GeoPoint{46.045, 7.76});
  photo(dir, "card/DCIM/101CANON/IMG_0006.JPG", {2024, 6, 1, 15, 10, 0}, kTaesch);
  video(dir, "card/DCIM/101CANON/clip.MP4", {2024, 6, 1, 18, 0, 0});
  // Left out of the count: seven photos and one video make the eight files expected below.
  writeFile(dir.path("card/DCIM/101CANON/notes.txt"), "not a photo");

  config::Options options = optionsFor(dir);
  // With the geocoder set to "none", these two entries are the source of the place names. The
  // umlaut in the second is spelled out in the folder name, as taesch.
  ASSERT_TRUE(location::saveCache(
      options.GeocodeCache, {{location::cacheKey("de", kZermatt.Lat, kZermatt.Lon), "Zermatt"},
                             {location::cacheKey("de", kTaesch.Lat, kTaesch.Lon), "Täsch"}}));
  const std::string cacheBefore = readFile(options.GeocodeCache);

  auto plan = BuildPlan({}, options);
  ASSERT_TRUE(plan) << plan.error().text();
  EXPECT_EQ(plan->TotalFiles, 8);
  EXPECT_EQ(plan->GeocodeRequests, 0);
  EXPECT_THAT(plan->Warnings, IsEmpty());
  ASSERT_EQ(plan->Days.size(), 2u);

  const DayPlan& first = plan->Days[0];
  EXPECT_EQ(first.Date, "2024-06-01");
  // The day's summary joins the labels of its segments in time order; the moving segment adds just
  // "hike" here, while its own folder also names both ends.
  EXPECT_EQ(first.Summary, "zermatt_and_hike_and_no_gps");
  EXPECT_EQ(first.FolderName, "2024-06-01_zermatt_and_hike_and_no_gps");
  EXPECT_EQ(first.FilesCount, 7);
  // One less than the files of the day, because the video has no position.
  EXPECT_EQ(first.GPSPoints, 6);
  EXPECT_THAT(folderNames(first), ElementsAre("2024-06-01_0912-1030_zermatt",
                                              "2024-06-01_1300-1510_hike_zermatt_to_taesch",
                                              "2024-06-01_1800-1800_no_gps"));
  // Files taken at the same instant follow in path order.
  EXPECT_THAT(first.Segments[0].Files, ElementsAre(options.Source + "/100CANON/IMG_0002.JPG",
                                                   options.Source + "/101CANON/IMG_0001.JPG",
                                                   options.Source + "/101CANON/IMG_0003.JPG"));
  EXPECT_EQ(first.Segments[0].Mode, SegmentMode::Stationary);
  EXPECT_EQ(first.Segments[1].Mode, SegmentMode::Moving);
  EXPECT_EQ(first.Segments[2].Mode, SegmentMode::Unknown);
  EXPECT_EQ(first.Segments[2].GPSPoints, 0);

  const DayPlan& second = plan->Days[1];
  // A single file makes a segment that starts and ends at the same minute, hence 0800-0800 below.
  EXPECT_EQ(second.FolderName, "2024-06-02_no_gps");
  EXPECT_THAT(folderNames(second), ElementsAre("2024-06-02_0800-0800_no_gps"));

  EXPECT_EQ(readFile(options.GeocodeCache), cacheBefore);  // nothing added, nothing written
}

// The photos lie one minute and then almost sixteen hours apart, so the result shows which of the
// two distances a setting bridges.
TEST(BuildPlanTest, EveryGapSettingIsHonoured) {
  ScratchDir dir;
  photo(dir, "card/DCIM/100CANON/IMG_0001.JPG", {2024, 6, 1, 6, 0, 0});
  photo(dir, "card/DCIM/100CANON/IMG_0002.JPG", {2024, 6, 1, 6, 1, 0});
  photo(dir, "card/DCIM/100CANON/IMG_0003.JPG", {2024, 6, 1, 22, 0, 0});
  config::Options options = optionsFor(dir);
  // A distance equal to the gap does not split: with a gap of 1, 06:00 and 06:01 stay together and
  // 22:00 stands alone. The largest int in minutes is about 1.3e20 nanoseconds, more than 64 bits
  // hold, so a wrapped comparison would show up as extra segments.
  for (auto [gap, segments] : {std::pair{1, 2u}, {90, 2u}, {std::numeric_limits<int>::max(), 1u}}) {
    options.SegmentGapMinutes = gap;
    auto plan = BuildPlan({}, options);
    ASSERT_TRUE(plan) << plan.error().text();
    EXPECT_EQ(plan->Days[0].Segments.size(), segments) << gap;
  }
}

// The night the clocks go back, 02:30 comes twice: two segments an hour
// apart bear the same times, and the later one gets a folder of its own.
TEST(BuildPlanTest, SegmentsOfTheSameNameInADayGetFoldersOfTheirOwn) {
  ScratchDir dir;
  // 00:30 UTC is 02:30 in summer time and 01:30 UTC is 02:30 in winter time. The files are videos
  // because a file time tells the two apart, which a bare EXIF wall-clock time can't.
  for (const auto& [name, utc] : {std::pair{"CLIP_0001.MP4", "2024-10-27T00:30:00Z"},
                                  std::pair{"CLIP_0002.MP4", "2024-10-27T01:30:00Z"}}) {
    std::tm tm{};
    ASSERT_NE(::strptime(utc, "%Y-%m-%dT%H:%M:%SZ", &tm), nullptr);
    // timegm reads the fields as UTC. mktime would apply the local zone, in which this hour is
    // ambiguous.
    const Instant at{std::chrono::seconds(::timegm(&tm))};
    ASSERT_TRUE(vandrel::testing::writeMediaFile(
        dir.path(std::string("card/DCIM/100GOPRO/") + name), {.mtime = at}));
  }
  config::Options options = optionsFor(dir);
  // Below the 60 minutes between the clips, so that they fall into two segments.
  options.SegmentGapMinutes = 30;
  const auto plan = BuildPlan({}, options);
  ASSERT_TRUE(plan) << plan.error().text();
  ASSERT_EQ(plan->Days.size(), 1u);
  EXPECT_THAT(folderNames(plan->Days[0]),
              ElementsAre("2024-10-27_0230-0230_no_gps", "2024-10-27_0230-0230_no_gps_2"));
}

TEST(BuildPlanTest, EmptySourceGivesAnEmptyPlanAndWritesNoCache) {
  ScratchDir dir;
  // Writing this file also creates the source folder; without it the scan would fail instead of
  // finding nothing.
  writeFile(dir.path("card/DCIM/notes.txt"), "nothing to import");
  const config::Options options = optionsFor(dir);

  auto plan = BuildPlan({}, options);
  ASSERT_TRUE(plan) << plan.error().text();
  EXPECT_THAT(plan->Days, IsEmpty());
  EXPECT_EQ(plan->TotalFiles, 0);
  EXPECT_EQ(plan->GeocodeRequests, 0);
  // No place was added, so there is nothing to save.
  EXPECT_FALSE(fs::exists(options.GeocodeCache));
}

// Covers the two ways a scan fails, a missing source and a cancelled token. The photo makes the
// second source a valid one, so cancellation is the sole reason for that failure.
TEST(BuildPlanTest, FailedScanReturnsItsErrorAndWritesNoCache) {
  ScratchDir dir;
  photo(dir, "card/DCIM/100CANON/IMG_0001.JPG", {2024, 6, 1, 9, 0, 0});
  config::Options options = optionsFor(dir);

  options.Source = dir.path("no/such/DCIM");
  auto missing = BuildPlan({}, options);
  ASSERT_FALSE(missing);
  // The expected text comes from calling the scanner directly, which shows that BuildPlan passes
  // the error on without adding to it.
  EXPECT_EQ(missing.error().text(), scanAssetsByDate({}, options.Source).error->text());
  EXPECT_FALSE(fs::exists(options.GeocodeCache));

  options.Source = dir.path("card/DCIM");
  std::stop_source cancelled;
  // Requested before the call, so the outcome doesn't depend on timing.
  cancelled.request_stop();
  auto stopped = BuildPlan(cancelled.get_token(), options);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is(ErrCanceled()));
  EXPECT_FALSE(fs::exists(options.GeocodeCache));
}

TEST(BuildPlanTest, BadSettingsFailBeforeScanningAndLeaveTheCacheFileAlone) {
  struct Case {
    const char* name;
    const char* geocoder;
    // Unset means that no cache file is written, and it also selects which error the loop expects.
    std::optional<std::string> cacheContent;
  };
  // The three contents fail at different points: the first lacks its closing brace, the second is
  // valid JSON with a value of the wrong type, and the third has the wrong type at the top level.
  const Case cases[] = {
      {"unsupported geocoder", "bogus", std::nullopt},
      {"cache not JSON", "none", "{\"46.0207,7.7491|de\": \"Zermatt\""},
      {"cache with a number", "none", "{\"46.0207,7.7491|de\": 5}"},
      {"cache as a list", "none", "[\"Zermatt\"]"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    config::Options options = optionsFor(dir);
    options.Source = dir.path("no/such/DCIM");  // a scan would fail differently
    options.Geocoder = c.geocoder;
    if (c.cacheContent) writeFile(options.GeocodeCache, *c.cacheContent);

    auto plan = BuildPlan({}, options);
    ASSERT_FALSE(plan) << c.name;
    if (c.cacheContent) {
      // Compared with what loadCache itself reports for the same file, so the wording is not
      // repeated here.
      EXPECT_EQ(plan.error().text(), location::loadCache(options.GeocodeCache).error().text());
      EXPECT_EQ(readFile(options.GeocodeCache), *c.cacheContent) << c.name;
    } else {
      EXPECT_EQ(plan.error().text(), "unsupported geocoder \"bogus\" (use nominatim|offline|none)");
      EXPECT_FALSE(fs::exists(options.GeocodeCache));
    }
  }
}

TEST(BuildPlanTest, UnsavableCacheBecomesTheLastWarning) {
  location::FakeNominatim service;
  // Set before BuildPlan runs, because the lookup has to succeed for there to be a new name to
  // save.
  service.answer({.body = location::townReply("Zermatt", "Schweiz")});
  ScratchDir dir;
  // A new place, so that there is something to save.
  photo(dir, "card/DCIM/100CANON/IMG_0001.JPG", {2024, 6, 1, 9, 0, 0}, kZermatt);
  config::Options options = optionsFor(dir);
  options.Geocoder = "nominatim";
  options.GeocoderUrl = service.url();
  // Loading finds no file there, but no one, root included, can create a
  // directory in /proc, so only the save fails.
  options.GeocodeCache = "/proc/self/vandrel-cache/geocode.json";

  auto plan = BuildPlan({}, options);
  ASSERT_TRUE(plan) << plan.error().text();
  ASSERT_EQ(plan->Days.size(), 1u);
  // Exactly one: neither the failed load of an absent file nor the lookup adds a warning.
  ASSERT_EQ(plan->Warnings.size(), 1u);
  EXPECT_THAT(plan->Warnings.back(), StartsWith("failed to save geocode cache: "));
}

TEST(BuildPlanTest, NamesPlacesThroughTheGeocodingService) {
  location::FakeNominatim service;
  service.answer({.body = location::townReply("Zermatt", "Schweiz")});
  ScratchDir dir;
  photo(dir, "card/DCIM/100CANON/IMG_0001.JPG", {2024, 6, 1, 9, 0, 0}, kZermatt);
  // Same place and 30 minutes later, so both photos share one segment and one request is enough
  // for them.
  photo(dir, "card/DCIM/100CANON/IMG_0002.JPG", {2024, 6, 1, 9, 30, 0}, kZermatt);
  config::Options options = optionsFor(dir);
  options.Geocoder = "nominatim";
  options.GeocoderUrl = service.url();

  auto plan = BuildPlan({}, options);
  ASSERT_TRUE(plan) << plan.error().text();
  EXPECT_EQ(plan->GeocodeRequests, 1);
  EXPECT_THAT(plan->Warnings, IsEmpty());
  EXPECT_EQ(plan->Days[0].FolderName, "2024-06-01_zermatt_schweiz");
  // The cache keeps town and country with a tab between them, while the folder name joins them
  // with an underscore.
  EXPECT_EQ(location::loadCache(options.GeocodeCache).value(),
            (location::Cache{
                {location::cacheKey("de", kZermatt.Lat, kZermatt.Lon), "Zermatt\tSchweiz"}}));
}

// The first photo is a stationary segment of its own. The other two, four hours later, form a
// moving one that needs a name for its start and its end.
TEST(BuildPlanTest, GeocodingFailuresGiveWarningsAndFallbackLabels) {
  location::FakeNominatim service;
  service.answer({.status = 503});
  ScratchDir dir;
  photo(dir, "card/DCIM/100CANON/IMG_0001.JPG", {2024, 6, 1, 9, 0, 0}, kZermatt);
  photo(dir, "card/DCIM/100CANON/IMG_0002.JPG", {2024, 6, 1, 13, 0, 0}, kZermatt);
  photo(dir, "card/DCIM/100CANON/IMG_0003.JPG", {2024, 6, 1, 14, 0, 0}, kTaesch);
  config::Options options = optionsFor(dir);
  options.Geocoder = "nominatim";
  options.GeocoderUrl = service.url();

  auto plan = BuildPlan({}, options);
  ASSERT_TRUE(plan) << plan.error().text();
  // Counts answered requests: the service did receive one, as the last check shows, but replied
  // with status 503. The lookup for the end of the moving segment adds no third warning.
  EXPECT_EQ(plan->GeocodeRequests, 0);
  // Asked once; without a place index beside this test, nothing names the
  // positions instead.
  EXPECT_THAT(plan->Warnings,
              ElementsAre("reverse geocoding stationary segment on 2024-06-01 failed: nominatim "
                          "status 503",
                          "reverse geocoding moving-segment start failed: geocoding service "
                          "unavailable: nominatim status 503"));
  EXPECT_EQ(plan->GeocodingFailure,
            "the geocoding service failed (nominatim status 503); 0 places were named from the "
            "offline place index instead");
  EXPECT_THAT(folderNames(plan->Days[0]),
              ElementsAre("2024-06-01_0900-0900_stationary", "2024-06-01_1300-1400_hike"));
  EXPECT_EQ(plan->Days[0].Summary, "stationary_and_hike");
  EXPECT_EQ(service.requests().size(), 1u);
}

// Counted: one lookup for the stationary segments, two for the moving one,
// none for the segment without positions; cached names count as lookups.
TEST(BuildPlanTest, ReportsEachLookupAgainstTheLookupsThePlanMakes) {
  ScratchDir dir;
  photo(dir, "card/DCIM/100CANON/IMG_0001.JPG", {2024, 6, 1, 9, 0, 0}, kZermatt);
  photo(dir, "card/DCIM/100CANON/IMG_0002.JPG", {2024, 6, 1, 9, 30, 0}, kZermatt);
  photo(dir, "card/DCIM/100CANON/IMG_0003.JPG", {2024, 6, 1, 13, 0, 0}, kZermatt);
  photo(dir, "card/DCIM/100CANON/IMG_0004.JPG", {2024, 6, 1, 14, 0, 0}, kTaesch);
  video(dir, "card/DCIM/100CANON/MVI_0005.MP4", {2024, 6, 1, 18, 0, 0});
  photo(dir, "card/DCIM/100CANON/IMG_0006.JPG", {2024, 6, 2, 10, 0, 0}, kTaesch);
  config::Options options = optionsFor(dir);
  // Just the first place is cached. With no geocoder to ask for the other, the moving segment that
  // ends there is labelled on_route.
  ASSERT_TRUE(location::saveCache(
      options.GeocodeCache,
      {{location::cacheKey("de", kZermatt.Lat, kZermatt.Lon), "Zermatt Schweiz"}}));

  std::vector<std::pair<int, int>> reports;
  auto plan =
      BuildPlan({}, options, [&](int named, int total) { reports.emplace_back(named, total); });
  ASSERT_TRUE(plan) << plan.error().text();
  // The first day needs one lookup for the stationary segment and two for the moving one, the
  // second day needs one more, so the total is 4. The report of 0 comes before the first lookup.
  EXPECT_THAT(reports, ElementsAre(std::pair(0, 4), std::pair(1, 4), std::pair(2, 4),
                                   std::pair(3, 4), std::pair(4, 4)));

  // Watching the naming changes nothing in the plan.
  auto unwatched = BuildPlan({}, options);
  ASSERT_TRUE(unwatched) << unwatched.error().text();
  ASSERT_EQ(unwatched->Days.size(), 2u);
  EXPECT_THAT(folderNames(unwatched->Days[0]),
              ElementsAre("2024-06-01_0900-0930_zermatt_schweiz", "2024-06-01_1300-1400_on_route",
                          "2024-06-01_1800-1800_no_gps"));
  for (std::size_t day = 0; day < plan->Days.size(); ++day) {
    EXPECT_EQ(folderNames(plan->Days[day]), folderNames(unwatched->Days[day]));
    EXPECT_EQ(plan->Days[day].FolderName, unwatched->Days[day].FolderName);
  }
  EXPECT_EQ(plan->Warnings, unwatched->Warnings);
}

// With nothing to look up the callback isn't called at all, not even with 0 of 0.
TEST(BuildPlanTest, ReportsNothingWhenNoPositionIsToBeNamed) {
  ScratchDir dir;
  photo(dir, "card/DCIM/100CANON/IMG_0001.JPG", {2024, 6, 1, 9, 0, 0});
  video(dir, "card/DCIM/100CANON/MVI_0002.MP4", {2024, 6, 1, 18, 0, 0});

  int reports = 0;
  auto plan = BuildPlan({}, optionsFor(dir), [&](int, int) { ++reports; });
  ASSERT_TRUE(plan) << plan.error().text();
  EXPECT_EQ(plan->TotalFiles, 2);
  EXPECT_EQ(reports, 0);
}

// Once the scan is done, cancelling only cuts the wait between requests
// short: the plan is completed with a warning and a fallback label.
TEST(BuildPlanTest, CancellingAfterTheScanStillCompletesThePlan) {
  location::FakeNominatim service;
  // The delay leaves the polling thread ample time to notice the request and cancel before the
  // reply arrives.
  service.answer(
      {.body = location::townReply("Zermatt", "Schweiz"), .delay = std::chrono::milliseconds(300)});
  ScratchDir dir;
  photo(dir, "card/DCIM/100CANON/IMG_0001.JPG", {2024, 6, 1, 9, 0, 0}, kZermatt);
  // Another place six hours later, so a second lookup is due after the cancellation.
  photo(dir, "card/DCIM/100CANON/IMG_0002.JPG", {2024, 6, 1, 15, 0, 0}, kTaesch);
  config::Options options = optionsFor(dir);
  options.Geocoder = "nominatim";
  options.GeocoderUrl = service.url();

  std::stop_source cancel;
  // Declared after the service and the stop source it uses, so it is joined before they are
  // destroyed. Its own token ends the loop if the test leaves early without a request having
  // arrived; otherwise the join would hang.
  std::jthread canceller([&](std::stop_token done) {
    while (!done.stop_requested() && service.requests().empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    cancel.request_stop();  // while the first reply is held back
  });
  auto plan = BuildPlan(cancel.get_token(), options);
  ASSERT_TRUE(plan) << plan.error().text();
  // The request already under way is completed and its name used. The second lookup is given up,
  // which leaves that segment with the fallback label.
  EXPECT_EQ(plan->GeocodeRequests, 1);
  EXPECT_THAT(plan->Warnings,
              ElementsAre("reverse geocoding stationary segment on 2024-06-01 failed: context "
                          "canceled"));
  EXPECT_THAT(folderNames(plan->Days[0]), ElementsAre("2024-06-01_0900-0900_zermatt_schweiz",
                                                      "2024-06-01_1500-1500_stationary"));
}

}  // namespace
}  // namespace vandrel::planning
