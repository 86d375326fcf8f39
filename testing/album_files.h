#pragma once
// What an album holds for a test to compare: its photos and videos, without
// what vandrel keeps beside them (the day folders' checksum lists and the
// journal folder at the root).

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "album/journal_store.h"
#include "transfer/checksum_list.h"

namespace vandrel::testing {

// Regular files below `root`, relative path -> content.
inline std::map<std::string, std::string> albumFiles(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (auto entry = fs::recursive_directory_iterator(root);
       entry != fs::recursive_directory_iterator(); ++entry) {
    if (entry->is_directory() && entry->path().filename() == album::kAlbumStateFolder) {
      entry.disable_recursion_pending();
      continue;
    }
    if (!entry->is_regular_file() || entry->path().filename() == transfer::kChecksumListName) {
      continue;
    }
    std::ifstream in(entry->path(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    files[fs::relative(entry->path(), root).string()] = content.str();
  }
  return files;
}

}  // namespace vandrel::testing
