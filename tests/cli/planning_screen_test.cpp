// `vandrel run` while it plans: naming places through a slow geocoding
// service shows a spinner with the count of places named, and the cancel
// keys end the run there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "program_screen.h"
#include "testing/card_builder.h"
#include "testing/fake_nominatim.h"
#include "testing/scratch_dir.h"

namespace vandrel::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::PtyScreen;
using testing::ScratchDir;

constexpr int kCols = 150;
constexpr int kRows = 50;
constexpr std::chrono::seconds kDeadline(60);

constexpr const char* kNaming = "Naming places: ";

// A card of three photos of one day, hours apart in three places: three
// stationary segments, so three positions to name.
class GpsCard {
 public:
  GpsCard() {
    photo("IMG_0001.JPG", 9, {46.0207, 7.7491});
    photo("IMG_0002.JPG", 13, {46.0680, 7.7770});
    photo("IMG_0003.JPG", 17, {46.1010, 7.7160});
    fs::create_directories(target());
  }

  std::string target() const { return dir.path("albums"); }

  // `vandrel run` on this card, naming places through `service`.
  std::vector<std::string> argv(const location::FakeNominatim& service) const {
    return {VANDREL_BINARY,   "run",         "--source",        dir.path("DCIM"),
            "--target",       target(),      "--geocoder",      "nominatim",
            "--geocoder-url", service.url(), "--geocode-cache", dir.path("geocode.json")};
  }

 private:
  void photo(const std::string& name, int hour, planning::GeoPoint at) {
    testing::ExifSpec exif;
    exif.dateTimeOriginal = testing::exifTime({2024, 6, 1, hour, 0, 0});
    exif.gps = at;
    ASSERT_TRUE(testing::writeJpeg(dir.path("DCIM/100CANON/" + name), exif));
  }

  ScratchDir dir;
};

// Through both pickers to the plan, with every reply held back a second.
void startPlanning(PtyScreen& screen, const GpsCard& card, const location::FakeNominatim& service) {
  screen.Start(card.argv(service));
  ASSERT_TRUE(answer(screen, kSourcePicker, kCtrlS));
  ASSERT_TRUE(answer(screen, kTargetPicker, kCtrlS));
}

location::FakeNominatim::Answer slowTown() {
  return {.body = location::townReply("Zermatt", "Schweiz"),
          .delay = std::chrono::milliseconds(1000)};
}

TEST(PlanningScreen, CountsThePlacesNamedBeforeThePreflightReview) {
  location::FakeNominatim service;
  service.answer(slowTown());
  GpsCard card;
  PtyScreen screen(kCols, kRows);
  startPlanning(screen, card, service);

  ASSERT_TRUE(screen.WaitForText(kNaming, kDeadline)) << screen.Text();
  EXPECT_THAT(screen.Text(), ContainsRegex("Naming places: [0-3]/3"));
  EXPECT_TRUE(screen.AltScreen());
  ASSERT_TRUE(answer(screen, kPreflight, kCtrlC));
  EXPECT_EQ(exitStatus(screen, kDeadline), 1) << screen.Text();

  const std::string& output = screen.Output();
  EXPECT_LT(output.find(kNaming), output.find(kPreflight));
  EXPECT_THAT(output, HasSubstr("Naming places: 3/3"));
  EXPECT_EQ(service.requests().size(), 3u);
}

TEST(PlanningScreen, QuitWhileNamingPlacesCancelsTheRun) {
  location::FakeNominatim service;
  service.answer(slowTown());
  GpsCard card;
  PtyScreen screen(kCols, kRows);
  startPlanning(screen, card, service);

  ASSERT_TRUE(screen.WaitForText(kNaming, kDeadline)) << screen.Text();
  screen.Send("q");
  EXPECT_EQ(exitStatus(screen, kDeadline), 1) << screen.Text();
  EXPECT_TRUE(screen.WaitForText("Cancelled.", kDeadline)) << screen.Text();
  EXPECT_THAT(screen.Output(), Not(HasSubstr(kPreflight)));
  EXPECT_LT(service.requests().size(), 3u);
  expectRestored(screen);
}

}  // namespace
}  // namespace vandrel::cli
