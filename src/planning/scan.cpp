#include "planning/scan.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "base/cancel.h"
#include "base/file_kind.h"
#include "base/path.h"
#include "base/sys_error.h"
#include "base/text.h"
#include "planning/avchd_reader.h"
#include "planning/avi_reader.h"
#include "planning/card_walk.h"
#include "planning/matroska_reader.h"
#include "planning/quicktime_reader.h"
#include "planning/sidecars.h"

namespace vandrel::planning {
namespace {

// Files of the scan are handed to the metadata threads only from this many
// on; below it, starting threads costs more than it saves.
constexpr std::size_t kParallelFrom = 64;
constexpr unsigned kMostThreads = 4;

enum class mediaKind { None, Exif, Plain };

// Photos and raw files, whose capture time and position come from their
// EXIF (exiv2 reads the TIFF-based raws, Canon's CR3 and HEIF, AVIF and JPEG
// XL through its BMFF reader, PNG's eXIf, WebP's EXIF chunk); a file it
// cannot read keeps its modification time.
constexpr std::string_view kExifExtensions[] = {
    ".jpg", ".jpeg", ".heic", ".heif", ".hif", ".avif", ".jxl", ".png", ".webp",
    ".tif", ".tiff", ".cr2",  ".cr3",  ".crw", ".nef",  ".nrw", ".arw", ".srf",
    ".sr2", ".dng",  ".rw2",  ".raf",  ".orf", ".pef",  ".srw", ".rwl", ".3fr",
    ".fff", ".iiq",  ".x3f",  ".mrw",  ".erf", ".kdc",  ".dcr", ".mos", ".gpr"};
// Videos, and photos without EXIF: their modification time.
constexpr std::string_view kPlainExtensions[] = {".gif",  ".mp4",  ".mov", ".m4v",  ".mts",
                                                 ".m2ts", ".3gp",  ".mpg", ".mpeg", ".avi",
                                                 ".mkv",  ".insv", ".mxf"};

mediaKind kindOf(std::string_view path) {
  const std::string ext = lowerExtension(path);
  if (std::ranges::find(kExifExtensions, ext) != std::end(kExifExtensions)) return mediaKind::Exif;
  if (std::ranges::find(kPlainExtensions, ext) != std::end(kPlainExtensions)) {
    return mediaKind::Plain;
  }
  return mediaKind::None;
}

Error sysError(std::string_view op, const std::string& path, int err) {
  return vandrel::sysError(fmt::format("{} {}", op, path), err);
}

Instant modificationTime(const struct stat& st) {
  return clampedInstantFromEpoch(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

// A media file met by the walk, waiting for its metadata.
struct pendingFile {
  std::string path;
  std::optional<Instant> mtime;  // unset when the file is left out
  std::string skipWarning{};     // why it is left out
  captureMeta meta{};
  bool done = false;  // false when cancellation came first
  std::int64_t size = 0;
  std::uint64_t fingerprint = 0;
};

// A file named like a sidecar, met by the walk.
struct sidecarCandidate {
  std::string path;
  mode_t mode = 0;
  std::int64_t size = 0;
  Instant modified;
};

// Gives each accepted file the sidecars the walk met beside it; a link or
// anything but a regular file named as one of them is left out with a
// warning, as a media file would be. One without its media file goes to
// `orphans`, unless it is empty.
void attachSidecars(std::vector<sidecarCandidate>& candidates, ScanOutcome& out,
                    std::vector<std::string>& orphans) {
  if (candidates.empty()) return;
  struct folder {
    FolderMedia names;
    std::vector<assetMeta*> files;
  };
  std::unordered_map<std::string_view, folder> folders;
  // byDay no longer grows: its elements stay put.
  for (auto& [day, files] : out.byDay) {
    for (assetMeta& file : files) {
      folder& in = folders[folderOf(file.Path)];
      in.names.add(baseName(file.Path));
      in.files.push_back(&file);
    }
  }
  for (sidecarCandidate& candidate : candidates) {
    const auto in = folders.find(folderOf(candidate.path));
    const std::optional<SidecarOwner> owner =
        in == folders.end() ? std::nullopt : in->second.names.ownerOf(baseName(candidate.path));
    if (!owner) {
      if (!S_ISREG(candidate.mode) || candidate.size > 0) orphans.push_back(candidate.path);
      continue;
    }
    if (!S_ISREG(candidate.mode)) {
      out.warnings.push_back(fmt::format("skipped {}: {}, not a regular file", candidate.path,
                                         fileKindName(candidate.mode)));
      continue;
    }
    out.acceptedBytes += candidate.size;
    in->second.files[owner->media]->Sidecars.push_back(
        {std::move(candidate.path), owner->suffix, candidate.size, candidate.modified});
  }
}

struct fdCloser {
  int fd;
  ~fdCloser() { close(fd); }
};

void readFile(pendingFile& file);

// Reads the metadata of the walk's files on a few threads while the walk
// goes on. Files are claimed strictly in walk order, each by one thread, and
// cancellation is looked at before each one, so the files that were read
// always form the walk's first files. Small scans stay on the caller's
// thread.
class metadataPool {
 public:
  explicit metadataPool(std::stop_token token) : token_(std::move(token)) {}
  ~metadataPool() { finish(); }
  metadataPool(const metadataPool&) = delete;
  metadataPool& operator=(const metadataPool&) = delete;

  // Called by the walk only.
  void add(pendingFile file) {
    {
      std::lock_guard lock(mu_);
      files_.push_back(std::move(file));
    }
    ready_.notify_one();
    if (files_.size() == kParallelFrom) startHelpers();
  }

  // The walk has ended: reads what is left on this thread too, waits for
  // the helpers and hands over the files.
  std::deque<pendingFile>& finish() {
    {
      std::lock_guard lock(mu_);
      walkDone_ = true;
    }
    ready_.notify_all();
    work();
    helpers_.clear();
    return files_;
  }

 private:
  void startHelpers() {
    unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMostThreads);
    try {
      for (unsigned t = 1; t < threads; ++t) helpers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // No more threads to be had: the ones we have (at least this one) do.
    }
  }

  void work() {
    for (;;) {
      pendingFile* file;
      {
        std::unique_lock lock(mu_);
        ready_.wait(lock, [&] { return next_ < files_.size() || walkDone_; });
        if (next_ == files_.size()) return;
        file = &files_[next_++];  // deque elements stay put as it grows
      }
      if (token_.stop_requested()) return;
      if (file->mtime) readFile(*file);
      file->done = true;
    }
  }

  std::stop_token token_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<pendingFile> files_;
  std::size_t next_ = 0;
  bool walkDone_ = false;
  std::vector<std::jthread> helpers_;  // last: joined before the rest goes
};

}  // namespace

bool isExifCandidate(std::string_view path) {
  return kindOf(path) == mediaKind::Exif;
}

bool isMediaFile(std::string_view path) {
  return kindOf(path) != mediaKind::None;
}

namespace {

// The first bytes of a file, which the fingerprint hashes and a JPEG's EXIF
// lies in: read once for both.
constexpr std::size_t kHeadBytes = 64 << 10;

// Reads the first kHeadBytes of `fd` (fewer for a shorter file) into a
// buffer of this thread; nothing when the file cannot be read.
std::optional<std::span<const unsigned char>> readHead(int fd) {
  thread_local std::vector<unsigned char> head(kHeadBytes);
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return std::span<const unsigned char>(head.data(), got);
}

std::uint64_t fingerprintOf(std::span<const unsigned char> head, std::int64_t size) {
  const std::uint64_t hash =
      XXH3_64bits_withSeed(head.data(), head.size(), static_cast<std::uint64_t>(size));
  return hash == 0 ? 1 : hash;
}

}  // namespace

std::uint64_t contentFingerprint(int fd, std::int64_t size) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  const auto head = readHead(fd);
  return head ? fingerprintOf(*head, size) : 0;
}

Result<Instant> exifDateTimeOriginal(const exifData& exif) {
  const exifTag* tag = exif.Get("DateTimeOriginal");
  if (tag != nullptr && tag->isText) {
    if (auto wall = parseExifTime(tag->text)) {
      if (auto local = fromLocal(*wall)) return *local;
    }
  }
  return exif.DateTime();
}

namespace {

// The video containers whose own record of when they were made is read.
enum class videoContainer { None, QuickTime, Matroska, Avi, Avchd };

videoContainer containerOf(std::string_view path) {
  const std::string ext = lowerExtension(path);
  if (ext == ".mov" || ext == ".mp4" || ext == ".m4v" || ext == ".3gp" || ext == ".insv") {
    return videoContainer::QuickTime;
  }
  if (ext == ".mkv") return videoContainer::Matroska;
  if (ext == ".avi") return videoContainer::Avi;
  if (ext == ".mts" || ext == ".m2ts") return videoContainer::Avchd;
  return videoContainer::None;
}

// A time a clock gave before digital cameras were common, or over a year
// ahead, is a clock never set (or one counting from another epoch).
bool isPlausible(Instant t) {
  using namespace std::chrono;
  const auto year1990 = sys_days{year(1990) / January / 1};
  return t >= year1990 && t <= system_clock::now() + days(366);
}

// A camera's wall clock, as an AVI's or a camcorder's file gives it.
void takeWallClock(std::optional<LocalDateTime> wall, std::string_view source, fileTime& time) {
  if (!wall) return;
  if (auto t = fromLocal(*wall)) {
    time.captureTime = *t;
    time.ownTime = true;
    time.source = source;
  }
}

// A video's own time. Apple's creation date is the wall clock where it was
// taken, with its offset; the movie header's time is stored as an instant
// (UTC, or the wall clock from some makers), placed once the card is read.
void takeVideoTime(const QuickTimeMeta& video, fileTime& time) {
  if (video.lat && video.lon) time.position = {*video.lat, *video.lon};
  time.make = video.make;
  time.model = video.model;
  if (video.wallClock) {
    if (auto wall = fromLocal(*video.wallClock)) {
      time.captureTime = *wall;
      time.ownTime = true;
      time.source = "QuickTime creation date";
      time.offset = video.wallClockOffset;
      return;
    }
  }
  if (video.created) time.stored = storedInstant{*video.created, "QuickTime", true};
}

// Non-blocking, so that a FIFO named like a photo cannot hang the scan.
int openMediaFile(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

// What a file gives before it is read: its modification time.
captureMeta byFileTime(Instant modTime) {
  captureMeta meta{};
  meta.Time.captureTime = modTime;
  meta.Time.source = "file time";
  return meta;
}

// What a file that could not be opened gives: its modification time, and
// for a photo, a warning.
captureMeta unopened(const std::string& path, Instant modTime, int err) {
  captureMeta meta = byFileTime(modTime);
  if (isExifCandidate(path)) {
    meta.Warning =
        fmt::format("failed to open EXIF file {}: {}", path, sysError("open", path, err).text());
  }
  return meta;
}

void takePhotoTime(const exifData& exif, fileTime& time) {
  if (auto t = exifDateTimeOriginal(exif)) {
    time.captureTime = *t;
    time.ownTime = true;
    time.source = "EXIF";
    if (auto offset = exif.OriginalOffset()) time.offset = *offset;
  }
  if (const exifTag* model = exif.Get("Model"); model && model->isText) time.model = model->text;
  if (auto p = exif.LatLong()) time.position = {p->Lat, p->Lon};
}

// extractMetadata of the file open as `fd`, its stored instant not placed.
captureMeta metadataOf(int fd, const std::string& path, Instant modTime,
                       std::span<const unsigned char> head = {}) {
  captureMeta meta = byFileTime(modTime);
  const videoContainer video = containerOf(path);
  if (!isExifCandidate(path) && video == videoContainer::None) return meta;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return meta;
  fileTime& time = meta.Time;
  switch (video) {
    case videoContainer::QuickTime:
      takeVideoTime(readQuickTimeMeta(fd), time);
      break;
    case videoContainer::Matroska:
      // DateUTC is UTC by definition.
      if (auto utc = readMatroskaDateUtc(fd); utc && isPlausible(*utc)) {
        time.stored = storedInstant{*utc, "Matroska", false};
      }
      break;
    case videoContainer::Avi:
      takeWallClock(readAviTime(fd), "AVI IDIT", time);
      break;
    case videoContainer::Avchd:
      takeWallClock(readAvchdTime(fd), "AVCHD", time);
      break;
    case videoContainer::None:
      if (auto exif = decodeExifFile(fd, head)) takePhotoTime(*exif, time);
      break;
  }
  return meta;
}

// Opens a file of the walk once for its metadata and its fingerprint.
void readFile(pendingFile& file) {
  const int fd = openMediaFile(file.path);
  if (fd < 0) {
    file.meta = unopened(file.path, *file.mtime, errno);
    return;
  }
  fdCloser closer{fd};
  // One read of the file's first bytes serves its EXIF and its fingerprint.
  const auto head = readHead(fd);
  file.meta =
      metadataOf(fd, file.path, *file.mtime, head.value_or(std::span<const unsigned char>()));
  file.fingerprint = head ? fingerprintOf(*head, file.size) : 0;
}

}  // namespace

captureMeta extractMetadata(const std::string& path, Instant modTime) {
  if (!isExifCandidate(path) && containerOf(path) == videoContainer::None) {
    return byFileTime(modTime);
  }
  const int fd = openMediaFile(path);
  if (fd < 0) return unopened(path, modTime, errno);
  fdCloser closer{fd};
  captureMeta meta = metadataOf(fd, path, modTime);
  const timedFile alone{folderOf(path), &meta.Time};
  placeCaptureTimes({&alone, 1});
  return meta;
}

namespace {

// A Live Photo's still and video: the same name in one folder, the
// extension aside, in lower case ("dcim/100apple/img_0001").
std::string livePhotoKey(std::string_view path) {
  return asciiLower(path.substr(0, path.size() - lowerExtension(path).size()));
}

bool isLivePhotoStill(std::string_view path) {
  const std::string ext = lowerExtension(path);
  return ext == ".heic" || ext == ".heif" || ext == ".jpg" || ext == ".jpeg";
}

// A phone's Live Photo is a still and a short video of the same name
// (IMG_0001.HEIC and IMG_0001.MOV). The video's file time may lie an hour
// or more from the still's capture time (its own time is UTC, a copy may
// not keep times), so it takes the still's: the pair stays in one segment.
void pairLivePhotos(std::deque<pendingFile>& files) {
  std::unordered_map<std::string, Instant> stills;
  for (const pendingFile& file : files) {
    if (file.done && file.mtime && file.meta.Time.ownTime && isLivePhotoStill(file.path)) {
      stills.emplace(livePhotoKey(file.path), file.meta.Time.captureTime);
    }
  }
  if (stills.empty()) return;
  for (pendingFile& file : files) {
    if (!file.done || !file.mtime || lowerExtension(file.path) != ".mov") continue;
    if (auto still = stills.find(livePhotoKey(file.path)); still != stills.end()) {
      file.meta.Time.captureTime = still->second;
      file.meta.Time.ownTime = true;
      file.meta.Time.source = "its Live Photo's still";
    }
  }
}

// Places the stored instants of the files read (placeCaptureTimes).
void placeStoredTimes(std::deque<pendingFile>& files) {
  std::vector<timedFile> timed;
  for (pendingFile& file : files) {
    if (file.done && file.mtime) timed.push_back({folderOf(file.path), &file.meta.Time});
  }
  placeCaptureTimes(timed);
}

}  // namespace

ScanOutcome scanAssetsByDate(std::stop_token token, const std::string& root) {
  ScanOutcome out;
  metadataPool pool(token);
  std::vector<sidecarCandidate> sidecars;
  // The files of other kinds, to be told how many stay on the card.
  std::vector<std::string> passedOver;
  Status walked = walkCardFiles(root, [&](const std::string& path) -> Status {
    if (auto s = checkCanceled(token); !s) return s;
    struct stat st;
    if (!isMediaFile(path)) {
      // One that vanished since its folder was read is no longer there to stay.
      if (lstat(path.c_str(), &st) != 0) return {};
      if (maybeSidecarName(baseName(path))) {
        sidecars.push_back(
            {path, st.st_mode, static_cast<std::int64_t>(st.st_size), modificationTime(st)});
      } else if (!isEmptyFile(st)) {
        passedOver.push_back(path);
      }
      return {};
    }
    if (lstat(path.c_str(), &st) != 0) {
      pool.add(
          {path, std::nullopt,
           fmt::format("stat failed for {}: {}", path, sysError("lstat", path, errno).text())});
    } else if (!S_ISREG(st.st_mode)) {
      // Only the card's own files are imported: a link could lead anywhere
      // (up to "/"), and a pipe or device has no end to copy.
      pool.add({path, std::nullopt,
                fmt::format("skipped {}: {}, not a regular file", path, fileKindName(st.st_mode))});
    } else if (st.st_size == 0) {
      // Nothing to copy, but a photo's name on it may stand for a picture
      // the camera never finished writing: the user hears of it.
      pool.add({path, std::nullopt, fmt::format("empty file left out: {}", path)});
    } else {
      pool.add({path, modificationTime(st), {}, {}, false, static_cast<std::int64_t>(st.st_size)});
    }
    return {};
  });

  std::deque<pendingFile>& files = pool.finish();
  placeStoredTimes(files);
  pairLivePhotos(files);
  for (pendingFile& file : files) {
    if (!file.done) {
      walked = fail(ErrCanceled());
      break;
    }
    if (!file.mtime) {
      out.warnings.push_back(std::move(file.skipWarning));
      continue;
    }
    captureMeta& m = file.meta;
    fileTime& time = m.Time;
    auto& day = out.byDay[localDateKey(time.captureTime)];
    if (day.empty()) day.reserve(1024);
    day.push_back({std::move(file.path),
                   time.captureTime,
                   time.position.has_value(),
                   time.position ? time.position->first : 0,
                   time.position ? time.position->second : 0,
                   file.size,
                   *file.mtime,
                   {},
                   file.fingerprint,
                   std::move(time.model),
                   {},
                   std::move(time.source)});
    ++out.accepted;
    out.acceptedBytes += file.size;
    if (!m.Warning.empty()) out.warnings.push_back(std::move(m.Warning));
  }
  if (walked) {
    attachSidecars(sidecars, out, passedOver);
    out.notImported = countByExtension(passedOver);
  } else {
    out.byDay.clear();
    out.accepted = 0;
    out.acceptedBytes = 0;
    out.error = walked.error();
  }
  return out;
}

}  // namespace vandrel::planning
