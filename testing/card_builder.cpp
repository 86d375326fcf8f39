/*
 * Assembles photo, video and other media files as byte strings in memory and then writes them to
 * disk. Small helpers append big-endian numbers and wrap payloads in boxes, chunks or elements,
 * nested from the inside out so that a container's size is known when its header is written. The
 * photo writers encode an ExifSpec through Exiv2 and embed the resulting TIFF block. The format
 * writers all end in writeFile, which creates the parent directory, writes the content, pads it
 * and sets the modification time, in that order.
 */
#include "testing/card_builder.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

namespace vandrel::testing {
namespace {

namespace fs = std::filesystem;

// A baseline 8x8 one-component JPEG whose only block has all coefficients
// zero (mid grey): one-code Huffman tables and two bits of entropy data.
// The APP1 segment goes right after the first two bytes (SOI).
constexpr unsigned char kTinyJpeg[] = {
    0xFF, 0xD8,                    // SOI
    0xFF, 0xDB, 0x00, 0x43, 0x00,  // DQT, table 0, 64 ones
    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1, 1, 1,
    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1, 1, 1,
    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1, 1, 1,
    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1, 1, 1,
    0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00,  // SOF0 8x8
    0xFF, 0xC4, 0x00, 0x14, 0x00, 1,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0,
    0,    0,    0,    0,    0,    0x00,  // DC
    0xFF, 0xC4, 0x00, 0x14, 0x10, 1,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0,
    0,    0,    0,    0,    0,    0x00,                          // AC
    0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00,  // SOS
    0x3F,                                                        // DC diff 0, EOB
    0xFF, 0xD9,                                                  // EOI
};

// A 1x1 greyscale PNG.
constexpr unsigned char kTinyPng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00,
    0x00, 0x3A, 0x7E, 0x9B, 0x55, 0x00, 0x00, 0x00, 0x0A, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9C, 0x63, 0x68, 0x00, 0x00, 0x00, 0x82, 0x00, 0x81, 0x77, 0xCD, 0x72, 0xB6, 0x00,
    0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82,
};

// An ISO BMFF "ftyp" box, the first thing of every MP4/MOV file.
constexpr unsigned char kTinyMp4[] = {
    0x00, 0x00, 0x00, 0x18, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm',
    0x00, 0x00, 0x02, 0x00, 'i', 's', 'o', 'm', 'm', 'p', '4', '1',
};

// The size is passed because the arrays hold zero bytes, at which a conversion from a C string
// would stop.
std::string bytes(const unsigned char* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Keeps the low 16 bits and drops the rest without a sign, so callers must check lengths that
// could exceed 65535.
void putBE16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
  out.push_back(static_cast<char>(v & 0xFF));
}

void putBE32(std::string& out, std::uint32_t v) {
  putBE16(out, v >> 16);
  putBE16(out, v & 0xFFFF);
}

// "ddd/1 mm/1 ssss/10000" for the absolute value of `deg`.
std::string dmsRational(double deg) {
  // The sign is dropped here because setGps stores it in the N/S and E/W reference tags.
  deg = std::fabs(deg);
  // Rounding once, to whole 1/10000 seconds, lets carries reach minutes and degrees, so the
  // seconds never come out as 60. For 46.0207 the total is 1656745200, which splits into 46
  // degrees, 1 minute and 145200/10000 (14.52) seconds.
  auto total = static_cast<long long>(std::llround(deg * 3600.0 * 10000.0));
  long long d = total / (3600LL * 10000);
  long long m = (total / (60LL * 10000)) % 60;
  long long s = total % (60LL * 10000);
  return fmt::format("{}/1 {}/1 {}/10000", d, m, s);
}

// Dereferences exif.gps unchecked; toExifData calls it only when a position is set.
void setGps(Exiv2::ExifData& data, const ExifSpec& exif) {
  const auto& p = *exif.gps;
  data["Exif.GPSInfo.GPSVersionID"] = "2 3 0 0";
  data["Exif.GPSInfo.GPSLatitudeRef"] = p.Lat < 0 ? "S" : "N";
  data["Exif.GPSInfo.GPSLatitude"] = dmsRational(p.Lat);
  // Without the reference the longitude below is still written, as an absolute value whose
  // hemisphere is unknown.
  if (!exif.omitLongitudeRef) data["Exif.GPSInfo.GPSLongitudeRef"] = p.Lon < 0 ? "W" : "E";
  data["Exif.GPSInfo.GPSLongitude"] = dmsRational(p.Lon);
}

Exiv2::ExifData toExifData(const ExifSpec& exif) {
  Exiv2::ExifData data;
  data["Exif.Image.Make"] = "Vandrel";
  data["Exif.Image.Model"] = exif.model;
  // Indexing ExifData creates a missing tag, so empty texts must be skipped before the assignment
  // to keep their tags out of the block.
  auto setText = [&](const char* key, const std::string& text) {
    if (!text.empty()) data[key] = text;
  };
  setText("Exif.Image.DateTime", exif.dateTime);
  setText("Exif.Photo.DateTimeOriginal", exif.dateTimeOriginal);
  setText("Exif.Photo.OffsetTime", exif.offsetTime);
  setText("Exif.Photo.OffsetTimeOriginal", exif.offsetTimeOriginal);
  if (exif.gps) setGps(data, exif);
  return data;
}

// Padding comes before stamping because truncate itself changes the modification time.
Status padAndStamp(const std::string& path, const FileSpec& file) {
  std::error_code ec;
  // A file already as large as asked is left alone, so this never cuts content. On error file_size
  // returns the largest unsigned value, which becomes -1 and passes the comparison; the check of
  // ec after it prevents the truncate and leaves the error to be reported below.
  if (file.size > 0 && static_cast<std::int64_t>(fs::file_size(path, ec)) < file.size && !ec) {
    if (truncate(path.c_str(), file.size) != 0) {
      return fail(fmt::format("pad {}: {}", path, std::strerror(errno)));
    }
  }
  if (ec) return fail(fmt::format("size of {}: {}", path, ec.message()));
  if (file.mtime) return setModificationTime(path, *file.mtime);
  return {};
}

Status writeFile(const std::string& path, const std::string& content, const FileSpec& file) {
  std::error_code ec;
  auto parent = fs::path(path).parent_path();
  // A bare file name has an empty parent, for which there is nothing to create.
  if (!parent.empty()) fs::create_directories(parent, ec);
  if (ec) return fail(fmt::format("create {}: {}", parent.string(), ec.message()));
  {
    // The inner block closes the stream, and so flushes it, before padAndStamp looks at the size
    // and sets the time; a later flush would alter both.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) return fail(fmt::format("write {}: {}", path, std::strerror(errno)));
  }
  return padAndStamp(path, file);
}

// The size field counts its own four bytes and the four of the type: 1024 bytes of payload give
// 1032. Exactly four bytes are read from `type`, zeros included, which appleMetadata relies on for
// its numeric types.
std::string box(const char* type, const std::string& payload) {
  std::string out;
  putBE32(out, static_cast<std::uint32_t>(8 + payload.size()));
  out.append(type, 4);
  return out + payload;
}

// A box with the version/flags word of the "full" boxes.
std::string fullBox(const char* type, std::uint8_t version, const std::string& payload) {
  // The version takes the first byte; the three flag bytes stay zero.
  std::string head(4, '\0');
  head[0] = static_cast<char>(version);
  return box(type, head + payload);
}

// Everything of the HEIF file before the mdat payload, given where that
// payload starts it, which depends on the size of this very header.
std::string heifHeader(std::uint32_t exifOffset, std::uint32_t exifLength) {
  std::string ftyp = box("ftyp", std::string("heic") + std::string(4, '\0') + "mif1heic");
  // The 13 zeros are 12 reserved bytes and the terminator of an empty handler name.
  std::string hdlr = fullBox("hdlr", 0, std::string(4, '\0') + "pict" + std::string(13, '\0'));
  std::string pitm;
  putBE16(pitm, 1);
  std::string infe;
  putBE16(infe, 1);  // item_ID
  putBE16(infe, 0);  // item_protection_index
  infe += "Exif";
  infe.push_back('\0');  // item_name
  std::string iinf;
  putBE16(iinf, 1);
  // Version 2 of this box is the layout with a four-character item type, here "Exif".
  iinf += fullBox("infe", 2, infe);
  std::string iloc;
  iloc.push_back(0x44);  // offset_size 4, length_size 4
  iloc.push_back(0x00);  // base_offset_size 0
  putBE16(iloc, 1);      // item_count
  putBE16(iloc, 1);      // item_ID
  putBE16(iloc, 0);      // data_reference_index: this file
  putBE16(iloc, 1);      // extent_count
  // Counted from the start of the file, not from the mdat payload.
  putBE32(iloc, exifOffset);
  putBE32(iloc, exifLength);
  std::string meta = fullBox(
      "meta", 0,
      hdlr + fullBox("pitm", 0, pitm) + fullBox("iinf", 0, iinf) + fullBox("iloc", 0, iloc));
  std::string mdatHead;
  // Announces a payload that is not appended here: the caller must add exactly exifLength bytes
  // after this header.
  putBE32(mdatHead, 8 + exifLength);
  mdatHead += "mdat";
  return ftyp + meta + mdatHead;
}

// An EBML element: its ID (length marker included) and its size in the
// 8-byte form.
std::string ebmlElement(std::uint32_t id, const std::string& content) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    // Skips leading zero bytes of the ID but keeps zeros after the first byte written: 0x4282
    // becomes the two bytes 42 82.
    if (!out.empty() || (id >> shift) != 0) out.push_back(static_cast<char>(id >> shift));
  }
  // The marker bit of this first byte says that seven more size bytes follow, so 8 bytes of
  // content are written as 01 00 00 00 00 00 00 08.
  out.push_back('\x01');
  for (int shift = 48; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>(static_cast<std::uint64_t>(content.size()) >> shift));
  }
  return out + content;
}

// A RIFF chunk: its type, its little-endian size, its content and the pad
// byte that keeps the next chunk at an even offset.
std::string riffChunk(const char* type, const std::string& content) {
  std::string out(type, 4);
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<char>(static_cast<std::uint32_t>(content.size()) >> shift));
  }
  // The pad byte is not counted in the size field written above, as RIFF requires.
  return out + content + (content.size() % 2 ? std::string(1, '\0') : std::string());
}

// The SEI NAL unit of an AVCHD clip's first frame: unregistered user data
// (payload type 5) holding the UUID, "MDPM" and the entries 0x18 (a time
// zone byte, the year and month) and 0x19 (day, hour, minute, second), all
// in BCD, escaped as H.264 escapes bytes after two zeros.
std::string mdpmSei(const LocalDateTime& wall) {
  // Holds two decimal digits, so values must lie in 0 to 99: 43 becomes 0x43. The year is
  // therefore split, 2024 giving 0x20 and 0x24.
  auto bcd = [](int value) { return static_cast<char>(value / 10 << 4 | value % 10); };
  // The UUID contains a zero byte, hence its explicit length of 16. The whole message is 31 bytes,
  // which fits the single size byte put before it in the payload.
  const std::string message =
      std::string("\x17\xee\x8c\x60\xf8\x4d\x11\xd9\x8c\xd6\x08\x00\x20\x0c\x9a\x66", 16) +
      "MDPM\x02" + "\x18\x8a" + bcd(wall.year / 100) + bcd(wall.year % 100) + bcd(wall.month) +
      "\x19" + bcd(wall.day) + bcd(wall.hour) + bcd(wall.minute) + bcd(wall.second);
  const std::string payload =
      "\x05" + std::string(1, static_cast<char>(message.size())) + message + "\x80";
  // The start code and NAL header stay outside the escaping loop; an escaped start code would no
  // longer be recognised.
  std::string out("\0\0\1\x06", 4);
  int zeros = 0;
  for (char c : payload) {
    // Midnight, for instance, yields the bytes 00 00 00, written as 00 00 03 00. The count
    // restarts at the inserted byte, and the zero after it counts as the first of a new run.
    if (zeros >= 2 && static_cast<unsigned char>(c) <= 3) {
      out += '\x03';
      zeros = 0;
    }
    zeros = c == 0 ? zeros + 1 : 0;
    out += c;
  }
  return out;
}

}  // namespace

// Pads each field with zeros and does no range check or zone conversion, so 9:12 on 1 June 2024
// gives "2024:06:01 09:12:00".
std::string exifTime(const LocalDateTime& wall) {
  return fmt::format("{:04d}:{:02d}:{:02d} {:02d}:{:02d}:{:02d}", wall.year, wall.month, wall.day,
                     wall.hour, wall.minute, wall.second);
}

// Both filling the tags and encoding them happen inside the try, because Exiv2 reports trouble by
// throwing while callers expect an error value.
Result<std::string> exifBlock(const ExifSpec& exif) {
  try {
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, toExifData(exif));
    return std::string(blob.begin(), blob.end());
  } catch (const std::exception& e) {
    return fail(fmt::format("encode exif: {}", e.what()));
  }
}

Status writeJpeg(const std::string& path, const ExifSpec& exif, const FileSpec& file) {
  auto block = exifBlock(exif);
  if (!block) return fail(Error::wrap(path, block.error()));
  std::string app1 = std::string("Exif\0\0", 6) + *block;
  // The segment's 16-bit length counts its own two bytes but not the FF E1 marker, which leaves at
  // most 65533 bytes for app1. Beyond that putBE16 would write a wrong length.
  if (app1.size() + 2 > 0xFFFF) return fail(fmt::format("{}: exif block too large", path));
  std::string content = bytes(kTinyJpeg, 2);
  content += "\xFF\xE1";
  putBE16(content, static_cast<std::uint32_t>(app1.size() + 2));
  content += app1;
  content += bytes(kTinyJpeg + 2, sizeof kTinyJpeg - 2);
  return writeFile(path, content, file);
}

Status writeHeic(const std::string& path, const ExifSpec& exif, const FileSpec& file) {
  auto block = exifBlock(exif);
  if (!block) return fail(Error::wrap(path, block.error()));
  // The Exif item: the offset of the TIFF header within what follows, then
  // the "Exif\0\0" marker and the TIFF structure.
  std::string item;
  // Six is the length of the "Exif\0\0" marker that stands between this field and the TIFF header.
  putBE32(item, 6);
  item += std::string("Exif\0\0", 6) + *block;
  auto length = static_cast<std::uint32_t>(item.size());
  // The header is built twice: first with a dummy offset to measure it, then with the real one.
  // This works because the offset always takes four bytes, so its value cannot change the size.
  // The item begins right where the header ends, at byte 156 with the present boxes.
  auto offset = static_cast<std::uint32_t>(heifHeader(0, length).size());
  return writeFile(path, heifHeader(offset, length) + item, file);
}

Status writeRawTiff(const std::string& path, const ExifSpec& exif, const FileSpec& file) {
  auto block = exifBlock(exif);
  if (!block) return fail(Error::wrap(path, block.error()));
  // The block is already a complete TIFF structure with offsets counted from its first byte, so it
  // must be written with nothing in front of it.
  return writeFile(path, *block, file);
}

Status writeMediaFile(const std::string& path, const FileSpec& file) {
  auto ext = fs::path(path).extension().string();
  // Lowercasing lets ".MP4" match too. The cast to unsigned char is needed because tolower is
  // undefined for negative values.
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string content;
  if (ext == ".png") content = bytes(kTinyPng, sizeof kTinyPng);
  if (ext == ".mp4" || ext == ".mov") content = bytes(kTinyMp4, sizeof kTinyMp4);
  return writeFile(path, content, file);
}

namespace {

// "+52.209700-000.895500/"
std::string iso6709(const planning::GeoPoint& p) {
  // The widths include the sign, the point and six decimals, leaving two digits of degrees for the
  // latitude and three for the longitude.
  return fmt::format("{:+010.6f}{:+011.6f}/", p.Lat, p.Lon);
}

std::string userText(const char* type, const std::string& value) {
  std::string payload;
  // Counts the text alone, without this field or the language code, and limits it to 65535 bytes.
  putBE16(payload, static_cast<std::uint32_t>(value.size()));
  putBE16(payload, 0x15c7);  // the language: English
  return box(type, payload + value);
}

// Names and values live in two separate lists, "keys" and "ilst", joined by position: an item's
// box type is the number of its key, counted from 1.
std::string appleMetadata(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string keys(4, '\0');
  putBE32(keys, static_cast<std::uint32_t>(entries.size()));
  std::string items;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // An entry's size includes itself and the "mdta" namespace: the 24 characters of
    // "com.apple.quicktime.make" give 32.
    putBE32(keys, static_cast<std::uint32_t>(entries[i].first.size() + 8));
    keys += "mdta" + entries[i].first;
    std::string data;
    putBE32(data, 1);  // UTF-8
    putBE32(data, 0);
    std::string index;
    putBE32(index, static_cast<std::uint32_t>(i + 1));
    // The index is a binary number with zero bytes in it; passing it through c_str() works because
    // box copies four bytes regardless of terminators.
    items += box(index.c_str(), box("data", data + entries[i].second));
  }
  // Here "meta" is a plain box, without the version/flags word that heifHeader gives its own.
  return box("meta", box("hdlr", std::string(24, '\0')) + box("keys", keys) + box("ilst", items));
}

std::string movieBox(const QuickTimeSpec& video) {
  constexpr std::int64_t kSecondsFrom1904To1970 = 2'082'844'800;
  std::string mvhd(4, '\0');
  // The floor also rounds times before 1970 down to the earlier second. An unset time is stored as
  // 0, while the start of 1970 would be 2082844800.
  const std::int64_t created =
      video.created
          ? std::chrono::floor<std::chrono::seconds>(video.created->time_since_epoch()).count() +
                kSecondsFrom1904To1970
          : 0;
  // Version 0 of this header has 32-bit times, creation followed by modification; the 88 zeros
  // after them complete its 100-byte payload.
  putBE32(mvhd, static_cast<std::uint32_t>(created));
  putBE32(mvhd, static_cast<std::uint32_t>(created));
  mvhd += std::string(88, '\0');
  std::vector<std::pair<std::string, std::string>> keys;
  std::string udta;
  if (!video.appleCreationDate.empty()) {
    keys.emplace_back("com.apple.quicktime.creationdate", video.appleCreationDate);
  }
  // Sends a value either to Apple's keys or to the user data, never to both. The creation date
  // above bypasses this choice and becomes a key whatever appleKeys says.
  auto add = [&](const char* key, const char* atom, const std::string& value) {
    if (value.empty()) return;
    if (video.appleKeys) {
      keys.emplace_back(key, value);
    } else {
      udta += userText(atom, value);
    }
  };
  // The escape keeps the © sign at one byte, 0xA9, so that the type has four bytes; in UTF-8 the
  // sign would take two.
  add("com.apple.quicktime.location.ISO6709", "\xA9xyz",
      video.position ? iso6709(*video.position) : "");
  add("com.apple.quicktime.make", "\xA9mak", video.make);
  add("com.apple.quicktime.model", "\xA9mod", video.model);
  if (video.nikonTags) udta += box("NCDT", box("NCTG", std::string(8, '\0')));
  std::string moov = box("mvhd", mvhd);
  if (!keys.empty()) moov += appleMetadata(keys);
  if (!udta.empty()) moov += box("udta", udta);
  return box("moov", moov);
}

}  // namespace

Status writeQuickTime(const std::string& path, const QuickTimeSpec& video, const FileSpec& file) {
  const std::string ftyp = bytes(kTinyMp4, sizeof kTinyMp4);
  const std::string mdat = box("mdat", std::string(1024, '\x55'));
  const std::string moov = movieBox(video);
  // Either order works without adjusting anything, since the movie box holds no offsets into the
  // media data. It starts at byte 24, or at 1056 behind the 1032-byte mdat.
  return writeFile(path, video.movieBoxAtEnd ? ftyp + mdat + moov : ftyp + moov + mdat, file);
}

Status writeMatroska(const std::string& path, Instant dateUtc, const FileSpec& file) {
  // DateUTC counts nanoseconds from the start of 2001. The unsigned cast below keeps the two's
  // complement bits, so earlier dates come out as negative numbers.
  constexpr std::int64_t kNanosFrom1970To2001 = 978'307'200LL * 1'000'000'000;
  const auto since2001 =
      static_cast<std::uint64_t>(dateUtc.time_since_epoch().count() - kNanosFrom1970To2001);
  std::string date;
  for (int shift = 56; shift >= 0; shift -= 8)
    date.push_back(static_cast<char>(since2001 >> shift));
  const std::string header = ebmlElement(0x1A45DFA3, ebmlElement(0x4282, "matroska"));
  const std::string info =
      ebmlElement(0x1549A966, ebmlElement(0x4D80, "vandrel test card") + ebmlElement(0x4461, date));
  return writeFile(path, header + ebmlElement(0x18538067, info), file);
}

// Adds the terminating zero to `idit` itself, inside the chunk's size. The list types "hdrl" and
// "movi" and the form type "AVI " are part of the content, so they are counted in their
// containers' sizes.
Status writeAvi(const std::string& path, const std::string& idit, const FileSpec& file) {
  const std::string headerList =
      riffChunk("LIST", "hdrl" + riffChunk("avih", std::string(56, '\0')) +
                            riffChunk("IDIT", idit + std::string(1, '\0')));
  return writeFile(path, riffChunk("RIFF", "AVI " + headerList + riffChunk("LIST", "movi")), file);
}

Status writeMts(const std::string& path, const LocalDateTime& recorded, const FileSpec& file) {
  // A PES packet of the video stream (PID 0x1011, as AVCHD numbers it): its
  // header with a time stamp, an access unit delimiter, then the SEI.
  const std::string pes = std::string("\0\0\1\xe0\0\0\x80\x80\x05\x21\0\1\0\1", 14) +
                          std::string("\0\0\0\1\x09\xf0", 6) + mdpmSei(recorded);
  // One transport packet, the rest of it adaptation field stuffing, after a
  // 4-byte time code.
  const std::size_t stuffing = 184 - pes.size() - 1;
  // The adaptation field's length byte counts the flags byte and the filling but not itself. An
  // unescaped SEI makes pes 58 bytes and stuffing 125, and 8 + 1 + 1 + 124 + 58 is 192. An escape
  // byte in the SEI shortens the filling by one, so the total holds.
  const std::string packet = std::string("\0\0\0\0\x47\x50\x11\x30", 8) +
                             static_cast<char>(stuffing) + std::string(1, '\0') +
                             std::string(stuffing - 1, '\xff') + pes;
  return writeFile(path, packet, file);
}

Status setModificationTime(const std::string& path, Instant mtime) {
  auto ns = mtime.time_since_epoch().count();
  timespec times[2];
  times[0].tv_sec = 0;
  // Leaves the access time as it is.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  times[1].tv_nsec = static_cast<long>(ns % 1'000'000'000);
  // Division truncates toward zero, so times before 1970 can leave a negative remainder, which
  // utimensat rejects. One nanosecond before 1970 becomes second -1 and nanosecond 999999999.
  if (times[1].tv_nsec < 0) {
    times[1].tv_nsec += 1'000'000'000;
    times[1].tv_sec -= 1;
  }
  // A symbolic link is stamped itself, not the file it points to.
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(fmt::format("set modification time of {}: {}", path, std::strerror(errno)));
  }
  return {};
}

}  // namespace vandrel::testing
