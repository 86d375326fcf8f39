// The plan report line by line, on plans built by hand for the cases where
// the report shortens its lists.
#include "cli/plan_report.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "tui/color.h"

namespace vandrel::cli {
namespace {

using planning::DayPlan;
using planning::ScanResult;
using planning::SegmentMode;
using planning::SegmentPlan;

// Each test renders a report from the options below and compares it as text. The colour profile is
// state shared by the whole process, so it is set to plain before every test here; otherwise the
// escape codes one test asks for would end up in the text the next one compares.
class PlanReport : public ::testing::Test {
 protected:
  void SetUp() override { tui::SetColorProfile(tui::ColorProfile::Plain); }
  config::Options options;
};

// The number is padded to four digits, so names sort as they count: 9 gives IMG_0009.JPG, just
// before IMG_0010.JPG.
std::string cardPath(const char* dir, int i) {
  char name[64];
  std::snprintf(name, sizeof name, "%s/IMG_%04d.JPG", dir, i);
  return name;
}

// The label "no_gps" alone makes a segment of unknown mode without GPS points; with any other
// label every file counts as one point. The folder name and the point count are taken before label
// and files are moved from.
SegmentPlan segment(std::string label, std::vector<std::string> files = {"/card/a.jpg"}) {
  SegmentPlan s;
  s.Mode = label == "no_gps" ? SegmentMode::Unknown : SegmentMode::Stationary;
  s.GPSPoints = label == "no_gps" ? 0 : static_cast<int>(files.size());
  s.FolderName = "2024-06-01_0900-1000_" + label;
  s.Label = std::move(label);
  s.Files = std::move(files);
  return s;
}

// The day's totals are summed from its segments, so they cannot disagree with them.
ScanResult oneDay(std::vector<SegmentPlan> segments) {
  DayPlan day{"2024-06-01", "2024-06-01_mixed", "mixed", 0, 0, std::move(segments)};
  for (const auto& s : day.Segments) {
    day.FilesCount += static_cast<int>(s.Files.size());
    day.GPSPoints += s.GPSPoints;
  }
  return ScanResult{{day}, day.FilesCount, 3, {}, 0, {}, {}, {}};
}

// These values are the defaults of the options, as no test sets them; a changed default shows up
// here.
const char* kHeader =
    "Vandrel Plan\n"
    "Source: /media/camera/DCIM/\n"
    "Target: /mnt/data/assets/__albums/\n"
    "Geocoder: offline\n";

TEST_F(PlanReport, EmptySourceSaysNoMediaFiles) {
  options.CollisionMode = "ask";
  EXPECT_EQ(renderPlanReport(options, ScanResult{}),
            std::string(kHeader) +
                "Collision mode: ask\n"
                "Geohash precision: 7 | Segment gap: 90min\n"
                "Days: 0 | Files: 0 | Geocode requests: 0\n"
                "\n"
                "Events: 0 segments | 0 distinct event types\n"
                "\n"
                "No media files found.\n");
}

TEST_F(PlanReport, ListsEightEventTypesFiveWarningsAndTenCollisions) {
  std::vector<SegmentPlan> segments;
  for (char c = 'a'; c < 'a' + 12; ++c) segments.push_back(segment(std::string("place_") + c));
  segments.push_back(segment("place_l"));  // the most frequent label comes first
  // The same 14 names in two folders, all in one segment, give 14 collisions of count 2. The a.jpg
  // that the other 13 segments each hold adds none.
  std::vector<std::string> clashing;
  for (int i = 0; i < 14; ++i) {
    for (const char* dir : {"/card/100", "/card/101"}) {
      clashing.push_back(cardPath(dir, i));
    }
  }
  segments.push_back(segment("no_gps", clashing));
  auto plan = oneDay(segments);
  for (int i = 1; i <= 7; ++i) plan.Warnings.push_back("warning " + std::to_string(i));

  auto report = renderPlanReport(options, plan);
  // Of 13 labels eight are listed: place_l with 2, then those with 1 in alphabetical order, which
  // leaves out place_g to place_k. The files are 13 single ones plus 28, making 41.
  std::string expectedTail =
      "Events: 14 segments | 13 distinct event types\n"
      "- place_l: 2\n"
      "- no_gps: 1\n"
      "- place_a: 1\n"
      "- place_b: 1\n"
      "- place_c: 1\n"
      "- place_d: 1\n"
      "- place_e: 1\n"
      "- place_f: 1\n"
      "\n"
      "2024-06-01_mixed (41 files, gps: 13, segments: 14)\n";
  EXPECT_NE(report.find(expectedTail), std::string::npos) << report;
  EXPECT_NE(report.find("  2024-06-01_0900-1000_no_gps | unknown | files=28 gps=0\n"
                        "\nWarnings: 7 (showing up to 5)\n"
                        "- warning 1\n- warning 2\n- warning 3\n- warning 4\n- warning 5\n"
                        "\nPreflight collisions: 14 (showing up to 10)\n"
                        "- day=2024-06-01_mixed segment=2024-06-01_0900-1000_no_gps "
                        "file=IMG_0000.JPG count=2\n"),
            std::string::npos)
      << report;
  EXPECT_TRUE(
      report.ends_with("file=IMG_0009.JPG count=2\n"
                       "Recommendation: rename edge cases on SD card before apply, or use "
                       "--collision-mode=suffix.\n"))
      << report;
  EXPECT_EQ(report.find("warning 6"), std::string::npos);
  EXPECT_EQ(report.find("IMG_0010.JPG"), std::string::npos);
}

TEST_F(PlanReport, ColourTerminalGetsStyledTitleAndSettings) {
  tui::SetColorProfile(tui::ColorProfile::Ansi256);
  auto report = renderPlanReport(options, ScanResult{});
  EXPECT_TRUE(report.starts_with("\x1b[1;38;5;86mVandrel Plan\x1b[0m\n")) << report;
  EXPECT_NE(report.find("\x1b[38;5;244mSource: /media/camera/DCIM/\x1b[0m\n"), std::string::npos);
  // The line breaks on both sides show that this line carries no colour codes.
  EXPECT_NE(report.find("\nGeohash precision: 7 | Segment gap: 90min\n"), std::string::npos);
}

}  // namespace
}  // namespace vandrel::cli
