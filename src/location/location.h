#pragma once
// Turns positions into place names: a JSON cache file in front of the
// reverse geocoder, with requests spaced at least one second apart.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "config/options.h"

namespace vandrel::location {

// The service front: one reverse lookup of a position in a language.
class reverseGeocoder {
 public:
  virtual ~reverseGeocoder() = default;
  virtual Result<std::string> Reverse(double lat, double lon, const std::string& lang) = 0;
};

using Cache = std::map<std::string, std::string>;

// The least time between the end of one successful request and the start of
// the next; the public service allows one request per second.
inline constexpr std::chrono::seconds kRequestSpacing{1};
// The longest one exchange with the service may take. The first exchange
// that fails ends the service's part in the run, so a service that never
// answers costs this once.
inline constexpr std::chrono::seconds kGeocoderTimeout{5};
// The largest cache file that is read. A place takes some fifty bytes, so a
// real cache stays far below this; a file this large is something else that
// the path was pointed at, and is left alone.
inline constexpr std::int64_t kCacheSizeLimit = std::int64_t{64} << 20;

// The geocoder that names the positions the service could not, made the
// first time one is needed; null when there is none.
using FallbackGeocoder = std::function<std::unique_ptr<reverseGeocoder>()>;

// The service failed in this run: why, and how many positions were named
// by the fallback geocoder instead.
struct ServiceFailure {
  std::string reason;
  int namedByFallback = 0;
};

class LocationResolver {
 public:
  // Empty name without error: no name is available for the position.
  Result<std::string> Resolve(std::stop_token token, const std::string& lang, double lat,
                              double lon);
  int RequestCount() const;
  // Set once a request to the service failed: from then on the service is
  // not asked again in this run.
  std::optional<ServiceFailure> Failure() const;
  // Saves the cache file when a place was added since it was loaded; call
  // exactly once.
  Status Close();

  // Waits until one second has passed since the last successful request,
  // or fails with the cancellation error if the token ends the wait first.
  Status waitForRateLimit(std::stop_token token);

  // `geocoder` may be null: then only cached names are found. Positions it
  // fails on are named by `fallback`, and are not cached.
  LocationResolver(std::string cachePath, Cache cache, std::unique_ptr<reverseGeocoder> geocoder,
                   FallbackGeocoder fallback = {});
  // A geocoder on this machine answers every lookup itself: no cache is
  // read or written, nothing is spaced or counted.
  explicit LocationResolver(std::unique_ptr<reverseGeocoder> localGeocoder);

 private:
  mutable std::mutex mu;
  std::string cachePath;
  Cache cache;
  std::unique_ptr<reverseGeocoder> geocoder;
  bool local = false;
  std::chrono::steady_clock::time_point lastRequest{};
  int requests = 0;
  bool placeAdded = false;
  FallbackGeocoder makeFallback;
  std::unique_ptr<reverseGeocoder> fallback;
  bool fallbackMade = false;
  std::optional<std::string> serviceError;
  std::set<std::string> namedByFallback;

  std::optional<Result<std::string>> resolveByFallback(const std::string& key,
                                                       const std::string& lang, double lat,
                                                       double lon);
};

// Picks the geocoder named by `Geocoder`: "nominatim" (reached at
// `GeocoderUrl`), "none" or "off", each with the cache file named by
// `GeocodeCache`, or "offline", which loads the place index and leaves the
// cache file alone.
Result<std::unique_ptr<LocationResolver>> NewLocationResolver(const config::Options& options);

// An empty path, a missing file, an empty file or the JSON null give an
// empty cache. A path that names anything but a regular file (or a link to
// one), or a file larger than kCacheSizeLimit, is refused unopened or unread.
Result<Cache> loadCache(const std::string& path);
// Writes the cache as a JSON object sorted by key through a temporary file
// renamed over the old one, and removes the temporaries that killed runs left
// beside it; an empty path writes nothing. Like loading, it refuses a path
// that names anything but a regular file, and it never replaces one.
Status saveCache(const std::string& path, const Cache& cache);
// "%.4f,%.4f|" with the language trimmed and lower-cased.
std::string cacheKey(const std::string& lang, double lat, double lon);

}  // namespace vandrel::location
