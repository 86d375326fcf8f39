#include "planning/quicktime_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel::planning {
namespace {

using Bytes = std::span<const unsigned char>;

// Seconds from 1904-01-01, where QuickTime counts from, to 1970-01-01.
constexpr std::int64_t kSecondsFrom1904To1970 = 2'082'844'800;
// Boxes looked at in the file, or in its movie box, before giving up.
constexpr int kMostBoxes = 256;

std::uint64_t bigEndian(Bytes bytes) {
  std::uint64_t value = 0;
  for (unsigned char byte : bytes) value = value << 8 | byte;
  return value;
}

std::string_view text(Bytes bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// One box: its four-letter type and its content.
struct Box {
  std::string_view type;
  Bytes content;
};

// A box's whole size and its header's, from the box's first bytes (`head`,
// 16 of them where there are so many) and the room left in its parent; none
// for a size below its header or past that room. A size of 0 runs to the
// end of the parent; one of 1 is given in 64 bits after the type.
struct BoxSize {
  std::uint64_t whole = 0;
  std::size_t header = 8;
};
std::optional<BoxSize> boxSize(Bytes head, std::uint64_t room) {
  if (head.size() < 8) return std::nullopt;
  BoxSize size{bigEndian(head.first(4))};
  if (size.whole == 1) {
    if (head.size() < 16) return std::nullopt;
    size = {bigEndian(head.subspan(8, 8)), 16};
  } else if (size.whole == 0) {
    size.whole = room;
  }
  if (size.whole < size.header || size.whole > room) return std::nullopt;
  return size;
}

// Calls `each` for every box in `bytes`, in order, until one is malformed.
void forEachBox(Bytes bytes, const std::function<void(const Box&)>& each) {
  while (const std::optional<BoxSize> size =
             boxSize(bytes.first(std::min<std::size_t>(16, bytes.size())), bytes.size())) {
    each({text(bytes.subspan(4, 4)), bytes.subspan(size->header, size->whole - size->header)});
    bytes = bytes.subspan(size->whole);
  }
}

// The instant that mvhd's creation time (seconds since 1904) names; none for
// 0 (not set), one before 1990 (a clock never set, or one counting from 1970
// by mistake) or one more than a year ahead.
std::optional<Instant> movieCreation(Bytes mvhd) {
  if (mvhd.size() < 8) return std::nullopt;
  const bool wide = mvhd[0] == 1;
  if (wide && mvhd.size() < 12) return std::nullopt;
  const std::uint64_t since1904 = bigEndian(mvhd.subspan(4, wide ? 8 : 4));
  const auto unix = static_cast<std::int64_t>(since1904) - kSecondsFrom1904To1970;
  constexpr std::int64_t k1990 = 631'152'000;
  const std::int64_t nextYear = std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count() +
                                366 * 86'400;
  if (since1904 > (std::uint64_t{1} << 40) || unix < k1990 || unix > nextYear) return std::nullopt;
  return instantFromEpoch(unix, 0);
}

// "+52.2097-000.8955+103.640/": latitude and longitude, each with its sign.
void readIso6709(std::string_view value, QuickTimeMeta& meta) {
  double lat = 0;
  double lon = 0;
  auto number = [&value](double& into) {
    if (value.empty() || (value[0] != '+' && value[0] != '-')) return false;
    const bool negative = value[0] == '-';
    const auto [end, error] = std::from_chars(value.data() + 1, value.data() + value.size(), into);
    if (error != std::errc()) return false;
    if (negative) into = -into;
    value.remove_prefix(static_cast<std::size_t>(end - value.data()));
    return true;
  };
  if (!number(lat) || !number(lon) || lat < -90 || lat > 90 || lon < -180 || lon > 180) return;
  meta.lat = lat;
  meta.lon = lon;
}

// "+0100", "+01:00" or "Z" after a creation date; none for anything else.
std::optional<std::chrono::minutes> readZone(std::string_view zone) {
  if (zone == "Z") return std::chrono::minutes(0);
  const bool colon = zone.size() == 6 && zone[3] == ':';
  if ((zone.size() != 5 && !colon) || (zone[0] != '+' && zone[0] != '-')) return std::nullopt;
  int hours = 0;
  int minutes = 0;
  const char* minutesAt = zone.data() + (colon ? 4 : 3);
  const auto [h, hoursError] = std::from_chars(zone.data() + 1, zone.data() + 3, hours);
  const auto [m, minutesError] = std::from_chars(minutesAt, minutesAt + 2, minutes);
  if (hoursError != std::errc() || minutesError != std::errc() || h != zone.data() + 3 ||
      m != minutesAt + 2 || hours > 14 || minutes > 59) {
    return std::nullopt;
  }
  const std::chrono::minutes offset(hours * 60 + minutes);
  return zone[0] == '-' ? -offset : offset;
}

// "2021-04-10T11:43:59+0100": the wall clock and its zone.
void readCreationDate(std::string_view value, QuickTimeMeta& out) {
  auto field = [&value](std::size_t at, std::size_t length, int& into) {
    if (value.size() < at + length) return false;
    const auto [end, error] = std::from_chars(value.data() + at, value.data() + at + length, into);
    return error == std::errc() && end == value.data() + at + length;
  };
  LocalDateTime wall;
  if (value.size() < 19 || value[4] != '-' || value[7] != '-' || value[10] != 'T' ||
      value[13] != ':' || value[16] != ':' || !field(0, 4, wall.year) || !field(5, 2, wall.month) ||
      !field(8, 2, wall.day) || !field(11, 2, wall.hour) || !field(14, 2, wall.minute) ||
      !field(17, 2, wall.second) || wall.year < 1990) {
    return;
  }
  out.wallClock = wall;
  out.wallClockOffset = readZone(value.substr(19));
}

// The text value of an ilst entry: its first "data" box of UTF-8 text.
std::optional<std::string_view> itemText(Bytes item) {
  std::optional<std::string_view> found;
  forEachBox(item, [&found](const Box& box) {
    if (found || box.type != "data" || box.content.size() < 8) return;
    if (bigEndian(box.content.first(4)) != 1) return;  // 1: UTF-8
    found = text(box.content.subspan(8));
  });
  return found;
}

// Apple's metadata: a "keys" box naming the entries of an "ilst" box, which
// refers to them by their place in "keys", counted from 1.
void readKeyedMetadata(Bytes meta, QuickTimeMeta& out) {
  // A QuickTime meta box holds its boxes at once; an ISO one has a version
  // and flags before them.
  if (meta.size() >= 12 && text(meta.subspan(4, 4)) != "hdlr" &&
      text(meta.subspan(8, 4)) == "hdlr") {
    meta = meta.subspan(4);
  }
  std::vector<std::string_view> keys;
  forEachBox(meta, [&](const Box& box) {
    if (box.type == "keys" && box.content.size() >= 8) {
      Bytes entries = box.content.subspan(8);
      while (entries.size() >= 8) {
        const std::uint64_t size = bigEndian(entries.first(4));
        if (size < 8 || size > entries.size()) break;
        keys.push_back(text(entries.subspan(8, size - 8)));
        entries = entries.subspan(size);
      }
    } else if (box.type == "ilst") {
      forEachBox(box.content, [&](const Box& item) {
        const std::uint64_t index = bigEndian(
            Bytes(reinterpret_cast<const unsigned char*>(item.type.data()), item.type.size()));
        if (index == 0 || index > keys.size()) return;
        const std::optional<std::string_view> value = itemText(item.content);
        if (!value) return;
        const std::string_view key = keys[index - 1];
        if (key == "com.apple.quicktime.creationdate") {
          readCreationDate(*value, out);
        } else if (key == "com.apple.quicktime.location.ISO6709") {
          readIso6709(*value, out);
        } else if (key == "com.apple.quicktime.make") {
          out.make = *value;
        } else if (key == "com.apple.quicktime.model") {
          out.model = *value;
        }
      });
    }
  });
}

// A QuickTime text item of the user data ("©xyz", "©mak"): a length, a
// language and the text.
std::optional<std::string_view> userDataText(Bytes content) {
  if (content.size() < 4) return std::nullopt;
  const std::uint64_t length = bigEndian(content.first(2));
  if (length > content.size() - 4) return std::nullopt;
  return text(content.subspan(4, length));
}

// The user data: the ISO 6709 position many Android phones write, the maker
// and model, and the boxes that tell a Nikon (its "NCDT" tags) or a GoPro
// (its firmware and telemetry) apart.
void readUserData(Bytes udta, QuickTimeMeta& out) {
  forEachBox(udta, [&out](const Box& box) {
    if (box.type == "\xA9xyz" && !out.lat) {
      if (auto position = userDataText(box.content)) readIso6709(*position, out);
    } else if (box.type == "\xA9mak" && out.make.empty()) {
      out.make = userDataText(box.content).value_or("");
    } else if (box.type == "\xA9mod" && out.model.empty()) {
      out.model = userDataText(box.content).value_or("");
    } else if (box.type == "NCDT" && out.make.empty()) {
      out.make = "NIKON";
    } else if ((box.type == "FIRM" || box.type == "GPMF") && out.make.empty()) {
      out.make = "GoPro";
    }
  });
}

// Takes in one box of the movie box: the header, Apple's metadata or the
// user data; the tracks are of no concern.
void readMovieChild(const Box& box, QuickTimeMeta& meta) {
  if (box.type == "mvhd") {
    meta.created = movieCreation(box.content);
  } else if (box.type == "meta") {
    readKeyedMetadata(box.content, meta);
  } else if (box.type == "udta") {
    readUserData(box.content, meta);
  }
}

// Reads `size` bytes at `offset` of `fd`; false when the file ends first.
bool readAt(int fd, std::int64_t offset, unsigned char* into, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, into + got, size - got, static_cast<off_t>(offset) + got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// A box in a file: its type, and where its content lies.
struct BoxAt {
  std::string type;
  std::int64_t content = 0;  // offset
  std::int64_t size = 0;     // of the content
};

// Calls `each` for the boxes of `fd` from `begin` to `end`, reading their
// headers alone, until one is malformed, `each` returns false, or
// kMostBoxes were seen.
void forEachBoxAt(int fd, std::int64_t begin, std::int64_t end,
                  const std::function<bool(const BoxAt&)>& each) {
  for (int boxes = 0; boxes < kMostBoxes && begin + 8 <= end; ++boxes) {
    unsigned char head[16];
    const auto room = static_cast<std::uint64_t>(end - begin);
    const std::size_t length = std::min<std::uint64_t>(sizeof head, room);
    if (!readAt(fd, begin, head, length)) return;
    const std::optional<BoxSize> size = boxSize(Bytes(head, length), room);
    if (!size) return;
    const auto header = static_cast<std::int64_t>(size->header);
    const BoxAt box{std::string(text(Bytes(head + 4, 4))), begin + header,
                    static_cast<std::int64_t>(size->whole) - header};
    if (!each(box)) return;
    begin += static_cast<std::int64_t>(size->whole);
  }
}

}  // namespace

QuickTimeMeta parseMovieBox(Bytes moov) {
  QuickTimeMeta meta;
  forEachBox(moov, [&meta](const Box& box) { readMovieChild(box, meta); });
  return meta;
}

QuickTimeMeta readQuickTimeMeta(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  std::optional<BoxAt> moov;
  forEachBoxAt(fd, 0, st.st_size, [&moov](const BoxAt& box) {
    if (box.type == "moov") moov = box;
    return !moov;
  });
  if (!moov) return {};
  // Only the movie box's small boxes that tell time and place are read: its
  // tracks' sample tables, megabytes in a long clip, are passed over.
  QuickTimeMeta meta;
  forEachBoxAt(fd, moov->content, moov->content + moov->size, [fd, &meta](const BoxAt& box) {
    if ((box.type != "mvhd" && box.type != "meta" && box.type != "udta") ||
        box.size > kMaxMetadataBoxBytes) {
      return true;
    }
    std::vector<unsigned char> content(static_cast<std::size_t>(box.size));
    if (!readAt(fd, box.content, content.data(), content.size())) return false;
    readMovieChild({box.type, content}, meta);
    return true;
  });
  return meta;
}

}  // namespace vandrel::planning
