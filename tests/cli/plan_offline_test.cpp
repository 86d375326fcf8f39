// `vandrel plan --geocoder offline` run as a program on a card of real
// JPEGs: folders named after the nearest places from the built place index,
// no request to the service, the geocode cache left alone, and a clear error
// when the index is missing or damaged.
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

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class PlanOffline : public ::testing::Test {
 protected:
  void SetUp() override {
    // A stay in Zermatt, one in Konstanz after the gap, and a day at sea.
    photo("DCIM/100CANON/IMG_0001.JPG", {2024, 6, 1, 9, 0, 0}, {46.0207, 7.7491});
    photo("DCIM/100CANON/IMG_0002.JPG", {2024, 6, 1, 9, 20, 0}, {46.0207, 7.7491});
    photo("DCIM/100CANON/IMG_0003.JPG", {2024, 6, 1, 15, 0, 0}, {47.6603, 9.1758});
    photo("DCIM/100CANON/IMG_0004.JPG", {2024, 6, 2, 12, 0, 0}, {30.0, -40.0});
    // A name the online service once gave, which the offline provider must
    // neither use nor touch.
    fs::create_directories(card.path("cache"));
    std::ofstream(cachePath()) << R"({"46.0207,7.7491|de": "Cached Name"})";
  }

  void photo(const std::string& path, LocalDateTime wall, planning::GeoPoint gps) {
    testing::ExifSpec exif;
    exif.dateTimeOriginal = testing::exifTime(wall);
    exif.gps = gps;
    ASSERT_TRUE(testing::writeJpeg(card.path(path), exif));
  }

  ChildResult plan(const std::string& binary, const std::string& lang = "de") {
    return runChild(
        binary,
        {"plan", "--geocoder", "offline", "--lang", lang, "--source", card.path("DCIM"), "--target",
         card.path("albums"), "--geocoder-url", service.url(), "--geocode-cache", cachePath()},
        {{"NO_COLOR", "1"}});
  }

  // The program alone in a bin folder of its own, where it looks for its
  // index first, then in ../share/vandrel.
  std::string copiedBinary() {
    const std::string copy = card.path("prefix/bin/vandrel");
    fs::create_directories(card.path("prefix/bin"));
    fs::copy_file(VANDREL_BINARY, copy);
    fs::permissions(copy, fs::perms::owner_all);
    return copy;
  }

  static std::string indexName() { return fs::path(VANDREL_PLACE_INDEX).filename().string(); }

  std::string cachePath() const { return card.path("cache/geocode.json"); }

  testing::ScratchDir card;
  location::FakeNominatim service;
};

TEST_F(PlanOffline, NamesFoldersAfterNearbyPlacesWithoutTheServiceOrTheCache) {
  const auto german = plan(VANDREL_BINARY);
  ASSERT_EQ(german.exitCode, 0) << german.err;
  EXPECT_THAT(german.out, HasSubstr("Geocoder: offline\n"));
  EXPECT_THAT(german.out, HasSubstr("Days: 2 | Files: 4 | Geocode requests: 0\n"));
  EXPECT_THAT(german.out,
              HasSubstr("2024-06-01_zermatt_schweiz_and_konstanz_deutschland (3 files, gps: 3, "
                        "segments: 2)\n"
                        "  2024-06-01_0900-0920_zermatt_schweiz | stationary | files=2 gps=2\n"
                        "  2024-06-01_1500-1500_konstanz_deutschland | stationary"));
  // The open sea has no name: the fallback label of an unnamed place.
  EXPECT_THAT(german.out, HasSubstr("2024-06-02_unknown_location (1 files"));
  EXPECT_THAT(german.out, Not(HasSubstr("Warnings")));

  const auto english = plan(VANDREL_BINARY, "en");
  ASSERT_EQ(english.exitCode, 0) << english.err;
  EXPECT_THAT(english.out, HasSubstr("2024-06-01_zermatt_switzerland_and_konstanz_germany ("));

  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(readFile(cachePath()), R"({"46.0207,7.7491|de": "Cached Name"})");
}

TEST_F(PlanOffline, LooksInTheShareFolderBesideItsBinFolder) {
  const std::string binary = copiedBinary();
  const std::string index = card.path("prefix/share/vandrel/" + indexName());
  fs::create_directories(card.path("prefix/share/vandrel"));
  // A damaged index there is reported, so it is that one that is read.
  std::ofstream(index) << "not an index";
  const auto damaged = plan(binary);
  EXPECT_EQ(damaged.exitCode, 1);
  EXPECT_THAT(damaged.err, HasSubstr("place index " + index + " is damaged"));

  fs::copy_file(VANDREL_PLACE_INDEX, index, fs::copy_options::overwrite_existing);
  const auto result = plan(binary);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("  2024-06-01_0900-0920_zermatt_schweiz | stationary"));
}

TEST_F(PlanOffline, DamagedIndexIsAnErrorNamingIt) {
  const std::string binary = copiedBinary();
  const std::string index = card.path("prefix/bin/" + indexName());
  std::ofstream(index) << "not an index";
  const auto result = plan(binary);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, HasSubstr("Error: offline geocoder: place index " + index +
                                    " is damaged: shorter than its header\n"));
}

TEST_F(PlanOffline, MissingIndexIsAnErrorNamingWhereItWasLookedFor) {
  const std::string binary = copiedBinary();
  const auto result = plan(binary);
  if (result.exitCode == 0) GTEST_SKIP() << "an installed place index was found";
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err,
              HasSubstr("Error: offline geocoder: no place index at " + card.path("prefix/bin/") +
                        indexName() + ", " + card.path("prefix/share/vandrel/") + indexName() +
                        " or " + VANDREL_DATA_DIR + "/" + indexName() + " ("));
  EXPECT_FALSE(fs::exists(card.path("albums")));
}

}  // namespace
}  // namespace vandrel::cli
