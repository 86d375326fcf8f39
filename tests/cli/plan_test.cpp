// `vandrel plan` run as a program against a stand-in geocoding service on
// 127.0.0.1: place-named folders, requests spaced a second apart, and a
// cache that spares the second run every request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "child_process.h"
#include "testing/card_builder.h"
#include "testing/fake_nominatim.h"
#include "testing/scratch_dir.h"

namespace vandrel::cli {
namespace {

using ::testing::HasSubstr;

class PlanCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two stays of one day, more than the gap apart: one request each.
    photo("DCIM/100CANON/IMG_0001.JPG", {2024, 6, 1, 9, 0, 0}, {46.0207, 7.7491});
    photo("DCIM/100CANON/IMG_0002.JPG", {2024, 6, 1, 9, 20, 0}, {46.0207, 7.7491});
    photo("DCIM/100CANON/IMG_0003.JPG", {2024, 6, 1, 15, 0, 0}, {46.0833, 7.7781});
    service.answer({.body = location::townReply("Zermatt", "Schweiz")});
  }

  void photo(const std::string& path, LocalDateTime wall, planning::GeoPoint gps) {
    testing::ExifSpec exif;
    exif.dateTimeOriginal = testing::exifTime(wall);
    exif.gps = gps;
    ASSERT_TRUE(testing::writeJpeg(card.path(path), exif));
  }

  ChildResult plan() {
    return runChild(VANDREL_BINARY,
                    {"plan", "--source", card.path("DCIM"), "--target", card.path("albums"),
                     "--geocoder-url", service.url(), "--geocode-cache", cachePath()},
                    {{"NO_COLOR", "1"}});
  }

  std::string cachePath() const { return card.path("cache/geocode.json"); }

  testing::ScratchDir card;
  location::FakeNominatim service;
};

TEST_F(PlanCommand, NamesFoldersAfterPlacesAndCachesThem) {
  auto first = plan();
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_THAT(first.out, HasSubstr("Days: 1 | Files: 3 | Geocode requests: 2\n"));
  EXPECT_THAT(first.out, HasSubstr("2024-06-01_zermatt_schweiz (3 files, gps: 3, segments: 2)\n"
                                   "  2024-06-01_0900-0920_zermatt_schweiz | stationary"));
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_GE(requests[1].arrived - requests[0].arrived, std::chrono::milliseconds(990));
  EXPECT_EQ(requests[0].userAgent, "Vandrel/0.1");
  EXPECT_TRUE(std::filesystem::exists(cachePath()));

  auto second = plan();
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_THAT(second.out, HasSubstr("Geocode requests: 0\n"));
  EXPECT_THAT(second.out, HasSubstr("2024-06-01_zermatt_schweiz (3 files"));
  EXPECT_EQ(service.requests().size(), 2u);
}

TEST_F(PlanCommand, RefusingServiceGivesWarningsAndFallbackLabels) {
  service.answer({.status = 503, .body = "busy"});
  auto result = plan();
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("2024-06-01_stationary (3 files"));
  EXPECT_THAT(result.out, HasSubstr("\nWarnings: 2 (showing up to 5)\n"
                                    "- reverse geocoding stationary segment on 2024-06-01 "
                                    "failed: nominatim status 503\n"));
}

TEST_F(PlanCommand, InvalidCacheFailsBeforeScanningAndStaysUntouched) {
  std::filesystem::create_directories(card.path("cache"));
  { std::ofstream(cachePath()) << "{not json"; }
  auto result = plan();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, HasSubstr("parse_error"));
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(service.requests().empty());
  std::ifstream in(cachePath());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{not json");
}

}  // namespace
}  // namespace vandrel::cli
