#pragma once
// Where a command puts the album, decided once from the target as given: a
// folder on a local disk, or an album on an rclone remote with the run's
// rclone server (remote_session.h). Planning reads the album through it,
// the copy engine writes through it, and the verification and the clean-up
// look at the copies through it; none of them asks again which it is.
//
//   Result<std::unique_ptr<Destination>> album = Destination::open(token, options);
//   if (!album) return fail(album.error());
//   BuildPlan(token, options, {}, &(*album)->album());
//   if (Status read = (*album)->planningFailure(); !read) return read;
//   ... copyWithProgress(token, plan, options, readBack, (*album)->target());

#include <memory>
#include <stop_token>

#include "base/error.h"
#include "config/options.h"
#include "planning/planner.h"
#include "transfer/album_target.h"
#include "transfer/postcopy.h"

namespace vandrel::cli {

class Destination {
 public:
  // The album at options.Target. On a remote, starts rclone's server and
  // opens the album there (RemoteSession::open); a local folder is only
  // looked at once a plan or a copy needs it.
  static Result<std::unique_ptr<Destination>> open(std::stop_token token,
                                                   const config::Options& options);

  // A backup at `where`, a folder or remote:path, copied into as the album
  // is. A local folder must be there already: a backup disk that is not
  // plugged in is missing, not a folder to be made on the disk below.
  static Result<std::unique_ptr<Destination>> openBackup(std::stop_token token,
                                                         const config::Options& options,
                                                         const std::string& where);

  virtual ~Destination() = default;

  // Fails when this user cannot write the copies there (a local folder);
  // a remote that opened takes them.
  virtual Status checkWritable() const = 0;
  // What planning reads of the album, as it is now: each call forgets what
  // the one before read, so that a plan made again sees what changed.
  virtual const planning::TargetAlbum& album() = 0;
  // Fails when planning could not read all of the album it asked for: a
  // plan made from part of it could store photos twice.
  virtual Status planningFailure() const = 0;
  // Where the copy engine writes.
  virtual transfer::AlbumTarget& target() = 0;
  // How the clean-up reaches the copies.
  virtual transfer::CleanupSeams cleanupSeams() = 0;
};

}  // namespace vandrel::cli
