/*
 * Writes cards of real files, links, pipes and sockets to a scratch directory, scans them and
 * checks which files are accepted, at what time and position, and what is warned about. The
 * writers set a fixed modification time where a test needs to tell a fallback from a time read out
 * of the file. Results arrive as assets grouped by local day; pathsOf and sidecarsOf flatten them
 * so that one comparison covers a whole card. Expected times are local, and a few cases hold just
 * in Europe/Zurich.
 */
#include "planning/scan.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "base/cancel.h"
#include "testing/card_builder.h"
#include "testing/sample_card.h"
#include "testing/scratch_dir.h"

namespace vandrel::planning {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vandrel::testing::ExifSpec;
using vandrel::testing::exifTime;
using vandrel::testing::FileSpec;
using vandrel::testing::ScratchDir;

// The date must be one that fromLocal can convert, as the result is dereferenced unchecked. The
// last argument is nanoseconds, so 250000000 is a quarter of a second.
Instant local(int y, int mo, int d, int h, int mi, int s, long ns = 0) {
  return *fromLocal({y, mo, d, h, mi, s, ns});
}

// The modification time every test file gets, so a fallback is visible.
const Instant kMtime = local(2023, 3, 4, 5, 6, 7, 123456789);

// The time is set last, after the temporary stream has closed, because writing would set it to the
// present again.
void writeBytes(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  ASSERT_TRUE(vandrel::testing::setModificationTime(path, kMtime));
}

// Goes through the days and then the assets in the order of the outcome, so comparing with
// ElementsAre checks the order too.
std::vector<std::string> pathsOf(const ScanOutcome& out) {
  std::vector<std::string> paths;
  for (const auto& [day, assets] : out.byDay) {
    for (const auto& a : assets) paths.push_back(a.Path);
  }
  return paths;
}

// A default stop token can never be cancelled, so an error from this call comes from the walk
// itself.
ScanOutcome scan(const std::string& root) {
  return scanAssetsByDate(std::stop_token{}, root);
}

TEST(ScanExtensions, MediaAndExifCandidatesIgnoreLetterCase) {
  struct row {
    const char* path;
    bool media;
    bool exif;
  };
  // The last extension of the last path component decides: "IMG_0001.JPG.bak" and "dir.jpg/noext"
  // are no media, and neither is "x.jpg.", whose extension is empty. GIFs and videos are media,
  // but not searched for EXIF.
  const row rows[] = {
      {"a/IMG_0001.JPG", true, true}, {"x.jpeg", true, true},
      {"x.HeIc", true, true},         {"x.heif", true, true},
      {"x.CR2", true, true},          {"x.nef", true, true},
      {"x.arw", true, true},          {"x.dng", true, true},
      {"x.rw2", true, true},          {"x.PNG", true, true},
      {"x.webp", true, true},         {"x.CR3", true, true},
      {"x.RAF", true, true},          {"x.orf", true, true},
      {"x.pef", true, true},          {"x.HIF", true, true},
      {"x.avif", true, true},         {"x.jxl", true, true},
      {"x.TIF", true, true},          {"x.gpr", true, true},
      {"x.3fr", true, true},          {"x.gif", true, false},
      {"clip.MOV", true, false},      {"x.mp4", true, false},
      {"x.mkv", true, false},         {"x.avi", true, false},
      {"00000.MTS", true, false},     {"x.m2ts", true, false},
      {"x.3gp", true, false},         {"VID.insv", true, false},
      {"x.mxf", true, false},         {"x.mpeg", true, false},
      {"notes.txt", false, false},    {"IMG_0001.JPG.bak", false, false},
      {"noext", false, false},        {"dir.jpg/noext", false, false},
      {"x.jpg.", false, false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(isMediaFile(r.path), r.media) << r.path;
    EXPECT_EQ(isExifCandidate(r.path), r.exif) << r.path;
  }
}

TEST(Scan, AcceptsMediaByExtensionInNameOrderWithoutFollowingLinks) {
  ScratchDir dir;
  // One time for the accepted files puts them on one day, so the order seen below is that of the
  // walk and not of the days.
  FileSpec at{.mtime = kMtime};
  ASSERT_TRUE(vandrel::testing::writeJpeg(dir.path("DCIM/100CANON/IMG_0002.JPG"), {}, at));
  ASSERT_TRUE(vandrel::testing::writeJpeg(dir.path("DCIM/100CANON/IMG_0001.JPG"), {}, at));
  ASSERT_TRUE(vandrel::testing::writeMediaFile(dir.path("DCIM/100CANON/clip.MOV"), at));
  ASSERT_TRUE(vandrel::testing::writeMediaFile(dir.path("DCIM/100CANON/Z.mp4"), at));
  for (const char* skipped : {"notes.txt", "IMG_0001.JPG.bak", "README"}) {
    writeBytes(dir.path(std::string("DCIM/100CANON/") + skipped), "x");
  }
  // A directory with the name of a photo is still a directory, and its content is scanned.
  ASSERT_TRUE(vandrel::testing::writeMediaFile(dir.path("DCIM/holiday.jpg/b.png"), at));
  // A link to a directory is a file entry: never entered.
  fs::create_directory_symlink(dir.path("DCIM/100CANON"), dir.path("DCIM/linked"));

  auto out = scan(dir.root());

  ASSERT_FALSE(out.error) << out.error->text();
  EXPECT_THAT(out.warnings, IsEmpty());
  // Four files in 100CANON and one in holiday.jpg. Following the link would count the four a
  // second time.
  EXPECT_EQ(out.accepted, 5);
  // Names sort by their bytes, upper case before lower case, which puts Z.mp4 before clip.MOV.
  EXPECT_THAT(pathsOf(out),
              ElementsAre(dir.path("DCIM/100CANON/IMG_0001.JPG"),
                          dir.path("DCIM/100CANON/IMG_0002.JPG"), dir.path("DCIM/100CANON/Z.mp4"),
                          dir.path("DCIM/100CANON/clip.MOV"), dir.path("DCIM/holiday.jpg/b.png")));
}

using writer = Status (*)(const std::string&, const ExifSpec&, const FileSpec&);

// A JPEG under a PNG name: its content, not its name, decides how it is read.
Status writeJpegAsPng(const std::string& path, const ExifSpec& exif, const FileSpec& file) {
  return vandrel::testing::writeJpeg(fs::path(path).replace_extension(".png"), exif, file);
}

// A camera JPEG often carries other segments before its EXIF: an XMP APP1,
// an ICC profile in APP2 (here larger than the first read), fill bytes.
Status writeJpegAfterOtherSegments(const std::string& path, const ExifSpec& exif,
                                   const FileSpec& file) {
  // Starts from a complete JPEG and splices the other segments in, so the EXIF stays exactly as
  // the normal writer makes it.
  if (auto st = vandrel::testing::writeJpeg(path, exif, file); !st) return st;
  std::ifstream in(path, std::ios::binary);
  std::string jpeg{std::istreambuf_iterator<char>(in), {}};
  auto segment = [](char marker, const std::string& payload) {
    // A JPEG segment's length includes its own two bytes, high byte first. The ICC payload of
    // 30011 bytes gives 30013, written as 0x75 0x3D.
    std::size_t n = payload.size() + 2;
    return std::string{'\xFF', marker, static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)} +
           payload;
  };
  // The explicit length keeps the NUL that ends the XMP identifier, where a plain literal would
  // stop. The single 0xFF at the end is the fill byte, directly before the next segment's own
  // 0xFF.
  std::string before = segment('\xE1', std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 34)) +
                       segment('\xE2', "ICC_PROFILE" + std::string(30000, 'p')) + "\xFF";
  // Offset 2 is just behind the two-byte start marker, which has to stay first for the file to
  // count as a JPEG.
  jpeg.insert(2, before);
  // Rewriting changes the modification time, and writeBytes sets it back to kMtime, the time a
  // fallback is compared with.
  writeBytes(path, jpeg);
  return {};
}

// One photo and what the scan should find in it. The writer fixes the real format and the name
// gives the extension, so the two can disagree on purpose. An unset gps means that no position may
// be reported.
struct metaCase {
  const char* what;
  writer write;
  const char* name;
  ExifSpec exif;
  std::optional<Instant> want;  // unset: the modification time
  std::optional<GeoPoint> gps;
};

TEST(Scan, CaptureTimeAndPositionFromExifWithFallbacks) {
  const auto jpeg = &vandrel::testing::writeJpeg;
  const auto heic = &vandrel::testing::writeHeic;
  const auto raw = &vandrel::testing::writeRawTiff;
  const std::string june1 = "2024:06:01 09:12:00";
  // DateTime with an offset is an instant: 23:30 at -03:00 is 02:30 UTC the next day, or 04:30 in
  // Zurich, so the photo moves to 2 June. The years 1600, 2300 and 9999 lie outside what 64-bit
  // nanoseconds from 1970 can hold, about 1677 to 2262, and fall back. Position 0,0 is told from
  // no position by HasGPS.
  const metaCase cases[] = {
      {"original time as local wall clock",
       jpeg,
       "a.jpg",
       {.dateTimeOriginal = june1},
       local(2024, 6, 1, 9, 12, 0),
       {}},
      {"recorded offset ignored for a parsed original time",
       jpeg,
       "a.jpg",
       {.dateTimeOriginal = june1, .offsetTimeOriginal = "+09:00"},
       local(2024, 6, 1, 9, 12, 0),
       {}},
      {"fraction of a second kept",
       jpeg,
       "a.JPEG",
       {.dateTimeOriginal = "2024:06:01 09:12:00.25"},
       local(2024, 6, 1, 9, 12, 0, 250000000),
       {}},
      {"one-digit hour",
       jpeg,
       "a.jpg",
       {.dateTimeOriginal = "2024:06:01 9:05:00"},
       local(2024, 6, 1, 9, 5, 0),
       {}},
      {"zeros and no DateTime",
       jpeg,
       "a.jpg",
       {.dateTimeOriginal = "0000:00:00 00:00:00"},
       std::nullopt,
       {}},
      {"text after the seconds",
       jpeg,
       "a.jpg",
       {.dateTimeOriginal = "2024:06:01 09:12:00Z"},
       std::nullopt,
       {}},
      {"not a real date",
       jpeg,
       "a.jpg",
       {.dateTimeOriginal = "2024:02:30 09:12:00"},
       std::nullopt,
       {}},
      {"original year before what a capture time holds",
       jpeg,
       "a.jpg",
       {.dateTimeOriginal = "1600:06:01 12:00:00"},
       std::nullopt,
       {}},
      {"original year after what a capture time holds",
       jpeg,
       "a.jpg",
       {.dateTimeOriginal = "2300:06:01 12:00:00"},
       std::nullopt,
       {}},
      {"far year at a recorded offset",
       jpeg,
       "a.jpg",
       {.dateTime = "9999:12:31 23:59:59", .offsetTime = "+01:00"},
       std::nullopt,
       {}},
      {"DateTime when there is no original",
       jpeg,
       "a.jpg",
       {.dateTime = "2024:06:02 10:00:00"},
       local(2024, 6, 2, 10, 0, 0),
       {}},
      {"DateTime when the original is unusable",
       jpeg,
       "a.jpg",
       {.dateTimeOriginal = "0000:00:00 00:00:00", .dateTime = "2024:06:02 10:00:00"},
       local(2024, 6, 2, 10, 0, 0),
       {}},
      {"DateTime at its recorded offset, converted to the local day",
       jpeg,
       "a.jpg",
       {.dateTime = "2024:06:01 23:30:00", .offsetTime = "-03:00"},
       local(2024, 6, 2, 4, 30, 0),
       {}},
      {"north and east positive",
       jpeg,
       "a.jpg",
       {.dateTimeOriginal = june1, .gps = GeoPoint{46.0207, 7.7491}},
       local(2024, 6, 1, 9, 12, 0),
       GeoPoint{46.0207, 7.7491}},
      {"south and west negative",
       jpeg,
       "a.jpg",
       {.dateTimeOriginal = june1, .gps = GeoPoint{-33.8568, -70.6483}},
       local(2024, 6, 1, 9, 12, 0),
       GeoPoint{-33.8568, -70.6483}},
      {"exactly 0,0 is a position",
       jpeg,
       "a.jpg",
       {.dateTimeOriginal = june1, .gps = GeoPoint{0, 0}},
       local(2024, 6, 1, 9, 12, 0),
       GeoPoint{0, 0}},
      {"no longitude ref, no position",
       jpeg,
       "a.jpg",
       {.dateTimeOriginal = june1, .gps = GeoPoint{46.0, 7.7}, .omitLongitudeRef = true},
       local(2024, 6, 1, 9, 12, 0),
       std::nullopt},
      {"no EXIF date at all", jpeg, "a.jpg", {}, std::nullopt, {}},
      {"HEIF",
       heic,
       "a.HEIC",
       {.dateTimeOriginal = june1, .gps = GeoPoint{47.3769, 8.5417}},
       local(2024, 6, 1, 9, 12, 0),
       GeoPoint{47.3769, 8.5417}},
      {"JPEG with other segments before its EXIF",
       writeJpegAfterOtherSegments,
       "a.jpg",
       {.dateTimeOriginal = june1, .gps = GeoPoint{46.0207, 7.7491}},
       local(2024, 6, 1, 9, 12, 0),
       GeoPoint{46.0207, 7.7491}},
      {"TIFF-based raw",
       raw,
       "a.NEF",
       {.dateTimeOriginal = june1, .gps = GeoPoint{46.5, 9.8}},
       local(2024, 6, 1, 9, 12, 0),
       GeoPoint{46.5, 9.8}},
      {"raw, DNG",
       raw,
       "a.dng",
       {.dateTime = "2024:06:02 10:00:00"},
       local(2024, 6, 2, 10, 0, 0),
       {}},
      {"read by its content, whatever its extension says",
       writeJpegAsPng,
       "a.png",
       {.dateTimeOriginal = june1, .gps = GeoPoint{46.0, 7.0}},
       local(2024, 6, 1, 9, 12, 0),
       GeoPoint{46.0, 7.0}},
      {"TIFF", raw, "a.TIF", {.dateTimeOriginal = june1}, local(2024, 6, 1, 9, 12, 0), {}},
      {"raw, PEF",
       raw,
       "a.pef",
       {.dateTimeOriginal = june1, .gps = GeoPoint{35.0, 139.0}},
       local(2024, 6, 1, 9, 12, 0),
       GeoPoint{35.0, 139.0}},
      {"HEIF of a Canon or Fujifilm (.HIF)",
       heic,
       "a.HIF",
       {.dateTimeOriginal = june1},
       local(2024, 6, 1, 9, 12, 0),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh card for each case, since many share a file name and the checks expect exactly one
    // asset.
    ScratchDir dir;
    ASSERT_TRUE(c.write(dir.path(c.name), c.exif, {.mtime = kMtime}));
    auto out = scan(dir.root());
    ASSERT_FALSE(out.error);
    EXPECT_THAT(out.warnings, IsEmpty());
    Instant want = c.want.value_or(kMtime);
    ASSERT_EQ(out.byDay.size(), 1u);
    // The day has to agree with the capture time that was chosen, including when that is the
    // modification time.
    EXPECT_EQ(out.byDay.begin()->first, localDateKey(want));
    ASSERT_EQ(out.byDay.begin()->second.size(), 1u);
    const assetMeta& a = out.byDay.begin()->second[0];
    EXPECT_EQ(a.CaptureTime, want);
    EXPECT_EQ(a.HasGPS, c.gps.has_value());
    // Without a position the coordinates must still equal those of an empty GeoPoint, so no
    // half-read value is left in the asset.
    GeoPoint p = c.gps.value_or(GeoPoint{});
    // EXIF stores degrees as fractions, so the values come back slightly rounded. A millionth of a
    // degree is about 11 cm on the ground.
    EXPECT_NEAR(a.Lat, p.Lat, 1e-6);
    EXPECT_NEAR(a.Lon, p.Lon, 1e-6);
  }
}

TEST(Scan, BadFilesFallBackToModificationTimeAndOnlyUnopenablePhotosWarn) {
  ScratchDir dir;
  auto goodExif = vandrel::testing::exifBlock({.dateTimeOriginal = "2024:06:01 09:12:00"});
  ASSERT_TRUE(goodExif);
  // Written outside src, so it serves as a source of bytes and is not itself scanned.
  ASSERT_TRUE(vandrel::testing::writeJpeg(dir.path("good.jpg"),
                                          {.dateTimeOriginal = "2024:06:01 09:12:00"}));
  std::ifstream in(dir.path("good.jpg"), std::ios::binary);
  std::string good{std::istreambuf_iterator<char>(in), {}};
  writeBytes(dir.path("src/a_truncated.jpg"), good.substr(0, 60));
  // The JPEG start marker is there, but two bytes late. The explicit length keeps the NUL, at
  // which the string would otherwise end.
  writeBytes(dir.path("src/c_random.jpg"), std::string("\x13\x37\xFF\xD8\x00garbage", 12));
  writeBytes(dir.path("src/d_not_heif.heic"), "ftypheic but nothing else");
  // The name holds bytes that are invalid in UTF-8 while the content is intact, so the file must
  // be found and read by its raw name.
  writeBytes(dir.path("src/e_\xFF\xFE not utf8.jpg"), good);
  writeBytes(dir.path("src/f_bare_exif.jpg"), *goodExif);  // a TIFF block named .jpg
  std::string corrupt = goodExif->substr(0, 120);          // entry offsets out of bounds
  corrupt[20] = corrupt[21] = 0x7F;
  writeBytes(dir.path("src/k_corrupt.nef"), corrupt);

  // The EXIF library must not print its complaints over our screens.
  ::testing::internal::CaptureStderr();
  auto out = scan(dir.path("src"));
  // Also ends the capture, so messages of the checks below reach the real stderr again.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  ASSERT_FALSE(out.error);
  // Bad metadata doesn't cost a file its place in the plan: the six written to src are accepted,
  // whether readable or not.
  EXPECT_EQ(out.accepted, 6);
  EXPECT_THAT(out.warnings, IsEmpty());
  const Instant june1 = local(2024, 6, 1, 9, 12, 0);
  for (const auto& [day, assets] : out.byDay) {
    for (const auto& a : assets) {
      // The corrupt raw file keeps what the reader could still make out.
      bool readable = a.Path.ends_with("utf8.jpg") || a.Path.ends_with("bare_exif.jpg") ||
                      a.Path.ends_with("corrupt.nef");
      // The expected fallback is read from the disk with its nanoseconds, so a time cut to whole
      // seconds would fail.
      struct stat st;
      ASSERT_EQ(lstat(a.Path.c_str(), &st), 0);
      Instant mtime{std::chrono::seconds(st.st_mtim.tv_sec) +
                    std::chrono::nanoseconds(st.st_mtim.tv_nsec)};
      EXPECT_EQ(a.CaptureTime, readable ? june1 : mtime) << a.Path;
      EXPECT_FALSE(a.HasGPS);
    }
  }
}

// Links, pipes and sockets named like photos are never the card's photos: a
// link may lead out of the card (to "/" even) and a pipe has no end to copy.
TEST(Scan, PlansOnlyRegularFilesAndWarnsOnceForEachOtherEntry) {
  ScratchDir dir;
  FileSpec at{.mtime = kMtime};
  ASSERT_TRUE(vandrel::testing::writeJpeg(dir.path("card/DCIM/a_real.jpg"), {}, at));
  // Lies beside the card, not in it. Were one of the links followed, this photo would turn up in
  // the result.
  ASSERT_TRUE(vandrel::testing::writeJpeg(dir.path("home/photo.jpg"), {}, at));
  fs::create_directory_symlink(dir.path("home"), dir.path("card/DCIM/IMG_9999.JPG"));
  fs::create_directory_symlink("..", dir.path("card/DCIM/up.jpg"));
  fs::create_directory_symlink("/", dir.path("card/DCIM/root.mov"));
  fs::create_symlink(dir.path("home/photo.jpg"), dir.path("card/DCIM/b_file_link.jpg"));
  fs::create_symlink("missing.mp4", dir.path("card/DCIM/c_broken.mp4"));
  // Opening a pipe for reading normally blocks until someone writes to it, so a scan that opened
  // this one would hang the test.
  ASSERT_EQ(mkfifo(dir.path("card/DCIM/x.jpg").c_str(), 0600), 0);
  writeBytes(dir.path("card/DCIM/notes.txt"), "x");
  fs::create_symlink("notes.txt", dir.path("card/DCIM/notes_link.txt"));  // not media: silent
  const std::string socketPath = dir.path("card/DCIM/d_socket.png");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path field of a socket address is a small fixed array, and strcpy below doesn't check it.
  // A scratch directory with a very long path fails here instead of overrunning the array.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  // Binding is what creates the socket's entry in the folder, and the entry stays after the
  // descriptor is closed.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  auto out = scan(dir.path("card"));
  ::close(sock);

  ASSERT_FALSE(out.error) << out.error->text();
  EXPECT_EQ(out.accepted, 1);
  EXPECT_THAT(pathsOf(out), ElementsAre(dir.path("card/DCIM/a_real.jpg")));
  // Builds the expected warning, which names the full path and the kind of entry found.
  auto skipped = [&](const std::string& name, const std::string& what) {
    return "skipped " + dir.path("card/DCIM/" + name) + ": " + what + ", not a regular file";
  };
  // One warning per entry, in name order, with upper case first. The text file and the link to it
  // are missing because their names aren't those of media.
  EXPECT_THAT(out.warnings,
              ElementsAre(skipped("IMG_9999.JPG", "symbolic link"),
                          skipped("b_file_link.jpg", "symbolic link"),
                          skipped("c_broken.mp4", "symbolic link"),
                          skipped("d_socket.png", "socket"), skipped("root.mov", "symbolic link"),
                          skipped("up.jpg", "symbolic link"), skipped("x.jpg", "named pipe")));
}

// What other systems leave on a card is not the camera's: macOS side files,
// the trash folders of macOS and Linux desktops, indexes, thumbnails. Left
// out silently, except an empty file named like a photo or video.
TEST(Scan, LeavesOutOtherSystemsFilesAndEmptyFiles) {
  enum content { Photo, SideFile, Empty };
  // The last field says whether the scan should accept the entry. The same kinds of content appear
  // in ordinary and in left-out places, so the name and folder must make the difference.
  const struct {
    const char* path;
    content write;
    bool planned;
  } files[] = {
      {"DCIM/100CANON/IMG_0001.JPG", Photo, true},
      {"DCIM/100CANON/._IMG_0001.JPG", SideFile, false},
      {"DCIM/100CANON/._IMG_0002.JPG", Empty, false},
      {"DCIM/100CANON/.IMG_0004.JPG", Photo, true},  // a hidden file, not a side file
      {"DCIM/100CANON/IMG_0003.JPG", Empty, false},  // the one warning
      {"DCIM/100CANON/IMG_0005.JPG", Photo, true},
      {"DCIM/100CANON/notes.txt", Empty, false},
      {"DCIM/.thumbnails/a.jpg", Photo, false},
      {".Trashes/501/IMG_0009.JPG", Photo, false},
      {".Trashes/501/IMG_0007.JPG", Empty, false},
      {".Trash-1000/files/IMG_0008.JPG", Photo, false},
      {".Spotlight-V100/x.jpg", Photo, false},
      {".fseventsd/fseventsd-uuid", Empty, false},
  };
  // The card's own name starts with "." too: the folder chosen is walked.
  ScratchDir dir;
  auto onCard = [&](std::string_view path) { return dir.path(".card/" + std::string(path)); };
  // An AppleDouble header ahead of EXIF a reader would take.
  auto exif = vandrel::testing::exifBlock({.dateTimeOriginal = "2024:06:01 09:12:00"});
  ASSERT_TRUE(exif);
  // The header begins with a NUL, hence the explicit length of 24. With valid EXIF behind it, this
  // file would pass a lenient reader, so it has to be left out by its name.
  const std::string sideFile = std::string("\0\5\x16\7\0\2\0\0Mac OS X        ", 24) + *exif;
  std::vector<std::string> planned;
  for (const auto& f : files) {
    if (f.write == Photo) {
      ASSERT_TRUE(vandrel::testing::writeJpeg(onCard(f.path), {}, {.mtime = kMtime}));
    } else {
      writeBytes(onCard(f.path), f.write == SideFile ? sideFile : "");
    }
    // Gathers the full paths of the accepted files, in table order. That isn't the order of the
    // walk, which is why they are compared unordered below.
    if (f.planned) planned.push_back(onCard(f.path));
  }

  auto out = scan(dir.path(".card"));

  ASSERT_FALSE(out.error) << out.error->text();
  EXPECT_THAT(pathsOf(out), ::testing::UnorderedElementsAreArray(planned));
  EXPECT_EQ(out.accepted, static_cast<int>(planned.size()));
  // The other empty files stay silent: one is a side file, one isn't media by name, and the rest
  // lie in system folders.
  EXPECT_THAT(out.warnings,
              ElementsAre("empty file left out: " + onCard("DCIM/100CANON/IMG_0003.JPG")));
  // None of them is the user's file left on the card.
  EXPECT_THAT(out.notImported, IsEmpty());
}

// A modification time beyond what a capture time holds lands on the last
// day that fits rather than wrapping round onto an unrelated one.
TEST(Scan, FarFutureModificationTimeIsClampedNotWrapped) {
  ScratchDir dir;
  const std::string clip = dir.path("clip.mp4");
  ASSERT_TRUE(vandrel::testing::writeMediaFile(clip));
  // 10413792000 is the start of the year 2300 in UTC. 64-bit nanoseconds from 1970 end in April
  // 2262, so unchecked arithmetic would wrap to a date centuries earlier.
  const timespec year2300[2] = {{10413792000, 0}, {10413792000, 0}};
  // The array holds the access time first and then the modification time, which is the one the
  // scan falls back on.
  ASSERT_EQ(::utimensat(AT_FDCWD, clip.c_str(), year2300, 0), 0);
  auto out = scan(dir.root());
  ASSERT_FALSE(out.error);
  ASSERT_EQ(out.byDay.size(), 1u);
  EXPECT_THAT(out.byDay.begin()->first, ::testing::StartsWith("2262-"));
}

// Neighbouring files belong to different days and broken links are scattered among them, so
// results gathered out of turn would break the order expected within a day or among the warnings.
TEST(Scan, ManyFilesKeepWalkOrderAndWarningOrderAcrossDays) {
  ScratchDir dir;
  std::map<std::string, std::vector<std::string>> wantByDay;
  std::vector<std::string> wantWarnings;
  for (int i = 0; i < 300; ++i) {
    // A hundred files to a folder, with zero-padded numbers, so name order and counting order are
    // the same.
    std::string path = dir.path(fmt::format("DCIM/{:03d}/IMG_{:04d}.JPG", i / 100, i));
    Instant capture = local(2024, 6, 1 + i % 3, 10, i % 60, 0);
    // True for 5, 42, 79 and so on up to 264, eight in total, which leaves 292 accepted files.
    if (i % 37 == 5) {
      fs::create_directories(fs::path(path).parent_path());
      fs::create_symlink("nowhere", path);
      wantWarnings.push_back("skipped " + path + ": symbolic link, not a regular file");
      continue;
    }
    ASSERT_TRUE(
        vandrel::testing::writeJpeg(path, {.dateTimeOriginal = exifTime(toLocal(capture))}));
    // Keyed by the local day, as the scan does it, and filled in walk order. The comparison at the
    // end therefore checks the order within a day as well.
    wantByDay[localDateKey(capture)].push_back(path);
  }

  auto out = scan(dir.root());

  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.accepted, 300 - static_cast<int>(wantWarnings.size()));
  EXPECT_EQ(out.warnings, wantWarnings);
  std::map<std::string, std::vector<std::string>> byDay;
  for (const auto& [day, assets] : out.byDay) {
    for (const auto& a : assets) byDay[day].push_back(a.Path);
  }
  EXPECT_EQ(byDay, wantByDay);
}

TEST(Scan, DeepTreesAndRootForms) {
  ScratchDir dir;
  std::string deep = "card";
  // Adds 300 nested folders, a path of some 600 characters below the root, which the walk has to
  // follow to its end.
  for (int i = 0; i < 300; ++i) deep += "/d";
  ASSERT_TRUE(vandrel::testing::writeJpeg(dir.path(deep + "/IMG.JPG"), {}));
  fs::create_directory_symlink(dir.path("card"), dir.path("link_to_card"));

  // The root may end in a slash or be a link itself. A link chosen as the root is followed, unlike
  // a link found inside a card.
  for (std::string root : {dir.path("card"), dir.path("card/"), dir.path("link_to_card")}) {
    auto out = scan(root);
    ASSERT_FALSE(out.error) << root;
    EXPECT_EQ(out.accepted, 1) << root;
    // Drops "card" and keeps the folders below it, so they can be appended to whichever form of
    // the root is being tried.
    std::string below = deep.substr(std::string("card").size());
    EXPECT_THAT(pathsOf(out),
                ElementsAre(fs::path(root + below + "/IMG.JPG").lexically_normal().string()))
        << root;
  }
}

TEST(Scan, FailsWithTheWalkErrorOrCancellation) {
  ScratchDir dir;
  auto missing = scan(dir.path("nope"));
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->text(), "lstat " + dir.path("nope") + ": no such file or directory");
  EXPECT_THAT(missing.warnings, IsEmpty());

  // Real files to find, so an empty result further down comes from the cancellation and not from
  // an empty folder.
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(vandrel::testing::writeMediaFile(dir.path(fmt::format("c/{:03d}.mp4", i))));
  }
  std::stop_source stop;
  stop.request_stop();
  auto cancelled = scanAssetsByDate(stop.get_token(), dir.path("c"));
  ASSERT_TRUE(cancelled.error);
  EXPECT_TRUE(cancelled.error->is(ErrCanceled()));
  // A cancelled scan hands back no partial result that could be taken for a small card.
  EXPECT_THAT(cancelled.byDay, IsEmpty());
  EXPECT_EQ(cancelled.accepted, 0);
}

TEST(Scan, SampleCardHasEveryPositionInItsCommittedGeocodeCache) {
  ScratchDir dir;
  ASSERT_TRUE(vandrel::testing::writeSampleCard(dir.root()));
  auto out = scan(dir.root());
  ASSERT_FALSE(out.error);
  EXPECT_THAT(out.warnings, IsEmpty());
  auto cache = vandrel::testing::sampleGeocodeCache();
  std::vector<std::string> days;
  for (const auto& [day, assets] : out.byDay) {
    days.push_back(day);
    for (const auto& a : assets) {
      if (!a.HasGPS) continue;
      // A cache key is the position with four decimals, a bar and the language, for example
      // "46.0207,7.7491|de". Both languages must be there for the sample card to be planned in
      // either without a lookup.
      auto key = fmt::format("{:.4f},{:.4f}", a.Lat, a.Lon);
      EXPECT_TRUE(cache.contains(key + "|de") && cache.contains(key + "|en")) << a.Path;
    }
  }
  EXPECT_THAT(days, ElementsAre("2024-06-01", "2024-06-02", "2024-06-03", "2024-06-04"));
  EXPECT_THAT(pathsOf(out), ::testing::Contains(dir.path("DCIM/101CANON/IMG_0016.JPG")));

  // The path is a macro that the build has to define. The committed file must match the generated
  // text byte for byte, so a change to the sample positions or names needs the file to be written
  // anew.
  std::ifstream committed(VANDREL_SAMPLE_CACHE, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(committed), {}};
  EXPECT_EQ(text, vandrel::testing::sampleGeocodeCacheJson())
      << "regenerate with: make_sample_card --cache sample/geocode-cache.json";
}

// Each media file with its sidecars: "IMG_0001.JPG <- IMG_0001.XMP .XMP".
std::vector<std::string> sidecarsOf(const ScanOutcome& out) {
  std::vector<std::string> found;
  for (const auto& [day, assets] : out.byDay) {
    for (const auto& a : assets) {
      for (const auto& s : a.Sidecars) {
        found.push_back(fmt::format("{} <- {} {}", fs::path(a.Path).filename().string(),
                                    fs::path(s.Path).filename().string(), s.Suffix));
      }
    }
  }
  // Sorts by bytes, which is the order the expected lists must use: "IMG_0001.Wav" comes before
  // "IMG_0001.XMP", and "IMG_0001.thm" after both. Duplicates are kept, so a sidecar attached
  // twice would show.
  std::ranges::sort(found);
  return found;
}

// Card folders and the sidecars each media file takes along; "link" and
// "fifo" entries are made as such, every other name is a file.
// A Live Photo's video takes its still's capture time, whatever its file
// time says, so the pair stays together; a video of another name, or one
// beside a still without an EXIF time, keeps its own.
TEST(Scan, ALivePhotosVideoGoesWithItsStill) {
  ScratchDir dir;
  const std::string still = "2024:06:01 11:44:00";
  ASSERT_TRUE(
      vandrel::testing::writeHeic(dir.path("100APPLE/IMG_0001.HEIC"), {.dateTimeOriginal = still}));
  // A still without an EXIF time. Its own time is a fallback, which the video of the same name has
  // no reason to take over.
  ASSERT_TRUE(
      vandrel::testing::writeJpeg(dir.path("100APPLE/IMG_0002.JPG"), {}, {.mtime = kMtime}));
  // The first differs from its still in letter case and must still pair up. The third has no
  // still, and the last shares a still's name but lies in another folder.
  for (const char* video : {"100APPLE/img_0001.mov", "100APPLE/IMG_0002.MOV",
                            "100APPLE/IMG_0003.MOV", "101APPLE/IMG_0001.MOV"}) {
    ASSERT_TRUE(vandrel::testing::writeMediaFile(dir.path(video), {.mtime = kMtime}));
  }

  const ScanOutcome out = scan(dir.root());

  std::map<std::string, Instant> times;
  for (const auto& [day, files] : out.byDay) {
    // Strips the root and the slash after it, leaving paths such as "100APPLE/IMG_0002.MOV" as
    // keys.
    for (const assetMeta& file : files)
      times[file.Path.substr(dir.root().size() + 1)] = file.CaptureTime;
  }
  // The video's file time is in 2023, so this value can have come from the still alone. A video
  // missing from the scan makes at() throw, which fails the test.
  EXPECT_EQ(times.at("100APPLE/img_0001.mov"), local(2024, 6, 1, 11, 44, 0));
  EXPECT_EQ(times.at("100APPLE/IMG_0002.MOV"), kMtime);
  EXPECT_EQ(times.at("100APPLE/IMG_0003.MOV"), kMtime);
  EXPECT_EQ(times.at("101APPLE/IMG_0001.MOV"), kMtime);
}

TEST(Scan, SidecarsGoWithTheMediaFileTheyAreNamedAfter) {
  const struct {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> sidecars;
    std::vector<std::string> warned;  // names skipped with a warning
  } cases[] = {
      {"the stem and each extension, in any case",
       {"IMG_0001.JPG", "IMG_0001.XMP", "IMG_0001.thm", "IMG_0001.Wav", "IMG_0001.AAE",
        "IMG_0001.LRV", "IMG_0001.LRF", "IMG_0001.SRT", "IMG_0001.txt", "IMG_0001_x.XMP"},
       {"IMG_0001.JPG <- IMG_0001.AAE .AAE", "IMG_0001.JPG <- IMG_0001.LRF .LRF",
        "IMG_0001.JPG <- IMG_0001.LRV .LRV", "IMG_0001.JPG <- IMG_0001.SRT .SRT",
        "IMG_0001.JPG <- IMG_0001.Wav .Wav", "IMG_0001.JPG <- IMG_0001.XMP .XMP",
        "IMG_0001.JPG <- IMG_0001.thm .thm"},
       {}},
      {"the full name and .xmp",
       {"IMG_0002.JPG", "img_0002.jpg.xmp"},
       {"IMG_0002.JPG <- img_0002.jpg.xmp .jpg.xmp"},
       {}},
      {"raw and JPEG of one shot: the stem goes to the first, the full name to its own",
       {"IMG_0003.CR2", "IMG_0003.JPG", "IMG_0003.XMP", "IMG_0003.JPG.xmp"},
       {"IMG_0003.CR2 <- IMG_0003.XMP .XMP", "IMG_0003.JPG <- IMG_0003.JPG.xmp .JPG.xmp"},
       {}},
      {"GoPro's pairs by the clip's number",
       {"GH010004.MP4", "GL010004.LRV", "GH010004.THM", "GX020005.MP4", "GL020005.LRV",
        "GX020005.THM", "GL030006.LRV", "GLX0007.LRV"},
       {"GH010004.MP4 <- GH010004.THM .THM", "GH010004.MP4 <- GL010004.LRV .LRV",
        "GX020005.MP4 <- GL020005.LRV .LRV", "GX020005.MP4 <- GX020005.THM .THM"},
       {}},
      {"orphans stay behind", {"IMG_0007.JPG", "IMG_0008.XMP", "sub/IMG_0007.XMP"}, {}, {}},
      {"a link or a pipe is no sidecar",
       {"IMG_0009.JPG", "link:IMG_0009.XMP", "fifo:IMG_0009.WAV", "link:IMG_0010.XMP"},
       {},
       {"IMG_0009.WAV", "IMG_0009.XMP"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string folder = dir.path("card/DCIM/100CANON/");
    // create_symlink and mkfifo make no parent folders, so a case with such entries must list an
    // ordinary file first.
    for (const std::string& entry : c.files) {
      if (entry.starts_with("link:")) {
        fs::create_symlink("/etc/hostname", folder + entry.substr(5));
      } else if (entry.starts_with("fifo:")) {
        ASSERT_EQ(mkfifo((folder + entry.substr(5)).c_str(), 0600), 0);
      } else if (entry.ends_with(".JPG") || entry.ends_with(".CR2")) {
        ASSERT_TRUE(vandrel::testing::writeJpeg(folder + entry, {}, {.mtime = kMtime}));
      } else {
        // Never empty, because an empty media file would be left out. Including the name gives
        // differently named files different lengths, which helps the byte count below tell them
        // apart.
        writeBytes(folder + entry, "sidecar " + entry);
      }
    }
    const auto out = scan(dir.path("card"));
    ASSERT_FALSE(out.error) << out.error->text();
    EXPECT_EQ(sidecarsOf(out), c.sidecars);
    std::vector<std::string> warned;
    // The link IMG_0010.XMP isn't listed in its case: no media file has that name, so it is passed
    // over in silence.
    for (const std::string& name : c.warned) {
      warned.push_back("skipped " + folder + name + ": " +
                       (name.ends_with(".WAV") ? "named pipe" : "symbolic link") +
                       ", not a regular file");
    }
    EXPECT_THAT(out.warnings, ::testing::UnorderedElementsAreArray(warned));
    // Adds up the sizes on disk of the media files and their sidecars. The scan's total must
    // include both, and count nothing that was skipped or left behind.
    std::int64_t bytes = 0;
    for (const auto& [day, assets] : out.byDay) {
      for (const auto& a : assets) {
        bytes += static_cast<std::int64_t>(fs::file_size(a.Path));
        for (const auto& s : a.Sidecars) bytes += static_cast<std::int64_t>(fs::file_size(s.Path));
      }
    }
    EXPECT_EQ(out.acceptedBytes, bytes);
  }
}

}  // namespace
}  // namespace vandrel::planning
