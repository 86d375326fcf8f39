// How the source picker answers keys while it counts a folder of many files
// in the background.
//
//   picker_bench <picker_driver> <dir> [files]
//
// Writes <dir>/big with <files> empty files (100000 by default) once, times
// collectDirStats on it, then runs the real source picker on it in a
// pseudo-terminal: from the first frame on it presses "j" again and again
// and measures, for each press, the time until the moved highlight is on
// screen, counting the presses answered while "Stats: loading..." still
// shows.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pty_screen.h"
#include "screens/path_picker_utils.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::ranges::sort(v);
  return v[v.size() / 2];
}

std::string makeFolder(const std::string& root, int files) {
  const std::string big = root + "/big";
  if (fs::exists(root + "/.complete")) return big;
  fs::remove_all(root);
  fs::create_directories(big + "/sub");
  for (int i = 0; i < files; ++i) std::ofstream(big + "/f" + std::to_string(1000000 + i));
  std::ofstream(root + "/.complete");
  return big;
}

std::string entryName(int index) {
  return "f" + std::to_string(1000000 + index);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fmt::print(stderr, "usage: picker_bench <picker_driver> <dir> [files]\n");
    return 2;
  }
  const int files = argc > 3 ? std::stoi(argv[3]) : 100000;
  const std::string big = makeFolder(argv[2], files);

  std::vector<double> walks;
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    auto counted = vandrel::screens::collectDirStats(big);
    walks.push_back(msSince(start));
    if (counted.stats.recursiveFiles != files) fmt::print(stderr, "counted the wrong files\n");
  }
  fmt::print("collectDirStats of {} files: median {:.0f} ms of 3 (warm cache)\n", files,
             median(walks));

  vandrel::testing::PtyScreen screen(100, 40);
  const auto started = Clock::now();
  screen.Start({argv[1], "source", big});
  if (!screen.WaitForText("> sub", std::chrono::seconds(60))) {
    fmt::print(stderr, "the picker never showed the listing\n");
    return 1;
  }
  fmt::print("first frame with the listing after {:.0f} ms\n", msSince(started));

  std::vector<double> duringLoad;
  std::vector<double> afterLoad;
  for (int pressed = 0; pressed < files && afterLoad.size() < 20; ++pressed) {
    const auto sent = Clock::now();
    screen.Send("j");
    if (!screen.WaitForText("> " + entryName(pressed), std::chrono::seconds(10))) {
      fmt::print(stderr, "press {} was not answered within 10 s\n", pressed + 1);
      return 1;
    }
    const double latency = msSince(sent);
    const bool loading = screen.Text().find("Stats: loading...") != std::string::npos;
    (loading ? duringLoad : afterLoad).push_back(latency);
  }
  fmt::print("statistics on screen after {:.0f} ms\n", msSince(started));
  fmt::print("keys answered while counting: {}, key to frame median {:.1f} ms, max {:.1f} ms\n",
             duringLoad.size(), median(duringLoad),
             duringLoad.empty() ? 0 : *std::ranges::max_element(duringLoad));
  fmt::print("keys answered after: {}, key to frame median {:.1f} ms\n", afterLoad.size(),
             median(afterLoad));
  screen.Send("\x04");
  screen.WaitForExit();
  return 0;
}
