#pragma once
// Walks a source tree, picks out photos and videos by extension and reads
// each one's capture time and position.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/local_time.h"
#include "planning/capture_time.h"
#include "planning/card_walk.h"
#include "planning/exif_reader.h"

namespace vandrel::planning {

// A file that belongs to a media file (planning/sidecars.h).
struct sidecarMeta {
  std::string Path;
  std::string Suffix;  // what follows the media file's stem in its name
  std::int64_t Size = 0;
  Instant Modified;
};

// One accepted media file.
struct assetMeta {
  std::string Path;
  Instant CaptureTime;
  bool HasGPS = false;
  double Lat = 0;
  double Lon = 0;
  std::int64_t Size = 0;  // in bytes, when the walk met it
  Instant Modified;       // its modification time, when the walk met it
  std::vector<sidecarMeta> Sidecars;
  // contentFingerprint of the file; 0 when it could not be read.
  std::uint64_t Fingerprint = 0;
  std::string Model;  // the camera's, from EXIF
  // The correction of its camera's clock moved CaptureTime by this much.
  std::chrono::seconds TimeShift{0};
  // Where CaptureTime came from ("EXIF", "QuickTime UTC + GPS zone
  // (Europe/London)", "file time").
  std::string TimeSource;
};

struct ScanOutcome {
  // Day key (YYYY-MM-DD, local zone) -> that day's files in walk order.
  std::map<std::string, std::vector<assetMeta>> byDay;
  int accepted = 0;
  // The accepted files' sizes together, their sidecars' included.
  std::int64_t acceptedBytes = 0;
  std::vector<std::string> warnings;
  // The files the walk met that are neither media files nor their sidecars
  // (raw formats not read, other cameras' videos, sidecars without their
  // photo), which stay on the card. Empty files and what the walk passes by
  // are not among them.
  std::vector<ExtensionCount> notImported;
  // Set when the walk failed or was cancelled; then byDay is empty and
  // accepted is 0, and warnings holds those gathered so far.
  std::optional<Error> error;
};

// Walks `root` (walkCardFiles: entries of each directory in name order,
// symbolic links not followed), accepts the regular photo and video files by
// extension and groups them by local capture day. Anything else named like
// one (a link, a pipe, a device) and an empty file are left out with a
// warning. Folders below `root` whose names start with "." and macOS side
// files ("._" names) are left out silently; other files are counted in
// notImported. The regular files beside a media file that belong
// to it (planning/sidecars.h) go with it as its Sidecars; one that is a link
// or anything else is left out with a warning. Reads the files' metadata on a few threads, with the
// same result, order and warnings as one file after the other; cancellation
// is looked at before each file.
ScanOutcome scanAssetsByDate(std::stop_token token, const std::string& root);

// What one file's metadata gives.
struct captureMeta {
  fileTime Time;
  std::string Warning;  // empty when there is none
};

// Capture time and position of one media file, falling back to `modTime` and
// no position; never fails. Photos are read for EXIF, QuickTime and MP4
// videos for their movie box (planning/quicktime_reader.h); a time stored as
// an instant is placed as on a card of this file alone (placeCaptureTimes).
// The only warning is for a photo that cannot be opened.
captureMeta extractMetadata(const std::string& path, Instant modTime);

// A hash of the size and the first bytes of the open file `fd` (those its
// metadata is read from), never 0; 0 when it cannot be read. Two cards'
// files of one name, size and time but other pictures tell apart by it.
std::uint64_t contentFingerprint(int fd, std::int64_t size);

// "DateTimeOriginal" as local wall-clock time, else the reader's own lookup.
Result<Instant> exifDateTimeOriginal(const exifData& exif);

// True for the photo extensions whose EXIF is read (JPEG, HEIF, raw), in
// any letter case.
bool isExifCandidate(std::string_view path);

// True for every photo and video extension the scan accepts.
bool isMediaFile(std::string_view path);

}  // namespace vandrel::planning
