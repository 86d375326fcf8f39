#pragma once
// The standard geohash: a position as base-32 text whose characters carry
// interleaved longitude and latitude bits, so that positions sharing the
// text lie in the same cell.

#include <cstdint>
#include <string>

namespace vandrel::planning {

// The longest geohash that fits in 64 bits (5 bits per character).
inline constexpr int kMaxGeohashPrecision = 12;

// The geohash of the position with exactly `precision` characters; clamped
// to 0..kMaxGeohashPrecision.
std::string geohashEncode(double lat, double lon, int precision);

// The same cell as a number: the 5-bit groups of geohashEncode packed into an
// integer. Equal numbers mean equal texts at the same precision; handy where
// cells are compared many times and the text itself is not needed.
std::uint64_t geohashCell(double lat, double lon, int precision);

}  // namespace vandrel::planning
