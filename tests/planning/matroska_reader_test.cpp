#include "planning/matroska_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/fd.h"
#include "testing/card_builder.h"
#include "testing/scratch_dir.h"

namespace vandrel::planning {
namespace {

// The bytes of an element ID as EBML writes it: its length marker kept,
// no leading zero bytes.
std::string id(std::uint32_t value) {
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!bytes.empty() || (value >> shift) != 0) bytes += static_cast<char>(value >> shift);
  }
  return bytes;
}

// Big-endian bytes of `value`, `width` of them.
std::string be(std::uint64_t value, int width) {
  std::string bytes(static_cast<std::size_t>(width), '\0');
  for (int i = width - 1; i >= 0; --i, value >>= 8) {
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xff);
  }
  return bytes;
}

// An element whose size is written in the 8-byte form, as streaming muxers
// do; `size` overrides the true one.
std::string element(std::uint32_t elementId, const std::string& content,
                    std::optional<std::uint64_t> size = std::nullopt) {
  return id(elementId) + "\x01" + be(size.value_or(content.size()), 7) + content;
}
// An element of unknown size: all value bits of its size set.
std::string openElement(std::uint32_t elementId, const std::string& content) {
  return id(elementId) + "\x01" + std::string(7, '\xff') + content;
}

constexpr std::uint32_t kEbml = 0x1A45DFA3, kDocType = 0x4282, kSegment = 0x18538067,
                        kSeekHead = 0x114D9B74, kSeek = 0x4DBB, kSeekId = 0x53AB,
                        kSeekPosition = 0x53AC, kInfo = 0x1549A966, kDateUtc = 0x4461,
                        kTimestampScale = 0x2AD7B1, kMuxingApp = 0x4D80, kCluster = 0x1F43B675,
                        kVoid = 0xEC;

// 2021-04-10 10:43:59.25 UTC, in nanoseconds since 2001-01-01.
constexpr std::int64_t kSince2001 = (1'618'051'439LL - 978'307'200LL) * 1'000'000'000 + 250'000'000;
const Instant kMade = *instantFromEpoch(1'618'051'439, 250'000'000);

std::string header() {
  return element(kEbml, element(kDocType, "matroska"));
}
std::string date(std::int64_t nanos) {
  return element(kDateUtc, be(static_cast<std::uint64_t>(nanos), 8));
}
std::string info(const std::string& content) {
  return element(kInfo, content);
}
std::string seekToInfo(std::uint64_t position) {
  return element(kSeekHead, element(kSeek, element(kSeekId, id(kInfo)) +
                                               element(kSeekPosition, be(position, 4))));
}

std::optional<Instant> parse(const std::string& file) {
  return parseMatroskaDateUtc(
      std::span(reinterpret_cast<const unsigned char*>(file.data()), file.size()));
}

TEST(MatroskaReader, ReadsTheSegmentDate) {
  const std::string cluster = element(kCluster, std::string(500, 'x'));
  const std::string seekHead = seekToInfo(0);  // its size does not depend on the position
  const struct {
    const char* what;
    std::string file;
    std::optional<Instant> want;
  } cases[] = {
      {"the date alone", header() + element(kSegment, info(date(kSince2001))), kMade},
      {"among the other information",
       header() + element(kSegment, info(element(kTimestampScale, be(1'000'000, 3)) +
                                         element(kMuxingApp, "cam") + date(kSince2001))),
       kMade},
      {"in a segment of unknown size", header() + openElement(kSegment, info(date(kSince2001))),
       kMade},
      {"a date before 2001", header() + element(kSegment, info(date(-1'500'000'000))),
       *instantFromEpoch(978'307'198, 500'000'000)},
      {"behind the media, found by the seek head",
       header() + element(kSegment, seekToInfo(seekHead.size() + cluster.size()) + cluster +
                                        info(date(kSince2001))),
       kMade},
      {"behind the media, with no seek head",
       header() + element(kSegment, cluster + info(date(kSince2001))), std::nullopt},
      {"a seek head pointing elsewhere",
       header() + element(kSegment, seekToInfo(3) + cluster + info(date(kSince2001))),
       std::nullopt},
      {"a seek head pointing past the segment",
       header() + element(kSegment, seekToInfo(1 << 30) + cluster + info(date(kSince2001))),
       std::nullopt},
      {"no date", header() + element(kSegment, info(element(kMuxingApp, "cam"))), std::nullopt},
      {"a date never set", header() + element(kSegment, info(date(0))), std::nullopt},
      {"a date of 4 bytes", header() + element(kSegment, info(element(kDateUtc, be(7, 4)))),
       std::nullopt},
      {"a date past what an instant holds", header() + element(kSegment, info(date(INT64_MAX))),
       std::nullopt},
      {"no EBML header", element(kSegment, info(date(kSince2001))), std::nullopt},
      {"no segment after the header", header() + info(date(kSince2001)), std::nullopt},
      {"an information element past the segment's end",
       header() + element(kSegment, element(kInfo, date(kSince2001), 4096)), std::nullopt},
      {"an information element too large to be one",
       header() +
           element(kSegment, info(date(kSince2001) + element(kVoid, std::string(70'000, 0)))),
       std::nullopt},
      {"a size of 9 bytes", header() + element(kSegment, id(kInfo) + std::string(1, '\0') + "junk"),
       std::nullopt},
      {"a header size past the file", element(kEbml, "", 1 << 20), std::nullopt},
      {"text", "no video at all, just some words", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse(c.file), c.want);
  }
}

// A file cut off after its information is still read (a recording cut
// short); one cut off inside the header or the information is not.
TEST(MatroskaReader, ReadsWhatACutOffFileStillHolds) {
  const std::string whole =
      header() +
      element(kSegment, info(date(kSince2001)) + element(kCluster, std::string(900, 'x')));
  const std::size_t infoEnd = whole.find(be(kSince2001, 8)) + 8;
  EXPECT_EQ(parse(whole.substr(0, infoEnd)), kMade);
  for (std::size_t cut = 0; cut < infoEnd; ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(parse(whole.substr(0, cut)), std::nullopt);
  }
}

// Element headers are read one by one: the walk gives up after a bounded
// number of them rather than crawl through a file of tiny elements.
TEST(MatroskaReader, GivesUpOnAFileOfTinyElements) {
  std::string voids;
  for (int i = 0; i < 100; ++i) voids += element(kVoid, "");
  EXPECT_EQ(parse(header() + element(kSegment, voids + info(date(kSince2001)))), std::nullopt);
  EXPECT_EQ(parse(header() + element(kSegment, voids.substr(0, 10 * 9) + info(date(kSince2001)))),
            kMade);
}

// From a file on disk: the date is found behind media far larger than the
// reading budget, which only the element headers are read of.
TEST(MatroskaReader, ReadsAFileOnDisk) {
  const std::string bigCluster = element(kCluster, std::string(2 * kMaxMatroskaReadBytes, 'x'));
  const std::string seekHead = seekToInfo(0);
  const struct {
    const char* what;
    std::string file;
    std::optional<Instant> want;
  } cases[] = {
      {"the information first", header() + element(kSegment, info(date(kSince2001)) + bigCluster),
       kMade},
      {"the information behind the media",
       header() + element(kSegment, seekToInfo(seekHead.size() + bigCluster.size()) + bigCluster +
                                        info(date(kSince2001))),
       kMade},
      {"an empty file", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScratchDir dir;
    const std::string path = dir.path("clip.mkv");
    testing::writeFile(path, c.file);
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    EXPECT_EQ(readMatroskaDateUtc(fd.get()), c.want);
  }
}

// What the test-card builder writes is what the reader reads.
TEST(MatroskaReader, ReadsTheCardBuildersFile) {
  testing::ScratchDir dir;
  const std::string path = dir.path("DCIM/100MEDIA/clip.mkv");
  ASSERT_TRUE(testing::writeMatroska(path, kMade).has_value());
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  EXPECT_EQ(readMatroskaDateUtc(fd.get()), kMade);
}

}  // namespace
}  // namespace vandrel::planning
