/*
 * Turns a target as text into a Destination, local or remote, behind one interface. Both factories
 * end in openAt, which lets remote::parseTarget decide and builds a LocalDestination or a
 * RemoteSession. A backup passes its own checks before that, so a refused one starts no rclone
 * server.
 */
#include "cli/destination.h"

#include <filesystem>

#include "album/album_tree.h"
#include "cli/remote_session.h"
#include "cli/validate.h"
#include "remote/remote_target.h"
#include "transfer/local_album_target.h"

namespace vandrel::cli {
namespace {

// An album in a folder of the local file system ("" for the working
// directory), copied into by options.Copier; its copies are flushed and
// looked at on the disk itself.
class LocalDestination final : public Destination {
 public:
  LocalDestination(const config::Options& options, const std::string& folder)
      : folder_(folder),
        tree_(folder),
        target_(folder, options.Copier),
        view_{tree_, target_.journal()} {}

  Status checkWritable() const override { return checkTargetWritable(folder_); }
  const planning::TargetAlbum& album() override { return view_; }
  Status planningFailure() const override { return {}; }
  transfer::AlbumTarget& target() override { return target_; }
  // Left at their defaults, where RemoteSession names its album for the clean-up to go through.
  transfer::CleanupSeams cleanupSeams() override { return {}; }

 private:
  std::string folder_;
  album::LocalAlbumTree tree_;
  transfer::LocalAlbumTarget target_;
  // Built from tree_ and from target_'s journal, so it has to stay declared after both: members
  // are initialised in declaration order.
  planning::TargetAlbum view_;
};

// `where` opened as a local folder or as a remote, as it names one.
Result<std::unique_ptr<Destination>> openAt(std::stop_token token, const config::Options& options,
                                            const std::string& where) {
  // Three outcomes: an error for text that cannot be parsed, an empty optional for a local folder,
  // a value for a remote.
  Result<std::optional<remote::RemoteTarget>> remote = remote::parseTarget(where);
  if (!remote) return fail(remote.error());
  if (!*remote) return std::make_unique<LocalDestination>(options, where);
  // RemoteSession::open takes the name for its messages from options.Target. Without this copy, a
  // backup that fails to open would be reported under the album's name.
  config::Options there = options;
  there.Target = where;
  Result<std::unique_ptr<RemoteSession>> session = RemoteSession::open(token, there, **remote);
  if (!session) return fail(session.error());
  return std::move(*session);
}

}  // namespace

Result<std::unique_ptr<Destination>> Destination::open(std::stop_token token,
                                                       const config::Options& options) {
  return openAt(std::move(token), options, options.Target);
}

Result<std::unique_ptr<Destination>> Destination::openBackup(std::stop_token token,
                                                             const config::Options& options,
                                                             const std::string& where) {
  Result<std::optional<remote::RemoteTarget>> remote = remote::parseTarget(where);
  if (!remote) return fail(remote.error());
  // Filled instead of an exception being thrown. A failed is_directory counts as false, so a
  // folder that cannot be looked at is refused as missing.
  std::error_code error;
  if (!*remote && !std::filesystem::is_directory(where, error)) {
    return fail("the folder is not there");
  }
  // Compares what the paths lead to, not their spelling, so a symlink to the album's folder is
  // refused too.
  if (!*remote && std::filesystem::equivalent(where, options.Target, error)) {
    return fail("it is the album's own folder");
  }
  if (Status apart = checkSourceAndTarget(options.Source, where); !apart) {
    return fail(apart.error());
  }
  return openAt(std::move(token), options, where);
}

}  // namespace vandrel::cli
