#pragma once
// Turns positions into place names: a JSON cache file in front of the
// reverse geocoder, with requests spaced at least one second apart.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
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

class LocationResolver {
 public:
  // Empty name without error: no name is available for the position.
  Result<std::string> Resolve(std::stop_token token, const std::string& lang, double lat,
                              double lon);
  int RequestCount() const;
  // Saves the cache file; call exactly once.
  Status Close();

  // Waits until one second has passed since the last successful request,
  // or fails with the cancellation error if the token ends the wait first.
  Status waitForRateLimit(std::stop_token token);

  LocationResolver(std::string cachePath, Cache cache, std::unique_ptr<reverseGeocoder> geocoder);

 private:
  mutable std::mutex mu;
  std::string cachePath;
  Cache cache;
  std::unique_ptr<reverseGeocoder> geocoder;
  std::chrono::steady_clock::time_point lastRequest{};
  int requests = 0;
};

Result<std::unique_ptr<LocationResolver>> NewLocationResolver(const config::Options& options);

Result<Cache> loadCache(const std::string& path);
Status saveCache(const std::string& path, const Cache& cache);
std::string cacheKey(const std::string& lang, double lat, double lon);

}  // namespace vandrel::location
