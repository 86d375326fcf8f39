#pragma once
// What a capture time means: the wall-clock time where the photo or video
// was taken, which names its day and segment whatever this machine's zone.
// A photo's EXIF time already is that. A time a file stores as an instant
// (a video's UTC creation time) is put on that place's clock once the whole
// card is read, with the first of: the zone at its GPS position, the offset
// of the same camera's files nearest in time, this machine's zone. Some
// makers write their wall clock where UTC belongs; those are read as such,
// as is a camera whose clips that reading puts among its photos more often
// than the UTC one.
//
//   placeCaptureTimes(files);  // after every file's metadata was read

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/local_time.h"

namespace vandrel::planning {

// A time a file holds as an instant, before it is placed on a wall clock.
struct storedInstant {
  Instant at;
  std::string_view container;  // "QuickTime", "Matroska": for the time's source
  // The QuickTime movie header: UTC as the format advises, but the wall
  // clock from some makers.
  bool mayBeWallClock = false;
};

// One file's time as its metadata gave it.
struct fileTime {
  Instant captureTime;   // the wall clock read as this machine's local time
  bool ownTime = false;  // from the file itself, not its modification time
  // Where captureTime came from ("EXIF", "QuickTime creation date", "file
  // time"); what placeCaptureTimes decides it adds.
  std::string source;
  // The offset east of UTC of captureTime's clock, where the file says.
  std::optional<std::chrono::seconds> offset;
  std::optional<storedInstant> stored;  // still to be placed
  std::string make;
  std::string model;
  std::optional<std::pair<double, double>> position;  // latitude, longitude
};

// A file of the card as placeCaptureTimes sees it.
struct timedFile {
  std::string_view folder;  // the same camera's files lie together
  fileTime* time;
};

// Puts every stored instant on the wall clock where it was taken, setting
// captureTime, ownTime and source.
void placeCaptureTimes(std::span<const timedFile> files);

// Whether `make` writes its wall clock in a QuickTime movie header.
bool writesWallClockAsUtc(std::string_view make);

// "+01:00", "-05:30".
std::string formatOffset(std::chrono::seconds offset);

}  // namespace vandrel::planning
