/*
 * Answers position lookups from a place index on disk and works out where that index lies.
 * Candidate paths are built from the executable's location and the configured data folder, the
 * first one not plainly absent is loaded, and the resulting index is moved into the geocoder. Each
 * lookup then only searches that index, and a position without a match is a success with an empty
 * name.
 */
#include "location/offline.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "base/path.h"
#include "base/text.h"
#include "location/nominatim.h"

namespace vandrel::location {

namespace {

// Everything but "en" falls back to German, so "fr" and "en-US" do too.
placeLanguage languageOf(const std::string& lang) {
  return asciiLower(trimSpace(lang)) == "en" ? placeLanguage::English : placeLanguage::German;
}

// "a", "a or b", "a, b or c".
std::string joinedOr(const std::vector<std::string>& paths) {
  std::string joined;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) joined += i + 1 == paths.size() ? " or " : ", ";
    joined += paths[i];
  }
  return joined;
}

// The index in the data folder of the install prefix the build was
// configured for.
std::string configuredIndexPath() {
  return joinPath(cleanPath(VANDREL_DATA_DIR), VANDREL_PLACE_INDEX_NAME);
}

}  // namespace

offlineGeocoder::offlineGeocoder(PlaceIndex index) : index(std::move(index)) {}

Result<std::string> offlineGeocoder::Reverse(double lat, double lon, const std::string& lang) {
  const auto language = languageOf(lang);
  auto found = index.holding(lat, lon, language);
  if (!found) found = index.nearest(lat, lon, kCountryRadiusKm, language);
  if (!found) return std::string();
  // The answer takes the shape of the online service's: a town and its
  // country, condensed by the same rule.
  nominatimReverseResponse reply;
  // This also applies to a place found by its reach. A match 80 km away leaves Town empty, so only
  // the country is passed on.
  if (found->distanceKm <= kPlaceRadiusKm) reply.Address.Town = found->name;
  reply.Address.Country = found->country;
  return placeName(reply);
}

std::vector<std::string> placeIndexPaths(const std::string& executable) {
  // The ".." strips the program's own name: /opt/v/bin/vandrel gives /opt/v/bin, and from it
  // /opt/v/share/vandrel.
  const std::string bin = cleanPath(joinPath(executable, ".."));
  std::vector<std::string> paths;
  for (const auto& dir : {bin, cleanPath(joinPath(bin, "../share/vandrel"))}) {
    paths.push_back(joinPath(dir, VANDREL_PLACE_INDEX_NAME));
  }
  const std::string configured = configuredIndexPath();
  // Paths are compared as text, which is why both sides are cleaned first.
  if (std::ranges::find(paths, configured) == paths.end()) paths.push_back(configured);
  return paths;
}

std::vector<std::string> placeIndexPaths() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {configuredIndexPath()};
  return placeIndexPaths(self.string());
}

std::optional<std::string> findPlaceIndex(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    // Only ENOENT moves on; after EACCES, say, the path is returned so that loading it reports the
    // error.
    if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) continue;
    return path;
  }
  return std::nullopt;
}

Result<PlaceIndex> loadFirstPlaceIndex(const std::vector<std::string>& paths) {
  if (auto found = findPlaceIndex(paths)) return loadPlaceIndex(*found);
  return fail(fmt::format("no place index at {} (build vandrel, or install it with make install)",
                          joinedOr(paths)));
}

}  // namespace vandrel::location
