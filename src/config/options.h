#pragma once
// The run settings. One process-wide record is filled by the command line;
// every other part of the program receives a copy by value.

#include <string>
#include <vector>

namespace vandrel::config {

inline constexpr const char* kDefaultSource = "/media/camera/DCIM/";
inline constexpr const char* kDefaultGeocoderUrl = "https://nominatim.openstreetmap.org";

struct Options {
  std::string Source = kDefaultSource;
  std::string Target = "/mnt/data/assets/__albums/";
  std::string Lang = "de";
  bool Confirm = false;
  // The place index installed with vandrel names places without a network;
  // the web service ("nominatim") is there by choice.
  std::string Geocoder = "offline";
  std::string GeocodeCache = ".cache/geocode.json";
  int GeohashPrecision = 7;
  int SegmentGapMinutes = 90;
  std::string CollisionMode = "suffix";
  // Base address of the reverse-geocoding service, for people who run their own.
  std::string GeocoderUrl = kDefaultGeocoderUrl;
  // Who copies the files: our own routine ("builtin") or the external rclone.
  std::string Copier = "builtin";
  // How many files go up to a remote target at once; a local target takes
  // one file after the other.
  int Transfers = 1;
  // How the copies on a remote target are verified: read back through the
  // server ("read-back"), or compared with the server's own MD5 or SHA-1
  // ("remote-hash"). A local target is always read back.
  std::string VerifyBy = "read-back";
  // Copies again the card files that the target's journal says were
  // imported before (a user who deleted some from the album wants them back).
  bool Reimport = false;
  // Camera clocks to correct, each "[MODEL=]±[D.]HH:MM[:SS]" (time_shift.h).
  std::vector<std::string> TimeShift{};
  // Folders or remote:paths that get a copy of every file beside the album,
  // and those among them that may be missing without keeping files on the
  // card.
  std::vector<std::string> Backups{};
  std::vector<std::string> OptionalBackups{};
};

}  // namespace vandrel::config
