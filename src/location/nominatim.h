#pragma once
// The client of the Nominatim reverse-geocoding service: one GET per lookup,
// the reply condensed into a short name such as "Zermatt\tSchweiz".

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "location/location.h"

namespace vandrel::location {

// The part of the service's JSON reply that is read; missing members stay empty.
struct nominatimReverseResponse {
  std::string DisplayName;
  struct {
    std::string City;
    std::string Town;
    std::string Village;
    std::string Municipality;
    std::string County;
    std::string State;
    std::string Country;
  } Address;
};

class nominatimGeocoder : public reverseGeocoder {
 public:
  // `baseUrl` is the service's address without the "/reverse" path; `timeout`
  // bounds a whole exchange, from connecting to the last byte of the reply.
  nominatimGeocoder(std::string baseUrl, std::chrono::milliseconds timeout);
  ~nominatimGeocoder() override;

  Result<std::string> Reverse(double lat, double lon, const std::string& lang) override;

 private:
  struct Client;
  std::string baseUrl;
  std::unique_ptr<Client> client;
};

// The address of one reverse lookup: base, "/reverse", "?" and the query.
std::string reverseUrl(std::string_view baseUrl, double lat, double lon, const std::string& lang);

// Decodes a reply body; a body that is not the expected JSON fails with the
// decoder's message.
Result<nominatimReverseResponse> decodeReverseResponse(std::string_view body);

// The short name of a reply: place and country (location/place_name.h), else
// the display name.
std::string placeName(const nominatimReverseResponse& reply);

}  // namespace vandrel::location
