#pragma once
// A command's link to an album on an rclone remote: the run's rclone
// server, a client, the album, and the views of it that planning and the
// copy take. Made only when the target names a remote, so a local target
// starts no server.
//
//   Result<std::unique_ptr<RemoteSession>> remote = RemoteSession::open(token, options);
//   if (!remote) return fail(remote.error());
//   BuildPlan(token, options, {}, *remote ? (*remote)->album() : nullptr);
//   ... ApplyPlanWithSummary(token, plan, events, options, readBack, watch, &(*remote)->target());

#include <memory>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "config/options.h"
#include "planning/planner.h"
#include "remote/rc_client.h"
#include "remote/rc_server.h"
#include "remote/remote_album.h"
#include "remote/remote_tree.h"
#include "transfer/remote_album_target.h"

namespace vandrel::cli {

class RemoteSession {
 public:
  // Nothing when options.Target is a local folder; otherwise starts
  // rclone's server and opens the album. Fails when the target looks like a
  // remote but is none, when rclone is missing or too old, and when the
  // remote cannot be reached. options.Transfers files are copied at once,
  // and verified as options.VerifyBy says.
  static Result<std::unique_ptr<RemoteSession>> open(std::stop_token token,
                                                     const config::Options& options);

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
