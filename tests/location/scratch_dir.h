/*
 * Gives a test a private folder, which lasts as long as its ScratchDir object, and reads and
 * writes whole files byte for byte.
 */
#pragma once
// A fresh directory for one test, removed with everything in it afterwards.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vandrel::location {

class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp replaces the XXXXXX in place with a unique ending, so the pattern has to be a
    // writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "vandrel-loc-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
  }
  ~ScratchDir() { std::filesystem::remove_all(root); }

  std::string path(const std::string& relative) const { return (root / relative).string(); }

 private:
  std::filesystem::path root;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace vandrel::location
