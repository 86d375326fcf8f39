#include "planning/exif_reader.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exiv2/exiv2.hpp>

namespace vandrel::planning {
namespace {

using namespace std::chrono;

// The library's global set-up, once per process before any thread decodes:
// the XMP toolkit must be initialised before concurrent use, HEIF support is
// off unless enabled, and its warnings would otherwise land on stderr (and
// tear the full-screen screens).
void initLibrary() {
  static const bool done = [] {
    Exiv2::XmpParser::initialize();
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::enableBMFF(true);
    return true;
  }();
  (void)done;
}

// The tags we read, in the order of exifData's slots.
constexpr std::array<const char*, exifData::kTagCount> kExiv2Keys{
    "Exif.Photo.DateTimeOriginal", "Exif.Image.DateTime",          "Exif.Photo.OffsetTimeOriginal",
    "Exif.Photo.OffsetTime",       "Exif.GPSInfo.GPSLatitude",     "Exif.GPSInfo.GPSLatitudeRef",
    "Exif.GPSInfo.GPSLongitude",   "Exif.GPSInfo.GPSLongitudeRef", "Exif.Image.Model",
};

struct tagId {
  int ifd;
  std::uint16_t tag;
};

// Matching decoded entries by number is far cheaper than a lookup by key
// text per tag, which dominated the cost of a small EXIF block.
const std::array<tagId, exifData::kTagCount>& tagIds() {
  static const auto ids = [] {
    std::array<tagId, exifData::kTagCount> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
      Exiv2::ExifKey key(kExiv2Keys[i]);
      out[i] = {key.ifdId(), key.tag()};
    }
    return out;
  }();
  return ids;
}

exifTag toTag(const Exiv2::Exifdatum& datum) {
  exifTag tag;
  tag.isText = datum.typeId() == Exiv2::asciiString;
  if (tag.isText) {
    tag.text.resize(static_cast<std::size_t>(std::max(datum.size(), 0L)));
    datum.copy(reinterpret_cast<Exiv2::byte*>(tag.text.data()), Exiv2::littleEndian);
    tag.text.resize(std::min(tag.text.size(), tag.text.find('\0')));
    return tag;
  }
  for (long i = 0; i < datum.count(); ++i) {
    auto r = datum.toRational(i);
    tag.rationals.emplace_back(r.first, r.second);
  }
  return tag;
}

Result<exifData> collectTags(const Exiv2::ExifData& data) {
  if (data.empty()) return fail("no exif data");
  const auto& ids = tagIds();
  exifData out;
  for (const auto& datum : data) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (datum.tag() == ids[i].tag && datum.ifdId() == ids[i].ifd && !out.has(i)) {
        out.set(i, toTag(datum));
      }
    }
  }
  return out;
}

// Reads a file from its start, as far as asked, in chunks; `head`, the
// file's first bytes when the caller has read them already, is read from
// where it lies.
class headReader {
 public:
  headReader(int fd, std::span<const unsigned char> head) : fd_(fd), head_(head) {}
  // True when the first `end` bytes are in reach of at().
  bool ensure(std::size_t end) {
    if (buf_.empty()) {
      if (end <= head_.size()) return true;
      buf_.assign(head_.begin(), head_.end());
    }
    while (buf_.size() < end && !eof_) {
      std::size_t have = buf_.size();
      buf_.resize(have + std::max<std::size_t>(kChunk, end - have));
      ssize_t n;
      do {
        n = pread(fd_, buf_.data() + have, buf_.size() - have, static_cast<off_t>(have));
      } while (n < 0 && errno == EINTR);
      buf_.resize(have + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
      if (n <= 0) eof_ = true;
    }
    return buf_.size() >= end;
  }
  const unsigned char* at(std::size_t pos) const {
    return (buf_.empty() ? head_.data() : buf_.data()) + pos;
  }

 private:
  static constexpr std::size_t kChunk = 4096;
  int fd_;
  std::span<const unsigned char> head_;
  std::vector<unsigned char> buf_;
  bool eof_ = false;
};

std::size_t be16(const unsigned char* p) {
  return (std::size_t{p[0]} << 8) | p[1];
}

// Walks the JPEG markers up to the start of the image data and decodes the
// first APP1 segment that holds EXIF: much cheaper than letting the library
// open and parse the whole file.
Result<exifData> decodeJpeg(headReader& in) {
  std::size_t pos = 2;
  for (;;) {
    if (!in.ensure(pos + 4) || *in.at(pos) != 0xFF) return fail("no exif segment");
    unsigned char marker = *in.at(pos + 1);
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return fail("no exif segment");
    std::size_t length = be16(in.at(pos + 2));
    if (length < 2) return fail("corrupt jpeg segment");
    if (marker == 0xE1 && length >= 8 && in.ensure(pos + 10) &&
        std::memcmp(in.at(pos + 4), "Exif\0\0", 6) == 0) {
      if (!in.ensure(pos + 2 + length)) return fail("truncated exif segment");
      return decodeExifBlock(in.at(pos + 10), length - 8);
    }
    pos += 2 + length;
  }
}

// Any other container, through the library's own format detection. The file
// is reached through its descriptor, so the library reads the very file we
// opened, and never takes a name like "-" or "http://..." for stdin or a URL.
Result<exifData> decodeContainer(int fd) {
  try {
    Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo("/proc/self/fd/" + std::to_string(fd)));
    auto image = Exiv2::ImageFactory::open(io);
    if (image.get() == nullptr) return fail("unknown file format");
    image->readMetadata();
    return collectTags(image->exifData());
  } catch (const std::exception& e) {
    return fail(std::string("decode exif: ") + e.what());
  } catch (...) {
    return fail("decode exif: unknown failure");
  }
}

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// "+HH:MM" / "-HH:MM" as recorded in the offset tags.
std::optional<minutes> parseOffset(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  int h = 0, m = 0;
  if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':' ||
      !digits(text, 1, 2, h) || !digits(text, 4, 2, m) || h > 23 || m > 59) {
    return std::nullopt;
  }
  minutes off = hours(h) + minutes(m);
  return text[0] == '-' ? -off : off;
}

std::optional<Instant> atOffset(const LocalDateTime& wall, minutes offset) {
  year_month_day ymd{year(wall.year), month(static_cast<unsigned>(wall.month)),
                     day(static_cast<unsigned>(wall.day))};
  // Whole seconds first: a four-digit year fits there, not always in an Instant.
  auto utc =
      sys_days(ymd) + hours(wall.hour) + minutes(wall.minute) + seconds(wall.second) - offset;
  return instantFromEpoch(duration_cast<seconds>(utc.time_since_epoch()).count(), wall.nanos);
}

Result<double> degrees(const exifTag* tag, double limit) {
  if (tag == nullptr || tag->isText || tag->rationals.size() != 3) return fail("bad gps value");
  double value = 0;
  double unit = 1;
  for (const auto& [num, den] : tag->rationals) {
    if (den == 0 || num < 0 || den < 0) return fail("bad gps value");
    value += static_cast<double>(num) / static_cast<double>(den) / unit;
    unit *= 60;
  }
  if (value > limit) return fail("gps value out of range");
  return value;
}

// +1 or -1 from a ref tag, or nothing when it is not one of the two letters.
std::optional<double> refSign(const exifTag* tag, char positive, char negative) {
  if (tag == nullptr || !tag->isText || tag->text.empty()) return std::nullopt;
  char c = static_cast<char>(std::toupper(static_cast<unsigned char>(tag->text[0])));
  if (c == positive) return 1.0;
  if (c == negative) return -1.0;
  return std::nullopt;
}

}  // namespace

const exifTag* exifData::Get(std::string_view name) const {
  for (std::size_t i = 0; i < kTagCount; ++i) {
    if (kTagNames[i] == name) return tags_[i] ? &*tags_[i] : nullptr;
  }
  return nullptr;
}

Result<Instant> exifData::DateTime() const {
  struct source {
    const char* tag;
    const char* offsets[2];
  };
  constexpr source kSources[] = {
      {"DateTimeOriginal", {"OffsetTimeOriginal", "OffsetTime"}},
      {"DateTime", {"OffsetTime", "OffsetTimeOriginal"}},
  };
  for (const auto& src : kSources) {
    const exifTag* tag = Get(src.tag);
    if (tag == nullptr || !tag->isText) continue;
    auto wall = parseExifTime(tag->text);
    if (!wall) continue;
    for (const char* name : src.offsets) {
      const exifTag* off = Get(name);
      if (off == nullptr || !off->isText) continue;
      auto offset = parseOffset(off->text);
      if (!offset) continue;
      if (auto t = atOffset(*wall, *offset)) return *t;
      break;
    }
    if (auto local = fromLocal(*wall)) return *local;
  }
  return fail("no usable date and time in exif data");
}

std::optional<minutes> exifData::OriginalOffset() const {
  for (const char* name : {"OffsetTimeOriginal", "OffsetTime"}) {
    const exifTag* tag = Get(name);
    if (tag == nullptr || !tag->isText) continue;
    if (auto offset = parseOffset(tag->text)) return offset;
  }
  return std::nullopt;
}

Result<GeoPoint> exifData::LatLong() const {
  auto lat = degrees(Get("GPSLatitude"), 90);
  auto lon = degrees(Get("GPSLongitude"), 180);
  auto latSign = refSign(Get("GPSLatitudeRef"), 'N', 'S');
  auto lonSign = refSign(Get("GPSLongitudeRef"), 'E', 'W');
  if (!lat || !lon || !latSign || !lonSign) return fail("no usable gps position in exif data");
  return GeoPoint{*lat * *latSign, *lon * *lonSign};
}

std::optional<LocalDateTime> parseExifTime(std::string_view s) {
  LocalDateTime t;
  if (!digits(s, 0, 4, t.year) || s.size() < 11 || s[4] != ':' || !digits(s, 5, 2, t.month) ||
      s[7] != ':' || !digits(s, 8, 2, t.day) || s[10] != ' ') {
    return std::nullopt;
  }
  std::size_t pos = 11;
  std::size_t hourDigits = digits(s, pos, 2, t.hour) ? 2 : 1;
  if (!digits(s, pos, hourDigits, t.hour)) return std::nullopt;
  pos += hourDigits;
  if (pos + 6 > s.size() || s[pos] != ':' || !digits(s, pos + 1, 2, t.minute) ||
      s[pos + 3] != ':' || !digits(s, pos + 4, 2, t.second)) {
    return std::nullopt;
  }
  pos += 6;
  if (pos < s.size()) {
    if ((s[pos] != '.' && s[pos] != ',') || pos + 1 == s.size()) return std::nullopt;
    long scale = 100'000'000;
    for (++pos; pos < s.size(); ++pos) {
      if (s[pos] < '0' || s[pos] > '9') return std::nullopt;
      t.nanos += (s[pos] - '0') * scale;
      scale /= 10;
    }
  }
  year_month_day ymd{year(t.year), month(static_cast<unsigned>(t.month)),
                     day(static_cast<unsigned>(t.day))};
  if (!ymd.ok() || t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
  return t;
}

Result<exifData> decodeExifFile(int fd, std::span<const unsigned char> head) {
  initLibrary();
  headReader in(fd, head);
  if (in.ensure(2) && in.at(0)[0] == 0xFF && in.at(0)[1] == 0xD8) return decodeJpeg(in);
  return decodeContainer(fd);
}

Result<exifData> decodeExifBlock(const unsigned char* data, std::size_t size) {
  initLibrary();
  if (size > 0xFFFFFFFFu) return fail("exif block too large");
  try {
    Exiv2::ExifData decoded;
    Exiv2::ExifParser::decode(decoded, data, static_cast<std::uint32_t>(size));
    return collectTags(decoded);
  } catch (const std::exception& e) {
    return fail(std::string("decode exif: ") + e.what());
  } catch (...) {
    return fail("decode exif: unknown failure");
  }
}

}  // namespace vandrel::planning
