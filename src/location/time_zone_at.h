#pragma once
// The time zone at a position on earth, offline: the IANA name of the zone
// whose area holds it ("Europe/Zurich"; "Etc/GMT+9" at sea), from a grid
// made at build time out of the tz-lookup data package.
//
//   if (auto zone = zoneNameAt(47.37, 8.54)) ... utcOffsetAt(*zone, t) ...

#include <optional>
#include <string_view>

namespace vandrel::location {

// Nothing for a position off the globe (or not a number).
std::optional<std::string_view> zoneNameAt(double lat, double lon);

}  // namespace vandrel::location
