#pragma once
// A command's link to an album on an rclone remote (destination.h): the
// run's rclone server, a client, the album, and the views of it that
// planning and the copy take.

#include <memory>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "cli/destination.h"
#include "config/options.h"
#include "planning/planner.h"
#include "remote/rc_client.h"
#include "remote/rc_server.h"
#include "remote/remote_album.h"
#include "remote/remote_target.h"
#include "remote/remote_tree.h"
#include "transfer/remote_album_target.h"

namespace vandrel::cli {

class RemoteSession final : public Destination {
 public:
  // Starts rclone's server and opens the album at `where`, the remote that
  // options.Target names. Fails when rclone is missing or too old, and when
  // the remote cannot be reached. options.Transfers files are copied at
  // once, and verified as options.VerifyBy says.
  static Result<std::unique_ptr<RemoteSession>> open(std::stop_token token,
                                                     const config::Options& options,
                                                     const remote::RemoteTarget& where);

  Status checkWritable() const override { return {}; }
  const planning::TargetAlbum& album() override;
  Status planningFailure() const override;
  transfer::AlbumTarget& target() override { return *target_; }
  // The copies are looked at and read back through the server, and need
  // no flush here.
  transfer::CleanupSeams cleanupSeams() override { return {.album = target_.get()}; }

 private:
  RemoteSession() = default;

  std::stop_token token_;
  // Declared in the order they depend on each other, so each goes before
  // what it talks through; the server stops last.
  std::unique_ptr<remote::RcServer> server_;
  std::unique_ptr<remote::RcClient> client_;
  std::unique_ptr<remote::RemoteAlbum> album_;
  std::unique_ptr<remote::RemoteAlbumTree> tree_;
  std::unique_ptr<transfer::RemoteAlbumTarget> target_;
  std::unique_ptr<planning::TargetAlbum> view_;
};

}  // namespace vandrel::cli
