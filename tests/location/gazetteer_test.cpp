// Reading the place data packages: places from protobuf messages written
// here byte by byte as the package writes them and from GeoNames tables,
// airports and country names from JSON.
#include "location/gazetteer.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace vandrel::location {
namespace {

using ::testing::HasSubstr;

// Takes seven bits at a time, lowest group first, and sets the top bit of a byte when another
// follows: 300 becomes 0xAC 0x02. The last group is written after the loop, so 0 still gives one
// byte.
std::string varint(std::uint64_t value) {
  std::string out;
  for (; value >= 0x80; value >>= 7) out.push_back(static_cast<char>((value & 0x7f) | 0x80));
  out.push_back(static_cast<char>(value));
  return out;
}

// The key in front of the value is the field number shifted left by three. The low bits left at 0
// are the wire type of a varint, so field 9 gets the key 72.
std::string numberField(std::uint32_t number, std::uint64_t value) {
  return varint(std::uint64_t{number} << 3) + varint(value);
}

// Folds the sign into the lowest bit so that small negative numbers stay short: 100 is sent as 200
// and -952 as 1903. The shift by 63 spreads the sign bit, giving 0 or -1 to combine with.
std::string zigzagField(std::uint32_t number, std::int64_t value) {
  return numberField(number, static_cast<std::uint64_t>((value << 1) ^ (value >> 63)));
}

// Wire type 2 announces a length and then that many bytes. The length counts bytes, not letters,
// so "Zürich" is sent with 7.
std::string textField(std::uint32_t number, std::string_view text) {
  return varint((std::uint64_t{number} << 3) | 2) + varint(text.size()) + std::string(text);
}

// Puts a length in front but no field key, so messages can be strung together with + to form a
// package of several places.
std::string message(const std::string& fields) {
  return varint(fields.size()) + fields;
}

// One place as the package writes it: coordinates in hundred-thousandths of
// a degree, as differences to the previous place's.
std::string city(std::string_view name, std::string_view featureCode, std::uint64_t population,
                 std::int64_t lonDelta, std::int64_t latDelta) {
  // The id is the same for whatever place is built here. A population of 0 leaves field 9 out
  // altogether, so the decoder has to come up with the 0 itself.
  return message(zigzagField(1, 2657896) + textField(2, name) + textField(3, "CH") +
                 textField(7, featureCode) + textField(8, "ZH") +
                 (population ? numberField(9, population) : "") + zigzagField(10, lonDelta) +
                 zigzagField(11, latDelta));
}

// The PPLX place in the middle carries differences too: the longitude of Kloten is 855000 + 100 +
// 3390 = 858490, or 8.5849 degrees, and its latitude 4736667 + 4000 + 4483 = 4745150. A decoder
// that dropped the section before adding its differences would put Kloten at longitude 8.5839.
TEST(Gazetteer, DecodesPlacesWithCoordinatesRunningOnFromPlaceToPlace) {
  const std::string pbf = city("Zürich", "PPLA", 341730, 855000, 4736667) +
                          city("Oerlikon", "PPLX", 22000, 100, 4000) +
                          city("Kloten", "PPL", 0, 3390, 4483);
  auto places = decodeCities(pbf);
  // The text after << is evaluated only when the check fails, so error() is not asked of a result
  // that holds places.
  ASSERT_TRUE(places) << places.error().text();
  ASSERT_EQ(places->size(), 2u);  // the section of the city is left out
  const auto& zurich = (*places)[0];
  EXPECT_EQ(zurich.name, "Zürich");
  EXPECT_EQ(zurich.country, "CH");
  EXPECT_EQ(zurich.region, "ZH");
  EXPECT_EQ(zurich.population, 341730u);
  EXPECT_DOUBLE_EQ(zurich.lat, 47.36667);
  EXPECT_DOUBLE_EQ(zurich.lon, 8.55);
  const auto& kloten = (*places)[1];
  EXPECT_EQ(kloten.name, "Kloten");
  EXPECT_EQ(kloten.population, 0u);
  EXPECT_DOUBLE_EQ(kloten.lat, 47.45150);
  EXPECT_DOUBLE_EQ(kloten.lon, 8.5849);
}

TEST(Gazetteer, ReadsThePlacesGeoNamesId) {
  auto places = decodeCities(city("Zürich", "PPLA", 341730, 855000, 4736667));
  ASSERT_TRUE(places) << places.error().text();
  ASSERT_EQ(places->size(), 1u);
  EXPECT_EQ((*places)[0].geonameId, 2657896u);
}

TEST(Gazetteer, SkipsFieldsItDoesNotRead) {
  // The unread fields come first, so a skip of the wrong length would take filler for a key and
  // lose the name behind it. The keys of 12 and 13 announce fixed widths of 8 and 4 bytes. There
  // is no feature code either, and the place is still kept.
  const std::string fields = textField(4, "LI") + textField(5, "261") + varint((12 << 3) | 1) +
                             std::string(8, 'x') +                          // 64-bit
                             varint((13 << 3) | 5) + std::string(4, 'x') +  // 32-bit
                             textField(2, "Vaduz") + zigzagField(10, -952) + zigzagField(11, 4714);
  auto places = decodeCities(message(fields));
  ASSERT_TRUE(places) << places.error().text();
  ASSERT_EQ(places->size(), 1u);
  EXPECT_EQ((*places)[0].name, "Vaduz");
  EXPECT_DOUBLE_EQ((*places)[0].lon, -0.00952);
}

TEST(Gazetteer, NamesFoldersOnlyAfterPlacesThatArePlacesOfTheirOwn) {
  for (const char* code : {"PPL", "PPLA", "PPLA2", "PPLC", "PPLG", "PPLL", "PPLS", "STLMT"}) {
    EXPECT_TRUE(namesAFolder(code)) << code;
  }
  // PPLCH begins with PPLC, which is accepted above, so a code has to match as a whole and not by
  // its beginning.
  for (const char* code : {"PPLX", "PPLH", "PPLQ", "PPLW", "PPLCH"}) {
    EXPECT_FALSE(namesAFolder(code)) << code;
  }
}

// The number in an error counts messages from 1. The cases with a sound place in front expect 2,
// and they show that one bad message refuses the package instead of returning the places before
// it.
TEST(Gazetteer, RefusesDamagedPlaces) {
  const std::string good = city("Zermatt", "PPL", 5800, 774863, 4601998);
  // The first case drops three bytes while the length in front still promises them. The second
  // announces a name of 40 bytes with 7 left. In the last the length itself does not end: a 64-bit
  // number needs at most ten bytes of seven bits, and here eleven in a row have the top bit set.
  const struct {
    const char* what;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"a message cut short", good.substr(0, good.size() - 3), "place 1: a field runs past"},
      {"a name longer than its message", message(varint((2 << 3) | 2) + varint(40) + "Zermatt"),
       "place 1: a field runs past"},
      {"an unknown wire type", good + message(varint((2 << 3) | 3)),
       "place 2: unknown wire type 3"},
      {"a number without end", good + std::string(11, '\xff'), "place 2: a number longer than"},
  };
  for (const auto& c : cases) {
    auto places = decodeCities(c.bytes);
    ASSERT_FALSE(places) << c.what;
    EXPECT_THAT(places.error().text(), HasSubstr(c.error)) << c.what;
  }
}

// One line of a GeoNames table, its 19 fields separated by tabs.
std::string tableLine(std::string_view id, std::string_view name, std::string_view lat,
                      std::string_view lon, std::string_view featureCode,
                      std::string_view population) {
  // The tests vary columns 1, 2, 3, 5, 6, 8 and 15. The empty columns have to stay, since a column
  // is known by its position alone.
  return fmt::format(
      "{}\t{}\t{}\tAlt,Names\t{}\t{}\tP\t{}\tCH\t\tVS\t\t\t\t{}\t\t1600\tEurope/Zurich\t2024-01-01",
      id, name, name, lat, lon, featureCode, population);
}

TEST(Gazetteer, DecodesAGeoNamesTable) {
  // The last row ends with a newline as well, which must not count as a further, damaged row.
  const std::string tsv = tableLine("2658418", "Täsch", "46.06838", "7.77766", "PPL", "831") +
                          "\n" + tableLine("1", "Old Täsch", "46", "7.7", "PPLH", "0") + "\n" +
                          tableLine("2", "Randa", "46.09", "7.78", "PPL", "") + "\n";
  auto places = decodeGeoNamesTable(tsv);
  ASSERT_TRUE(places) << places.error().text();
  ASSERT_EQ(places->size(), 2u);  // the historical place is left out
  const auto& taesch = (*places)[0];
  EXPECT_EQ(taesch.geonameId, 2658418u);
  EXPECT_EQ(taesch.name, "Täsch");
  EXPECT_EQ(taesch.country, "CH");
  EXPECT_EQ(taesch.region, "VS");
  EXPECT_EQ(taesch.population, 831u);
  EXPECT_DOUBLE_EQ(taesch.lat, 46.06838);
  EXPECT_DOUBLE_EQ(taesch.lon, 7.77766);
  EXPECT_EQ((*places)[1].population, 0u);  // an empty population is unknown
}

TEST(Gazetteer, RefusesADamagedGeoNamesTableNamingTheLine) {
  const std::string good = tableLine("2658418", "Täsch", "46.06838", "7.77766", "PPL", "831");
  // Forty bytes of the good line end right after the latitude: 7 for the id, 12 for the name
  // twice, 9 for the other names, 8 for the latitude and 4 tabs. That makes the 5 fields the error
  // reports, with lines counted from 1. A number must fill its field to the end, and an id may not
  // be empty, whereas an empty population is accepted.
  const struct {
    const char* what;
    std::string tsv;
    const char* error;
  } cases[] = {
      {"a line cut short", good + "\n" + good.substr(0, 40), "line 2: 5 fields"},
      {"a latitude that is no number", tableLine("1", "X", "46.1x", "7", "PPL", "1"),
       "line 1: 46.1x is no number"},
      {"an empty id", tableLine("", "X", "46", "7", "PPL", "1"), "line 1: an empty field"},
  };
  for (const auto& c : cases) {
    auto places = decodeGeoNamesTable(c.tsv);
    ASSERT_FALSE(places) << c.what;
    EXPECT_THAT(places.error().text(), HasSubstr(c.error)) << c.what;
  }
}

TEST(Gazetteer, AddsOnlyThePlacesNotYetKnownByTheirGeoNamesId) {
  const auto place = [](const char* name, std::uint32_t population, std::uint32_t id) {
    return gazetteerPlace{.name = name, .country = "CH", .population = population, .geonameId = id};
  };
  std::vector<gazetteerPlace> places = {place("Zermatt", 5800, 1)};
  // The second Zermatt has the id 1 again but 5700 inhabitants. The entry already in the list wins
  // with its 5800, so the order in which sources are added decides whose figures stay. Täsch with
  // the new id 2 goes to the end.
  addMissingPlaces(places, {place("Zermatt", 5700, 1), place("Täsch", 831, 2)});
  ASSERT_EQ(places.size(), 2u);
  EXPECT_EQ(places[0].population, 5800u);
  EXPECT_EQ(places[1].name, "Täsch");
}

TEST(Gazetteer, TakesAirportsWithScheduledFlightsEachAsARegionOfItsOwn) {
  // Two of the four pass: LSMD falls out for having no scheduled service, LSZK for its type
  // although it has service. The coordinates are texts in this data, not JSON numbers.
  auto airports = decodeAirports(R"([
    {"ident": "LSZH", "type": "large_airport", "name": "Zürich Airport",
     "latitude_deg": "47.458056", "longitude_deg": "8.548056", "iso_country": "CH",
     "scheduled_service": "yes"},
    {"ident": "LSZR", "type": "medium_airport", "name": "St Gallen Altenrhein Airport",
     "latitude_deg": "47.485001", "longitude_deg": "9.56077", "iso_country": "CH",
     "scheduled_service": "yes"},
    {"ident": "LSMD", "type": "medium_airport", "name": "Dübendorf Air Base",
     "latitude_deg": "47.398601", "longitude_deg": "8.64823", "iso_country": "CH",
     "scheduled_service": "no"},
    {"ident": "LSZK", "type": "small_airport", "name": "Speck-Fehraltorf Airfield",
     "latitude_deg": "47.376099", "longitude_deg": "8.7575", "iso_country": "CH",
     "scheduled_service": "yes"}
  ])");
  ASSERT_TRUE(airports) << airports.error().text();
  ASSERT_EQ(airports->size(), 2u);
  const auto& zurich = (*airports)[0];
  EXPECT_EQ(zurich.name, "Zürich Airport");
  EXPECT_EQ(zurich.country, "CH");
  EXPECT_DOUBLE_EQ(zurich.lat, 47.458056);
  EXPECT_DOUBLE_EQ(zurich.lon, 8.548056);
  // The two airports share a country but must not share a region.
  EXPECT_NE(zurich.region, (*airports)[1].region);
  EXPECT_GT(zurich.reachKm, (*airports)[1].reachKm);  // a large airport's grounds reach farther
  EXPECT_GT((*airports)[1].reachKm, 0);
}

TEST(Gazetteer, RefusesAirportsWithoutAPlainPosition) {
  // These entries meet the conditions on type and service, so the latitude alone is at fault: a
  // trailing letter, a JSON number in place of a text, and no latitude at all. The result is an
  // error, not a list with the airport left out.
  for (const char* json : {
           R"([{"ident": "X", "type": "large_airport", "name": "X", "latitude_deg": "47.4x",
                "longitude_deg": "8.5", "iso_country": "CH", "scheduled_service": "yes"}])",
           R"([{"ident": "X", "type": "large_airport", "name": "X", "latitude_deg": 47.4,
                "longitude_deg": "8.5", "iso_country": "CH", "scheduled_service": "yes"}])",
           R"([{"ident": "X", "type": "large_airport", "name": "X",
                "longitude_deg": "8.5", "iso_country": "CH", "scheduled_service": "yes"}])",
       }) {
    EXPECT_FALSE(decodeAirports(json)) << json;
  }
}

TEST(Gazetteer, TakesTheCommonCountryNamesInGermanAndEnglish) {
  // The German name comes from translations.deu.common and the English one from name.common. The
  // official names differ from them in both entries, so reading the wrong member would show.
  auto countries = decodeCountries(R"([
    {"cca2": "RU", "name": {"common": "Russia", "official": "Russian Federation"},
     "translations": {"deu": {"common": "Russland", "official": "Russische Föderation"}}},
    {"cca2": "SY", "name": {"common": "Syria", "official": "Syrian Arab Republic"},
     "translations": {"deu": {"common": "Syrien", "official": "Arabische Republik Syrien"}}}
  ])");
  ASSERT_TRUE(countries) << countries.error().text();
  ASSERT_EQ(countries->size(), 2u);
  EXPECT_EQ((*countries)[0].code, "RU");
  EXPECT_EQ((*countries)[0].german, "Russland");
  EXPECT_EQ((*countries)[0].english, "Russia");
  EXPECT_EQ((*countries)[1].german, "Syrien");
  EXPECT_EQ((*countries)[1].english, "Syria");
}

TEST(Gazetteer, RefusesCountriesWithoutTheirNames) {
  // A missing German name is an error and not an empty text. Text that is no JSON has to come back
  // as a failed result too, since an exception escaping from the decoder would fail the test.
  EXPECT_FALSE(decodeCountries(R"([{"cca2": "RU", "name": {"common": "Russia"}}])"));
  EXPECT_FALSE(decodeCountries("not json"));
}

}  // namespace
}  // namespace vandrel::location
