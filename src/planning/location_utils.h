#pragma once
// Distances between positions and the label form of place names.

#include <string>
#include <string_view>

namespace vandrel::planning {

inline constexpr double kEarthRadiusKm = 6371;

// Great-circle distance in kilometres (haversine formula), positions in
// decimal degrees.
double haversineKm(double lat1, double lon1, double lat2, double lon2);

// A place name as a lower-case snake-case label: letters of any script and
// decimal digits are kept, every run of other characters becomes one "_",
// ä ö ü ß and their capitals become ae oe ue ss. A name without letters or
// digits gives "unknown_location". The result never holds anything but letters, digits
// and "_", so it is safe inside a folder name.
std::string snakeCaseLocation(std::string_view name);

}  // namespace vandrel::planning
