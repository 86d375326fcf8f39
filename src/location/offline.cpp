#include "location/offline.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/path.h"
#include "base/text.h"
#include "location/nominatim.h"

namespace vandrel::location {

namespace {

placeLanguage languageOf(const std::string& lang) {
  return asciiLower(trimSpace(lang)) == "en" ? placeLanguage::English : placeLanguage::German;
}

std::string joinedOr(const std::vector<std::string>& paths) {
  std::string joined;
  for (const auto& path : paths) joined += (joined.empty() ? "" : " or ") + path;
  return joined;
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
  if (found->distanceKm <= kPlaceRadiusKm) reply.Address.Town = found->name;
  reply.Address.Country = found->country;
  return placeName(reply);
}

std::vector<std::string> placeIndexPaths() {
  std::vector<std::string> paths;
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) paths.push_back(joinPath(self.parent_path().string(), VANDREL_PLACE_INDEX_NAME));
  paths.push_back(joinPath(VANDREL_DATA_DIR, VANDREL_PLACE_INDEX_NAME));
  return paths;
}

Result<PlaceIndex> loadFirstPlaceIndex(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) continue;
    return loadPlaceIndex(path);
  }
  return fail(fmt::format("no place index at {} (build vandrel, or install it with make install)",
                          joinedOr(paths)));
}

}  // namespace vandrel::location
