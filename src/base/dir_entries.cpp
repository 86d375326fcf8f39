/*
 * Lists one directory through opendir and readdir, and builds the tree count on that listing.
 * measureTree keeps a list of directories still to read, passes each to readSortedDir, queues the
 * subdirectories it gets back and adds up the rest. A directory that fails to list is skipped
 * there, while a direct caller gets the error.
 */
#include "base/dir_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/path.h"
#include "base/sys_error.h"

namespace vandrel {

Result<std::vector<DirEntry>> readSortedDir(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) {
    const int err = errno;  // before the message can allocate over it
    return fail(sysError("open " + path, err));
  }
  std::vector<DirEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* d = readdir(dir);
    if (d == nullptr) break;
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = d->d_type == DT_DIR;
    // Some file systems leave the type unknown, so the entry itself is asked; if that fails it
    // counts as no directory.
    if (d->d_type == DT_UNKNOWN) {
      struct stat st;
      isDir = fstatat(dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back({std::string(name), isDir});
  }
  // Taken before closedir, which may change errno.
  int readErr = errno;
  closedir(dir);
  if (readErr != 0) return fail(sysError("readdirent " + path, readErr));
  std::ranges::sort(entries, {}, &DirEntry::name);
  return entries;
}

// Kept iterative so that a very deep tree cannot exhaust the stack.
TreeSize measureTree(const std::string& root, std::stop_token stop) {
  TreeSize size;
  std::vector<std::string> pending = {root};
  while (!pending.empty() && !stop.stop_requested()) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    auto entries = readSortedDir(dir);
    if (!entries) continue;
    for (const DirEntry& entry : *entries) {
      std::string path = joinPath(dir, entry.name);
      struct stat st;
      if (entry.isDir) {
        pending.push_back(std::move(path));
      } else if (lstat(path.c_str(), &st) == 0) {
        ++size.files;
        size.bytes += st.st_size;
      }
    }
  }
  return size;
}

}  // namespace vandrel
