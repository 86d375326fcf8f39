// Scan throughput and memory on a generated card of realistic (sparse) JPEGs.
//
//   scan_bench make <dir> <count>   write a card of <count> photos below <dir>
//   scan_bench rate <dir> [gbench flags]
//                                   warm-cache files per second of the scan,
//                                   next to a baseline that only opens each
//                                   file and reads its first 64 KiB
//   scan_bench memory <dir>         peak resident memory of one scan

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "planning/scan.h"
#include "testing/card_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace vandrel;

std::string gCard;

int makeCard(const std::string& dir, int count) {
  for (int i = 0; i < count; ++i) {
    // A camera's layout: 999 files per folder, a few hundred photos a day,
    // one position per photo.
    LocalDateTime wall{
        2024, 1 + (i / 9000) % 12, 1 + (i / 300) % 28, 8 + (i % 300) / 30, (i * 2) % 60, i % 60, 0};
    testing::ExifSpec exif;
    exif.dateTimeOriginal = testing::exifTime(wall);
    exif.offsetTimeOriginal = "+01:00";
    exif.gps = planning::GeoPoint{46.0 + (i % 1000) * 0.0001, 7.7 + (i % 997) * 0.0001};
    std::string path =
        fmt::format("{}/DCIM/{:03d}CANON/IMG_{:04d}.JPG", dir, 100 + i / 999, i % 999 + 1);
    std::int64_t size = (4 << 20) + (i % 17) * 97 * 1024;  // 4-5.6 MB, sparse
    if (auto st = testing::writeJpeg(path, exif, {.size = size}); !st) {
      fmt::print(stderr, "{}\n", st.error().text());
      return 1;
    }
  }
  return 0;
}

std::vector<std::string> listFiles(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) files.push_back(e.path().string());
  }
  return files;
}

void BM_OpenAndRead64KiB(benchmark::State& state) {
  static const auto files = listFiles(gCard);
  std::vector<char> buf(64 * 1024);
  for (auto _ : state) {
    for (const auto& f : files) {
      int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      benchmark::DoNotOptimize(read(fd, buf.data(), buf.size()));
      close(fd);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
}

void BM_ScanAssetsByDate(benchmark::State& state) {
  std::int64_t files = 0;
  for (auto _ : state) {
    auto out = planning::scanAssetsByDate(std::stop_token{}, gCard);
    if (out.error) state.SkipWithError(out.error->text().c_str());
    files += out.accepted;
  }
  state.SetItemsProcessed(files);
}

BENCHMARK(BM_OpenAndRead64KiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanAssetsByDate)->Unit(benchmark::kMillisecond)->UseRealTime();

int peakMemory(const std::string& dir) {
  auto out = planning::scanAssetsByDate(std::stop_token{}, dir);
  if (out.error) {
    fmt::print(stderr, "{}\n", out.error->text());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  fmt::print("scan of {} files: peak resident memory {:.1f} MB\n", out.accepted,
             static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 2 ? argv[1] : "";
  if (mode == "make" && argc == 4) return makeCard(argv[2], std::atoi(argv[3]));
  if (mode == "memory" && argc == 3) return peakMemory(argv[2]);
  if (mode == "rate") {
    gCard = argv[2];
    // Warm the page cache before anything is timed.
    (void)planning::scanAssetsByDate(std::stop_token{}, gCard);
    int rest = argc - 2;
    argv[2] = argv[0];
    benchmark::Initialize(&rest, argv + 2);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  }
  fmt::print(stderr, "usage: scan_bench make <dir> <count> | rate <dir> | memory <dir>\n");
  return 2;
}
