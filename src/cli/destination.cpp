#include "cli/destination.h"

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
  explicit LocalDestination(const config::Options& options)
      : folder_(options.Target),
        tree_(options.Target),
        target_(options.Target, options.Copier),
        view_{tree_, target_.journal()} {}

  Status checkWritable() const override { return checkTargetWritable(folder_); }
  const planning::TargetAlbum& album() override { return view_; }
  Status planningFailure() const override { return {}; }
  transfer::AlbumTarget& target() override { return target_; }
  transfer::CleanupSeams cleanupSeams() override { return {}; }

 private:
  std::string folder_;
  album::LocalAlbumTree tree_;
  transfer::LocalAlbumTarget target_;
  planning::TargetAlbum view_;
};

}  // namespace

Result<std::unique_ptr<Destination>> Destination::open(std::stop_token token,
                                                       const config::Options& options) {
  Result<std::optional<remote::RemoteTarget>> where = remote::parseTarget(options.Target);
  if (!where) return fail(where.error());
  if (!*where) return std::make_unique<LocalDestination>(options);
  Result<std::unique_ptr<RemoteSession>> session = RemoteSession::open(token, options, **where);
  if (!session) return fail(session.error());
  return std::move(*session);
}

}  // namespace vandrel::cli
