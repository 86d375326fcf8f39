/*
 * Brings up the link to a remote album and gives planning a fresh view of it on request. open goes
 * from rclone's path to its server, a client, the album and the copy target, as each step needs
 * the one before. album() then replaces the tree that planning reads through, and
 * planningFailure() reports on that same tree, so it is asked after the plan is built.
 */
#include "cli/remote_session.h"

#include <chrono>

#include "transfer/child_process.h"

namespace vandrel::cli {

Result<std::unique_ptr<RemoteSession>> RemoteSession::open(std::stop_token token,
                                                           const config::Options& options,
                                                           const remote::RemoteTarget& where) {
  // Serves the messages alone; the album is opened from `where`, so both must name the same
  // remote.
  const std::string& target = options.Target;
  const std::string shown = remote::shownTarget(target);
  Result<std::string> rclone = transfer::lookPath("rclone");
  if (!rclone) {
    return fail(Error::wrap("rclone is required for the target " + shown +
                                " but was not found "
                                "in PATH",
                            rclone.error()));
  }
  Result<std::unique_ptr<remote::RcServer>> server = remote::RcServer::start(token, *rclone);
  if (!server) return fail(Error::wrap("start rclone for " + shown, server.error()));
  // The constructor is private, which rules out make_unique. From here on, an early return
  // destroys the session along with the server it owns.
  std::unique_ptr<RemoteSession> session(new RemoteSession());
  session->server_ = std::move(*server);
  session->client_ = std::make_unique<remote::RcClient>(session->server_->endpoint());
  Result<remote::RemoteAlbum> album = remote::RemoteAlbum::open(token, *session->client_, where);
  if (!album) return fail(Error::wrap("open " + shown, album.error()));
  session->album_ = std::make_unique<remote::RemoteAlbum>(std::move(*album));
  session->target_ = std::make_unique<transfer::RemoteAlbumTarget>(
      shown, *session->album_, std::chrono::system_clock::now());
  if (Status lanes =
          session->target_->addLanes(token, session->server_->endpoint(), where, options.Transfers);
      !lanes) {
    return fail(Error::wrap("open " + shown, lanes.error()));
  }
  if (options.VerifyBy == "remote-hash") session->target_->verifyByRemoteHash();
  // Kept for album(), which builds its trees after open has returned.
  session->token_ = token;
  return session;
}

const planning::TargetAlbum& RemoteSession::album() {
  // The view goes before the tree it was built from. A reference returned by an earlier call is
  // invalid from here on.
  view_.reset();
  tree_ = std::make_unique<remote::RemoteAlbumTree>(*album_, token_);
  view_ =
      std::make_unique<planning::TargetAlbum>(planning::TargetAlbum{*tree_, target_->journal()});
  return *view_;
}

Status RemoteSession::planningFailure() const {
  // Before the first album() call there is no tree, and so no failure; a later call starts again
  // without the old one.
  if (std::optional<Error> failed = tree_ ? tree_->failure() : std::nullopt) {
    return fail(Error::wrap("read the album at " + target_->root(), *failed));
  }
  return {};
}

}  // namespace vandrel::cli
