#include "planning/avi_reader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <string_view>
#include <vector>

#include "planning/byte_source.h"

namespace vandrel::planning {
namespace {

using Bytes = std::span<const unsigned char>;

// A chunk holding the header list larger than this is none a camera wrote.
constexpr std::int64_t kMaxHeaderListBytes = 128 * 1024;
// An IDIT holds some 26 bytes; one much longer is no date.
constexpr std::uint32_t kMaxDateChunkBytes = 64;
// Top chunks looked at before giving up.
constexpr int kMostChunks = 64;
// Dates before this year are a clock never set, as for other videos.
constexpr int kEarliestYear = 1990;

std::uint32_t littleEndian32(Bytes bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::string_view fourCc(Bytes bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), 4};
}

// The room a chunk takes: its header, its content and the pad byte that
// keeps the next one at an even offset.
std::int64_t chunkRoom(std::uint32_t size) {
  return 8 + static_cast<std::int64_t>(size) + (size & 1);
}

// A cursor over an IDIT text.
class TextCursor {
 public:
  explicit TextCursor(std::string_view text) : rest_(text) {}

  bool atEnd() const { return rest_.empty(); }
  // At least one space, then none.
  bool spaces() {
    const std::size_t count = std::min(rest_.find_first_not_of(' '), rest_.size());
    rest_.remove_prefix(count);
    return count > 0;
  }
  // One of `chars`.
  bool oneOf(std::string_view chars) {
    if (rest_.empty() || chars.find(rest_[0]) == std::string_view::npos) return false;
    rest_.remove_prefix(1);
    return true;
  }
  // A number of `fewest` to `most` digits.
  bool number(std::size_t fewest, std::size_t most, int& into) {
    std::size_t digits = 0;
    into = 0;
    while (digits < most && digits < rest_.size() &&
           std::isdigit(static_cast<unsigned char>(rest_[digits]))) {
      into = into * 10 + (rest_[digits++] - '0');
    }
    rest_.remove_prefix(digits);
    return digits >= fewest;
  }
  // Three letters, lowered.
  std::optional<std::array<char, 3>> threeLetters() {
    if (rest_.size() < 3) return std::nullopt;
    std::array<char, 3> letters{};
    for (std::size_t i = 0; i < 3; ++i) {
      if (!std::isalpha(static_cast<unsigned char>(rest_[i]))) return std::nullopt;
      letters[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(rest_[i])));
    }
    rest_.remove_prefix(3);
    return letters;
  }

 private:
  std::string_view rest_;
};

// The month an English abbreviation names, 1 to 12; 0 for none.
int monthNamed(const std::array<char, 3>& name) {
  constexpr std::string_view kMonths = "janfebmaraprmayjunjulaugsepoctnovdec";
  const std::size_t at = kMonths.find(std::string_view(name.data(), 3));
  return at == std::string_view::npos || at % 3 != 0 ? 0 : static_cast<int>(at / 3) + 1;
}

// "HH:MM:SS", or "HH:MM" where seconds may be left out.
bool clock(TextCursor& text, LocalDateTime& wall, bool secondsOptional) {
  if (!text.number(1, 2, wall.hour) || !text.oneOf(":") || !text.number(2, 2, wall.minute)) {
    return false;
  }
  if (text.oneOf(":")) return text.number(2, 2, wall.second);
  return secondsOptional;
}

// "Mon Mar 19 10:23:45 2007", the weekday and month in any case, the day
// maybe padded with a space.
std::optional<LocalDateTime> ctimeForm(std::string_view value) {
  TextCursor text(value);
  LocalDateTime wall;
  const auto weekday = text.threeLetters();
  if (!weekday || !text.spaces()) return std::nullopt;
  const auto month = text.threeLetters();
  if (!month || (wall.month = monthNamed(*month)) == 0 || !text.spaces() ||
      !text.number(1, 2, wall.day) || !text.spaces() || !clock(text, wall, false) ||
      !text.spaces() || !text.number(4, 4, wall.year) || !text.atEnd()) {
    return std::nullopt;
  }
  return wall;
}

// "2005:08:17 11:42:43", "2005/08/17 11:42" or with dashes.
std::optional<LocalDateTime> numericForm(std::string_view value) {
  TextCursor text(value);
  LocalDateTime wall;
  if (!text.number(4, 4, wall.year) || !text.oneOf(":/-") || !text.number(1, 2, wall.month) ||
      !text.oneOf(":/-") || !text.number(1, 2, wall.day) || !text.spaces() ||
      !clock(text, wall, true) || !text.atEnd()) {
    return std::nullopt;
  }
  return wall;
}

// The IDIT among the chunks of a header list held in memory.
std::optional<LocalDateTime> dateInHeaderList(Bytes list) {
  while (list.size() >= 8) {
    const std::uint32_t size = littleEndian32(list.subspan(4, 4));
    if (size > list.size() - 8) return std::nullopt;
    const Bytes content = list.subspan(8, size);
    if (fourCc(list) == "IDIT") {
      return parseAviDateText({reinterpret_cast<const char*>(content.data()), content.size()});
    }
    list =
        list.subspan(std::min<std::size_t>(list.size(), static_cast<std::size_t>(chunkRoom(size))));
  }
  return std::nullopt;
}

// One walk of a file's top chunks, within the source's budget.
class AviWalk {
 public:
  explicit AviWalk(ByteSource source) : source_(source) {}

  std::optional<LocalDateTime> time() {
    unsigned char riff[12];
    if (!source_.read(0, riff) || fourCc(riff) != "RIFF" || fourCc(Bytes(riff + 8, 4)) != "AVI ") {
      return std::nullopt;
    }
    // A file shorter than its RIFF size is still read: a recording cut
    // short keeps its header list at the start.
    const std::int64_t end = std::min<std::int64_t>(
        source_.size(), 8 + std::int64_t{littleEndian32(Bytes(riff + 4, 4))});
    std::int64_t at = 12;
    for (int seen = 0; seen < kMostChunks && at + 8 <= end; ++seen) {
      unsigned char head[12];
      const std::size_t length = end - at >= 12 ? 12 : 8;
      if (!source_.read(at, {head, length})) return std::nullopt;
      const std::uint32_t size = littleEndian32(Bytes(head + 4, 4));
      const std::string_view type = fourCc(head);
      const std::string_view listType = length == 12 ? fourCc(Bytes(head + 8, 4)) : "";
      if (type == "LIST" && listType == "movi") return std::nullopt;
      if (const std::optional<LocalDateTime> wall = dateIn(type, listType, at, size, end)) {
        return wall;
      }
      at += chunkRoom(size);
    }
    return std::nullopt;
  }

 private:
  // The date a top chunk holds: the IDIT of the header list, or an IDIT
  // standing on its own.
  std::optional<LocalDateTime> dateIn(std::string_view type, std::string_view listType,
                                      std::int64_t at, std::uint32_t size, std::int64_t end) {
    const bool headerList = type == "LIST" && listType == "hdrl";
    if (!headerList && type != "IDIT") return std::nullopt;
    const std::int64_t bound = headerList ? kMaxHeaderListBytes : kMaxDateChunkBytes;
    if (size > bound || size > end - at - 8) return std::nullopt;
    std::vector<unsigned char> content(size);
    if (!source_.read(at + 8, content)) return std::nullopt;
    if (headerList) return dateInHeaderList(Bytes(content).subspan(std::min<std::size_t>(4, size)));
    return parseAviDateText({reinterpret_cast<const char*>(content.data()), content.size()});
  }

  ByteSource source_;
};

}  // namespace

std::optional<LocalDateTime> parseAviDateText(std::string_view text) {
  // The C string's terminator and ctime's line end, and any padding.
  const std::size_t last = text.find_last_not_of(std::string_view("\0\n\r ", 4));
  text = last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
  std::optional<LocalDateTime> wall = numericForm(text);
  if (!wall) wall = ctimeForm(text);
  if (!wall || wall->year < kEarliestYear || !isRealWallClock(*wall)) return std::nullopt;
  return wall;
}

std::optional<LocalDateTime> readAviTime(int fd) {
  return AviWalk(ByteSource::ofFile(fd, kMaxAviReadBytes)).time();
}

std::optional<LocalDateTime> parseAviTime(Bytes file) {
  return AviWalk(ByteSource::ofMemory(file, kMaxAviReadBytes)).time();
}

}  // namespace vandrel::planning
