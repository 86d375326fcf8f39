// `vandrel plan` run as a program against a stand-in geocoding service on
// 127.0.0.1: place-named folders, requests spaced a second apart, a cache
// that spares the second run every request (and is not written again), a
// cache path that names anything but a file refused, and what other systems
// leave on a card left out.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>

#include "child_process.h"
#include "testing/card_builder.h"
#include "testing/fake_nominatim.h"
#include "testing/scratch_dir.h"
#include "testing/special_files.h"

namespace vandrel::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class PlanCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two stays of one day, more than the gap apart: one request each.
    photo("DCIM/100CANON/IMG_0001.JPG", {2024, 6, 1, 9, 0, 0}, {46.0207, 7.7491});
    photo("DCIM/100CANON/IMG_0002.JPG", {2024, 6, 1, 9, 20, 0}, {46.0207, 7.7491});
    photo("DCIM/100CANON/IMG_0003.JPG", {2024, 6, 1, 15, 0, 0}, {46.0833, 7.7781});
    service.answer({.body = location::townReply("Zermatt", "Schweiz")});
  }

  void photo(const std::string& path, LocalDateTime wall, planning::GeoPoint gps) {
    testing::ExifSpec exif;
    exif.dateTimeOriginal = testing::exifTime(wall);
    exif.gps = gps;
    ASSERT_TRUE(testing::writeJpeg(card.path(path), exif));
  }

  // Under `timeout`, so that a run that blocks (on a pipe named as its
  // cache, say) fails the test instead of hanging it.
  ChildResult vandrel(const std::string& command, const std::string& cache) {
    return runChild("/usr/bin/timeout",
                    {"60", VANDREL_BINARY, command, "--source", card.path("DCIM"), "--target",
                     card.path("albums"), "--geocoder", "nominatim", "--geocoder-url",
                     service.url(), "--geocode-cache", cache},
                    {{"NO_COLOR", "1"}});
  }
  ChildResult plan() { return vandrel("plan", cachePath()); }

  std::string cachePath() const { return card.path("cache/geocode.json"); }

  testing::ScratchDir card;
  location::FakeNominatim service;
};

TEST_F(PlanCommand, NamesFoldersAfterPlacesAndCachesThem) {
  auto first = plan();
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_THAT(first.out, HasSubstr("Days: 1 | Files: 3 | Geocode requests: 2\n"));
  EXPECT_THAT(first.out, HasSubstr("2024-06-01_zermatt_schweiz (3 files, gps: 3, segments: 2)\n"
                                   "  2024-06-01_0900-0920_zermatt_schweiz | stationary"));
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_GE(requests[1].arrived - requests[0].arrived, std::chrono::milliseconds(990));
  EXPECT_EQ(requests[0].userAgent, "Vandrel/0.1");
  EXPECT_TRUE(std::filesystem::exists(cachePath()));

  auto second = plan();
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_THAT(second.out, HasSubstr("Geocode requests: 0\n"));
  EXPECT_THAT(second.out, HasSubstr("2024-06-01_zermatt_schweiz (3 files"));
  EXPECT_EQ(service.requests().size(), 2u);
}

// A service that refuses, or accepts and never answers, is asked once; the
// places are named from the place index installed beside the binary, and
// one warning at the top says so.
TEST_F(PlanCommand, AFailingServiceIsAskedOnceAndTheOfflineIndexNamesThePlaces) {
  for (const location::FakeNominatim::Answer& answer :
       {location::FakeNominatim::Answer{.status = 503, .body = "busy"},
        location::FakeNominatim::Answer{.delay = std::chrono::seconds(60)}}) {
    service.answer(answer);
    const std::size_t asked = service.requests().size();
    auto result = plan();
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.out, StartsWith("Vandrel Plan\nWarning: the geocoding service failed ("));
    EXPECT_THAT(result.out, HasSubstr("); 2 places were named from the offline place index "
                                      "instead\nSource: "));
    // The index knows the village of Täsch, where the service was told Zermatt.
    EXPECT_THAT(result.out, HasSubstr("2024-06-01_zermatt_and_taesch_schweiz (3 files"));
    EXPECT_THAT(result.out, Not(HasSubstr("\nWarnings:")));
    EXPECT_EQ(service.requests().size(), asked + 1);
    EXPECT_FALSE(std::filesystem::exists(cachePath())) << "offline names stay out of the cache";
  }
}

TEST_F(PlanCommand, InvalidCacheFailsBeforeScanningAndStaysUntouched) {
  std::filesystem::create_directories(card.path("cache"));
  { std::ofstream(cachePath()) << "{not json"; }
  auto result = plan();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, HasSubstr("parse_error"));
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(service.requests().empty());
  std::ifstream in(cachePath());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{not json");
}

// All places are known: the file keeps its inode and its time.
TEST_F(PlanCommand, ARunThatAddsNoPlaceLeavesTheCacheFileAlone) {
  ASSERT_EQ(plan().exitCode, 0);
  const timespec longAgo[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, cachePath().c_str(), longAgo, 0), 0);
  const auto before = testing::stampOf(cachePath());

  auto again = plan();
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_THAT(again.out, HasSubstr("Geocode requests: 0\n"));
  EXPECT_EQ(testing::stampOf(cachePath()), before);
}

// A cache path that names something else is refused before the card is read
// and left as it was: /dev/null was once replaced by a file holding {}.
TEST_F(PlanCommand, RefusesACacheThatIsNotARegularFileBeforeScanning) {
  using enum testing::SpecialFile;
  const auto special = [](testing::SpecialFile kind) {
    return [kind](const std::string& path) { return testing::makeSpecialFile(kind, path); };
  };
  const auto tooLarge = [](const std::string& path) {
    std::ofstream{path};
    std::filesystem::resize_file(path, std::uintmax_t{65} << 20);  // sparse: takes no room
    return true;
  };
  const auto isA = [](std::string kind) {
    return
        [kind](const std::string& path) { return path + " is a " + kind + ", not a regular file"; };
  };
  const struct {
    std::string name, command;
    std::function<bool(const std::string&)> make;
    std::function<std::string(const std::string&)> refusal;
  } cases[] = {
      {"named pipe", "plan", special(namedPipe), isA("named pipe")},
      {"named pipe", "apply", special(namedPipe), isA("named pipe")},
      {"socket", "plan", special(socket), isA("socket")},
      {"directory", "plan", special(directory), isA("directory")},
      {"device", "plan", special(device), isA("character device")},
      {"device", "apply", special(device), isA("character device")},
      {"link to a device", "plan", special(linkToDevice),
       [](auto& p) {
         return p + " leads to " + p + ".device, a character device, not a regular file";
       }},
      {"link to nothing", "plan", special(danglingLink),
       [](auto& p) {
         return p + " is a symbolic link that cannot be followed: no such file or directory";
       }},
      {"65 MiB file", "plan", tooLarge,
       [](auto& p) { return p + " holds 65.00 MiB, more than the 64.00 MiB a cache may hold"; }},
  };
  std::string notMade;
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " with a " + c.name);
    const std::string folder = card.path("caches/" + std::to_string(row++));
    std::filesystem::create_directories(folder);
    const std::string cache = folder + "/geocode.json";
    // Only root may make device nodes, and not in every container.
    if (!c.make(cache)) {
      notMade += " " + c.name + ";";
      continue;
    }
    const auto before = testing::stampOf(cache);
    const auto entries = std::distance(std::filesystem::directory_iterator(folder), {});

    auto result = vandrel(c.command, cache);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, StartsWith("Error: geocode cache " + c.refusal(cache) + "\n"));
    EXPECT_EQ(testing::stampOf(cache), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), entries);
  }
  EXPECT_TRUE(service.requests().empty());
  if (!notMade.empty()) GTEST_SKIP() << "could not make, so did not try:" << notMade;
}

// A macOS side file, a deleted photo in the trash and an empty photo are not
// planned; the empty one is named among the warnings.
TEST(PlanCard, LeavesOutOtherSystemsFilesAndWarnsOfAnEmptyPhoto) {
  testing::ScratchDir dir;
  const testing::ExifSpec june1{.dateTimeOriginal = "2024:06:01 09:12:00"};
  for (const char* photo :
       {"DCIM/100CANON/IMG_0001.JPG", "DCIM/100CANON/IMG_0002.JPG", ".Trashes/501/IMG_0009.JPG"}) {
    ASSERT_TRUE(testing::writeJpeg(dir.path(std::string("card/") + photo), june1));
  }
  std::ofstream(dir.path("card/DCIM/100CANON/._IMG_0001.JPG"), std::ios::binary)
      << std::string("\0\5\x16\7\0\2\0\0Mac OS X        ", 24);
  const std::string empty = dir.path("card/DCIM/100CANON/IMG_0003.JPG");
  std::ofstream{empty};

  const auto result = runChild(VANDREL_BINARY,
                               {"plan", "--geocoder", "none", "--geocode-cache", "", "--source",
                                dir.path("card"), "--target", dir.path("albums")},
                               {{"NO_COLOR", "1"}});

  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("Days: 1 | Files: 2 |"));
  EXPECT_THAT(result.out, HasSubstr(" (2 files, gps: 0, segments: 1)\n"));
  EXPECT_THAT(result.out, HasSubstr("\nWarnings: 1 (showing up to 5)\n"
                                    "- empty file left out: " +
                                    empty + "\n"));
  EXPECT_THAT(result.out, Not(HasSubstr("Not imported")));
}

// The plan names each backup; a folder here with its free space against
// what the run writes, one that is missing as such, a remote by its name.
TEST(PlanCard, NamesEachBackupWithItsFreeSpace) {
  testing::ScratchDir dir;
  ASSERT_TRUE(testing::writeJpeg(dir.path("card/DCIM/100CANON/IMG_0001.JPG"),
                                 {.dateTimeOriginal = "2024:06:01 09:12:00"}));
  std::filesystem::create_directory(dir.path("disk"));

  const auto result =
      runChild(VANDREL_BINARY,
               {"plan", "--geocoder", "none", "--geocode-cache", "", "--source", dir.path("card"),
                "--target", dir.path("albums"), "--backup", dir.path("disk"), "--backup",
                dir.path("gone"), "--backup-optional", "nas:photos"},
               {{"NO_COLOR", "1"}});

  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::regex disk("\nBackup: " + dir.path("disk") +
                        ": at least [0-9]+ B to write, [0-9.]+ [KMGT]iB free\n"
                        "Backup: " +
                        dir.path("gone") + " \\(not there\\)\nBackup: nas:photos \\(optional\\)\n");
  EXPECT_TRUE(std::regex_search(result.out, disk)) << result.out;
}

// Files of other kinds stay on the card: the plan counts them by
// extension, the most common first; a photo's sidecar goes with it and is
// not among them, one without its photo is.
TEST(PlanCard, CountsTheFilesItDoesNotImportByExtension) {
  testing::ScratchDir dir;
  ASSERT_TRUE(testing::writeJpeg(dir.path("card/DCIM/100CANON/IMG_0001.JPG"),
                                 {.dateTimeOriginal = "2024:06:01 09:12:00"}));
  for (const char* other :
       {"DCIM/100CANON/IMG_0001.XMP", "DCIM/100CANON/IMG_0002.CTG", "DCIM/100CANON/IMG_0003.ctg",
        "DCIM/101CANON/IMG_0004.Ctg", "DCIM/101CANON/00001.BDM", "DCIM/101CANON/00002.BDM",
        "DCIM/101CANON/IMG_0005.XMP", "MISC/AUTPRINT", ".Trashes/501/IMG_0000.CTG"}) {
    testing::writeFile(dir.path(std::string("card/") + other), "bytes of " + std::string(other));
  }

  const auto result = runChild(VANDREL_BINARY,
                               {"plan", "--geocoder", "none", "--geocode-cache", "", "--source",
                                dir.path("card"), "--target", dir.path("albums")},
                               {{"NO_COLOR", "1"}});

  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out,
              HasSubstr("Days: 1 | Files: 1 | Geocode requests: 0\n"
                        "Sidecars: 1 (kept with their photos)\n"
                        "Not imported: 7 files (.ctg: 3, .bdm: 2, (no extension): 1, .xmp: 1)\n"
                        "\n"));
}

// The files of today's cameras and phones are all imported: raw files,
// Canon's and Fujifilm's HEIF, TIFF, camcorder and phone videos, each photo
// with the time its EXIF gives, whatever its extension says of the kind.
TEST(PlanCard, ImportsEveryKindOfFileACameraWrites) {
  testing::ScratchDir dir;
  const std::string folder = dir.path("card/DCIM/100CAM/");
  const testing::ExifSpec exif{.dateTimeOriginal = "2024:06:01 09:12:00"};
  for (const char* raw : {"IMG_0001.PEF", "IMG_0002.ORF", "IMG_0003.TIF", "IMG_0004.GPR"}) {
    ASSERT_TRUE(testing::writeRawTiff(folder + raw, exif));
  }
  ASSERT_TRUE(testing::writeHeic(folder + "IMG_0005.HIF", exif));
  ASSERT_TRUE(testing::writeJpeg(folder + "IMG_0006.JPG", exif));
  const auto clipTime = fromLocal({2024, 6, 1, 9, 30, 0});
  for (const char* clip : {"00001.MTS", "MOV_0007.3GP", "VID_0008.INSV", "C0009.MXF"}) {
    ASSERT_TRUE(testing::writeMediaFile(folder + clip, {.mtime = *clipTime, .size = 4096}));
  }

  const auto result = runChild(VANDREL_BINARY,
                               {"plan", "--geocoder", "none", "--geocode-cache", "", "--source",
                                dir.path("card"), "--target", dir.path("albums")},
                               {{"NO_COLOR", "1"}});

  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("Days: 1 | Files: 10 | Geocode requests: 0\n\n"));
  EXPECT_THAT(result.out, HasSubstr("2024-06-01_0912-0930_no_gps | unknown | files=10 gps=0\n"));
}

// A camera whose clock was an hour behind: its photos move an hour, the
// other camera's stay, and the plan says so in its header. A shift that
// is no shift is refused before anything is read.
TEST(PlanCard, ATimeShiftMovesOneCamerasPhotos) {
  testing::ScratchDir dir;
  ASSERT_TRUE(testing::writeJpeg(dir.path("card/DCIM/100CANON/IMG_0001.JPG"),
                                 {.dateTimeOriginal = "2024:06:01 09:12:00"}));
  ASSERT_TRUE(
      testing::writeJpeg(dir.path("card/DCIM/101NIKON/DSC_0001.JPG"),
                         {.dateTimeOriginal = "2024:06:01 09:20:00", .model = "NIKON Z 6"}));
  auto plan = [&](const std::vector<std::string>& more) {
    std::vector<std::string> args = {
        "plan",     "--geocoder",     "none",     "--geocode-cache", "",
        "--source", dir.path("card"), "--target", dir.path("albums")};
    args.insert(args.end(), more.begin(), more.end());
    return runChild(VANDREL_BINARY, args, {{"NO_COLOR", "1"}});
  };

  const auto shifted = plan({"--time-shift", "NIKON Z 6=+01:00"});
  ASSERT_EQ(shifted.exitCode, 0) << shifted.err;
  EXPECT_THAT(shifted.out, HasSubstr("Collision mode: suffix\nTime shift: +01:00 (NIKON Z 6)\n"));
  EXPECT_THAT(shifted.out, HasSubstr("2024-06-01_0912-1020_no_gps | unknown | files=2"));

  const auto refused = plan({"--time-shift", "1:00"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.err,
              HasSubstr(R"(unsupported --time-shift "1:00" (use [MODEL=]+-[D.]HH:MM[:SS]))"));
}

}  // namespace
}  // namespace vandrel::cli
