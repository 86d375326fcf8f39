// The offline geocoder: what it answers near a place, farther out and far
// from everything, on the place index the build makes from the GeoNames data,
// and how the resolver treats it.
#include "location/offline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace vandrel::location {
namespace {

// Loads the index on the first call and hands the same object to later callers, so the tests in
// this process share one load. It is const because they share it. A failed load is reported in
// whichever test calls first.
const PlaceIndex& builtIndex() {
  static const PlaceIndex index = [] {
    auto loaded = loadPlaceIndex(VANDREL_PLACE_INDEX);
    // EXPECT and not ASSERT: ASSERT_TRUE contains a plain return, which does not compile in a
    // function that returns a value.
    EXPECT_TRUE(loaded) << loaded.error().text();
    // After a failed load the callers get an empty index instead of a dereferenced error, and
    // their own expectations then fail.
    return loaded ? std::move(*loaded) : PlaceIndex();
  }();
  return index;
}

// Builds a geocoder for a single lookup and leaves the caller's index usable for the next one.
std::string reverse(const PlaceIndex& index, double lat, double lon, const std::string& lang) {
  offlineGeocoder geocoder(index);
  auto name = geocoder.Reverse(lat, lon, lang);
  EXPECT_TRUE(name) << name.error().text();
  // An empty string is a valid answer, so a failed lookup needs a text of its own to be told apart
  // from a position without a name.
  return name.value_or("(failed)");
}

TEST(OfflineGeocoder, NamesKnownPositionsAfterTheNearestPlace) {
  const struct {
    const char* what;
    double lat, lon;
    // Place, tab, country. Without a place near enough the country stands alone with no tab, and
    // beyond that the string is empty.
    const char* german;
    const char* english;
  } cases[] = {
      {"Zermatt", 46.0207, 7.7491, "Zermatt\tSchweiz", "Zermatt\tSwitzerland"},
      // A walk around a town's old centre, from its square to its fortress.
      {"Arezzo, Piazza Grande", 43.4613, 11.8800, "Arezzo\tItalien", "Arezzo\tItaly"},
      {"Arezzo, Fortezza Medicea", 43.4680, 11.8830, "Arezzo\tItalien", "Arezzo\tItaly"},
      // Villages of fewer than 1,000 inhabitants name themselves.
      {"Täsch, 831 people", 46.0680, 7.7770, "Täsch\tSchweiz", "Täsch\tSwitzerland"},
      {"Hallstatt, 779 people", 47.5622, 13.6493, "Hallstatt\tÖsterreich", "Hallstatt\tAustria"},
      {"Luzern", 47.0502, 8.3093, "Luzern\tSchweiz", "Luzern\tSwitzerland"},
      {"St. Moritz", 46.4983, 9.8384, "St. Moritz\tSchweiz", "St. Moritz\tSwitzerland"},
      {"Pontresina", 46.4906, 9.9036, "Pontresina\tSchweiz", "Pontresina\tSwitzerland"},
      // The gazetteer lists the districts of some cities as places; they
      // name no folder.
      {"Zürich", 47.3769, 8.5417, "Zürich\tSchweiz", "Zürich\tSwitzerland"},
      {"a border town", 47.6603, 9.1758, "Konstanz\tDeutschland", "Konstanz\tGermany"},
      {"its neighbour across the border", 47.6458, 9.1783, "Kreuzlingen\tSchweiz",
       "Kreuzlingen\tSwitzerland"},
      // On an airport's grounds: the airport, not the village beside it.
      {"Frankfurt airport, terminal 1", 50.0380, 8.5622, "Frankfurt Airport\tDeutschland",
       "Frankfurt Airport\tGermany"},
      {"Vienna airport", 48.1190, 16.5630, "Vienna International Airport\tÖsterreich",
       "Vienna International Airport\tAustria"},
      {"a boat off the coast", 45.5400, 13.5600, "Piran\tSlowenien", "Piran\tSlovenia"},
      {"across the antimeridian", 63.0, -179.95, "Beringovskiy\tRussland", "Beringovskiy\tRussia"},
      // 83 km from the nearest place: the country alone.
      {"at sea off Fiji, across the antimeridian", -16.78, -179.95, "Fidschi", "Fiji"},
      {"the Sahara, 183 km from a place", 25.0, 12.0, "", ""},
      {"the middle of the Atlantic", 30.0, -40.0, "", ""},
      {"the North Pole", 90.0, 0.0, "", ""},
      // The station's skiway there has no scheduled flights: no airport.
      {"the South Pole", -90.0, 0.0, "", ""},
  };
  // Each row is asked in both languages; the place keeps its spelling and only the country
  // changes, as in Konstanz with Deutschland or Germany.
  for (const auto& c : cases) {
    EXPECT_EQ(reverse(builtIndex(), c.lat, c.lon, "de"), c.german) << c.what;
    EXPECT_EQ(reverse(builtIndex(), c.lat, c.lon, "en"), c.english) << c.what;
  }
}

// The place name is not translated either: German output still says Moscow, next to Russland.
TEST(OfflineGeocoder, NamesCountriesByTheirCommonNamesInEitherLanguage) {
  const struct {
    double lat, lon;
    const char* german;
    const char* english;
  } cases[] = {
      {55.7539, 37.6208, "Moscow\tRussland", "Moscow\tRussia"},
      {40.7033, -74.0170, "New York City\tVereinigte Staaten", "New York City\tUnited States"},
      {33.5138, 36.2765, "Damascus\tSyrien", "Damascus\tSyria"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reverse(builtIndex(), c.lat, c.lon, "de"), c.german);
    EXPECT_EQ(reverse(builtIndex(), c.lat, c.lon, "en"), c.english);
  }
}

// The language is matched without regard to case or surrounding spaces, so " EN " counts as "en".
// The empty string falls back to German, as "de" does.
TEST(OfflineGeocoder, NamesCountriesInEnglishOnlyForEn) {
  // Only the first element names its type. The braced ones after it take that type, so it has to
  // stay on whichever entry comes first.
  for (const auto& [lang, name] : {std::pair{"en", "Zermatt\tSwitzerland"},
                                   {" EN ", "Zermatt\tSwitzerland"},
                                   {"de", "Zermatt\tSchweiz"},
                                   {"", "Zermatt\tSchweiz"}}) {
    EXPECT_EQ(reverse(builtIndex(), 46.0207, 7.7491, lang), name) << lang;
  }
}

// A single place at 0, 0 makes the distances exact, so both limits are tested 1 km to either side.
// The rows are built from the constants and follow a change to them, as long as the country radius
// stays more than 1 km larger than the place radius.
TEST(OfflineGeocoder, GivesThePlaceNearbyTheCountryFartherOutAndNothingBeyond) {
  auto index = decodePlaceIndex(
      *encodePlaceIndex({{"Null Island", 0, 0, "CH"}}, {{"CH", "Schweiz", "Switzerland"}}));
  ASSERT_TRUE(index);
  // One degree on a sphere of radius 6371.0088 km: 6371.0088 * pi / 180 = 111.195. The positions
  // run north along one meridian, so km / kmPerDegree is the latitude; 83 km is 0.746 degrees.
  constexpr double kmPerDegree = 111.195;
  const struct {
    double km;
    const char* name;
  } cases[] = {
      {0, "Null Island\tSchweiz"},     {kPlaceRadiusKm - 1, "Null Island\tSchweiz"},
      {kPlaceRadiusKm + 1, "Schweiz"}, {kCountryRadiusKm - 1, "Schweiz"},
      {kCountryRadiusKm + 1, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reverse(*index, c.km / kmPerDegree, 0, "de"), c.name) << c.km << " km";
  }
}

TEST(OfflineGeocoder, ResolverAsksItDirectlyWithoutCacheSpacingOrCount) {
  LocationResolver resolver(std::make_unique<offlineGeocoder>(builtIndex()));
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) {
    // Each step of 0.001 degrees of longitude is about 77 m at this latitude, so the five
    // positions differ but stay within 310 m of each other and share one name.
    auto name = resolver.Resolve({}, "de", 46.0207, 7.7491 + i * 0.001);
    ASSERT_TRUE(name) << name.error().text();
    EXPECT_EQ(*name, "Zermatt\tSchweiz");
  }
  // Five lookups have four gaps, so a wait of 225 ms or more in each of them would break this
  // limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(resolver.RequestCount(), 0);
  EXPECT_TRUE(resolver.Close());
}

TEST(PlaceIndexPaths, BesideTheProgramThenInItsShareFolderThenInTheConfiguredOne) {
  const std::string data = std::string(VANDREL_DATA_DIR) + "/vandrel-places.bin";
  // The order is the order of preference. The program's own folder comes first, then share/vandrel
  // beside its bin folder, then the configured data folder.
  EXPECT_EQ(placeIndexPaths("/opt/vandrel/bin/vandrel"),
            (std::vector<std::string>{"/opt/vandrel/bin/vandrel-places.bin",
                                      "/opt/vandrel/share/vandrel/vandrel-places.bin", data}));
  // Installed under the configured prefix, its share folder is the data folder.
  const std::string prefix = std::filesystem::path(VANDREL_DATA_DIR).parent_path().parent_path();
  // Here the second and third path are the same file, and it must be listed once. Taking the
  // parent twice finds the prefix only if the data folder ends in share/vandrel with no slash
  // after it: /usr/local/share/vandrel gives /usr/local.
  EXPECT_EQ(placeIndexPaths(prefix + "/bin/vandrel"),
            (std::vector<std::string>{prefix + "/bin/vandrel-places.bin", data}));
}

}  // namespace
}  // namespace vandrel::location
