#include "planning/avchd_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/fd.h"
#include "testing/card_builder.h"
#include "testing/scratch_dir.h"

namespace vandrel::planning {
namespace {

const std::string kUuid("\x17\xee\x8c\x60\xf8\x4d\x11\xd9\x8c\xd6\x08\x00\x20\x0c\x9a\x66", 16);

std::string byte(int value) {
  return std::string(1, static_cast<char>(value));
}
std::string bcd(int value) {
  return byte(value / 10 << 4 | value % 10);
}

// The entries 0x18 and 0x19 for `wall`, after a time zone byte.
std::string timeEntries(const LocalDateTime& wall) {
  return byte(0x18) + byte(0x8a) + bcd(wall.year / 100) + bcd(wall.year % 100) + bcd(wall.month) +
         byte(0x19) + bcd(wall.day) + bcd(wall.hour) + bcd(wall.minute) + bcd(wall.second);
}

// The MDPM message: the UUID, "MDPM", the count and the entries.
std::string mdpm(const std::string& entries, std::optional<int> count = std::nullopt) {
  return kUuid + "MDPM" + byte(count.value_or(static_cast<int>(entries.size() / 5))) + entries;
}

// H.264's emulation prevention: 0x03 after two zero bytes before any
// byte up to 0x03.
std::string escaped(const std::string& bytes) {
  std::string out;
  int zeros = 0;
  for (char c : bytes) {
    if (zeros >= 2 && static_cast<unsigned char>(c) <= 3) {
      out += '\x03';
      zeros = 0;
    }
    zeros = c == 0 ? zeros + 1 : 0;
    out += c;
  }
  return out;
}

// A PES packet of video holding an access unit delimiter and the SEI NAL
// unit with the message as unregistered user data (payload type 5).
std::string videoPes(const std::string& message, const std::string& before = "") {
  const std::string sei = byte(5) + byte(static_cast<int>(message.size())) + message + "\x80";
  return std::string("\0\0\1\xe0\0\0\x80\x80\x05\x21\0\1\0\1", 14) + before +
         std::string("\0\0\0\1\x09\xf0\0\0\1\x06", 10) + escaped(sei);
}

constexpr int kVideoPid = 0x1011;
constexpr int kAudioPid = 0x1100;

// 188-byte transport packets of `pid` carrying `payload`, the last one
// filled up with adaptation field stuffing; `flags` are or-ed into the
// second byte (0x80: transport error).
std::vector<std::string> packets(int pid, const std::string& payload, int flags = 0) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < payload.size(); at += 184) {
    const std::string piece = payload.substr(at, 184);
    std::string head =
        byte(0x47) + byte((at == 0 ? 0x40 : 0) | flags | pid >> 8) + byte(pid & 0xff);
    if (piece.size() == 184) {
      out.push_back(head + byte(0x10) + piece);
    } else {
      const std::size_t stuffing = 184 - piece.size() - 1;
      out.push_back(head + byte(0x30) + byte(static_cast<int>(stuffing)) +
                    (stuffing ? byte(0) + std::string(stuffing - 1, '\xff') : "") + piece);
    }
  }
  return out;
}

// The packets, interleaved one by one with `others`, as a stream of
// 192-byte packets (a 4-byte time code first) or of bare 188-byte ones.
std::string stream(const std::vector<std::string>& video, bool timeCodes = true,
                   const std::vector<std::string>& others = {}) {
  std::string out;
  for (std::size_t i = 0; i < std::max(video.size(), others.size()); ++i) {
    for (const auto* list : {&video, &others}) {
      if (i >= list->size()) continue;
      if (timeCodes) out += std::string("\0\0\0\0", 4);
      out += (*list)[i];
    }
  }
  return out;
}

std::optional<LocalDateTime> parse(const std::string& clip) {
  return parseAvchdTime(
      std::span(reinterpret_cast<const unsigned char*>(clip.data()), clip.size()));
}

void expectWall(const std::optional<LocalDateTime>& got, const std::optional<LocalDateTime>& want) {
  ASSERT_EQ(got.has_value(), want.has_value());
  if (!got) return;
  EXPECT_EQ(std::tuple(got->year, got->month, got->day, got->hour, got->minute, got->second),
            std::tuple(want->year, want->month, want->day, want->hour, want->minute, want->second));
}

TEST(AvchdReader, ReadsTheRecordingTime) {
  const LocalDateTime wall{2009, 8, 1, 14, 25, 45, 0};
  const LocalDateTime midnight{2010, 1, 1, 0, 0, 2, 0};
  const std::string message = mdpm(timeEntries(wall));
  const std::vector<std::string> audio = packets(kAudioPid, std::string(400, 'a'));
  // Filler that puts the message's UUID across the first packets' boundary.
  const std::string straddle(184 - 14 - 10 - 2 - 8, '\x55');
  const struct {
    const char* what;
    std::string clip;
    std::optional<LocalDateTime> want;
  } cases[] = {
      {"in 192-byte packets", stream(packets(kVideoPid, videoPes(message))), wall},
      {"in 188-byte packets", stream(packets(kVideoPid, videoPes(message)), false), wall},
      {"split across packets, audio between them",
       stream(packets(kVideoPid, videoPes(message, straddle)), true, audio), wall},
      {"a time escaped against start codes",
       stream(packets(kVideoPid, videoPes(mdpm(timeEntries(midnight))))), midnight},
      {"among other entries, in another order",
       stream(packets(
           kVideoPid,
           videoPes(mdpm(byte(0x13) + "\xff\xff\xff\xff" + timeEntries(wall).substr(5) +
                         byte(0x70) + "\x01\x02\x03\x04" + timeEntries(wall).substr(0, 5))))),
       wall},
      {"a later frame's, the first one's being no date",
       stream(packets(kVideoPid,
                      videoPes(mdpm(timeEntries({2009, 13, 1, 0, 0, 0, 0}))) + videoPes(message))),
       wall},
      {"no BCD",
       stream(packets(kVideoPid, videoPes(mdpm(byte(0x18) + "\x02\x20\x0a\x08" +
                                               timeEntries(wall).substr(5))))),
       std::nullopt},
      {"a day that does not exist",
       stream(packets(kVideoPid, videoPes(mdpm(timeEntries({2009, 2, 30, 0, 0, 0, 0}))))),
       std::nullopt},
      {"no day and time entry",
       stream(packets(kVideoPid, videoPes(mdpm(timeEntries(wall).substr(0, 5))))), std::nullopt},
      {"a count past the message",
       stream(packets(kVideoPid, videoPes(mdpm(timeEntries(wall).substr(0, 5), 200)))),
       std::nullopt},
      {"in packets flagged as errors", stream(packets(kVideoPid, videoPes(message), 0x80)),
       std::nullopt},
      {"after the sync is lost",
       stream(packets(kAudioPid, std::string(400, 'a'))) + "junk" +
           stream(packets(kVideoPid, videoPes(message))),
       std::nullopt},
      {"not a transport stream", videoPes(message), std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectWall(parse(c.clip), c.want);
  }
}

TEST(AvchdReader, ReadsNothingFromAClipCutOffBeforeItsTime) {
  const std::string clip =
      stream(packets(kVideoPid, videoPes(mdpm(timeEntries({2009, 8, 1, 14, 25, 45, 0})))));
  for (std::size_t cut = 0; cut < clip.size(); cut += 7) {
    SCOPED_TRACE(cut);
    expectWall(parse(clip.substr(0, cut)), std::nullopt);
  }
}

// From a file on disk: only the start is searched, so a message that first
// comes after kAvchdSearchBytes is not found.
TEST(AvchdReader, SearchesTheStartOfAFileOnDisk) {
  const LocalDateTime wall{2009, 8, 1, 14, 25, 45, 0};
  const std::string timed = stream(packets(kVideoPid, videoPes(mdpm(timeEntries(wall)))));
  const std::string filler =
      stream(packets(kAudioPid, std::string(static_cast<std::size_t>(kAvchdSearchBytes), 'a')));
  const struct {
    const char* what;
    std::string clip;
    std::optional<LocalDateTime> want;
  } cases[] = {
      {"at the start", timed + filler, wall},
      {"past the searched start", filler + timed, std::nullopt},
      {"an empty file", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScratchDir dir;
    const std::string path = dir.path("00001.MTS");
    testing::writeFile(path, c.clip);
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    expectWall(readAvchdTime(fd.get()), c.want);
  }
}

// What the test-card builder writes is what the reader reads.
TEST(AvchdReader, ReadsTheCardBuildersFile) {
  const LocalDateTime wall{2012, 12, 24, 18, 0, 1, 0};
  testing::ScratchDir dir;
  const std::string path = dir.path("PRIVATE/AVCHD/BDMV/STREAM/00000.MTS");
  ASSERT_TRUE(testing::writeMts(path, wall).has_value());
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  expectWall(readAvchdTime(fd.get()), wall);
}

}  // namespace
}  // namespace vandrel::planning
