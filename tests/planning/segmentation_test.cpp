/*
 * Checks how a day's photos are cut into segments at pauses, and how a segment's positions are
 * judged as moving or staying. The first tests feed times to splitByTimeGap and compare segment
 * sizes; the later ones feed positions to classifyMovement, with a geohash precision that sets the
 * cell size. Inputs sit close on either side of a limit, so a changed comparison or threshold
 * makes a row fail.
 */
#include "planning/segmentation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "plan_fixtures.h"
#include "planning/geohash.h"

namespace vandrel::planning {
namespace {

using fixtures::asset;
using fixtures::at;
using std::chrono::minutes;

std::vector<std::size_t> segmentSizes(const std::vector<assetMeta>& day, minutes gap) {
  std::vector<std::size_t> sizes;
  for (auto segment : splitByTimeGap(day, gap)) sizes.push_back(segment.size());
  return sizes;
}

TEST(SplitByTimeGapTest, CutsOnlyWhereAPauseExceedsTheGap) {
  const std::vector<assetMeta> day = {asset("a", at(10, 0)), asset("b", at(11, 30)),
                                      asset("c", at(13, 1))};
  // 10:00 to 11:30 is exactly 90 minutes and stays joined, while 11:30 to 13:01 is 91 and cuts. A
  // gap of 91 joins all three, so the comparison is strictly greater.
  EXPECT_EQ(segmentSizes(day, minutes(90)), (std::vector<std::size_t>{2, 1}));
  EXPECT_EQ(segmentSizes(day, minutes(91)), (std::vector<std::size_t>{3}));
  EXPECT_EQ(segmentSizes(day, minutes(1)), (std::vector<std::size_t>{1, 1, 1}));

  const auto segments = splitByTimeGap(day, minutes(90));
  // The segment points into the storage of day, so the vector must outlive its segments and must
  // not reallocate while they are used.
  EXPECT_EQ(segments[0].data(), day.data());  // views, in order
  EXPECT_EQ(segments[1][0].Path, "c");
}

TEST(SplitByTimeGapTest, ComparesNeighboursNotTheSegmentStart) {
  std::vector<assetMeta> day;
  // 13 photos from 6:00 to 22:00: each step of 80 minutes is under the gap, though the whole spans
  // 16 hours. Measuring from the segment's first photo would cut here.
  for (int minute = 6 * 60; minute <= 22 * 60; minute += 80) {
    day.push_back(asset("x", at(minute / 60, minute % 60)));
  }
  EXPECT_EQ(segmentSizes(day, minutes(90)), (std::vector<std::size_t>{day.size()}));
}

TEST(SplitByTimeGapTest, EmptyDayGivesNoSegment) {
  EXPECT_TRUE(splitByTimeGap({}, minutes(90)).empty());
}

// Geohash cells at precision 7 measure 360/2^18 degrees of longitude by
// 180/2^17 degrees of latitude; this is a corner where four cells meet.
GeoPoint cellCorner() {
  const double lonStep = 360.0 / (1 << 18), latStep = 180.0 / (1 << 17);
  // Rounding to a whole number of steps from -90 and -180 puts the point on a cell border in both
  // directions, so a tiny offset to either side decides the cell.
  return {-90 + std::round((46.02 + 90) / latStep) * latStep,
          -180 + std::round((7.75 + 180) / lonStep) * lonStep};
}

std::vector<GeoPoint> repeat(GeoPoint p, int n) {
  return std::vector<GeoPoint>(n, p);
}

std::vector<GeoPoint> concat(std::initializer_list<std::vector<GeoPoint>> parts) {
  std::vector<GeoPoint> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(ClassifyMovementTest, DecidesByCellsShareAndDistance) {
  // About a kilometre apart, each in a cell of its own at precision 7.
  const GeoPoint a{46.0207, 7.7491}, b{46.0300, 7.7491}, c{46.0207, 7.7600}, d{46.0300, 7.7600};
  const GeoPoint corner = cellCorner();
  const double m = 0.00001;  // about a metre
  struct Case {
    const char* name;
    std::vector<GeoPoint> positions;
    int precision;
    bool moving;
  };
  // Staying takes 0.6 or more of the positions in one cell, no fourth cell, and a distance below a
  // limit between 7.9 and 8.1 km. 6 of 10 stays and 5 of 9 (0.56) moves; 7 of 10 moves once a
  // fourth cell appears, however near. At precision 2 both positions share a cell, so distance
  // alone decides; 111.195 is the kilometres in a degree of latitude.
  const Case cases[] = {
      {"single position", {a}, 7, false},
      {"share exactly 0.6 in three cells", concat({repeat(a, 6), repeat(b, 2), repeat(c, 2)}), 7,
       false},
      {"share 0.5", concat({repeat(a, 5), repeat(b, 5)}), 7, true},
      {"share below 0.6", concat({repeat(a, 5), repeat(b, 2), repeat(c, 2)}), 7, true},
      {"four cells", concat({repeat(a, 7), {b, c, d}}), 7, true},
      {"four cells a metre apart across a corner",
       concat({repeat({corner.Lat + m, corner.Lon + m}, 7),
               {{corner.Lat + m, corner.Lon - m},
                {corner.Lat - m, corner.Lon + m},
                {corner.Lat - m, corner.Lon - m}}}),
       7, true},
      {"three cells a metre apart across a corner",
       concat({repeat({corner.Lat + m, corner.Lon + m}, 7),
               repeat({corner.Lat + m, corner.Lon - m}, 2),
               {{corner.Lat - m, corner.Lon + m}}}),
       7, false},
      {"one coarse cell, ends 7.9 km apart", {{46.0, 7.0}, {46.0 + 7.9 / 111.195, 7.0}}, 2, false},
      {"one coarse cell, ends 8.1 km apart", {{46.0, 7.0}, {46.0 + 8.1 / 111.195, 7.0}}, 2, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classifyMovement(c.positions, c.precision).moving, c.moving) << c.name;
  }
}

TEST(ClassifyMovementTest, RepresentsTheSegmentByTheEarliestPositionOfTheBusiestCell) {
  const GeoPoint elsewhere{46.0300, 7.7491};
  const GeoPoint first{46.02070, 7.74910}, later{46.02071, 7.74911}, last{46.02072, 7.74912};
  // The test rests on these sharing a cell; later lies between them in both coordinates, so it is
  // in that cell too.
  ASSERT_EQ(geohashEncode(first.Lat, first.Lon, 7), geohashEncode(last.Lat, last.Lon, 7));

  // Starts elsewhere, comes back to a cell visited earlier.
  const std::vector<GeoPoint> positions = {elsewhere, first, later, elsewhere, last};
  // The busiest cell holds 3 of 5 positions, exactly 0.6 in two cells, so the segment stays. Its
  // earliest position is at index 1, which tells it from the segment's start.
  const Movement movement = classifyMovement(positions, 7);
  EXPECT_FALSE(movement.moving);
  EXPECT_EQ(movement.representative, first);

  EXPECT_EQ(classifyMovement(std::vector<GeoPoint>{later}, 7).representative, later);
  const Movement none = classifyMovement({}, 7);
  EXPECT_FALSE(none.moving);
  // An empty segment yields 0,0, which is also a valid coordinate, so the result alone does not
  // show that there was no position.
  EXPECT_EQ(none.representative, (GeoPoint{0, 0}));
}

}  // namespace
}  // namespace vandrel::planning
