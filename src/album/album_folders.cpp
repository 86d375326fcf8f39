/*
 * Finds what an album already holds by reading its tree: day folders by the date in front of their
 * names, files by name, size and modification time. The root is listed once, on construction, and
 * dayFolders answers from that list, while the other lookups ask the tree afresh at each call.
 * filesBelow walks a folder recursively into two maps, one for names as they stand and one for
 * names with a collision suffix taken off, and joins them at the end.
 */
#include "album/album_folders.h"

#include <cctype>
#include <functional>
#include <optional>
#include <string_view>

#include "base/path.h"

namespace vandrel::album {
namespace {

using FileMap = std::unordered_map<FileKey, std::string, FileKeyHash>;

// `files` by their own names; `suffixed` by the names they had before a
// collision suffix was added, so that a card file copied under such a name
// is known again without a journal.
void collectFiles(const AlbumTree& tree, const std::string& folder, FileMap& files,
                  FileMap& suffixed) {
  for (const TreeEntry& entry : tree.list(folder)) {
    // A hidden folder is passed over with everything below it.
    if (entry.name.starts_with('.')) continue;
    const std::string relative = joinPath(folder, entry.name);
    if (entry.isFolder) {
      collectFiles(tree, relative, files, suffixed);
      continue;
    }
    if (!entry.isFile || !entry.modifiedNanos) continue;
    // The first file met keeps the key; a later one with the same name, size and time is dropped.
    files.emplace(FileKey{entry.name, entry.size, *entry.modifiedNanos}, relative);
    if (std::optional<std::string> before = withoutCollisionSuffix(entry.name)) {
      suffixed.emplace(FileKey{*before, entry.size, *entry.modifiedNanos}, relative);
    }
  }
}

}  // namespace

std::optional<std::string> withoutCollisionSuffix(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A leading dot starts no extension, and without a dot substr(0, npos) takes the whole name.
  const std::string_view stem = name.substr(0, dot == 0 ? name.size() : dot);
  const std::size_t underscore = stem.rfind('_');
  if (underscore == std::string_view::npos || underscore + 1 == stem.size()) return std::nullopt;
  const std::string_view number = stem.substr(underscore + 1);
  // A suffix counts from 2 without leading zeros, so "IMG_0016.JPG" is left alone, while
  // "IMG_0016_2.JPG" yields the number "2" and becomes "IMG_0016" plus ".JPG".
  if (number.find_first_not_of("0123456789") != std::string_view::npos || number.front() == '0' ||
      number == "1") {
    return std::nullopt;
  }
  return std::string(stem.substr(0, underscore)) + std::string(name.substr(stem.size()));
}

AlbumFolders::AlbumFolders(const AlbumTree& tree) : tree_(&tree) {
  for (TreeEntry& entry : tree.list("")) {
    if (entry.isFolder) rootFolders_.push_back(std::move(entry.name));
  }
}

std::vector<std::string> AlbumFolders::dayFolders(std::string_view date) const {
  std::vector<std::string> days;
  for (const std::string& name : rootFolders_) {
    // "2024-06-01_zermatt" or a user's "2024-06-01 Zermatt", not "2024-06-012".
    if (name.starts_with(date) &&
        (name.size() == date.size() ||
         std::isdigit(static_cast<unsigned char>(name[date.size()])) == 0)) {
      days.push_back(name);
    }
  }
  return days;
}

std::vector<std::string> AlbumFolders::subfolders(const std::string& dayFolder) const {
  std::vector<std::string> folders;
  for (TreeEntry& entry : tree_->list(dayFolder)) {
    if (entry.isFolder) folders.push_back(std::move(entry.name));
  }
  return folders;
}

std::vector<std::string> AlbumFolders::names(const std::string& folder) const {
  std::vector<std::string> names;
  for (TreeEntry& entry : tree_->list(folder)) names.push_back(std::move(entry.name));
  return names;
}

bool AlbumFolders::isFolder(const std::string& relative) const {
  const std::optional<TreeEntry> entry = tree_->look(relative);
  return entry && entry->isFolder;
}

std::size_t FileKeyHash::operator()(const FileKey& key) const {
  // The shifts keep an equal size and time from cancelling out in the XOR.
  return std::hash<std::string>()(key.name) ^ (std::hash<std::int64_t>()(key.size) << 1) ^
         (std::hash<std::int64_t>()(key.modifiedNanos) << 2);
}

std::unordered_map<FileKey, std::string, FileKeyHash> filesBelow(const AlbumTree& tree,
                                                                 const std::string& folder) {
  FileMap files;
  // Kept apart during the walk, as "a/IMG_0016_2.JPG" may be met before "b/IMG_0016.JPG"; merge
  // then moves over only the keys that files lacks.
  FileMap suffixed;
  collectFiles(tree, folder, files, suffixed);
  files.merge(suffixed);  // a file's own name first
  return files;
}

}  // namespace vandrel::album
