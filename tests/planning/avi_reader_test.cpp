/*
 * Builds small AVI files in memory as strings and checks which date the reader gets out of them,
 * or that it gets none. The helpers nest: le32 writes a size, chunk puts it behind a type, list
 * and riff wrap chunks in containers, and withDate assembles a whole file around one date text.
 * Most tests hand the bytes to parseAviTime through parse and compare with expectWall, while the
 * last two go through a file on disk and readAviTime. Each table row runs under SCOPED_TRACE, so a
 * failure names its row.
 */
#include "planning/avi_reader.h"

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

// RIFF sizes are little-endian, so the low byte goes first: 300, which is 0x12c, becomes 2c 01 00
// 00.
std::string le32(std::uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i, value >>= 8) bytes += static_cast<char>(value & 0xff);
  return bytes;
}

// A chunk with its pad byte; `size` overrides the true one.
std::string chunk(const std::string& type, const std::string& content,
                  std::optional<std::uint32_t> size = std::nullopt) {
  // The size counts the content without the pad byte. "odd" is stored with size 3 but takes 12
  // bytes: 8 of header, 3 of content and 1 of padding. A reader that steps by the size alone would
  // land one byte short of the next chunk.
  return type + le32(size.value_or(static_cast<std::uint32_t>(content.size()))) + content +
         (content.size() % 2 ? std::string(1, '\0') : "");
}
// The four letters of the list type are part of the content and so of the size: a list holding one
// 64-byte chunk has size 68.
std::string list(const std::string& type, const std::string& chunks) {
  return chunk("LIST", type + chunks);
}
// The form type is four bytes, so the space in "AVI " has to stay.
std::string riff(const std::string& chunks) {
  return chunk("RIFF", "AVI " + chunks);
}

// The zero-filled headers only take up room: 56 bytes of content make a chunk of 64. None of these
// three parts holds a date, so any date found comes from the IDIT chunk a test adds.
const std::string kAvih = chunk("avih", std::string(56, '\0'));
const std::string kStreams = list("strl", chunk("strh", std::string(56, '\0')));
const std::string kMedia = list("movi", chunk("00dc", std::string(300, 'x')));

// The date comes last in the header list, so the reader has to get past the main header and the
// nested stream list to reach it.
std::string withDate(const std::string& idit) {
  return riff(list("hdrl", kAvih + kStreams + chunk("IDIT", idit)) + kMedia);
}

// The span only views the string's bytes, so the string must outlive the call. A temporary
// argument does, as it lives to the end of the full expression.
std::optional<LocalDateTime> parse(const std::string& file) {
  return parseAviTime(std::span(reinterpret_cast<const unsigned char*>(file.data()), file.size()));
}

// The check for presence comes first because the fields may only be read when both sides hold a
// value. ASSERT_EQ leaves just this helper, so a caller's loop goes on to its next row. The
// comparison stops at the seconds; the seventh field is not looked at.
void expectWall(const std::optional<LocalDateTime>& got, const std::optional<LocalDateTime>& want) {
  ASSERT_EQ(got.has_value(), want.has_value());
  if (!got) return;
  EXPECT_EQ(std::tuple(got->year, got->month, got->day, got->hour, got->minute, got->second),
            std::tuple(want->year, want->month, want->day, want->hour, want->minute, want->second));
}

TEST(AviReader, ReadsTheDateTextsCamerasWrite) {
  const LocalDateTime march19{2007, 3, 19, 10, 23, 45, 0};
  // Both orders of writing are covered, with the year last or first, and a time without seconds
  // counts as second 0. February 29 is accepted in 2008 but not in 2007, and hour 24 and minute 60
  // are refused. Midnight on 1980-01-01 is a real date, yet it must be refused as well.
  const struct {
    const char* text;
    std::optional<LocalDateTime> want;
  } cases[] = {
      {"MON MAR 19 10:23:45 2007\n\0", march19},
      {"Mon Mar 19 10:23:45 2007", march19},
      {"Fri Mar  9 08:05:01 2007\n", LocalDateTime{2007, 3, 9, 8, 5, 1, 0}},
      {"2005:08:17 11:42:43", LocalDateTime{2005, 8, 17, 11, 42, 43, 0}},
      {"2005:08:17 11:42:43\0\0\0\0", LocalDateTime{2005, 8, 17, 11, 42, 43, 0}},
      {"2005/08/17 11:42", LocalDateTime{2005, 8, 17, 11, 42, 0, 0}},
      {"2008-02-29 23:59:59", LocalDateTime{2008, 2, 29, 23, 59, 59, 0}},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
      {"MON FOO 19 10:23:45 2007", std::nullopt},
      {"MON MAR 19 10:23 2007", std::nullopt},
      {"MON MAR 19 10:23:45", std::nullopt},
      {"2005:13:17 11:42:43", std::nullopt},
      {"2007:02:29 11:42:43", std::nullopt},
      {"2005:08:17 24:00:00", std::nullopt},
      {"2005:08:17 11:60:00", std::nullopt},
      {"2005:08:17", std::nullopt},
      {"2005:08:17 11:42:43 and more", std::nullopt},
      {"1980:01:01 00:00:00", std::nullopt},
      {"0000:00:00 00:00:00", std::nullopt},
  };
  // The length stops at the first zero byte, so a text ending in a newline gets one byte more: 25
  // characters go in as 26.
  for (const auto& c : cases) {
    // Each text as written, with the terminator the literal holds.
    const std::string text(c.text, std::char_traits<char>::length(c.text) +
                                       (std::string_view(c.text).ends_with("\n") ? 1 : 0));
    SCOPED_TRACE(text);
    // The same text is tried bare and then inside a whole file, so a row that fails only the
    // second check points to the chunk walk and not to the text parser.
    expectWall(parseAviDateText(text), c.want);
    expectWall(parse(withDate(text)), c.want);
  }
}

TEST(AviReader, FindsTheDateChunkInTheFile) {
  const std::string idit = chunk("IDIT", "2005:08:17 11:42:43");
  const std::optional<LocalDateTime> found = LocalDateTime{2005, 8, 17, 11, 42, 43, 0};
  // The row with the size 4 + 8 lets the RIFF chunk end right after the header of its first list,
  // so that list's content lies outside. The cut-off row keeps 12 + 8 + 4 bytes of headers, 64 of
  // avih and 28 of IDIT, 116 in all: the header list is complete, and only the RIFF size runs past
  // the end.
  const struct {
    const char* what;
    std::string file;
    std::optional<LocalDateTime> want;
  } cases[] = {
      {"after an odd-sized chunk", riff(list("hdrl", kAvih + chunk("JUNK", "odd") + idit) + kMedia),
       found},
      {"on its own after the header list", riff(list("hdrl", kAvih) + idit + kMedia), found},
      {"in a header list past the RIFF size",
       chunk("RIFF", "AVI " + list("hdrl", kAvih + idit), 4 + 8) + kMedia, std::nullopt},
      {"in a file cut off after the header list",
       riff(list("hdrl", kAvih + idit) + kMedia).substr(0, 12 + 8 + 4 + kAvih.size() + idit.size()),
       found},
      {"only after the media", riff(list("hdrl", kAvih) + kMedia + idit), std::nullopt},
      {"none at all", riff(list("hdrl", kAvih) + kMedia), std::nullopt},
      {"a date chunk past its list's end",
       riff(list("hdrl", kAvih + chunk("IDIT", "2005:08:17 11:42:43", 400))), std::nullopt},
      {"a header list past the file's end", riff(chunk("LIST", "hdrl" + kAvih + idit, 1'000'000)),
       std::nullopt},
      {"a header list too large to be one",
       riff(list("hdrl", kAvih + chunk("JUNK", std::string(200'000, '\0')) + idit)), std::nullopt},
      {"a date chunk too long to be a date",
       riff(list("hdrl", kAvih) + chunk("IDIT", "2005:08:17 11:42:43" + std::string(100, ' '))),
       std::nullopt},
      {"a WAVE file", chunk("RIFF", "WAVE" + list("hdrl", idit)), std::nullopt},
      {"no RIFF at all", "\xff\xd8\xff\xe0 a JPEG", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectWall(parse(c.file), c.want);
  }
}

TEST(AviReader, ReadsNothingFromAFileCutOffBeforeItsDate) {
  const std::string whole = withDate("2005:08:17 11:42:43");
  // One past the last digit of the date, at 191 in this file. The loop stops before it, so even
  // the longest cut, 190 bytes, lacks the final digit.
  const std::size_t dateEnd = whole.find("11:42:43") + 8;
  for (std::size_t cut = 0; cut < dateEnd; ++cut) {
    SCOPED_TRACE(cut);
    expectWall(parse(whole.substr(0, cut)), std::nullopt);
  }
}

// Chunk headers are read one by one: the walk gives up after a bounded
// number of them rather than crawl through a file of tiny chunks.
TEST(AviReader, GivesUpOnAFileOfTinyChunks) {
  // An empty chunk is 8 bytes, just type and size, so the substr below keeps exactly ten of them.
  // The two checks place the limit on headers without fixing its exact value.
  std::string junk;
  for (int i = 0; i < 100; ++i) junk += chunk("JUNK", "");
  const std::string idit = chunk("IDIT", "2005:08:17 11:42:43");
  EXPECT_FALSE(parse(riff(junk + idit)));
  EXPECT_TRUE(parse(riff(junk.substr(0, 10 * 8) + idit)));
}

TEST(AviReader, ReadsAFileOnDisk) {
  // Twice the reading budget, so the media cannot be read whole within it.
  const std::string bigMedia = list("movi", chunk("00dc", std::string(2 * kMaxAviReadBytes, 'x')));
  const struct {
    const char* what;
    std::string file;
    bool found;
  } cases[] = {
      {"the date in the header list",
       riff(list("hdrl", kAvih + chunk("IDIT", "MON MAR 19 10:23:45 2007\n")) + bigMedia), true},
      {"the date behind the media", riff(list("hdrl", kAvih) + bigMedia + chunk("IDIT", "x")),
       false},
      {"an empty file", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each row keeps the files apart. It is declared before the descriptor, so
    // the descriptor is destroyed first.
    testing::ScratchDir dir;
    const std::string path = dir.path("MVI_0001.AVI");
    testing::writeFile(path, c.file);
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // A failed open has to stop the test here, because two of the rows expect no date and could
    // otherwise seem to pass.
    ASSERT_TRUE(fd.valid());
    EXPECT_EQ(readAviTime(fd.get()).has_value(), c.found);
  }
}

// What the test-card builder writes is what the reader reads.
TEST(AviReader, ReadsTheCardBuildersFile) {
  testing::ScratchDir dir;
  const std::string path = dir.path("DCIM/100CANON/MVI_0001.AVI");
  // The test makes no DCIM/100CANON folder itself and relies on the helpers for it, so a failed
  // write must end the test before the open.
  ASSERT_TRUE(testing::writeAvi(path, "MON MAR 19 10:23:45 2007\n").has_value());
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  expectWall(readAviTime(fd.get()), LocalDateTime{2007, 3, 19, 10, 23, 45, 0});
}

}  // namespace
}  // namespace vandrel::planning
