#pragma once
// The records in which planning hands its result to the rest of the program.
// Plain values: whoever holds a copy owns it.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "album/journal.h"
#include "base/local_time.h"
#include "planning/card_walk.h"

namespace vandrel::planning {

enum class SegmentMode { Stationary, Moving, Unknown };

// "stationary", "moving" or "unknown".
const char* toString(SegmentMode mode);

struct GeoPoint {
  double Lat = 0;
  double Lon = 0;
  friend bool operator==(const GeoPoint&, const GeoPoint&) = default;
};

// A card file that belongs to a planned photo or video and travels with
// it (planning/sidecars.h): copied beside its copy, freed only with it.
struct SidecarFile {
  std::string Path;  // on the card
  // What follows the media file's stem in its name, and so in its copy's.
  std::string Suffix;
  // As a journal knows it again: its own name, size and modification time,
  // and its media file's capture time.
  album::CardFile Card;
  friend bool operator==(const SidecarFile&, const SidecarFile&) = default;
};

// The place a segment is named after, as labels: its town and, where the
// name gave one, its country; Town + "_" + Country is the segment's Label.
// The day's name names a country that holds several of its places once.
struct PlaceLabel {
  std::string Town;
  std::string Country;
  friend bool operator==(const PlaceLabel&, const PlaceLabel&) = default;
};

struct SegmentPlan {
  Instant Start;
  Instant End;
  SegmentMode Mode = SegmentMode::Unknown;
  std::string Label;
  // Empty for a segment not named after one place (no position, a route
  // between two places, a failed lookup).
  PlaceLabel Place;
  std::string FolderName;
  std::vector<std::string> Files;
  int GPSPoints = 0;
  // Files[i] as an album's journal knows it again (name, size, capture and
  // modification time); empty in plans made by hand.
  std::vector<album::CardFile> Cards;
  // Names that other files already bear in this segment's folder in the
  // target; the copies are named around them.
  std::vector<std::string> TakenNames;
  // Sidecars[i] belong to Files[i]; empty when no file has any.
  std::vector<std::vector<SidecarFile>> Sidecars;
};

struct DayPlan {
  std::string Date;
  std::string FolderName;
  std::string Summary;
  int FilesCount = 0;
  int GPSPoints = 0;
  std::vector<SegmentPlan> Segments;
};

// Files[i] of `segment` as a journal knows it; a plan made by hand, without
// Cards, gives its name alone.
album::CardFile cardOf(const SegmentPlan& segment, std::size_t i);

// The sidecars of Files[i] of `segment`.
std::span<const SidecarFile> sidecarsOf(const SegmentPlan& segment, std::size_t i);

// A card file that the target holds from an earlier import, and so is not
// copied again.
struct ImportedFile {
  std::string Source;  // its path on the card now
  // The import as the journal has it, its path where the copy lies now. A
  // file found in an album without a journal has no hash and no identities.
  album::ImportRecord Record;
  // For a sidecar: the Source of its media file.
  std::string SidecarOf{};
  // For a media file: its sidecars that were not imported with it (an
  // import of an earlier version, a sidecar written since), to be copied
  // beside its copy now. Those imported before are in ImportedBefore.
  std::vector<SidecarFile> Sidecars{};
};

// Where a file's capture time came from ("EXIF", "QuickTime UTC + GPS
// zone (Europe/London)", "file time"), and the correction of its camera's
// clock that moved it.
struct CaptureTimeSource {
  std::string Path;  // on the card
  Instant Captured;
  std::string Source;
  std::chrono::seconds Shift{0};
};

struct ScanResult {
  std::vector<DayPlan> Days;
  int TotalFiles = 0;
  int GeocodeRequests = 0;
  std::vector<std::string> Warnings;
  // The planned files' sizes together, as the scan met them.
  std::int64_t TotalBytes = 0;
  // The card's files that the target already holds, left out of Days.
  std::vector<ImportedFile> ImportedBefore;
  // The card's files that the album's journal knows as imported but whose
  // copies are no longer in the album with their size (culled, moved),
  // exactly as planned; left out of Days unless they are imported again.
  std::vector<std::string> NoLongerInAlbum;
  // The card's files of kinds the plan does not import, which stay on the
  // card (ScanOutcome::notImported).
  std::vector<ExtensionCount> NotImported;
  // Every media file the scan accepted, by capture time.
  std::vector<CaptureTimeSource> CaptureTimes;
  // Why the geocoding service failed in this run and what named the places
  // instead; empty when it did not fail. Told first, not among Warnings.
  std::string GeocodingFailure;
};

// "Imported before: N files (not copied again; --reimport copies them)"
// for a plan with files imported before; empty otherwise.
std::string importedBeforeLine(const ScanResult& plan);

// "Imported before, no longer in the album: N (culled or moved; --reimport
// copies them)" for a plan with such files; empty otherwise.
std::string noLongerInAlbumLine(const ScanResult& plan);

// A warning for a plan whose card files the album's journal knows, none of
// whose copies is in the album any more (a journal copied from another
// album); empty otherwise.
std::string journalWithoutCopiesWarning(const ScanResult& plan);

// Whether the plan leaves files of the card out for the album: imported
// before, or no longer in the album.
bool leavesFilesOut(const ScanResult& plan);
// "Not imported: 5 files (.cr3: 3, .mts: 2)" for a plan that leaves files
// of other kinds on the card; empty otherwise.
std::string notImportedLine(const ScanResult& plan);

// The sidecars the plan copies: those of its files, and those that files
// imported before take along now.
int sidecarsToCopy(const ScanResult& plan);

// "Sidecars: N (kept with their photos)" for a plan that copies sidecars;
// empty otherwise.
std::string sidecarsLine(const ScanResult& plan);

struct EventCount {
  std::string Label;
  int Count = 0;
  friend bool operator==(const EventCount&, const EventCount&) = default;
};

struct CollisionStat {
  std::string Day;
  std::string Segment;
  std::string FileName;
  int Occurrences = 0;
  friend bool operator==(const CollisionStat&, const CollisionStat&) = default;
};

struct PlannedCopy {
  std::string Source;
  std::string Target;
  friend bool operator==(const PlannedCopy&, const PlannedCopy&) = default;
};

}  // namespace vandrel::planning
