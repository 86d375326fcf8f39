#include "testing/sample_card.h"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "testing/card_builder.h"

namespace vandrel::testing {
namespace {

struct place {
  const char* de;
  const char* en;
  double lat;
  double lon;
};

const place kZermatt{"Zermatt", "Zermatt", 46.0207, 7.7491};
const place kTaesch{"Täsch", "Täsch", 46.0680, 7.7770};
const place kLuzern{"Luzern", "Lucerne", 47.0502, 8.3093};
const place kZuerich{"Zürich", "Zurich", 47.3769, 8.5417};
const place kStMoritz{"St. Moritz", "St. Moritz", 46.4983, 9.8384};
const place kPontresina{"Pontresina", "Pontresina", 46.4906, 9.9036};

enum class fileKind { Jpeg, Heic, Raw, Video, Png };

struct shot {
  std::string file;  // below the card root
  LocalDateTime at;
  fileKind kind = fileKind::Jpeg;
  std::optional<planning::GeoPoint> gps;
  const place* where = nullptr;  // the town that names `gps`
};

// Rounded to the four decimals of the cache keys, so that a position read
// back from EXIF (seconds in 1/10000) rounds to the very same key.
double round4(double v) {
  return std::round(v * 10000.0) / 10000.0;
}

LocalDateTime at(int day, int hour, int minute) {
  return {2024, 6, day, hour, minute, 0, 0};
}

LocalDateTime plusMinutes(LocalDateTime t, int minutes) {
  int total = t.hour * 60 + t.minute + minutes;
  t.hour = total / 60;
  t.minute = total % 60;
  return t;
}

class cardPlan {
 public:
  // `count` photos at one spot, `every` minutes apart.
  void stay(const place& p, LocalDateTime start, int count, int every) {
    for (int i = 0; i < count; ++i) {
      add(photoName(".JPG"), plusMinutes(start, i * every), fileKind::Jpeg, p);
    }
  }

  // A walk from `a` to `b` in `count` photos, `every` minutes apart; each
  // point is named after the nearer town.
  void hike(const place& a, const place& b, LocalDateTime start, int count, int every) {
    for (int i = 0; i < count; ++i) {
      double f = static_cast<double>(i) / (count - 1);
      const place& nearer = f < 0.5 ? a : b;
      shot s{photoName(".JPG"), plusMinutes(start, i * every), fileKind::Jpeg,
             planning::GeoPoint{round4(a.lat + (b.lat - a.lat) * f),
                                round4(a.lon + (b.lon - a.lon) * f)},
             &nearer};
      shots.push_back(s);
    }
  }

  void add(std::string file, LocalDateTime t, fileKind kind, const place& p) {
    shots.push_back({std::move(file), t, kind, planning::GeoPoint{p.lat, p.lon}, &p});
  }

  void addWithoutGps(std::string file, LocalDateTime t, fileKind kind) {
    shots.push_back({std::move(file), t, kind, std::nullopt, nullptr});
  }

  std::string photoName(const char* ext) {
    return fmt::format("DCIM/100CANON/IMG_{:04d}{}", counter++, ext);
  }

  std::vector<shot> shots;

 private:
  int counter = 1;
};

std::vector<shot> sampleShots() {
  cardPlan card;
  // Saturday: Zermatt in the morning, the walk down to Täsch, an afternoon
  // there (with a second card folder repeating a file name, and a clip).
  card.stay(kZermatt, at(1, 8, 40), 4, 10);
  card.hike(kZermatt, kTaesch, at(1, 11, 0), 10, 15);
  card.stay(kTaesch, at(1, 15, 30), 4, 10);
  card.add("DCIM/101CANON/IMG_0016.JPG", at(1, 16, 5), fileKind::Jpeg, kTaesch);
  card.addWithoutGps("DCIM/100CANON/MVI_0100.MP4", at(1, 15, 45), fileKind::Video);
  // Sunday: Lucerne (one HEIF from a phone) and Zurich (one raw file).
  card.stay(kLuzern, at(2, 9, 30), 3, 15);
  card.add("DCIM/100APPLE/IMG_5001.HEIC", at(2, 10, 10), fileKind::Heic, kLuzern);
  card.stay(kZuerich, at(2, 13, 0), 4, 20);
  card.add("DCIM/102NIKON/DSC_0001.NEF", at(2, 14, 20), fileKind::Raw, kZuerich);
  // Monday: the Engadin, St. Moritz to Pontresina and back in the evening.
  card.hike(kStMoritz, kPontresina, at(3, 10, 0), 10, 15);
  card.stay(kStMoritz, at(3, 17, 0), 3, 15);
  card.addWithoutGps("DCIM/100CANON/MVI_0101.MOV", at(3, 17, 20), fileKind::Video);
  // Tuesday: no GPS fix all day; a screenshot and a clip besides the photos.
  for (int i = 0; i < 4; ++i) {
    card.addWithoutGps(card.photoName(".JPG"), at(4, 10, i * 12), fileKind::Jpeg);
  }
  card.addWithoutGps("DCIM/100CANON/Screenshot_0001.png", at(4, 11, 0), fileKind::Png);
  card.addWithoutGps("DCIM/100CANON/MVI_0102.MP4", at(4, 11, 30), fileKind::Video);
  return std::move(card.shots);
}

Status writeShot(const std::string& dir, const shot& s) {
  auto when = fromLocal(s.at);
  if (!when) return fail(fmt::format("{}: not a local time", s.file));
  std::string path = dir + "/" + s.file;
  ExifSpec exif;
  exif.dateTimeOriginal = exifTime(s.at);
  exif.offsetTimeOriginal = "+02:00";
  exif.gps = s.gps;
  constexpr std::int64_t MB = 1024 * 1024;
  switch (s.kind) {
    case fileKind::Jpeg:
      return writeJpeg(path, exif, {.mtime = *when, .size = 2 * MB + s.at.minute * 17 * 1024});
    case fileKind::Heic:
      return writeHeic(path, exif, {.mtime = *when, .size = 1 * MB});
    case fileKind::Raw:
      return writeRawTiff(path, exif, {.mtime = *when, .size = 8 * MB});
    case fileKind::Video:
      return writeMediaFile(path, {.mtime = *when, .size = 10 * MB});
    case fileKind::Png:
      return writeMediaFile(path, {.mtime = *when, .size = MB / 2});
  }
  return {};
}

}  // namespace

Status writeSampleCard(const std::string& dir) {
  for (const auto& s : sampleShots()) {
    if (auto st = writeShot(dir, s); !st) return st;
  }
  return {};
}

std::map<std::string, std::string> sampleGeocodeCache() {
  std::map<std::string, std::string> cache;
  for (const auto& s : sampleShots()) {
    if (!s.gps) continue;
    auto key = fmt::format("{:.4f},{:.4f}", s.gps->Lat, s.gps->Lon);
    cache[key + "|de"] = fmt::format("{} Schweiz", s.where->de);
    cache[key + "|en"] = fmt::format("{} Switzerland", s.where->en);
  }
  return cache;
}

std::string sampleGeocodeCacheJson() {
  return nlohmann::json(sampleGeocodeCache()).dump(2, ' ', false);
}

}  // namespace vandrel::testing
