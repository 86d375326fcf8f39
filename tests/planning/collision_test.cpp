/*
 * Checks which file names FindCollisions reports as occurring more than once within one segment of
 * a plan. The plans are built by hand from days, segments and full paths; nothing is read from
 * disk, so the paths need not exist.
 */
#include "planning/collision.h"

#include <gtest/gtest.h>

namespace vandrel::planning {
namespace {

SegmentPlan segment(std::string folder, std::vector<std::string> files) {
  SegmentPlan s;
  s.FolderName = std::move(folder);
  s.Files = std::move(files);
  return s;
}

// img_0001.jpg counts with IMG_0001.JPG: a target that ignores case holds
// only one of them.
TEST(FindCollisionsTest, ReportsNamesSharedWithinOneSegment) {
  // The name IMG_0001.JPG also occurs in the second segment and on the second day, once each, and
  // must not add to the count of the first segment. There it is 4: three in capitals and one in
  // small letters.
  ScanResult plan;
  DayPlan first;
  first.FolderName = "2024-06-01_zermatt";
  first.Segments = {
      segment("2024-06-01_0900-1000_zermatt",
              {"/card/DCIM/100CANON/IMG_0001.JPG", "/card/DCIM/101CANON/IMG_0001.JPG",
               "/card/DCIM/101CANON/img_0001.jpg", "/card/DCIM/102CANON/IMG_0001.JPG",
               "/card/DCIM/100CANON/clip.MOV", "/card/DCIM/101CANON/clip.MOV"}),
      segment("2024-06-01_1200-1300_visp", {"/card/DCIM/103CANON/IMG_0001.JPG"}),
  };
  DayPlan second;
  second.FolderName = "2024-06-02_no_gps";
  second.Segments = {segment("2024-06-02_0800-0800_no_gps", {"/card/DCIM/100CANON/IMG_0001.JPG",
                                                             "/card/DCIM/100CANON/IMG_0002.JPG",
                                                             "/card/DCIM/101CANON/IMG_0002.JPG"})};
  plan.Days = {first, second};

  // Vectors are compared in order, so the sequence of days and names is checked too.
  EXPECT_EQ(FindCollisions(plan),
            (std::vector<CollisionStat>{
                {"2024-06-01_zermatt", "2024-06-01_0900-1000_zermatt", "IMG_0001.JPG", 4},
                {"2024-06-01_zermatt", "2024-06-01_0900-1000_zermatt", "clip.MOV", 2},
                {"2024-06-02_no_gps", "2024-06-02_0800-0800_no_gps", "IMG_0002.JPG", 2},
            }));
}

TEST(FindCollisionsTest, DistinctNamesGiveNone) {
  ScanResult plan;
  DayPlan day;
  // The extension is part of the name, so .JPG, .JPEG and .JPG.bak stay apart. The last path has
  // no folder at all.
  day.Segments = {
      segment("s", {"/card/a/IMG_0001.JPG", "/card/b/IMG_0001.JPEG", "IMG_0001.JPG.bak"})};
  plan.Days = {day};
  EXPECT_TRUE(FindCollisions(plan).empty());
  EXPECT_TRUE(FindCollisions(ScanResult{}).empty());
}

}  // namespace
}  // namespace vandrel::planning
