// make_sample_card <dir>: writes the demo's sample card below <dir>.
// make_sample_card --cache <file>: writes the geocode cache that names every
// position on that card.

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <string_view>

#include "testing/sample_card.h"

namespace {

int writeCache(const char* path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << vandrel::testing::sampleGeocodeCacheJson();
  out.close();
  if (!out) {
    fmt::print(stderr, "make_sample_card: cannot write {}\n", path);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--cache") return writeCache(argv[2]);
  if (argc != 2 || std::string_view(argv[1]).starts_with("-")) {
    fmt::print(stderr, "usage: make_sample_card <dir> | make_sample_card --cache <file>\n");
    return 2;
  }
  if (auto st = vandrel::testing::writeSampleCard(argv[1]); !st) {
    fmt::print(stderr, "make_sample_card: {}\n", st.error().text());
    return 1;
  }
  return 0;
}
