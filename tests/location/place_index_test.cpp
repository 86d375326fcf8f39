// The place index on small gazetteers made here: its nearest-place search
// against a plain scan of every place, and its refusal of damaged files.
#include "location/place_index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <random>

#include "location/offline.h"
#include "testing/scratch_dir.h"

namespace vandrel::location {
namespace {

using ::testing::HasSubstr;

// The countries that the indexes in these tests know. A place may carry another code, as "XX" does
// further down, and then has no country name.
const std::vector<gazetteerCountry> kCountries = {{"CH", "Schweiz", "Switzerland"},
                                                  {"FJ", "Fidschi", "Fiji"}};

// After a failed encoding the result is an empty string, which decodePlaceIndex refuses as shorter
// than its header, so indexOf reports the failure a second time and does not crash.
std::string encode(const std::vector<gazetteerPlace>& places) {
  auto bytes = encodePlaceIndex(places, kCountries);
  EXPECT_TRUE(bytes) << bytes.error().text();
  return bytes.value_or("");
}

PlaceIndex indexOf(const std::vector<gazetteerPlace>& places) {
  auto index = decodePlaceIndex(encode(places));
  EXPECT_TRUE(index) << index.error().text();
  return index ? std::move(*index) : PlaceIndex();
}

// Great-circle distance, computed here apart from the index so that the two can check each other.
// One degree of latitude comes out as 111.195 km.
double haversineKm(double lat1, double lon1, double lat2, double lon2) {
  const double rad = std::numbers::pi / 180;
  const double h =
      std::pow(std::sin((lat2 - lat1) * rad / 2), 2) +
      std::cos(lat1 * rad) * std::cos(lat2 * rad) * std::pow(std::sin((lon2 - lon1) * rad / 2), 2);
  // Rounding can lift the root just above 1 for points on opposite sides of the globe, and asin
  // would then return NaN; min keeps it in range.
  return 2 * 6371.0088 * std::asin(std::min(1.0, std::sqrt(h)));
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(PlaceIndex, AgreesWithAScanOfEveryPlace) {
  // A fixed seed gives the same places and queries on each run with the same standard library, so
  // a failure can be repeated.
  std::mt19937 random(12);
  std::uniform_real_distribution<double> unit(-1, 1), lon(-180, 180);
  // Spreads points evenly over the sphere's surface, where the sine of the latitude is uniform: a
  // draw of 0.5 becomes 30 degrees. Drawing the latitude itself would crowd the points around the
  // poles.
  auto randomLat = [&] { return std::asin(unit(random)) * 180 / std::numbers::pi; };
  std::vector<gazetteerPlace> places;
  for (int i = 0; i < 3000; ++i) {
    places.push_back({"p" + std::to_string(i), randomLat(), lon(random), "CH"});
  }
  const auto index = indexOf(places);
  ASSERT_EQ(index.size(), places.size());
  for (int i = 0; i < 1000; ++i) {
    const double lat = randomLat(), lon0 = lon(random);
    double best = 1e9;
    for (const auto& p : places) best = std::min(best, haversineKm(lat, lon0, p.lat, p.lon));
    // No two points on Earth are farther apart than about 20,015 km, so a limit of 30,000 km
    // leaves no query without an answer.
    const auto found = index.nearest(lat, lon0, 30000, placeLanguage::German);
    ASSERT_TRUE(found);
    // The name carries the place's position in the vector: "p42" is places[42].
    const auto& named = places[std::stoul(std::string(found->name.substr(1)))];
    // Equal distances may name either place; the found one must be as near.
    EXPECT_NEAR(haversineKm(lat, lon0, named.lat, named.lon), best, 0.01) << lat << "," << lon0;
    EXPECT_NEAR(found->distanceKm, best, 0.01);
  }
}

// What the index promises for `holding`, place by place.
std::optional<std::string> holdingByScan(const std::vector<gazetteerPlace>& places, double lat,
                                         double lon) {
  // Distance as a share of the place's reach: 0 at its centre, 1 at its edge, so a smaller value
  // lies deeper. A position 5 km from a place that reaches 10 km has a depth of 0.5.
  const auto depth = [&](const gazetteerPlace& p) {
    return haversineKm(lat, lon, p.lat, p.lon) / placeReachKm(p.population);
  };
  const gazetteerPlace* nearest = nullptr;
  for (const auto& p : places) {
    // Places that do not reach the position are left out before distances are compared, so a close
    // hamlet with a small reach does not hide a city farther off.
    if (depth(p) < 1 && (!nearest || haversineKm(lat, lon, p.lat, p.lon) <
                                         haversineKm(lat, lon, nearest->lat, nearest->lon))) {
      nearest = &p;
    }
  }
  if (!nearest) return std::nullopt;
  const gazetteerPlace* deepest = nearest;
  for (const auto& p : places) {
    // The nearest place fixes country and region; only places sharing both can replace it. No test
    // for depth below 1 is needed, since a candidate has to beat one that already passes it.
    if (p.country == nearest->country && p.region == nearest->region &&
        depth(p) < depth(*deepest)) {
      deepest = &p;
    }
  }
  return deepest->name;
}

TEST(PlaceIndex, FindsThePlaceHoldingAPositionAsAScanOfEveryPlaceDoes) {
  std::mt19937 random(18);
  // The exponent is drawn evenly, so populations run from 1,000 to 10 million and reaches from
  // about 0.33 to 32.6 km, with many overlaps in a box of 2 by 3 degrees.
  std::uniform_real_distribution<double> lat(46, 48), lon(7, 10), exponent(3, 7);
  std::uniform_int_distribution<int> region(0, 2);
  std::vector<gazetteerPlace> places;
  for (int i = 0; i < 2000; ++i) {
    places.push_back({"p" + std::to_string(i), lat(random), lon(random), "CH",
                      static_cast<std::uint32_t>(std::pow(10, exponent(random))),
                      std::to_string(region(random))});
  }
  const auto index = indexOf(places);
  int held = 0;
  for (int i = 0; i < 2000; ++i) {
    const double qLat = lat(random), qLon = lon(random);
    const auto expected = holdingByScan(places, qLat, qLon);
    const auto found = index.holding(qLat, qLon, placeLanguage::German);
    // Stops on a mismatch, so past the next line both sides hold a value and *expected may be
    // read.
    ASSERT_EQ(found.has_value(), expected.has_value()) << qLat << "," << qLon;
    if (!found) continue;
    ++held;
    EXPECT_EQ(found->name, *expected) << qLat << "," << qLon;
  }
  EXPECT_GT(held, 500);  // the comparison covers both answers
}

TEST(PlaceIndex, NamesThePlaceAPositionLiesDeepestInWithinTheRegionOfTheNearest) {
  constexpr double kmPerDegree = 111.195;
  // Everything lies on the equator, where a degree of longitude is as long as one of latitude;
  // west is negative.
  const auto at = [&](double km) { return km / kmPerDegree; };
  // A city of a million reaching about 10 km, a suburb of its region 8 km
  // east, and a town of another region 6 km west.
  const auto index = indexOf({{"City", 0, at(0), "CH", 1'000'000, "A"},
                              {"Suburb", 0, at(8), "CH", 20'000, "A"},
                              {"Across", 0, at(-6), "CH", 50'000, "B"}});
  const struct {
    double km;
    const char* name;  // none when no place reaches the position
    double placeKm;
  } cases[] = {
      {0, "City", 0},       {4, "City", 0},  {7.5, "Suburb", 8}, {-5, "Across", -6},
      {-7.5, "Across", -6}, {-9, "City", 0}, {12, nullptr, 0},   {-12, nullptr, 0},
  };
  for (const auto& c : cases) {
    const auto found = index.holding(0, at(c.km), placeLanguage::German);
    if (!c.name) {
      EXPECT_FALSE(found) << c.km << " km";
      continue;
    }
    ASSERT_TRUE(found) << c.km << " km";
    EXPECT_EQ(found->name, c.name) << c.km << " km";
    EXPECT_NEAR(found->distanceKm, std::abs(c.km - c.placeKm), 0.01) << c.km << " km";
  }
}

TEST(PlaceIndex, ReachesGrowWithTheSquareRootOfThePopulation) {
  EXPECT_NEAR(placeReachKm(1'000'000), 10.30, 0.01);
  // Four times the people give twice the reach, about 20.6 km against 10.3.
  EXPECT_NEAR(placeReachKm(4'000'000), 2 * placeReachKm(1'000'000), 1e-9);
  EXPECT_EQ(placeReachKm(0), placeReachKm(1000));  // unknown: the smallest listed
}

// A search comparing raw longitudes would fail here. Levu at 179.9 and the query at -179.95 are
// 0.15 degrees apart, which at 16.8 south is 15.97 km. From 89.9, 170 the way to Meridian Zero
// leads over the pole, almost 0.6 degrees or 66.58 km, and is shorter than the way to Date Line,
// though that lies only 10 degrees of longitude off.
TEST(PlaceIndex, MeasuresAlongTheSphereAcrossTheAntimeridianAndThePoles) {
  const auto index = indexOf({{"Levu", -16.8, 179.9, "FJ"},
                              {"Far West", -16.8, -170.0, "FJ"},
                              {"Meridian Zero", 89.5, 0.0, "CH"},
                              {"Date Line", 89.0, 180.0, "CH"},
                              {"Equator", 0.0, 8.0, "CH"},
                              {"One Degree North", 1.0, 8.0, "CH"}});
  const struct {
    double lat, lon;
    const char* name;
    double km;
  } cases[] = {
      {-16.8, -179.95, "Levu", 15.97},        // across the antimeridian
      {89.9, 170.0, "Meridian Zero", 66.58},  // over the pole, not along the longitudes
      {90.0, 0.0, "Meridian Zero", 55.60},    // the pole itself
      {0.0, 8.0, "Equator", 0.0},             // on the place
      {0.6, 8.0, "One Degree North", 44.48},  // the nearer of two
  };
  for (const auto& c : cases) {
    const auto found = index.nearest(c.lat, c.lon, 1000, placeLanguage::German);
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(found->name, c.name);
    EXPECT_NEAR(found->distanceKm, c.km, 0.05) << c.name;
  }
  EXPECT_FALSE(index.nearest(-90, 0, 1000, placeLanguage::German));  // nothing within reach
}

TEST(PlaceIndex, NamesTheCountryInTheChosenLanguage) {
  const auto index = indexOf({{"Zermatt", 46.02, 7.75, "CH"}, {"Nowhere", 10, 10, "XX"}});
  EXPECT_EQ(index.nearest(46, 7.7, 50, placeLanguage::German)->country, "Schweiz");
  EXPECT_EQ(index.nearest(46, 7.7, 50, placeLanguage::English)->country, "Switzerland");
  // A country code missing from the list does not make the encoding fail; the place is found by
  // name and its country is empty.
  EXPECT_EQ(index.nearest(10, 10, 50, placeLanguage::English)->country, "");
}

TEST(PlaceIndex, RefusesPlacesWithoutAValidPosition) {
  // One latitude past 90, one longitude past 180, and NaN, which compares false with every number
  // and so slips through a check that only asks whether a value is too small or too large.
  for (const auto& [lat, lon] : {std::pair{91.0, 0.0}, {0.0, 180.5}, {NAN, 0.0}}) {
    auto bytes = encodePlaceIndex({{"Atlantis", lat, lon, "CH"}}, kCountries);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().text(), "place \"Atlantis\" has no valid position");
  }
}

TEST(PlaceIndex, RefusesDamagedFiles) {
  const std::string good = encode({{"Zermatt", 46.02, 7.75, "CH"}, {"Levu", -16.8, 179.9, "FJ"}});
  // Two countries and the entry for places of none.
  constexpr std::size_t header = 24, places = 2, countries = 3;
  // The byte offset where the places' country numbers start: 24 + 2 * 28 + 3 * 8 = 104. The
  // constants must match the two places encoded above and change with the file format.
  constexpr std::size_t countryOf = header + places * (16 + 12) + countries * 8;
  // Overwrites bytes without changing the length, so the damage gets past the size check to the
  // check it is meant for. A literal passed as `bytes` ends at its first zero byte.
  const auto with = [&](std::size_t at, std::string_view bytes) {
    std::string damaged = good;
    damaged.replace(at, bytes.size(), bytes);
    return damaged;
  };
  const struct {
    const char* what;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"empty", "", "shorter than its header"},
      {"another file", with(0, "PK\x03\x04"), "not a place index"},
      {"truncated", good.substr(0, good.size() - 1), "where its header promises"},
      {"with a byte more", good + '\0', "where its header promises"},
      {"an unterminated name", good.substr(0, good.size() - 1) + 'x', "not terminated"},
      {"a name offset beyond the text", with(header + 12, "\xff\xff\xff\x7f"), "outside its text"},
      {"an unknown country", with(countryOf, "\x09"), "a country it does not hold"},
  };
  for (const auto& c : cases) {
    auto index = decodePlaceIndex(c.bytes);
    ASSERT_FALSE(index) << c.what;
    EXPECT_THAT(index.error().text(), HasSubstr(c.error)) << c.what;
  }
}

TEST(PlaceIndex, LoadsTheFirstIndexThatExistsAndNamesThePathsItTried) {
  testing::ScratchDir dir;
  const std::string good = dir.path("good.bin"), damaged = dir.path("damaged.bin");
  const std::string missing = dir.path("missing.bin"), missingToo = dir.path("missing2.bin");
  writeBytes(good, encode({{"Zermatt", 46.02, 7.75, "CH"}}));
  // Thirty bytes hold the whole 24-byte header but not the data it announces, so the size check is
  // what refuses the file.
  writeBytes(damaged, encode({{"Zermatt", 46.02, 7.75, "CH"}}).substr(0, 30));

  // A missing file is skipped and the next path tried. A file that exists settles the search, even
  // when it turns out damaged.
  auto loaded = loadFirstPlaceIndex({missing, good});
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->size(), 1u);

  // A damaged first index is reported, not passed over.
  auto refused = loadFirstPlaceIndex({damaged, good});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().text(),
              HasSubstr("place index " + damaged + " is damaged: 30 bytes where its header"));

  auto none = loadFirstPlaceIndex({missing, missingToo});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "no place index at " + missing + " or " + missingToo +
                                     " (build vandrel, or install it with make install)");

  // A path that exists but is a directory gets its own message, different from the one for a
  // missing index.
  auto unreadable = loadPlaceIndex(dir.root());
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().text(), "read " + dir.root() + ": is a directory");
}

}  // namespace
}  // namespace vandrel::location
