#include "transfer/leftovers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "base/dir_entries.h"
#include "base/path.h"
#include "base/sys_error.h"
#include "base/temporary_name.h"

namespace vandrel::transfer {
namespace {

// Our own hidden files in the albums (the checksum list) are written in
// other ways, and never claim a name.
constexpr std::string_view kOwnFiles = ".vandrel";

// The file's own status, if it is a regular file.
std::optional<struct stat> regularFile(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st;
}

// The copier claims a name by creating it empty and then moves its finished
// temporary file onto it; a run that died in between left both.
bool isAbandonedClaim(const std::string& folder, const std::string& name,
                      const std::vector<std::string>& temporaries) {
  if (name.starts_with(kOwnFiles) || isTemporaryName(name)) return false;
  const std::string prefix = temporaryPrefix(name);
  if (std::ranges::none_of(temporaries,
                           [&](const std::string& t) { return isTemporaryOf(t, prefix); })) {
    return false;
  }
  std::optional<struct stat> st = regularFile(joinPath(folder, name));
  return st && st->st_size == 0;
}

}  // namespace

Status sweepLeftovers(const std::string& folder) {
  Result<std::vector<DirEntry>> entries = readSortedDir(folder);
  if (!entries) return fail(entries.error());
  std::vector<std::string> temporaries;
  for (const DirEntry& entry : *entries) {
    if (isTemporaryName(entry.name) && regularFile(joinPath(folder, entry.name))) {
      temporaries.push_back(entry.name);
    }
  }
  if (temporaries.empty()) return {};
  // Claims are recognised by their temporary files, so they go first.
  std::vector<std::string> leftovers;
  for (const DirEntry& entry : *entries) {
    if (isAbandonedClaim(folder, entry.name, temporaries)) leftovers.push_back(entry.name);
  }
  leftovers.insert(leftovers.end(), temporaries.begin(), temporaries.end());
  for (const std::string& name : leftovers) {
    const std::string path = joinPath(folder, name);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      const int err = errno;
      return fail(sysError("remove " + path, err));
    }
  }
  return {};
}

}  // namespace vandrel::transfer
