#pragma once
// The files and folders of an album as planning looks at them, whether the
// album lies on a local disk or on a remote. Paths are slash-separated and
// relative to the album's root ("" for the root itself).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vandrel::album {

struct TreeEntry {
  std::string name;
  bool isFolder = false;  // a folder itself; a link to one is not
  bool isFile = false;    // a regular file; a link is neither
  std::int64_t size = 0;
  // Nanoseconds since the epoch; nothing where the album keeps no times.
  std::optional<std::int64_t> modifiedNanos{};
};

class AlbumTree {
 public:
  virtual ~AlbumTree() = default;
  // The entries of `folder`, in byte order of their names; a folder that is
  // missing or cannot be read holds none.
  virtual std::vector<TreeEntry> list(const std::string& folder) const = 0;
  // The entry at `path`, links not followed; nothing when there is none.
  virtual std::optional<TreeEntry> look(const std::string& path) const = 0;
};

// An album in the local folder `root` ("" for the working directory).
class LocalAlbumTree final : public AlbumTree {
 public:
  explicit LocalAlbumTree(std::string root) : root_(root.empty() ? "." : std::move(root)) {}
  std::vector<TreeEntry> list(const std::string& folder) const override;
  std::optional<TreeEntry> look(const std::string& path) const override;

 private:
  std::string root_;
};

}  // namespace vandrel::album
