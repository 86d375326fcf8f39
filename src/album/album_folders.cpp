#include "album/album_folders.h"

#include <sys/stat.h>

#include <cctype>
#include <functional>

#include "base/dir_entries.h"
#include "base/path.h"

namespace vandrel::album {
namespace {

std::vector<DirEntry> entriesOf(const std::string& dir) {
  Result<std::vector<DirEntry>> entries = readSortedDir(dir);
  return entries ? std::move(*entries) : std::vector<DirEntry>{};
}

std::int64_t nanos(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void collectFiles(const std::string& root, const std::string& folder,
                  std::unordered_map<FileKey, std::string, FileKeyHash>& files) {
  for (const DirEntry& entry : entriesOf(joinPath(root, folder))) {
    if (entry.name.starts_with('.')) continue;
    const std::string relative = joinPath(folder, entry.name);
    if (entry.isDir) {
      collectFiles(root, relative, files);
      continue;
    }
    struct stat st {};
    if (::lstat(joinPath(root, relative).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    files.emplace(FileKey{entry.name, static_cast<std::int64_t>(st.st_size), nanos(st.st_mtim)},
                  relative);
  }
}

}  // namespace

AlbumFolders::AlbumFolders(std::string root) : root_(root.empty() ? "." : std::move(root)) {
  for (DirEntry& entry : entriesOf(root_)) {
    if (entry.isDir) rootFolders_.push_back(std::move(entry.name));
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
  for (DirEntry& entry : entriesOf(joinPath(root_, dayFolder))) {
    if (entry.isDir) folders.push_back(std::move(entry.name));
  }
  return folders;
}

std::vector<std::string> AlbumFolders::names(const std::string& folder) const {
  std::vector<std::string> names;
  for (DirEntry& entry : entriesOf(joinPath(root_, folder))) names.push_back(std::move(entry.name));
  return names;
}

bool AlbumFolders::isFolder(const std::string& relative) const {
  struct stat st {};
  return ::lstat(joinPath(root_, relative).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::size_t FileKeyHash::operator()(const FileKey& key) const {
  return std::hash<std::string>()(key.name) ^ (std::hash<std::int64_t>()(key.size) << 1) ^
         (std::hash<std::int64_t>()(key.modifiedNanos) << 2);
}

std::unordered_map<FileKey, std::string, FileKeyHash> filesBelow(const std::string& root,
                                                                 const std::string& folder) {
  std::unordered_map<FileKey, std::string, FileKeyHash> files;
  collectFiles(root.empty() ? "." : root, folder, files);
  return files;
}

}  // namespace vandrel::album
