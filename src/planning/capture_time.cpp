#include "planning/capture_time.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>

#include "base/text.h"
#include "base/zone_offset.h"
#include "location/time_zone_at.h"

namespace vandrel::planning {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

// The makers that write their camera's wall clock, without a zone, in the
// QuickTime movie header where the format advises UTC. Matched at the start
// of the make, in any letter case.
struct wallClockMaker {
  std::string_view make;
};
// Each entry is from the facts we gathered on real cards and from what
// users of photo tools report of these makers' clips.
constexpr wallClockMaker kWallClockMakers[] = {
    // Nikon's MOV files carry the camera's clock, as its photos' EXIF does.
    {"NIKON"},
    // GoPro's firmware has no time zone setting: the header holds the
    // camera's clock, and UTC appears only in the GPS telemetry after a fix.
    {"GoPro"},
    // DJI drones and pocket cameras write the local time they were set to.
    {"DJI"},
};

// A clip taken "among" a camera's photos lies this close to one of them.
constexpr auto kAmongPhotos = hours(1);

Instant asUtc(const LocalDateTime& wall) {
  using namespace std::chrono;
  const year_month_day date{year(wall.year), month(static_cast<unsigned>(wall.month)),
                            day(static_cast<unsigned>(wall.day))};
  return Instant(sys_days(date) + hours(wall.hour) + minutes(wall.minute) + seconds(wall.second) +
                 nanoseconds(wall.nanos));
}

// The wall clock of a stored instant: its fields read as they stand.
std::optional<Instant> fieldsAsLocal(Instant stored) {
  return fromLocal(toUtc(stored));
}

std::optional<std::string_view> zoneAt(const fileTime& file) {
  if (!file.position) return std::nullopt;
  return location::zoneNameAt(file.position->first, file.position->second);
}

// A file whose wall clock and offset are known: it tells the zone of its
// camera's other files.
struct anchor {
  const timedFile* file;
  Instant utc;
  seconds offset;
};

std::optional<anchor> anchorOf(const timedFile& file) {
  const fileTime& time = *file.time;
  const Instant wall = asUtc(toLocal(time.captureTime));
  std::optional<seconds> offset = time.offset;
  if (!offset) {
    if (auto zone = zoneAt(time)) {
      // The offset at the wall clock read as UTC is the offset at the
      // instant but for the hour around a change.
      offset = utcOffsetAt(*zone, wall);
    }
  }
  if (!offset) return std::nullopt;
  return anchor{&file, wall - *offset, *offset};
}

bool sameCamera(const timedFile& a, const timedFile& b) {
  if (!a.time->model.empty() && !b.time->model.empty()) return a.time->model == b.time->model;
  return a.folder == b.folder;
}

Instant::duration apart(Instant a, Instant b) {
  return a > b ? a - b : b - a;
}

class placer {
 public:
  explicit placer(std::span<const timedFile> files) {
    for (const timedFile& file : files) {
      if (!file.time->ownTime || file.time->stored) continue;
      photos_.push_back(&file);
      if (auto a = anchorOf(file)) anchors_.push_back(*a);
    }
  }

  // Counts, camera by camera, which reading of their clips' stored times
  // puts them among the camera's photos: one that only the wall-clock
  // reading does is a vote that the camera writes its clock there. Counted
  // over all its clips, so that one clip taken long after a phone's photos
  // does not make the phone a camera that writes its clock.
  void countVotes(std::span<const timedFile> files) {
    for (const timedFile& file : files) {
      const fileTime& time = *file.time;
      if (!time.stored || !time.stored->mayBeWallClock) continue;
      const std::optional<Instant> wallClock = fieldsAsLocal(time.stored->at);
      if (!wallClock) continue;
      const bool asClock = amongPhotos(file, *wallClock);
      const bool asUtc = amongPhotos(file, placedAsUtc(file, *time.stored).captureTime);
      if (asClock != asUtc) votes_[cameraOf(file)] += asClock ? 1 : -1;
    }
  }

  void place(const timedFile& file) const {
    fileTime& time = *file.time;
    const storedInstant stored = *time.stored;
    time.stored.reset();
    time.ownTime = true;
    const std::optional<Instant> wallClock = fieldsAsLocal(stored.at);
    if (stored.mayBeWallClock && wallClock) {
      if (writesWallClockAsUtc(time.make)) {
        time.captureTime = *wallClock;
        time.source = fmt::format("{} local time ({})", stored.container, time.make);
        return;
      }
      if (auto vote = votes_.find(cameraOf(file)); vote != votes_.end() && vote->second > 0) {
        time.captureTime = *wallClock;
        time.source = fmt::format("{} local time (as the camera's photos)", stored.container);
        return;
      }
    }
    placement placed = placedAsUtc(file, stored);
    time.captureTime = placed.captureTime;
    time.offset = placed.offset;
    time.source = std::move(placed.source);
  }

 private:
  struct placement {
    Instant captureTime;
    std::optional<seconds> offset;
    std::string source;
  };

  placement placedAsUtc(const timedFile& file, const storedInstant& stored) const {
    if (auto zone = zoneAt(*file.time)) {
      if (auto offset = utcOffsetAt(*zone, stored.at)) {
        if (auto wall = wallClockAsLocal(stored.at, *offset)) {
          return {*wall, offset, fmt::format("{} UTC + GPS zone ({})", stored.container, *zone)};
        }
      }
    }
    if (const anchor* nearest = nearestAnchor(file, stored.at)) {
      if (auto wall = wallClockAsLocal(stored.at, nearest->offset)) {
        return {*wall, nearest->offset,
                fmt::format("{} UTC + the camera's offset ({})", stored.container,
                            formatOffset(nearest->offset))};
      }
    }
    return {stored.at, std::nullopt, fmt::format("{} UTC + this machine's zone", stored.container)};
  }

  // Whose clips vote together: a model's, else a folder's.
  static std::string cameraOf(const timedFile& file) {
    return file.time->model.empty() ? "folder " + std::string(file.folder)
                                    : "model " + file.time->model;
  }

  const anchor* nearestAnchor(const timedFile& file, Instant at) const {
    const anchor* nearest = nullptr;
    for (const anchor& a : anchors_) {
      if (!sameCamera(*a.file, file)) continue;
      if (!nearest || apart(a.utc, at) < apart(nearest->utc, at)) nearest = &a;
    }
    return nearest;
  }

  // Whether a photo of the same camera, by its own time, lies near `wall`.
  bool amongPhotos(const timedFile& file, Instant wall) const {
    return std::ranges::any_of(photos_, [&](const timedFile* photo) {
      return sameCamera(*photo, file) && apart(photo->time->captureTime, wall) <= kAmongPhotos;
    });
  }

  // The files whose time is their own wall clock (photos, mostly).
  std::vector<const timedFile*> photos_;
  std::vector<anchor> anchors_;
  std::map<std::string, int> votes_;  // by cameraOf: > 0 writes its clock
};

}  // namespace

bool writesWallClockAsUtc(std::string_view make) {
  const std::string lower = asciiLower(make);
  return std::ranges::any_of(kWallClockMakers, [&lower](const wallClockMaker& maker) {
    return lower.starts_with(asciiLower(maker.make));
  });
}

std::string formatOffset(seconds offset) {
  const auto minutes = std::abs(offset.count()) / 60;
  return fmt::format("{}{:02d}:{:02d}", offset.count() < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

void placeCaptureTimes(std::span<const timedFile> files) {
  // A card of photos alone has nothing to place.
  if (std::ranges::none_of(files,
                           [](const timedFile& file) { return file.time->stored.has_value(); })) {
    return;
  }
  placer placer(files);
  placer.countVotes(files);
  for (const timedFile& file : files) {
    if (file.time->stored) placer.place(file);
  }
}

}  // namespace vandrel::planning
