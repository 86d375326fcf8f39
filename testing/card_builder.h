#pragma once
// Writes the files of a test camera card: real JPEG, HEIF and raw-like TIFF
// photos with chosen EXIF capture time, offset and GPS position, and other
// media files (PNG, MP4, ...) with chosen modification times, and videos
// whose containers carry a recording time (Matroska, AVI, AVCHD). Used by the
// tests, the benchmarks and the demo's sample card.
//
//   testing::ExifSpec exif;
//   exif.dateTimeOriginal = testing::exifTime({2024, 6, 1, 9, 12, 0});
//   exif.gps = planning::GeoPoint{46.0207, 7.7491};
//   testing::writeJpeg(dir + "/DCIM/100CANON/IMG_0001.JPG", exif);
//   testing::writeMediaFile(dir + "/DCIM/100CANON/clip.MP4", {.mtime = someInstant});
//
// Parent directories are created as needed. Every writer fails with an error
// value (never an exception) naming the path.

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/local_time.h"
#include "planning/plan_model.h"

namespace vandrel::testing {

// The EXIF block of a photo. An empty text leaves its tag out.
struct ExifSpec {
  std::string dateTimeOriginal{};    // "DateTimeOriginal", e.g. exifTime(...)
  std::string dateTime{};            // "DateTime" (IFD0)
  std::string offsetTimeOriginal{};  // "OffsetTimeOriginal", e.g. "+02:00"
  std::string offsetTime{};          // "OffsetTime"
  // Written as degrees, minutes and seconds with the refs N/S and E/W.
  std::optional<planning::GeoPoint> gps{};
  bool omitLongitudeRef = false;    // leave out "GPSLongitudeRef" (a partial position)
  std::string model = "Test Card";  // "Model" (IFD0)
};

// What every written file may also get.
struct FileSpec {
  std::optional<Instant> mtime{};  // modification time; left as "now" when unset
  std::int64_t size = 0;           // padded (sparsely, with zeros) to this size if larger
};

// "YYYY:MM:DD HH:MM:SS", the text layout of the EXIF date tags.
std::string exifTime(const LocalDateTime& wall);

// The EXIF block alone, as a TIFF structure ("II*\0" ...): what a JPEG's APP1
// segment carries after "Exif\0\0".
Result<std::string> exifBlock(const ExifSpec& exif);

// A baseline 8x8 grey JPEG with the EXIF block in an APP1 segment.
Status writeJpeg(const std::string& path, const ExifSpec& exif, const FileSpec& file = {});

// A HEIF container (ftyp "heic", meta with an "Exif" item, mdat) holding the
// EXIF block; it carries no image item.
Status writeHeic(const std::string& path, const ExifSpec& exif, const FileSpec& file = {});

// A little-endian TIFF file whose IFD0 holds the EXIF and GPS pointers, as the
// TIFF-based raw formats (.nef, .dng, .arw, ...) do.
Status writeRawTiff(const std::string& path, const ExifSpec& exif, const FileSpec& file = {});

// A file without EXIF whose content suits its extension: a 1x1 PNG for
// ".png", an ISO BMFF "ftyp" box for ".mp4"/".mov", else nothing (before padding).
Status writeMediaFile(const std::string& path, const FileSpec& file = {});

// What a QuickTime or MP4 video tells of itself in its movie box. An empty
// text, an unset value, leaves its box out.
struct QuickTimeSpec {
  std::optional<Instant> created{};  // the movie header's creation time
  // Apple's keys: "com.apple.quicktime.creationdate" ("2021-04-10T11:43:59+0100"),
  // "...location.ISO6709" from `position`, "...make" and "...model".
  std::string appleCreationDate{};
  bool appleKeys = false;  // position, make and model as Apple's keys, not user data
  std::optional<planning::GeoPoint> position{};  // else as the user data's "©xyz"
  std::string make{};                            // else "©mak"
  std::string model{};                           // else "©mod"
  bool nikonTags = false;                        // a Nikon's "NCDT" box in the user data
  bool movieBoxAtEnd = false;                    // after the media data, as phones write it
};

// A MOV/MP4 file: "ftyp", a small "mdat" and a "moov" holding what `video`
// gives, in either order.
Status writeQuickTime(const std::string& path, const QuickTimeSpec& video,
                      const FileSpec& file = {});
// A Matroska video (EBML header, a segment with its information) whose
// DateUTC is `dateUtc`; it carries no tracks.
Status writeMatroska(const std::string& path, Instant dateUtc, const FileSpec& file = {});

// An AVI video (RIFF "AVI ", a header list with its main header and an
// IDIT chunk of the text `idit`, e.g. "MON MAR 19 10:23:45 2007\n", then an
// empty media list).
Status writeAvi(const std::string& path, const std::string& idit, const FileSpec& file = {});

// An AVCHD clip of 192-byte transport packets whose video stream opens with
// the camcorders' MDPM message naming the wall clock `recorded`.
Status writeMts(const std::string& path, const LocalDateTime& recorded, const FileSpec& file = {});

// Sets the modification time of an existing file, nanoseconds included.
Status setModificationTime(const std::string& path, Instant mtime);

}  // namespace vandrel::testing
