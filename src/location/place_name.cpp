#include "location/place_name.h"

namespace vandrel::location {

namespace {

// No place or country name holds a tab, and a label turns it into "_" like
// the blank that joined the parts before.
constexpr char kSeparator = '\t';

}  // namespace

std::string joinPlaceName(std::string_view place, std::string_view country) {
  if (place.empty()) return std::string(country);
  if (country.empty()) return std::string(place);
  std::string name(place);
  name += kSeparator;
  name += country;
  return name;
}

PlaceName splitPlaceName(std::string_view name) {
  const std::size_t separator = name.find(kSeparator);
  if (separator == std::string_view::npos) return {name, {}};
  return {name.substr(0, separator), name.substr(separator + 1)};
}

}  // namespace vandrel::location
