// The directory pickers for real: a small program runs RunDirectoryPicker or
// RunTargetDirectoryPicker in a pseudo-terminal on real directory trees, and
// the tests read its screen through a terminal emulator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "pty_screen.h"
#include "testing/card_builder.h"
#include "testing/scratch_dir.h"

namespace vandrel::screens {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::PtyScreen;

constexpr const char* kCtrlS = "\x13";
constexpr const char* kCtrlC = "\x03";
constexpr const char* kCtrlD = "\x04";

void writeFile(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << "x";
}

// A card of two photos taken hours apart: two segments of one day.
void writeCard(const std::string& dcim) {
  testing::ExifSpec exif;
  exif.dateTimeOriginal = testing::exifTime({2024, 6, 1, 9, 12, 0});
  ASSERT_TRUE(testing::writeJpeg(dcim + "/100CANON/IMG_0001.JPG", exif));
  exif.dateTimeOriginal = testing::exifTime({2024, 6, 1, 15, 0, 0});
  ASSERT_TRUE(testing::writeJpeg(dcim + "/100CANON/IMG_0002.JPG", exif));
}

// A frame may reach the emulator in pieces, so every check of the screen
// waits for its text.
void expectShown(PtyScreen& screen, const std::string& text) {
  EXPECT_TRUE(screen.WaitForText(text)) << "missing: " << text << "\n" << screen.Text();
}

class PickerScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.path("albums/old"));
    writeCard(dir.path("card/DCIM"));
    root = fs::canonical(dir.root()).string();
  }

  void start(PtyScreen& screen, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {PICKER_DRIVER};
    argv.insert(argv.end(), args.begin(), args.end());
    screen.Start(argv, {"TZ=Europe/Zurich"});
  }

  // What the program printed once the screen had closed, and its status.
  static std::pair<std::string, int> finish(PtyScreen& screen) {
    const int status = screen.WaitForExit();
    EXPECT_TRUE(screen.CursorVisible());
    EXPECT_FALSE(screen.AltScreen());
    EXPECT_TRUE(testing::SameLineModes(screen.Modes(), screen.InitialModes()));
    return {screen.Text(), status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  }

  testing::ScratchDir dir;
  std::string root;
};

TEST_F(PickerScreen, SourcePickerBrowsesAnalysesAndConfirms) {
  PtyScreen screen(100, 40);
  start(screen, {"source", dir.path("card")});
  ASSERT_TRUE(screen.WaitForText("Stats: entries=1 | files(recursive)=2")) << screen.Text();
  expectShown(screen, "Path to camera/SD DCIM root");
  expectShown(screen, "Preview: DCIM/");
  expectShown(screen, "Events: press 'e' to analyze current directory");

  screen.Send("e");
  ASSERT_TRUE(screen.WaitForText("Events: segments=2 types=1 top[no_gps=2]")) << screen.Text();
  expectShown(screen, "Segment Preview");
  expectShown(screen, "- 2024-06-01");

  screen.Send("\r");  // into DCIM
  ASSERT_TRUE(screen.WaitForText("Selected: " + root + "/card/DCIM")) << screen.Text();
  expectShown(screen, "Events: press 'e'");
  screen.Send("\x1b[A");  // up from the first entry: the parent row
  ASSERT_TRUE(screen.WaitForText("> ..")) << screen.Text();
  screen.Send("\r");  // back up to card: the cached preview, at once
  ASSERT_TRUE(screen.WaitForText("Selected: " + root + "/card\n")) << screen.Text();
  expectShown(screen, "top[no_gps=2]");
  screen.Send(kCtrlS);
  auto [out, status] = finish(screen);
  EXPECT_THAT(out, HasSubstr("selected: " + root + "/card\n"));
  EXPECT_EQ(status, 0);
}

// On a 24-line terminal the pane scrolls so that the lines under the
// listing stay in view.
TEST_F(PickerScreen, StatisticsAndEventsFitATwentyFourLineTerminal) {
  PtyScreen screen(80, 24);
  start(screen, {"source", dir.path("card/DCIM/100CANON")});
  ASSERT_TRUE(screen.WaitForText("Stats: entries=2 | files(recursive)=2")) << screen.Text();
  screen.Send("e");
  ASSERT_TRUE(screen.WaitForText("Events: segments=2")) << screen.Text();
  expectShown(screen, "Preview: IMG_0001.JPG, IMG_0002.JPG");
  expectShown(screen, "> IMG_0001.JPG");
  expectShown(screen, "Keys: Enter open");
  screen.Send(kCtrlD);
  auto [out, status] = finish(screen);
  EXPECT_THAT(out, HasSubstr("error: directory selection cancelled"));
  EXPECT_EQ(status, 1);
}

TEST_F(PickerScreen, TargetPickerShowsTheSourceAndWhatWouldBeCreated) {
  PtyScreen screen(200, 40);
  start(screen, {"target", dir.path("albums"), dir.path("card")});
  ASSERT_TRUE(screen.WaitForText("Events: segments=2 types=1 top[no_gps=2]")) << screen.Text();
  expectShown(screen, "Source left (with analysis), destination browser right");
  expectShown(screen, "Stats: entries=1 | files(recursive)=2");
  expectShown(screen, "- " + root + "/albums/2024-06-01");
  expectShown(screen, "(1 files)");
  expectShown(screen, "> old");

  screen.Send("\r");  // into old: the planned folders follow the browser
  ASSERT_TRUE(screen.WaitForText("- " + root + "/albums/old/2024-06-01")) << screen.Text();
  screen.Send("\t");
  screen.Send("j");  // scrolls the (short) source pane, not the browser
  screen.Send(kCtrlS);
  auto [out, status] = finish(screen);
  EXPECT_THAT(out, HasSubstr("selected: " + root + "/albums/old\n"));
  EXPECT_EQ(status, 0);
}

// The previews name places as the offline geocoder does wherever the
// program finds a place index (beside itself, as vandrel looks for it), and
// fall back to no place names without one. A copy of the picker program in
// a bin folder of its own stands for an install with and without the index.
TEST_F(PickerScreen, PreviewsNamePlacesWhereAPlaceIndexIsInstalled) {
  // A morning in Zermatt.
  for (const auto& [name, minute] : {std::pair{"IMG_0001.JPG", 0}, std::pair{"IMG_0002.JPG", 20}}) {
    testing::ExifSpec exif;
    exif.dateTimeOriginal = testing::exifTime({2024, 6, 1, 9, minute, 0});
    exif.gps = planning::GeoPoint{46.0207, 7.7491};
    ASSERT_TRUE(testing::writeJpeg(dir.path("gps/DCIM/100CANON/") + name, exif));
  }
  const std::string bin = dir.path("prefix/bin");
  fs::create_directories(bin);
  const std::string driver = bin + "/picker_driver";
  fs::copy_file(PICKER_DRIVER, driver);
  const std::string indexName = fs::path(VANDREL_PLACE_INDEX).filename().string();
  const bool installedForAll = fs::exists(fs::path(VANDREL_DATA_DIR) / indexName);

  const struct {
    bool index;
    std::string segment;
  } cases[] = {
      {false, "2024-06-01_unknown_location/2024-06-01_0900-0920_unknown_location"},
      {true, "2024-06-01_zermatt_schweiz/2024-06-01_0900-0920_zermatt_schweiz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index ? "with the index" : "without an index");
    if (!c.index && installedForAll) continue;  // an installed index serves every copy
    if (c.index) fs::copy_file(VANDREL_PLACE_INDEX, bin + "/" + indexName);

    PtyScreen source(120, 40);
    source.Start({driver, "source", dir.path("gps")}, {"TZ=Europe/Zurich"});
    ASSERT_TRUE(source.WaitForText("Stats: entries=1")) << source.Text();
    source.Send("e");
    ASSERT_TRUE(source.WaitForText("Events: segments=1")) << source.Text();
    expectShown(source, "- " + c.segment);
    source.Send(kCtrlD);
    finish(source);

    PtyScreen target(260, 40);
    target.Start({driver, "target", dir.path("albums"), dir.path("gps")}, {"TZ=Europe/Zurich"});
    expectShown(target, "- " + root + "/albums/" + c.segment + " (2 files)");
    target.Send(kCtrlD);
    finish(target);
  }
}

// ctrl+c arrives as a key in raw mode, not as SIGINT.
TEST_F(PickerScreen, TargetPickerGoesBackOrCancels) {
  const std::string cancelled = "error: directory selection cancelled\n";
  for (const auto& [key, printed] : std::vector<std::pair<std::string, std::string>>{
           {"b", "back\n"}, {kCtrlC, cancelled}, {kCtrlD, cancelled}, {"q", cancelled}}) {
    SCOPED_TRACE(::testing::PrintToString(key));
    PtyScreen screen(120, 30);
    start(screen, {"target", dir.path("albums"), dir.path("card")});
    ASSERT_TRUE(screen.WaitForText("Step 2 - Target Directory")) << screen.Text();
    screen.Send(key);
    auto [out, status] = finish(screen);
    EXPECT_THAT(out, HasSubstr(printed));
    EXPECT_EQ(status, 1);
  }
}

TEST_F(PickerScreen, TerminatingSignalsRestoreTheTerminal) {
  for (int sig : {SIGTERM, SIGHUP}) {
    PtyScreen screen(100, 30);
    start(screen, {"source", dir.path("card")});
    ASSERT_TRUE(screen.WaitForText("Stats: entries=")) << screen.Text();
    screen.Signal(sig);
    const int status = screen.WaitForExit();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;
    EXPECT_TRUE(screen.CursorVisible());
    EXPECT_FALSE(screen.AltScreen());
    EXPECT_TRUE(testing::SameLineModes(screen.Modes(), screen.InitialModes()));
  }
}

// Counting a folder of 100,000 files runs on a worker: the browser keeps
// answering, and once the user has moved on the count never shows.
TEST_F(PickerScreen, AHugeFolderNeitherFreezesTheScreenNorShowsItsCountLate) {
  constexpr int kFiles = 100000;
  fs::create_directories(dir.path("big/sub"));
  for (int i = 0; i < kFiles; ++i) std::ofstream(dir.path("big/f" + std::to_string(100000 + i)));
  fs::create_directories(dir.path("small"));
  writeFile(dir.path("small/one"));

  PtyScreen screen(100, 40);
  start(screen, {"source", dir.path("big")});
  // Listing 100,000 entries takes a while itself (long under the sanitizers).
  ASSERT_TRUE(screen.WaitForText("> sub", std::chrono::seconds(60))) << screen.Text();
  screen.Send("G");  // to the last of the 100,000 entries
  ASSERT_TRUE(screen.WaitForText("> f199999")) << screen.Text();
  screen.Send("h");  // to the scratch root: counts big again
  ASSERT_TRUE(screen.WaitForText("Selected: " + root + "\n")) << screen.Text();
  ASSERT_TRUE(screen.WaitForText("> albums")) << screen.Text();  // its listing is in
  screen.Send("G");                                              // the last directory of the root
  ASSERT_TRUE(screen.WaitForText("> small")) << screen.Text();
  screen.Send("\r");
  ASSERT_TRUE(screen.WaitForText("files(recursive)=1 |")) << screen.Text();
  // Wait until the root's count (over 100,000 files) could long have come.
  bool shownLate = false;
  screen.WaitFor(
      [&] {
        shownLate = shownLate || screen.Text().find("=100") != std::string::npos;
        return false;
      },
      std::chrono::seconds(3));
  EXPECT_FALSE(shownLate) << screen.Text();
  expectShown(screen, "Selected: " + root + "/small");

  screen.Send("h");
  screen.Send(kCtrlS);
  auto [out, status] = finish(screen);
  EXPECT_THAT(out, HasSubstr("selected: " + root + "\n"));
}

}  // namespace
}  // namespace vandrel::screens
