/*
 * Names a position from the cache, else from the service, else from a fallback geocoder made on
 * first need. `mu` guards the cache, the counters and the failure state, and is released during
 * the rate-limit wait and the request itself. The first failed request is kept in `serviceError`,
 * after which lookups that miss the cache go straight to the fallback. NewLocationResolver puts
 * these parts together from the options, and Close writes newly found names to the cache file.
 */
#include "location/location.h"

#include <condition_variable>
#include <utility>

#include "base/cancel.h"
#include "base/quote.h"
#include "base/text.h"
#include "location/nominatim.h"
#include "location/offline.h"

namespace vandrel::location {

LocationResolver::LocationResolver(std::string cachePath, Cache cache,
                                   std::unique_ptr<reverseGeocoder> geocoder,
                                   FallbackGeocoder fallback)
    : cachePath(std::move(cachePath)),
      cache(std::move(cache)),
      geocoder(std::move(geocoder)),
      makeFallback(std::move(fallback)) {}

LocationResolver::LocationResolver(std::unique_ptr<reverseGeocoder> localGeocoder)
    : geocoder(std::move(localGeocoder)), local(true) {}

Result<std::string> LocationResolver::Resolve(std::stop_token token, const std::string& lang,
                                              double lat, double lon) {
  if (local) return geocoder->Reverse(lat, lon, lang);
  const std::string key = cacheKey(lang, lat, lon);
  {
    std::lock_guard lock(mu);
    if (auto hit = cache.find(key); hit != cache.end()) return hit->second;
  }
  if (!geocoder) return std::string();
  {
    std::lock_guard lock(mu);
    // `named` holds a Result, so an error of the fallback itself is passed on; the service's error
    // is reported only when there is no fallback.
    if (serviceError) {
      if (auto named = resolveByFallback(key, lang, lat, lon)) return *named;
      return fail(Error::wrap("geocoding service unavailable", Error(*serviceError)));
    }
  }
  // A canceled wait returns before `serviceError` is touched, so it does not count as a failure of
  // the service.
  if (auto waited = waitForRateLimit(token); !waited) return fail(waited.error());

  // Called without `mu`, so a slow reply does not hold up cache hits in other threads.
  auto name = geocoder->Reverse(lat, lon, lang);
  std::lock_guard lock(mu);
  if (!name) {
    // A lookup already under way can fail after another one did; the first reason stays.
    if (!serviceError) serviceError = name.error().text();
    if (auto named = resolveByFallback(key, lang, lat, lon)) return *named;
    return name;
  }
  // An empty name is stored too, so a position the service has no name for is not asked about
  // again.
  cache[key] = *name;
  placeAdded = true;
  ++requests;
  lastRequest = std::chrono::steady_clock::now();
  return name;
}

Status LocationResolver::waitForRateLimit(std::stop_token token) {
  std::chrono::steady_clock::time_point last;
  {
    std::lock_guard lock(mu);
    last = lastRequest;
  }
  // The zero time point means that no request has succeeded yet.
  if (last == std::chrono::steady_clock::time_point{}) return {};
  // If the last request ended at 10.0 s and this call comes at 10.3 s, the deadline is 11.0 s and
  // the wait lasts 0.7 s.
  const auto deadline = last + kRequestSpacing;
  if (std::chrono::steady_clock::now() >= deadline) return {};

  // Nothing ever notifies this variable: the wait ends at the deadline or
  // when the token's stop request wakes it.
  std::mutex waitMu;
  std::condition_variable_any wake;
  std::unique_lock waitLock(waitMu);
  // The predicate stays false so that a spurious wake-up does not end the wait early; the clock
  // then tells a stop request from a deadline reached.
  wake.wait_until(waitLock, token, deadline, [] { return false; });
  if (std::chrono::steady_clock::now() < deadline) return fail(ErrCanceled());
  return {};
}

// Called with `mu` held, once the service has failed; nothing without a
// fallback geocoder.
std::optional<Result<std::string>> LocationResolver::resolveByFallback(const std::string& key,
                                                                       const std::string& lang,
                                                                       double lat, double lon) {
  if (!fallbackMade) {
    // Set before the attempt, so a factory that returns null is not run again for each further
    // position.
    fallbackMade = true;
    if (makeFallback) fallback = makeFallback();
  }
  if (!fallback) return std::nullopt;
  auto name = fallback->Reverse(lat, lon, lang);
  // A set of keys, so a position looked up twice counts once in Failure.
  if (name) namedByFallback.insert(key);
  return name;
}

std::optional<ServiceFailure> LocationResolver::Failure() const {
  std::lock_guard lock(mu);
  if (!serviceError) return std::nullopt;
  return ServiceFailure{*serviceError, static_cast<int>(namedByFallback.size())};
}

int LocationResolver::RequestCount() const {
  std::lock_guard lock(mu);
  return requests;
}

Status LocationResolver::Close() {
  std::lock_guard lock(mu);
  // A run that found every place in the cache leaves the file as it was.
  if (!placeAdded) return {};
  return saveCache(cachePath, cache);
}

Result<std::unique_ptr<LocationResolver>> NewLocationResolver(const config::Options& options) {
  // Offline names stay out of the cache file, so that a later run with the
  // online service never finds them there.
  if (asciiLower(options.Geocoder) == "offline") {
    auto index = loadFirstPlaceIndex(placeIndexPaths());
    if (!index) return fail(Error::wrap("offline geocoder", index.error()));
    return std::make_unique<LocationResolver>(std::make_unique<offlineGeocoder>(std::move(*index)));
  }
  auto cache = loadCache(options.GeocodeCache);
  if (!cache) return fail(cache.error());

  std::unique_ptr<reverseGeocoder> geocoder;
  const std::string name = asciiLower(options.Geocoder);
  FallbackGeocoder fallback;
  if (name == "nominatim" || name.empty()) {
    geocoder = std::make_unique<nominatimGeocoder>(options.GeocoderUrl, kGeocoderTimeout);
    // Without the service, the places of this machine's index name the
    // positions, rather than no name at all.
    fallback = []() -> std::unique_ptr<reverseGeocoder> {
      // An index that cannot be loaded means no fallback here, whereas for the "offline" geocoder
      // it is an error.
      auto index = loadFirstPlaceIndex(placeIndexPaths());
      if (!index) return nullptr;
      return std::make_unique<offlineGeocoder>(std::move(*index));
    };
  } else if (name != "none" && name != "off") {
    return fail("unsupported geocoder " + quote(options.Geocoder) +
                " (use nominatim|offline|none)");
  }
  return std::make_unique<LocationResolver>(options.GeocodeCache, std::move(*cache),
                                            std::move(geocoder), std::move(fallback));
}

}  // namespace vandrel::location
