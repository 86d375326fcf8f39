#pragma once
// The offline geocoder: names a position after the populated place of the
// GeoNames gazetteer whose town or city it most plausibly lies in (see
// PlaceIndex::holding), else after the nearest one, and its country, from the
// place index that the build makes. Nothing leaves the machine, so the
// resolver neither caches nor spaces its lookups.

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "location/location.h"
#include "location/place_index.h"

namespace vandrel::location {

// How far the nearest place may lie and still name a position that no place's
// reach covers: about the reach of a town's surroundings.
inline constexpr double kPlaceRadiusKm = 50;
// Beyond the place radius but within this one the position gets its country
// alone (deep in a desert or a forest); farther out, on the open sea or at
// the poles, it gets no name, as the online service gives none.
inline constexpr double kCountryRadiusKm = 150;

class offlineGeocoder : public reverseGeocoder {
 public:
  explicit offlineGeocoder(PlaceIndex index);

  // The place and its country (location/place_name.h), the country alone or
  // the empty name, as the radii above say; country names are English for "en" and German
  // otherwise.
  Result<std::string> Reverse(double lat, double lon, const std::string& lang) override;

 private:
  PlaceIndex index;
};

// Where the program at `executable` looks for its place index, in this
// order: next to it (the build folder), in ../share/vandrel from its folder
// (an install under any prefix, an unpacked package), then the data folder
// of the configured install prefix. A place named twice is listed once.
std::vector<std::string> placeIndexPaths(const std::string& executable);

// The same for this process's own executable; only the data folder when
// that cannot be found.
std::vector<std::string> placeIndexPaths();

// The first of `paths` that exists, or that cannot be looked at, as
// loadFirstPlaceIndex picks it; none when there is none. Looks without
// reading, so it is cheap enough to ask before every plan.
std::optional<std::string> findPlaceIndex(const std::vector<std::string>& paths);

// Loads the first of `paths` that exists. A file that exists but cannot be
// read or is damaged is an error, not a reason to try the next one.
Result<PlaceIndex> loadFirstPlaceIndex(const std::vector<std::string>& paths);

}  // namespace vandrel::location
