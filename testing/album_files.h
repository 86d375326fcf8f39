#pragma once
// What an album holds for a test to compare: its photos and videos, without
// what vandrel keeps beside them (the day folders' checksum lists and the
// journal folder at the root).

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "album/journal_store.h"
#include "transfer/checksum_list.h"

namespace vandrel::testing {

// Every regular file below `root`, hidden ones (temporary files, the lock,
// the checksum lists) included, as sorted relative paths; the journal's
// folder aside, whose file names differ from run to run.
inline std::vector<std::string> albumPaths(const std::string& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> paths;
  if (!fs::exists(root)) return paths;
  for (auto entry = fs::recursive_directory_iterator(root);
       entry != fs::recursive_directory_iterator(); ++entry) {
    if (entry->is_directory() && entry->path().filename() == album::kAlbumStateFolder) {
      entry.disable_recursion_pending();
      continue;
    }
    if (entry->is_regular_file()) paths.push_back(fs::relative(entry->path(), root).string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Regular files below `root` but the checksum lists, relative path ->
// content.
inline std::map<std::string, std::string> albumFiles(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> files;
  for (const std::string& path : albumPaths(root)) {
    if (fs::path(path).filename() == transfer::kChecksumListName) continue;
    std::ifstream in(fs::path(root) / path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    files[path] = content.str();
  }
  return files;
}

}  // namespace vandrel::testing
