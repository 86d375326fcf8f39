#pragma once
// Our narrow door to the EXIF library: decodes the EXIF block of an open file
// (or of a block in memory) into the few tags the scan uses. No library type
// or exception leaves this unit.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/local_time.h"
#include "planning/plan_model.h"

namespace vandrel::planning {

// One tag as decoded: text values are cut at their first zero byte; numeric
// values keep their rationals (numerator, denominator).
struct exifTag {
  bool isText = false;
  std::string text;
  std::vector<std::pair<std::int64_t, std::int64_t>> rationals;
};

// The decoded tags of one file, by their short names ("DateTimeOriginal",
// "DateTime", "OffsetTimeOriginal", "OffsetTime", "GPSLatitude",
// "GPSLatitudeRef", "GPSLongitude", "GPSLongitudeRef", "Model").
class exifData {
 public:
  // The named tag, or nothing when the file does not carry it.
  const exifTag* Get(std::string_view name) const;

  // The reader's own capture time: "DateTimeOriginal", else "DateTime", in
  // the layout of parseExifTime, at the offset the camera recorded with it
  // ("OffsetTimeOriginal" / "OffsetTime"), else in the local zone.
  Result<Instant> DateTime() const;

  // The offset east of UTC of the clock "DateTimeOriginal" was read from
  // ("OffsetTimeOriginal", else "OffsetTime"); nothing when the camera
  // left it blank.
  std::optional<std::chrono::minutes> OriginalOffset() const;

  // Signed decimal degrees from the four GPS tags (a ref of S or W makes the
  // value negative); fails when any of them is missing or unreadable.
  Result<GeoPoint> LatLong() const;

  // The tags by slot, for the decoder.
  static constexpr std::size_t kTagCount = 9;
  static constexpr std::array<std::string_view, kTagCount> kTagNames{
      "DateTimeOriginal", "DateTime",     "OffsetTimeOriginal", "OffsetTime", "GPSLatitude",
      "GPSLatitudeRef",   "GPSLongitude", "GPSLongitudeRef",    "Model"};
  bool has(std::size_t slot) const { return tags_[slot].has_value(); }
  void set(std::size_t slot, exifTag tag) { tags_[slot] = std::move(tag); }

 private:
  std::array<std::optional<exifTag>, kTagCount> tags_;
};

// Parses "YYYY:MM:DD HH:MM:SS" (hour in one or two digits, an optional
// decimal fraction of a second after the seconds, nothing else) into
// wall-clock fields; nothing when the text does not match or names no real
// date and time.
std::optional<LocalDateTime> parseExifTime(std::string_view text);

// Decodes the EXIF block of the open file `fd`. JPEG files are read from
// their first bytes only; other containers (HEIF, TIFF-based raw) go through
// the library's format detection. `head`, when given, holds the file's first
// bytes as read already, and is not read again. Fails when no EXIF block
// can be decoded.
Result<exifData> decodeExifFile(int fd, std::span<const unsigned char> head = {});

// Decodes a TIFF-structured EXIF block ("II*\0..." / "MM\0*...") in memory.
Result<exifData> decodeExifBlock(const unsigned char* data, std::size_t size);

}  // namespace vandrel::planning
