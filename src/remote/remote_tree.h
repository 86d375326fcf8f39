#pragma once
// An album on an rclone remote as planning looks at it (album::AlbumTree):
// each folder is listed once, when it is first asked about, and a file is
// looked up in its folder's listing, so planning a card costs one call per
// folder it touches, not one per file.
//
//   RemoteAlbumTree tree(album, token);
//   RemoteJournalStore journal(album, token);
//   planning::TargetAlbum target{tree, journal};
//   Result<ScanResult> plan = planning::BuildPlan(token, options, progress, &target);
//   if (std::optional<Error> failed = tree.failure()) return fail(*failed);
//
// The tree answers without errors, as a local one does; a listing that
// fails counts as an empty folder and is kept as the tree's failure. A plan
// made on a half-read album could store photos twice, so the caller checks
// failure() after planning and stops the run when there is one.

#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "album/album_tree.h"
#include "base/error.h"
#include "remote/remote_album.h"

namespace vandrel::remote {

class RemoteAlbumTree final : public album::AlbumTree {
 public:
  // Lists through `album`, which must outlive the tree, until `token` stops.
  RemoteAlbumTree(RemoteAlbum& album, std::stop_token token)
      : album_(&album), token_(std::move(token)) {}

  std::vector<album::TreeEntry> list(const std::string& folder) const override;
  std::optional<album::TreeEntry> look(const std::string& path) const override;

  // The first listing that failed, if one did. After it the tree asks the
  // remote nothing more: the plan is thrown away all the same.
  std::optional<Error> failure() const { return failure_; }

 private:
  const std::vector<album::TreeEntry>& listing(const std::string& folder) const;

  RemoteAlbum* album_;
  std::stop_token token_;
  // What the remote was asked once: folder -> its entries by name.
  mutable std::map<std::string, std::vector<album::TreeEntry>> listings_;
  mutable std::optional<Error> failure_;
};

}  // namespace vandrel::remote
