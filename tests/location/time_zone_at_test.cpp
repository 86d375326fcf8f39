/*
 * Checks the lookup from a position in degrees to a time zone name, on land, beside borders, at
 * sea and at the pole, and that coordinates out of range or not a number give no zone.
 */
#include "location/time_zone_at.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vandrel::location {
namespace {

TEST(TimeZoneAt, NamesTheZoneOfAPosition) {
  const struct {
    double lat, lon;
    // Etc names count hours west as positive: 40 degrees west is 40 / 15 = 2.67, rounded to 3
    // hours behind, hence Etc/GMT+3.
    const char* zone;
  } cases[] = {
      {47.3769, 8.5417, "Europe/Zurich"},
      {52.2097, -0.8955, "Europe/London"},  // Northampton
      {40.7128, -74.0060, "America/New_York"},
      {35.6762, 139.6503, "Asia/Tokyo"},
      {-33.8688, 151.2093, "Australia/Sydney"},
      {41.2995, 69.2401, "Asia/Tashkent"},
      {47.6588, 9.1731, "Europe/Berlin"},  // Konstanz, beside the Swiss border
      {47.6953, 8.6384, "Europe/Zurich"},  // Schaffhausen, across it
      {30.0, -40.0, "Etc/GMT+3"},          // mid-Atlantic
      {90, 0, "Etc/GMT"},
  };
  for (const auto& c : cases) {
    auto zone = zoneNameAt(c.lat, c.lon);
    ASSERT_TRUE(zone) << c.lat << "," << c.lon;
    EXPECT_EQ(*zone, c.zone) << c.lat << "," << c.lon;
  }
}

TEST(TimeZoneAt, NoZoneOffTheGlobe) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (auto [lat, lon] :
       {std::pair{91.0, 0.0}, {0.0, 180.5}, {-90.5, 0.0}, {nan, 0.0}, {0.0, nan}}) {
    EXPECT_FALSE(zoneNameAt(lat, lon)) << lat << "," << lon;
  }
}

}  // namespace
}  // namespace vandrel::location
