#pragma once
// A command's link to an album on an rclone remote: the run's rclone
// server, a client, the album, and the views of it that planning and the
// copy take. Made only when the target names a remote, so a local target
// starts no server.
//
//   Result<std::unique_ptr<RemoteSession>> remote = RemoteSession::open(token, options.Target);
//   if (!remote) return fail(remote.error());
//   BuildPlan(token, options, {}, *remote ? (*remote)->album() : nullptr);
//   ... ApplyPlanWithSummary(token, plan, events, options, readBack, watch, &(*remote)->target());

#include <memory>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "planning/planner.h"
#include "remote/rc_client.h"
#include "remote/rc_server.h"
#include "remote/remote_album.h"
#include "remote/remote_tree.h"
#include "transfer/remote_album_target.h"

namespace vandrel::cli {

// What a read-back through rclone's server can tell, and what it cannot.
inline constexpr const char* kVerifiedRemotely =
    "Verified means the server returned the card's bytes; it cannot show its disks.";

class RemoteSession {
 public:
  // Nothing when `target` is a local folder; otherwise starts rclone's
  // server and opens the album. Fails when `target` looks like a remote but
  // is none, when rclone is missing or too old, and when the remote cannot
  // be reached. `transfers` files are copied at once.
  static Result<std::unique_ptr<RemoteSession>> open(std::stop_token token,
                                                     const std::string& target, int transfers);

  // What planning reads of the album, as it is now: each call forgets
  // what the one before listed, so that a plan made again sees what
  // changed meanwhile.
  const planning::TargetAlbum* album();
  // Fails when planning could not read all of the album it asked for: a
  // plan made from part of it could store photos twice.
  Status planningFailure() const;
  transfer::AlbumTarget& target() { return *target_; }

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
