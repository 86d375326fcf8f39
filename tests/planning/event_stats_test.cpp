/*
 * Checks how the segment labels of a plan are counted, ordered and put into one line of text. Each
 * plan comes from planWithLabels, which takes one list of labels per day and makes one segment for
 * each label.
 */
#include "planning/event_stats.h"

#include <gtest/gtest.h>

namespace vandrel::planning {
namespace {

// The lists are taken by value, so their labels can be moved into the segments.
ScanResult planWithLabels(std::vector<std::vector<std::string>> days) {
  ScanResult plan;
  for (auto& labels : days) {
    DayPlan day;
    for (auto& label : labels) {
      SegmentPlan segment;
      segment.Label = std::move(label);
      day.Segments.push_back(std::move(segment));
    }
    plan.Days.push_back(std::move(day));
  }
  return plan;
}

TEST(BuildEventStatsTest, CountsSegmentsPerLabelMostFrequentFirst) {
  // The counts run across days, and labels with equal counts are sorted by name.
  const EventStats stats = BuildEventStats(
      planWithLabels({{"zermatt", "zermatt", "no_gps"}, {"hike_zermatt_to_taesch"}}));
  EXPECT_EQ(stats.segments, 4);
  EXPECT_EQ(stats.distinct, 3);
  EXPECT_EQ(stats.counts, (std::vector<EventCount>{
                              {"zermatt", 2}, {"hike_zermatt_to_taesch", 1}, {"no_gps", 1}}));
}

TEST(BuildEventStatsTest, TiesInByteOrderAndEmptyLabelsAsUnknown) {
  const EventStats stats =
      BuildEventStats(planWithLabels({{"zug", "", "Zug", "äsch", "", "zug", "Zug"}}));
  // Upper case sorts before lower case, so Zug and zug are two labels, with unknown between them.
  // The empty labels are sorted under the name they are given.
  EXPECT_EQ(stats.counts,
            (std::vector<EventCount>{{"Zug", 2}, {"unknown", 2}, {"zug", 2}, {"äsch", 1}}));
  EXPECT_EQ(stats.segments, 7);
  EXPECT_EQ(stats.distinct, 4);
}

TEST(BuildEventStatsTest, EmptyPlanHasNoSegments) {
  const EventStats stats = BuildEventStats(ScanResult{});
  EXPECT_EQ(stats.segments, 0);
  EXPECT_EQ(stats.distinct, 0);
  EXPECT_TRUE(stats.counts.empty());
}

TEST(BuildEventStatsTest, DescribedWithTheThreeMostFrequentLabels) {
  EXPECT_EQ(describeEventStats(BuildEventStats(ScanResult{})),
            "Events: segments=0 types=0 top[none]");
  EXPECT_EQ(describeEventStats(BuildEventStats(planWithLabels({{"a", "b", "b"}}))),
            "Events: segments=3 types=2 top[b=2, a=1]");
  // Four labels exist but three are shown: d falls out, as it ties with b and c and sorts after
  // them.
  EXPECT_EQ(describeEventStats(BuildEventStats(planWithLabels({{"d", "c", "b", "a", "a"}}))),
            "Events: segments=5 types=4 top[a=2, b=1, c=1]");
}

}  // namespace
}  // namespace vandrel::planning
