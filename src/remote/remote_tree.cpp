#include "remote/remote_tree.h"

#include <algorithm>

#include "base/path.h"

namespace vandrel::remote {

std::vector<album::TreeEntry> RemoteAlbumTree::list(const std::string& folder) const {
  return listing(folder);
}

std::optional<album::TreeEntry> RemoteAlbumTree::look(const std::string& path) const {
  if (path.empty()) {
    album::TreeEntry root;
    root.isFolder = true;
    return root;
  }
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
  const std::string_view name = baseName(path);
  const std::vector<album::TreeEntry>& entries = listing(folder);
  const auto found = std::lower_bound(
      entries.begin(), entries.end(), name,
      [](const album::TreeEntry& entry, std::string_view n) { return entry.name < n; });
  if (found == entries.end() || found->name != name) return std::nullopt;
  return *found;
}

// A folder below the root is asked for only where its parent's listing
// shows it: a missing one costs no call, and a file is never listed as
// though it were a folder.
const std::vector<album::TreeEntry>& RemoteAlbumTree::listing(const std::string& folder) const {
  if (const auto cached = listings_.find(folder); cached != listings_.end()) return cached->second;
  std::vector<album::TreeEntry> entries;
  const std::optional<album::TreeEntry> self = look(folder);
  if (self && self->isFolder && !failure_) {
    Result<std::vector<album::TreeEntry>> listed = album_->list(token_, folder);
    if (listed) {
      entries = std::move(*listed);
    } else {
      failure_ = listed.error();
    }
  }
  return listings_.emplace(folder, std::move(entries)).first->second;
}

}  // namespace vandrel::remote
