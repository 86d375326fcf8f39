#include "location/time_zone_at.h"

#include <cmath>

namespace vandrel::location {
namespace zone_data {
// zone_grid.cpp, made at build time.
extern const char kGrid[];
extern const char* const kNames[];
extern const int kNameCount;
extern const int kGridLength;
}  // namespace zone_data

namespace {

constexpr int kFirstZone = 3136;

// The grid is a quadtree: the world in 48 × 24 cells, two characters each
// (base 56 from '#'), naming either a zone or a node of four finer cells
// further on in the same string. Its layout is the data package's own.
// A cell outside the grid (which a sound grid never points to) reads as no
// zone.
int cellAt(int at) {
  if (at < 0 || at + 1 >= zone_data::kGridLength) return -kFirstZone;
  return 56 * zone_data::kGrid[at] + zone_data::kGrid[at + 1] - 1995;
}

}  // namespace

std::optional<std::string_view> zoneNameAt(double lat, double lon) {
  if (!(lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180)) return std::nullopt;
  if (lat >= 90) return "Etc/GMT";
  double x = 48 * (180 + lon) / 360.00000000000006;
  double y = 24 * (90 - lat) / 180.00000000000003;
  int column = static_cast<int>(x);
  int row = static_cast<int>(y);
  int cell = cellAt(96 * row + 2 * column);
  int node = -1;
  while (cell + zone_data::kNameCount < kFirstZone) {
    node += cell + 1;
    y = std::fmod(2 * (y - row), 2);
    row = static_cast<int>(y);
    x = std::fmod(2 * (x - column), 2);
    column = static_cast<int>(x);
    cell = cellAt(8 * node + 4 * row + 2 * column + 2304);
  }
  const int zone = cell + zone_data::kNameCount - kFirstZone;
  if (zone < 0 || zone >= zone_data::kNameCount) return std::nullopt;
  return zone_data::kNames[zone];
}

}  // namespace vandrel::location
