/*
 * Reads a local album from the disk with lstat, so a link is reported as neither folder nor file.
 * Both list and look build their entries through entryOf. Nothing is cached, so each call shows
 * the disk as it is then.
 */
#include "album/album_tree.h"

#include <sys/stat.h>

#include "base/dir_entries.h"
#include "base/path.h"

namespace vandrel::album {
namespace {

TreeEntry entryOf(std::string name, const struct stat& st) {
  TreeEntry entry{std::move(name), S_ISDIR(st.st_mode), S_ISREG(st.st_mode),
                  static_cast<std::int64_t>(st.st_size), std::nullopt};
  // Seconds and the remainder become one count: 2 s and 5 ns give 2'000'000'005.
  entry.modifiedNanos =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return entry;
}

}  // namespace

std::vector<TreeEntry> LocalAlbumTree::list(const std::string& folder) const {
  const std::string dir = joinPath(root_, folder);
  Result<std::vector<DirEntry>> entries = readSortedDir(dir);
  if (!entries) return {};
  std::vector<TreeEntry> listed;
  listed.reserve(entries->size());
  for (DirEntry& entry : *entries) {
    struct stat st {};
    if (::lstat(joinPath(dir, entry.name).c_str(), &st) == 0) {
      listed.push_back(entryOf(std::move(entry.name), st));
    } else {
      // Gone meanwhile, or not ours to look at: still a name in the folder.
      listed.push_back({std::move(entry.name), entry.isDir, false, 0, std::nullopt});
    }
  }
  return listed;
}

std::optional<TreeEntry> LocalAlbumTree::look(const std::string& path) const {
  struct stat st {};
  if (::lstat(joinPath(root_, path).c_str(), &st) != 0) return std::nullopt;
  // The entry is named by the last part of the path alone, as in list.
  return entryOf(std::string(baseName(path)), st);
}

}  // namespace vandrel::album
