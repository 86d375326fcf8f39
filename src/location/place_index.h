#pragma once
// The offline geocoder's gazetteer: populated places with their positions,
// reaches and regions, and country names in German and English, in one
// compact file that the build writes and the program loads whole.
//
//   auto index = loadPlaceIndex(path);             // or decodePlaceIndex(bytes)
//   auto found = index->holding(lat, lon, placeLanguage::German);
//   if (!found) found = index->nearest(lat, lon, 50.0, placeLanguage::German);
//   if (found) use(found->name, found->country, found->distanceKm);
//
// The places are stored as points on the unit sphere in the order of an
// implicit k-d tree, so a search ends in a few dozen steps, and great-circle
// distance needs no special case at the poles or across the antimeridian.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vandrel::location {

enum class placeLanguage { German, English };

// One place as the build reads it from the gazetteer.
struct gazetteerPlace {
  std::string name;
  double lat = 0;
  double lon = 0;
  std::string country;           // ISO 3166-1 alpha-2 code
  std::uint32_t population = 0;  // 0 when unknown or not a town
  std::string region{};          // the country's first-level division, as GeoNames codes it
  double reachKm = 0;            // how far its grounds reach; 0 for a town, whose people tell
  std::uint32_t geonameId = 0;   // 0 for a place that is not in GeoNames
};

// A country's names; places whose country is not listed get no country name.
struct gazetteerCountry {
  std::string code;
  std::string german;
  std::string english;
};

// The records of an index as they lie in its file.
struct placePoint {
  float x, y, z;       // on the unit sphere
  std::uint32_t name;  // offset into the text
};
struct placeReach {
  float own;             // chord through the sphere of the place's reach
  float widest;          // the widest reach of the places in the tree range this place splits
  std::uint16_t region;  // places of the same country and division share it
  std::uint16_t unused;  // written as zero, so the record has no hidden padding
};
struct countryNames {
  std::uint32_t german, english;  // offsets into the text
};

// How far a town of this many inhabitants reaches from its centre: the radius
// of a disc that holds them at the density of a city's built-up area. A
// village of fewer than 1,000, or of unknown population, counts as 1,000.
double placeReachKm(std::uint32_t population);

// The index file's bytes for these places.
Result<std::string> encodePlaceIndex(const std::vector<gazetteerPlace>& places,
                                     const std::vector<gazetteerCountry>& countries);

class PlaceIndex {
 public:
  struct Found {
    std::string_view name;
    std::string_view country;  // empty when the place's country has no name
    double distanceKm = 0;
  };

  // The place nearest to the position by great-circle distance, if one lies
  // within `maxKm`.
  std::optional<Found> nearest(double lat, double lon, double maxKm, placeLanguage lang) const;

  // The place whose town or city the position most plausibly lies in: of the
  // places whose reach covers it, those of the country and region of the
  // nearest of them, and of these the one it lies deepest in (the smallest
  // distance for the place's reach). None when no place reaches that far.
  std::optional<Found> holding(double lat, double lon, placeLanguage lang) const;

  std::size_t size() const { return points_.size(); }

 private:
  friend Result<PlaceIndex> decodePlaceIndex(std::string_view bytes);
  friend Result<PlaceIndex> loadPlaceIndex(const std::string& path);

  // Reads the records where they lie in `bytes`, which `owner` keeps.
  static Result<PlaceIndex> decode(std::shared_ptr<const void> owner, std::string_view bytes);

  Found answer(std::size_t place, double chordSquared, placeLanguage lang) const;

  std::shared_ptr<const void> owner_;        // the file's bytes, mapped or copied
  std::span<const placePoint> points_;       // in the order of an implicit k-d tree
  std::span<const std::uint8_t> countryOf_;  // per point, an index into countries_
  std::span<const placeReach> reaches_;      // per point
  std::span<const countryNames> countries_;
  std::string_view text_;  // NUL-terminated names
};

// Checks every count and offset, so that lookups in a damaged file cannot
// reach outside it; fails with what is wrong.
Result<PlaceIndex> decodePlaceIndex(std::string_view bytes);

// Maps the index file into memory and decodes it there, so that loading
// costs no more than checking it; errors name the path. Copies of the index
// share the mapping.
Result<PlaceIndex> loadPlaceIndex(const std::string& path);

}  // namespace vandrel::location
