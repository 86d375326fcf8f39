/*
 * Checks the geohash text against known values, its length at each precision, and that the cell
 * numbers of geohashCell tell positions apart just as the texts do.
 */
#include "planning/geohash.h"

#include <gtest/gtest.h>

namespace vandrel::planning {
namespace {

TEST(GeohashTest, MatchesPublishedValues) {
  struct Case {
    double lat, lon;
    int precision;
    const char* want;
  };
  // Zero lies on the first dividing line and goes to the upper half: the bits 11000 make 24, which
  // is "s". The corner rows show that the largest values still fall in the last cell.
  const Case cases[] = {
      {57.64911, 10.40744, 11, "u4pruydqqvj"},
      {42.6, -5.6, 5, "ezs42"},
      {-25.382708, -49.265506, 12, "6gkzwgjzn820"},
      {0, 0, 1, "s"},
      {-90, -180, 3, "000"},
      {90, 180, 3, "zzz"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(geohashEncode(c.lat, c.lon, c.precision), c.want) << c.lat << "," << c.lon;
  }
}

TEST(GeohashTest, GivesExactlyTheRequestedLengthAndRefinesByPrefix) {
  const std::string full = geohashEncode(46.0207, 7.7491, kMaxGeohashPrecision);
  for (int precision = 1; precision <= kMaxGeohashPrecision; ++precision) {
    EXPECT_EQ(geohashEncode(46.0207, 7.7491, precision), full.substr(0, precision));
  }
}

TEST(GeohashTest, CellNumbersAgreeWithTexts) {
  // Two positions a few metres apart: same cell at 6 characters, different at 9.
  const double a[] = {46.0207, 7.7491}, b[] = {46.02075, 7.74915};
  // Nine characters hold 45 bits, so a cell is about 0.000043 degrees wide each way. The positions
  // differ by 0.00005 and cannot share one.
  for (int precision : {6, 9}) {
    const bool sameText =
        geohashEncode(a[0], a[1], precision) == geohashEncode(b[0], b[1], precision);
    const bool sameCell = geohashCell(a[0], a[1], precision) == geohashCell(b[0], b[1], precision);
    EXPECT_EQ(sameText, sameCell) << precision;
    // Without this check, two functions that never tell positions apart would pass.
    EXPECT_EQ(sameText, precision == 6);
  }
}

}  // namespace
}  // namespace vandrel::planning
