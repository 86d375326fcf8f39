/*
 * Builds QuickTime boxes byte by byte and checks what the reader gets out of them at three levels:
 * the content of a movie box in memory, a file in which that box has to be found, and the capture
 * time the scan finally gives a video. The builders nest by string concatenation, since a box
 * takes its finished content and puts the size and type before it. The expected instants share one
 * creation time, 10:43:59 UTC, so the cases differ in how that time is stored and interpreted. The
 * capture time cases also need the process to run in Europe/Zurich.
 */
#include "planning/quicktime_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/fd.h"
#include "planning/scan.h"
#include "testing/scratch_dir.h"

namespace vandrel::planning {
namespace {

// Big-endian bytes of `value`, `width` of them.
std::string be(std::uint64_t value, int width) {
  std::string bytes(static_cast<std::size_t>(width), '\0');
  // Fills from the last byte backwards, taking the low eight bits each time: be(258, 4) gives the
  // bytes 0, 0, 1, 2. Bits that don't fit the width are dropped.
  for (int i = width - 1; i >= 0; --i, value >>= 8) {
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xff);
  }
  return bytes;
}

// The size counts its own four bytes and the four of the type, so one byte of content gives a size
// of 9. The type must be exactly four bytes long, or the content would start at the wrong place.
std::string box(const std::string& type, const std::string& content) {
  return be(content.size() + 8, 4) + type + content;
}

// 2021-04-10 10:43:59 UTC, in seconds since 1904.
constexpr std::uint64_t kCreated = 2'082'844'800ULL + 1'618'051'439ULL;

// The first byte is the version: 1 stores the times in eight bytes, 0 in four. The same value
// serves as creation and modification time, and zeros stand for the fields after them. The string
// needs an explicit length because it contains NUL bytes.
std::string mvhd(std::uint64_t created, bool wide = false) {
  return box("mvhd", (wide ? std::string("\1\0\0\0", 4) + be(created, 8) + be(created, 8)
                           : std::string(4, '\0') + be(created, 4) + be(created, 4)) +
                         std::string(80, '\0'));
}

// Apple's keyed metadata: the keys and their UTF-8 values.
std::string appleMeta(const std::vector<std::pair<std::string, std::string>>& entries) {
  // Starts with version and flags, then the number of keys. The size before a key includes its own
  // eight bytes of header.
  std::string keys = std::string(4, '\0') + be(entries.size(), 4);
  std::string items;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    keys += be(entries[i].first.size() + 8, 4) + "mdta" + entries[i].first;
    // An item has no name: its box type is the number of its key, counted from 1. The data begins
    // with type 1, for UTF-8, and a locale of 0.
    items += box(be(i + 1, 4), box("data", be(1, 4) + be(0, 4) + entries[i].second));
  }
  return box("meta", box("hdlr", std::string(24, '\0')) + box("keys", keys) + box("ilst", items));
}

// A QuickTime text item of the user data: length, language, text.
std::string userText(const std::string& type, const std::string& value) {
  // The length covers the text alone, not the four bytes before it, unlike the size of a box.
  return box(type, be(value.size(), 2) + be(0x15c7, 2) + value);
}

std::string xyz(const std::string& iso6709) {
  // The hex escape stops at the x, which is no hex digit, so the type is four bytes: 0xA9 and
  // "xyz".
  return box("udta", userText("\xA9xyz", iso6709));
}

// Takes what lies inside the movie box, without its header. The span borrows the string, which
// outlives the call.
QuickTimeMeta parse(const std::string& moovContent) {
  return parseMovieBox(
      std::span(reinterpret_cast<const unsigned char*>(moovContent.data()), moovContent.size()));
}

Instant utc(std::int64_t unixSeconds) {
  return *instantFromEpoch(unixSeconds, 0);
}

TEST(QuickTimeReader, ReadsTheMovieBoxTimesAndPositions) {
  // A header time of zero gives no time, nor does one counted from 1970, which read from 1904
  // would fall in 1955. Damage ends the reading at that point: what came before the oversized box
  // is kept, while a header after the undersized one is not reached.
  const struct {
    const char* what;
    std::string moov;
    std::optional<Instant> created;
    std::optional<LocalDateTime> wallClock;
    std::optional<std::pair<double, double>> position;
  } cases[] = {
      {"a movie header", mvhd(kCreated), utc(1'618'051'439), std::nullopt, std::nullopt},
      {"a movie header of version 1", mvhd(kCreated, true), utc(1'618'051'439), std::nullopt,
       std::nullopt},
      {"a clock never set", mvhd(0), std::nullopt, std::nullopt, std::nullopt},
      {"a clock counting from 1970", mvhd(1'618'051'439), std::nullopt, std::nullopt, std::nullopt},
      {"Apple's creation date and place",
       mvhd(kCreated) +
           appleMeta({{"com.apple.quicktime.make", "Apple"},
                      {"com.apple.quicktime.creationdate", "2021-04-10T11:43:59+0100"},
                      {"com.apple.quicktime.location.ISO6709", "+52.2097-000.8955+103.640/"}}),
       utc(1'618'051'439), LocalDateTime{2021, 4, 10, 11, 43, 59, 0}, std::pair{52.2097, -0.8955}},
      {"Android's position", xyz("+47.3769+008.5417/"), std::nullopt, std::nullopt,
       std::pair{47.3769, 8.5417}},
      {"a position out of range", xyz("+97.3769+008.5417/"), std::nullopt, std::nullopt,
       std::nullopt},
      {"a creation date that is no date",
       appleMeta({{"com.apple.quicktime.creationdate", "yesterday"}}), std::nullopt, std::nullopt,
       std::nullopt},
      {"an item naming a key that is not there",
       box("meta", box("hdlr", std::string(24, '\0')) +
                       box("keys", std::string(4, '\0') + be(0, 4)) +
                       box("ilst", box(be(7, 4), box("data", be(1, 4) + be(0, 4) + "x")))),
       std::nullopt, std::nullopt, std::nullopt},
      {"a box whose size passes its parent's end", mvhd(kCreated) + be(4096, 4) + "udta" + "short",
       utc(1'618'051'439), std::nullopt, std::nullopt},
      {"a box whose size is below its header", be(4, 4) + "mvhd" + mvhd(kCreated), std::nullopt,
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QuickTimeMeta meta = parse(c.moov);
    EXPECT_EQ(meta.created, c.created);
    // Asserted before the values are read, since dereferencing an empty optional is undefined.
    ASSERT_EQ(meta.wallClock.has_value(), c.wallClock.has_value());
    if (meta.wallClock) {
      EXPECT_EQ(meta.wallClock->year, c.wallClock->year);
      EXPECT_EQ(meta.wallClock->hour, c.wallClock->hour);
      EXPECT_EQ(meta.wallClock->second, c.wallClock->second);
    }
    ASSERT_EQ(meta.lat.has_value(), c.position.has_value());
    if (meta.lat) {
      EXPECT_DOUBLE_EQ(*meta.lat, c.position->first);
      EXPECT_DOUBLE_EQ(*meta.lon, c.position->second);
    }
  }
}

TEST(QuickTimeReader, TellsTheMakerAndTheCreationDatesOffset) {
  using std::chrono::minutes;
  // The sign applies to hours and minutes alike: -05:30 is -(300 + 30) = -330 minutes. "Z" is a
  // known offset of zero, whereas a missing or impossible zone leaves the offset unset. Nikon and
  // GoPro are recognised by boxes of their own, without any maker text.
  const struct {
    const char* what;
    std::string moov;
    std::string make, model;
    std::optional<minutes> offset;
  } cases[] = {
      {"Apple's keys",
       appleMeta({{"com.apple.quicktime.make", "Apple"},
                  {"com.apple.quicktime.model", "iPhone 12"},
                  {"com.apple.quicktime.creationdate", "2021-04-10T11:43:59+0100"}}),
       "Apple", "iPhone 12", minutes(60)},
      {"the user data's maker and model",
       box("udta", userText("\xA9mak", "samsung") + userText("\xA9mod", "SM-G991B")), "samsung",
       "SM-G991B", std::nullopt},
      {"a Nikon's own tags", box("udta", box("NCDT", box("NCTG", ""))), "NIKON", "", std::nullopt},
      {"a GoPro's telemetry", box("udta", box("GPMF", "")), "GoPro", "", std::nullopt},
      {"a zone west with a colon",
       appleMeta({{"com.apple.quicktime.creationdate", "2021-04-10T11:43:59-05:30"}}), "", "",
       minutes(-330)},
      {"UTC", appleMeta({{"com.apple.quicktime.creationdate", "2021-04-10T11:43:59Z"}}), "", "",
       minutes(0)},
      {"no zone", appleMeta({{"com.apple.quicktime.creationdate", "2021-04-10T11:43:59"}}), "", "",
       std::nullopt},
      {"a zone out of range",
       appleMeta({{"com.apple.quicktime.creationdate", "2021-04-10T11:43:59+2500"}}), "", "",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QuickTimeMeta meta = parse(c.moov);
    EXPECT_EQ(meta.make, c.make);
    EXPECT_EQ(meta.model, c.model);
    EXPECT_EQ(meta.wallClockOffset, c.offset);
  }
}

// The movie box is found wherever it lies in the file, after a large media
// box or with a 64-bit size; a file that ends inside it, or one without
// any, gives nothing.
TEST(QuickTimeReader, FindsTheMovieBoxInTheFile) {
  const std::string ftyp = box("ftyp", "qt  " + be(0, 4) + "qt  ");
  const std::string moov = box("moov", mvhd(kCreated));
  // A size of 1 says that the real size follows the type in eight bytes. The header is then 16
  // bytes long, and the size includes it.
  const std::string wideMdat = be(1, 4) + "mdat" + be(16 + 100000, 8) + std::string(100000, 'x');
  const struct {
    const char* what;
    std::string file;
    bool found;
  } cases[] = {
      {"at the start", ftyp + moov + box("mdat", std::string(5000, 'x')), true},
      {"at the end, after a 64-bit media box", ftyp + wideMdat + moov, true},
      {"cut off inside it", ftyp + moov.substr(0, moov.size() - 10), false},
      {"none at all", ftyp + box("mdat", "x"), false},
      {"not a QuickTime file", "\xff\xd8\xff\xe0 a JPEG", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScratchDir dir;
    const std::string path = dir.path("clip.mov");
    std::ofstream(path, std::ios::binary) << c.file;
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    // The creation time serves as the sign that the box was found. In the cut file the movie
    // header starts intact, but its parent runs past the end of the file, so nothing is taken from
    // it.
    EXPECT_EQ(readQuickTimeMeta(fd.get()).created.has_value(), c.found);
  }
}

// How the scan files a video alone by its movie box: Apple's creation date
// is the wall clock where it was taken; a header time is UTC, placed by the
// zone at its position, else this machine's, unless its maker writes the
// wall clock there, as Nikon, GoPro and DJI do. The tests run in
// Europe/Zurich, two hours from UTC here.
TEST(QuickTimeReader, AVideoIsFiledByItsOwnTime) {
  // The same clock reading taken once as UTC and once as local time; the two lie two hours apart,
  // so the wrong choice can't pass unnoticed.
  const Instant headerAsUtc = utc(1'618'051'439);                          // 10:43:59Z
  const Instant headerAsLocal = *fromLocal({2021, 4, 10, 10, 43, 59, 0});  // 08:43:59Z
  const Instant now =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  // The file time is "now" in most cases, years away from the header, so falling back on it would
  // be plain to see. In the first case it is 30 seconds after the header, and the header still
  // wins.
  const struct {
    const char* what;
    std::string moov;
    Instant fileTime;
    Instant want;
    bool gps;
  } cases[] = {
      {"a phone's UTC header, its file time kept", mvhd(kCreated),
       headerAsUtc + std::chrono::seconds(30), headerAsUtc, false},
      {"a Nikon's local header", mvhd(kCreated) + box("udta", box("NCDT", "")), now, headerAsLocal,
       false},
      {"a GoPro's local header", mvhd(kCreated) + box("udta", box("FIRM", "HD9.01")), now,
       headerAsLocal, false},
      {"a DJI's local header", mvhd(kCreated) + box("udta", userText("\xA9mak", "DJI")), now,
       headerAsLocal, false},
      // 10:43:59Z at Northampton is 11:43:59 there (BST): filed at 11:43:59
      // whatever the zone of this machine.
      {"a UTC header with a position", mvhd(kCreated) + xyz("+52.2097-000.8955/"), now,
       *fromLocal({2021, 4, 10, 11, 43, 59, 0}), true},
      {"a UTC header copied without its time", mvhd(kCreated), now, headerAsUtc, false},
      {"Apple's creation date and place",
       mvhd(kCreated) + appleMeta({{"com.apple.quicktime.creationdate", "2021-04-10T11:43:59+0100"},
                                   {"com.apple.quicktime.location.ISO6709", "+52.2097-000.8955/"}}),
       now, *fromLocal({2021, 4, 10, 11, 43, 59, 0}), true},
      {"no time of its own", box("udta", ""), now, now, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScratchDir dir;
    const std::string path = dir.path("IMG_3011.MOV");
    std::ofstream(path, std::ios::binary)
        << box("ftyp", "qt  " + be(0, 4) + "qt  ") + box("moov", c.moov);
    // The file time is handed in, so the one the new file has on disk doesn't need to be set.
    const captureMeta meta = extractMetadata(path, c.fileTime);
    EXPECT_EQ(meta.Time.captureTime, c.want);
    EXPECT_EQ(meta.Time.position.has_value(), c.gps);
    EXPECT_TRUE(meta.Warning.empty());
  }
}

}  // namespace
}  // namespace vandrel::planning
