#pragma once
// Where a folder lies within its file system, whatever mount shows it. A
// bind mount shows a folder of one file system at a second place, so two
// paths that no text comparison (nor resolving links) relates can name
// folders one inside the other: a target bind-mounted from a folder of the
// card is on the card all the same.
//
//   auto card = fileSystemPlaceOf("/media/card/DCIM");
//   auto album = fileSystemPlaceOf("/mnt/album");
//   if (card && album && album->isWithin(*card)) ... the album is on the card ...

#include <sys/types.h>

#include <optional>
#include <string>

namespace vandrel {

struct FileSystemPlace {
  dev_t device = 0;
  // The folder's path from the root of its file system ("/DCIM/100CAM").
  std::string path;

  // True when this is `other` or lies below it on the same file system.
  bool isWithin(const FileSystemPlace& other) const;
};

// The place of the folder at `path`, or of its nearest existing parent with
// the rest of `path` below it (for a folder not made yet); none where the
// system does not tell (no /proc, a path that cannot be resolved).
std::optional<FileSystemPlace> fileSystemPlaceOf(const std::string& path);

}  // namespace vandrel
