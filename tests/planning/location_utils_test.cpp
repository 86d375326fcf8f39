/*
 * Checks the distance between two positions and the turning of place names into labels of
 * lower-case letters, digits and single underscores. The label tests compare whole strings,
 * including names with nothing usable in them, which must give a fixed fallback.
 */
#include "planning/location_utils.h"

#include <gtest/gtest.h>

#include <numbers>
#include <string>

namespace vandrel::planning {
namespace {

TEST(HaversineKmTest, MeasuresAlongTheGreatCircle) {
  // The length of one degree on a great circle. It holds along the equator and along any meridian,
  // which is why the step from latitude 10 to 11 gives the same value.
  const double degree = kEarthRadiusKm * std::numbers::pi / 180;
  EXPECT_DOUBLE_EQ(haversineKm(46.0207, 7.7491, 46.0207, 7.7491), 0);
  EXPECT_NEAR(haversineKm(0, 0, 0, 1), degree, 1e-9);
  EXPECT_NEAR(haversineKm(10, 20, 11, 20), degree, 1e-9);
  EXPECT_NEAR(haversineKm(0, 0, 0, 180), 180 * degree, 1e-6);
  EXPECT_NEAR(haversineKm(47.3769, 8.5417, 46.2044, 6.1432), 224, 1);  // Zurich to Geneva
}

TEST(SnakeCaseLocationTest, KeepsLettersAndDigitsOfAnyScript) {
  struct Case {
    std::string name;
    const char* want;
  };
  // A run of other characters becomes one underscore, and none is left at either end. An é written
  // as one character is kept, while an e with a separate accent loses it: the accent counts as a
  // separator and falls away at the end.
  const Case cases[] = {
      {"  Zermatt Schweiz/Suisse/Svizzera/Svizra  ", "zermatt_schweiz_suisse_svizzera_svizra"},
      {"Bad Tölz", "bad_toelz"},
      {"Straße", "strasse"},
      {"Zürich", "zuerich"},
      {"Österreich", "oesterreich"},  // capitals are spelled out too
      {"Ägypten", "aegypten"},
      {"Örebro", "oerebro"},
      {"ZÜRICH", "zuerich"},
      {"GROẞ", "gross"},
      {"Saint-Légier–La Chiésaz", "saint_légier_la_chiésaz"},
      {"Sankt_Gallen", "sankt_gallen"},
      {"a__b", "a_b"},
      {"Route 66", "route_66"},
      {"ΑΘΗΝΑ", "αθηνα"},
      {"北京市", "北京市"},
      {"תל אביב", "תל_אביב"},
      {"\u200fالقاهرة\u200f ١٢", "القاهرة_١٢"},  // right-to-left marks, Arabic-Indic digits
      {"Cafe\u0301", "cafe"},                    // a combining mark separates
      {"m²", "m"},                               // not a decimal digit
      {"!!!", "unknown_location"},
      {"", "unknown_location"},
      {"\t \n", "unknown_location"},
  };
  for (const Case& c : cases) EXPECT_EQ(snakeCaseLocation(c.name), c.want) << c.name;
}

TEST(SnakeCaseLocationTest, HostileNamesBecomePlainLabels) {
  struct Case {
    std::string name;
    const char* want;
  };
  // The text with a zero byte needs its length of 3 given, or it would end after the "a". In the
  // escape sequence, three characters in a row, \x01, \x1b and the bracket, give a single
  // underscore.
  const Case cases[] = {
      {"..", "unknown_location"},         {".", "unknown_location"},
      {"../../etc/passwd", "etc_passwd"}, {"/abs/path", "abs_path"},
      {std::string("a\0b", 3), "a_b"},    {"a\x01\x1b[31mb", "a_31mb"},
      {"a\xff\xfe b\xc3", "a_b"},  // bytes that are not UTF-8
      {"C:\\Windows", "c_windows"},
  };
  for (const Case& c : cases) EXPECT_EQ(snakeCaseLocation(c.name), c.want) << c.name;
}

}  // namespace
}  // namespace vandrel::planning
