/*
 * Checks how the capture time of a video clip is settled from the files that lie with it on a
 * card. The photo and clip helpers make file times, placeLast runs placeCaptureTimes over a whole
 * card and returns the result for its last file, and the table compares both the time and the text
 * that says where it came from. Expected times are wall-clock readings turned into instants
 * through the machine's zone, so the results depend on the zone the tests run in.
 */
#include "planning/capture_time.h"

#include <gtest/gtest.h>

#include <vector>

namespace vandrel::planning {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

// Pure calendar arithmetic with no time zone in it, unlike local below.
Instant utc(int y, unsigned mo, unsigned d, int h, int mi) {
  using namespace std::chrono;
  return Instant(sys_days{year(y) / month(mo) / day(d)} + hours(h) + minutes(mi));
}

// Reads the fields as a clock in the machine's zone. The result is dereferenced unchecked, so the
// arguments must name a time that exists there. In July, Zurich is two hours ahead: local 11:00 is
// the same instant as utc 09:00.
Instant local(int y, int mo, int d, int h, int mi) {
  return *fromLocal({y, mo, d, h, mi, 0, 0});
}

// A photo carries a time of its own. The offset and the position are optional hints from which a
// clip's zone can be found.
fileTime photo(Instant wall, std::string model,
               std::optional<std::chrono::seconds> offset = std::nullopt,
               std::optional<std::pair<double, double>> position = std::nullopt) {
  fileTime time;
  time.captureTime = wall;
  time.ownTime = true;
  time.source = "EXIF";
  time.offset = offset;
  time.model = std::move(model);
  time.position = position;
  return time;
}

// A clip starts with a file time far from the other dates, so a result in 2030 would show that the
// stored instant was not used.
fileTime clip(Instant stored, std::string make = "", std::string model = "") {
  fileTime time;
  time.captureTime = local(2030, 1, 1, 0, 0);  // its file time, of no weight
  time.source = "file time";
  time.stored = storedInstant{stored, "QuickTime", true};
  time.make = std::move(make);
  time.model = std::move(model);
  return time;
}

// Holds copies, as the card they come from ends with placeLast.
struct placed {
  Instant captureTime;
  std::string source;
};

// Places the card's files, "folder/name" each, and gives the last one's time.
placed placeLast(std::vector<std::pair<std::string, fileTime>> card) {
  std::vector<timedFile> files;
  // The loop must bind by reference: timedFile gets a pointer to the time, and placeCaptureTimes
  // writes its result through it into the card. The card is a copy of the caller's, so the tables
  // stay unchanged. It must not be empty, since back() is read at the end.
  for (auto& [folder, time] : card) files.push_back({folder, &time});
  placeCaptureTimes(files);
  return {card.back().second.captureTime, card.back().second.source};
}

// The tests run in Europe/Zurich.
TEST(CaptureTime, AStoredInstantIsPutOnTheClockWhereItWasTaken) {
  const Instant clipAt = utc(2024, 7, 1, 9, 0);  // 09:00Z
  // The wanted time is what the clock showed where the clip was taken: 09:00Z at -04:00 is 05:00,
  // at +10:00 it is 19:00 and at +09:00 it is 18:00. Where a photo is meant to count for the clip,
  // both have the same folder and the same model.
  const struct {
    const char* what;
    std::vector<std::pair<std::string, fileTime>> card;
    Instant want;
    std::string source;
  } cases[] = {
      {"alone: this machine's zone",
       {{"A", clip(clipAt)}},
       clipAt,
       "QuickTime UTC + this machine's zone"},
      {"the camera's photo says its offset",
       {{"A", photo(local(2024, 7, 1, 7, 0), "X100V", hours(-4))},
        {"A", clip(clipAt, "FUJIFILM", "X100V")}},
       local(2024, 7, 1, 5, 0),
       "QuickTime UTC + the camera's offset (-04:00)"},
      {"the nearest of the camera's photos counts",
       {{"A", photo(local(2024, 6, 1, 7, 0), "X100V", hours(-4))},
        {"A", photo(local(2024, 7, 1, 19, 0), "X100V", hours(10))},
        {"A", clip(clipAt, "FUJIFILM", "X100V")}},
       local(2024, 7, 1, 19, 0),
       "QuickTime UTC + the camera's offset (+10:00)"},
      {"another camera's photo does not count",
       {{"A", photo(local(2024, 7, 1, 7, 0), "X100V", hours(-4))},
        {"B", clip(clipAt, "samsung", "SM-G991B")}},
       clipAt,
       "QuickTime UTC + this machine's zone"},
      {"a photo's position gives its zone",
       {{"A", photo(local(2024, 7, 1, 17, 30), "", std::nullopt, std::pair{35.6762, 139.6503})},
        {"A", clip(clipAt)}},
       local(2024, 7, 1, 18, 0),
       "QuickTime UTC + the camera's offset (+09:00)"},
      {"a maker that writes its clock",
       {{"A", clip(clipAt, "NIKON CORPORATION", "NIKON Z 6")}},
       local(2024, 7, 1, 9, 0),
       "QuickTime local time (NIKON CORPORATION)"},
      // 09:00 read as the camera's clock lies among its photos of 08:40 and
      // 09:30; read as UTC (11:00 here) it does not.
      {"among the camera's photos only as its clock",
       {{"A", photo(local(2024, 7, 1, 8, 40), "")},
        {"A", photo(local(2024, 7, 1, 9, 30), "")},
        {"A", clip(clipAt)}},
       local(2024, 7, 1, 9, 0),
       "QuickTime local time (as the camera's photos)"},
      // A phone's clip lies among its photos as UTC, its other only as the
      // clock: the phone is not taken for a camera that writes its clock.
      {"one clip of a phone among its photos by chance",
       {{"A", photo(local(2024, 7, 1, 10, 0), "Pixel 8", hours(2))},
        {"A", photo(local(2024, 7, 1, 16, 0), "Pixel 8", hours(2))},
        {"A", clip(utc(2024, 7, 1, 14, 0), "Google", "Pixel 8")},
        {"A", clip(utc(2024, 7, 1, 10, 20), "Google", "Pixel 8")}},
       local(2024, 7, 1, 12, 20),
       "QuickTime UTC + the camera's offset (+02:00)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const placed got = placeLast(c.card);
    EXPECT_EQ(got.captureTime, c.want);
    EXPECT_EQ(got.source, c.source);
  }
}

TEST(CaptureTime, KnowsTheMakersThatWriteTheirClock) {
  // Case does not matter, and neither does a longer company name.
  for (const char* make : {"NIKON", "Nikon Corporation", "GoPro", "DJI"}) {
    EXPECT_TRUE(writesWallClockAsUtc(make)) << make;
  }
  // An empty make must give false, as clips without one are expected to be read as UTC.
  for (const char* make : {"", "Apple", "samsung", "Canon"}) {
    EXPECT_FALSE(writesWallClockAsUtc(make)) << make;
  }
  // The sign belongs to the whole offset: minus 330 minutes is -05:30, with hours and minutes both
  // shown as positive numbers. Zero takes a plus.
  EXPECT_EQ(formatOffset(hours(-5) - minutes(30)), "-05:30");
  EXPECT_EQ(formatOffset(hours(0)), "+00:00");
}

}  // namespace
}  // namespace vandrel::planning
