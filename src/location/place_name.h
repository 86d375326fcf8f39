#pragma once
// A place name as the geocoders give it and the cache keeps it: the place and
// its country, separated by a tab ("Zermatt\tSchweiz"), so that a day of
// several places in one country can name the country once. Either part may be
// missing. A name cached by an earlier version joined the two by a blank; it
// reads as a place without a country, which names its folders as before.
//
//   std::string name = joinPlaceName("Zermatt", "Schweiz");
//   PlaceName parts = splitPlaceName(name);  // {"Zermatt", "Schweiz"}

#include <string>
#include <string_view>

namespace vandrel::location {

struct PlaceName {
  std::string_view place;
  std::string_view country;  // empty when the name has none of its own
};

// Either part alone when the other is empty.
std::string joinPlaceName(std::string_view place, std::string_view country);

// The parts of `name`, which must outlive them.
PlaceName splitPlaceName(std::string_view name);

}  // namespace vandrel::location
