// `vandrel plan --explain-times` and `apply` on a card of phone and camera
// videos: each is filed by the wall clock where it was taken, whatever the
// zone of the machine that imports it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"
#include "testing/card_builder.h"
#include "testing/scratch_dir.h"

namespace vandrel::cli {
namespace {

using ::testing::HasSubstr;

Instant utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  using namespace std::chrono;
  return Instant(sys_days{year(y) / month(mo) / day(d)} + hours(h) + minutes(mi) + seconds(s));
}

// A phone's Live Photo and a clip at Istanbul, a Nikon's clip, and an
// Android clip without a position beside a photo of the same phone that
// says its offset.
void writeTravelCard(const std::string& card) {
  const planning::GeoPoint northampton{52.2097, -0.8955};
  ASSERT_TRUE(testing::writeHeic(card + "/DCIM/100APPLE/IMG_0001.HEIC",
                                 {.dateTimeOriginal = "2021:04:10 11:43:59",
                                  .offsetTimeOriginal = "+01:00",
                                  .gps = northampton,
                                  .model = "iPhone 12"}));
  // The Live Photo's clip: UTC in its header, copied without its times.
  ASSERT_TRUE(testing::writeQuickTime(card + "/DCIM/100APPLE/IMG_0001.MOV",
                                      {.created = utc(2021, 4, 10, 10, 44, 1)}));
  ASSERT_TRUE(testing::writeQuickTime(
      card + "/DCIM/100APPLE/IMG_3011.MOV",
      {.created = utc(2021, 5, 4, 8, 25, 40), .position = planning::GeoPoint{41.0082, 28.9784}}));
  ASSERT_TRUE(testing::writeQuickTime(
      card + "/DCIM/101NIKON/DSC_0001.MOV",
      {.created = utc(2021, 4, 12, 14, 0, 0), .model = "NIKON Z 6", .nikonTags = true}));
  ASSERT_TRUE(testing::writeJpeg(card + "/DCIM/Camera/20210410_153000.jpg",
                                 {.dateTimeOriginal = "2021:04:10 15:30:00",
                                  .offsetTimeOriginal = "+01:00",
                                  .model = "SM-G991B"}));
  ASSERT_TRUE(testing::writeQuickTime(card + "/DCIM/Camera/20210410_150402.mp4",
                                      {.created = utc(2021, 4, 10, 14, 4, 2),
                                       .make = "samsung",
                                       .model = "SM-G991B",
                                       .movieBoxAtEnd = true}));
  // A camera's Matroska clip (UTC) beside its photo, its AVI clip, and a
  // camcorder's AVCHD stream (both its wall clock).
  ASSERT_TRUE(testing::writeJpeg(
      card + "/DCIM/100CAMCO/IMG_0002.JPG",
      {.dateTimeOriginal = "2021:04:12 10:30:00", .offsetTimeOriginal = "+02:00"}));
  ASSERT_TRUE(
      testing::writeMatroska(card + "/DCIM/100CAMCO/MVI_0001.MKV", utc(2021, 4, 12, 8, 0, 0)));
  ASSERT_TRUE(
      testing::writeAvi(card + "/DCIM/100CAMCO/MVI_0003.AVI", "MON APR 12 11:15:00 2021\n"));
  ASSERT_TRUE(
      testing::writeMts(card + "/PRIVATE/AVCHD/BDMV/STREAM/00000.MTS", {2021, 4, 12, 12, 0, 0, 0}));
}

ChildResult vandrel(const std::vector<std::string>& args, const std::string& zone) {
  return runChild(VANDREL_BINARY, args, {{"NO_COLOR", "1"}, {"TZ", zone}});
}

TEST(CaptureTimes, VideosAreFiledByTheWallClockWhereTheyWereTaken) {
  testing::ScratchDir dir;
  writeTravelCard(dir.path("card"));
  const std::string card = dir.path("card");
  std::string firstPlan;
  for (const char* zone : {"Europe/Zurich", "Asia/Tokyo", "America/New_York"}) {
    SCOPED_TRACE(zone);
    const auto plan = vandrel({"plan", "--geocoder", "none", "--geocode-cache", "", "--source",
                               card, "--target", dir.path("albums"), "--explain-times"},
                              zone);
    ASSERT_EQ(plan.exitCode, 0) << plan.err;
    EXPECT_THAT(plan.out,
                HasSubstr("\nCapture times: 10 files\n" + card +
                          "/DCIM/100APPLE/IMG_0001.HEIC  2021-04-10 11:43:59  EXIF\n" + card +
                          "/DCIM/100APPLE/IMG_0001.MOV  2021-04-10 11:43:59  its Live "
                          "Photo's still\n"));
    EXPECT_THAT(plan.out, HasSubstr(card + "/DCIM/Camera/20210410_150402.mp4  2021-04-10 15:04:02  "
                                           "QuickTime UTC + the camera's offset (+01:00)\n"));
    EXPECT_THAT(plan.out,
                HasSubstr(card + "/DCIM/101NIKON/DSC_0001.MOV  2021-04-12 14:00:00  QuickTime "
                                 "local time (NIKON)\n"));
    EXPECT_THAT(plan.out,
                HasSubstr(card + "/DCIM/100APPLE/IMG_3011.MOV  2021-05-04 11:25:40  QuickTime "
                                 "UTC + GPS zone (Europe/Istanbul)\n"));
    EXPECT_THAT(plan.out,
                HasSubstr(card + "/DCIM/100CAMCO/MVI_0001.MKV  2021-04-12 10:00:00  Matroska "
                                 "UTC + the camera's offset (+02:00)\n"));
    EXPECT_THAT(plan.out,
                HasSubstr(card + "/DCIM/100CAMCO/MVI_0003.AVI  2021-04-12 11:15:00  AVI IDIT\n"));
    EXPECT_THAT(plan.out,
                HasSubstr(card + "/PRIVATE/AVCHD/BDMV/STREAM/00000.MTS  2021-04-12 12:00:00  "
                                 "AVCHD\n"));
    // The Live Photo's still and clip share one segment.
    EXPECT_THAT(plan.out,
                HasSubstr("2021-04-10_1143-1143_unknown_location | stationary | files=2"));
    // Every folder and time is the same whatever the machine's zone.
    if (firstPlan.empty()) firstPlan = plan.out;
    EXPECT_EQ(plan.out, firstPlan);
  }
}

// The album's journal knows a card file by what does not move with the
// machine's zone: imported in Zurich, the card has nothing new in New York.
TEST(CaptureTimes, ACardImportedUnderAnotherZoneHasNothingNew) {
  testing::ScratchDir dir;
  writeTravelCard(dir.path("card"));
  const std::vector<std::string> args = {
      "--geocoder", "none",           "--geocode-cache", "",
      "--source",   dir.path("card"), "--target",        dir.path("albums")};
  auto command = [&](std::vector<std::string> head) {
    head.insert(head.end(), args.begin(), args.end());
    return head;
  };
  const auto applied = vandrel(command({"apply", "--yes"}), "Europe/Zurich");
  ASSERT_EQ(applied.exitCode, 0) << applied.err;
  const auto again = vandrel(command({"plan"}), "America/New_York");
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_THAT(again.out, HasSubstr("Imported before: 10 files"));
  EXPECT_THAT(again.out, HasSubstr("Nothing new to copy."));
}

}  // namespace
}  // namespace vandrel::cli
