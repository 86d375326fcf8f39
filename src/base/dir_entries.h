#pragma once
// Reading directories: one directory's entries in name order, and what lies
// below a directory. Symbolic links are never followed below the directory
// given.

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"

namespace vandrel {

struct DirEntry {
  std::string name;
  bool isDir = false;  // a directory itself; a link to one is not
};

// The entries of `dir` without "." and "..", sorted by name in byte order.
// Fails with "open <dir>: <reason>" or "readdirent <dir>: <reason>".
Result<std::vector<DirEntry>> readSortedDir(const std::string& dir);

// The entries below a directory that are not directories.
struct TreeSize {
  int files = 0;
  std::int64_t bytes = 0;
};

// Counts every entry below `dir`, at any depth, that is not a directory,
// with its own size (a symbolic link with the size of the link). Directories
// that cannot be read and entries that vanish are left out; nothing fails.
// Once `stop` is requested the count ends early, incomplete.
TreeSize measureTree(const std::string& dir, std::stop_token stop = {});

}  // namespace vandrel
