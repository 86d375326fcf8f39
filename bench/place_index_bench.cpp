// The offline geocoder's costs: lookups per second on one core, the time to
// load the place index, and the resident memory it takes once loaded.
//   place_index_bench rate <index> [benchmark flags]
//   place_index_bench memory <index>

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <random>
#include <string>

#include "location/offline.h"
#include "location/place_index.h"

namespace {

using namespace vandrel::location;

std::string gIndexPath;

const PlaceIndex& loadedIndex() {
  static const PlaceIndex index = *loadPlaceIndex(gIndexPath);
  return index;
}

struct position {
  double lat, lon;
};

// Positions spread evenly over the globe; with `nearPlaces`, only those that
// lie within a place's radius, as a camera's positions mostly do.
std::vector<position> positions(bool nearPlaces) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(-1, 1), lon(-180, 180);
  std::vector<position> out;
  while (out.size() < 10000) {
    const position p{std::asin(unit(random)) * 180 / std::numbers::pi, lon(random)};
    if (!nearPlaces || loadedIndex().nearest(p.lat, p.lon, kPlaceRadiusKm, placeLanguage::German)) {
      out.push_back(p);
    }
  }
  return out;
}

void reverseEach(benchmark::State& state, const std::vector<position>& where) {
  offlineGeocoder geocoder(loadedIndex());
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& p = where[i++ % where.size()];
    benchmark::DoNotOptimize(geocoder.Reverse(p.lat, p.lon, "de"));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ReverseNearPlaces(benchmark::State& state) {
  static const auto where = positions(true);
  reverseEach(state, where);
}

void BM_ReverseAnywhere(benchmark::State& state) {
  static const auto where = positions(false);
  reverseEach(state, where);
}

// The search alone, without forming the answer.
void BM_NearestNearPlaces(benchmark::State& state) {
  static const auto where = positions(true);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& p = where[i++ % where.size()];
    benchmark::DoNotOptimize(
        loadedIndex().nearest(p.lat, p.lon, kCountryRadiusKm, placeLanguage::German));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_LoadIndex(benchmark::State& state) {
  for (auto _ : state) {
    auto index = loadPlaceIndex(gIndexPath);
    if (!index) state.SkipWithError(index.error().text().c_str());
    benchmark::DoNotOptimize(index);
  }
}

BENCHMARK(BM_ReverseNearPlaces);
BENCHMARK(BM_ReverseAnywhere);
BENCHMARK(BM_NearestNearPlaces);
BENCHMARK(BM_LoadIndex)->Unit(benchmark::kMillisecond);

long residentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

int residentMemory() {
  const long before = residentKiB();
  auto index = loadPlaceIndex(gIndexPath);
  if (!index) {
    fmt::print(stderr, "{}\n", index.error().text());
    return 1;
  }
  // Touch every part of it, as a long run of lookups would.
  offlineGeocoder geocoder(std::move(*index));
  for (double lat = -89.5; lat < 90; lat += 1) {
    for (double lon = -179.5; lon < 180; lon += 1)
      benchmark::DoNotOptimize(geocoder.Reverse(lat, lon, "en"));
  }
  fmt::print("place index loaded and used: resident memory grew by {:.1f} MB\n",
             static_cast<double>(residentKiB() - before) / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[1] : "";
  if (argc > 2) gIndexPath = argv[2];
  if (mode == "memory" && argc == 3) return residentMemory();
  if (mode == "rate") {
    (void)loadPlaceIndex(gIndexPath);  // warm the page cache
    int rest = argc - 2;
    argv[2] = argv[0];
    benchmark::Initialize(&rest, argv + 2);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  }
  fmt::print(stderr, "usage: place_index_bench rate <index> [flags] | memory <index>\n");
  return 2;
}
