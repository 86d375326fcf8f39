#pragma once
// The folders a target already holds: day folders found by the date their
// name starts with (so a folder the user renamed still counts), their
// segment folders and the names in those, and the files below a day folder,
// by which an album made before there was a journal is recognised.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "album/album_tree.h"
#include "base/local_time.h"

namespace vandrel::album {

class AlbumFolders {
 public:
  // Lists the root of `tree`, which must outlive this; a root that does not
  // exist (yet) holds nothing.
  explicit AlbumFolders(const AlbumTree& tree);

  // The folders at the root named `date` ("2024-06-01") or starting with
  // `date` and no further digit, in byte order of their names.
  std::vector<std::string> dayFolders(std::string_view date) const;

  // The folders directly in `dayFolder` (relative to the root), in byte
  // order; a missing folder has none.
  std::vector<std::string> subfolders(const std::string& dayFolder) const;

  // The names of the entries of `folder` (relative to the root).
  std::vector<std::string> names(const std::string& folder) const;

  // Whether `relative` names a folder below the root (no link followed at
  // its end).
  bool isFolder(const std::string& relative) const;

  const AlbumTree& tree() const { return *tree_; }

 private:
  const AlbumTree* tree_;
  std::vector<std::string> rootFolders_;
};

// The name a copy had before a repeated name was suffixed ("IMG_0016_2.JPG"
// -> "IMG_0016.JPG"), or nothing for a name without such a suffix.
std::optional<std::string> withoutCollisionSuffix(std::string_view name);

// A file already in an album, as a card file is matched with it when the
// album has no journal: by name, size and modification time.
struct FileKey {
  std::string name;
  std::int64_t size = 0;
  std::int64_t modifiedNanos = 0;
  friend bool operator==(const FileKey&, const FileKey&) = default;
};
struct FileKeyHash {
  std::size_t operator()(const FileKey& key) const;
};

// Every regular file at any depth below `folder` of `tree`, hidden ones
// aside, by its key -> its path relative to the tree's root; a file named
// with a collision suffix ("IMG_0016_2.JPG") also by its name without it,
// where no file bears that key under its own name. Links are not
// followed; unreadable folders are passed by, and so are files whose times
// the album does not keep.
std::unordered_map<FileKey, std::string, FileKeyHash> filesBelow(const AlbumTree& tree,
                                                                 const std::string& folder);

}  // namespace vandrel::album
