#include "planning/geohash.h"

#include <algorithm>

namespace vandrel::planning {
namespace {

constexpr char kBase32[] = "0123456789bcdefghjkmnpqrstuvwxyz";

int clampPrecision(int precision) {
  return std::clamp(precision, 0, kMaxGeohashPrecision);
}

// Halves [low, high] towards `value` and gives the chosen half as one bit.
unsigned refine(double value, double& low, double& high) {
  const double mid = (low + high) / 2;
  if (value >= mid) {
    low = mid;
    return 1;
  }
  high = mid;
  return 0;
}

}  // namespace

std::uint64_t geohashCell(double lat, double lon, int precision) {
  double latLow = -90, latHigh = 90, lonLow = -180, lonHigh = 180;
  std::uint64_t bits = 0;
  const int count = clampPrecision(precision) * 5;
  // Even bits refine the longitude, odd bits the latitude, longitude first.
  for (int i = 0; i < count; ++i) {
    const unsigned bit = i % 2 == 0 ? refine(lon, lonLow, lonHigh) : refine(lat, latLow, latHigh);
    bits = (bits << 1) | bit;
  }
  return bits;
}

std::string geohashEncode(double lat, double lon, int precision) {
  const int length = clampPrecision(precision);
  const std::uint64_t bits = geohashCell(lat, lon, length);
  std::string text(static_cast<std::size_t>(length), '0');
  for (int i = 0; i < length; ++i) {
    const int shift = (length - 1 - i) * 5;
    text[static_cast<std::size_t>(i)] = kBase32[(bits >> shift) & 0x1f];
  }
  return text;
}

}  // namespace vandrel::planning
