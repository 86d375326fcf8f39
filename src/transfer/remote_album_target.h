#pragma once
// An album in a folder on an rclone remote, reached through the run's
// rclone server (remote/remote_album.h). Each photo is uploaded under a
// hidden temporary name and moved to its own only whole, never onto a file
// that is there; the source is hashed once the upload has read it, and must
// not have changed meanwhile. Read-backs fetch the copy through the server:
// "verified" means the server returned the card's bytes. Or, by choice,
// they ask the server for its MD5 or SHA-1 of the copy, taken here as well
// from the bytes of the card file that the upload read.

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/local_time.h"
#include "remote/remote_album.h"
#include "remote/remote_journal_store.h"
#include "transfer/album_target.h"

namespace vandrel::transfer {

// What a match read back through the server means, and what it cannot show.
inline constexpr std::string_view kReadBackMeans =
    "Verified means the server returned the card's bytes; it cannot show its disks.";
// Told where the remote hashes were asked for and the remote has none.
inline constexpr std::string_view kNoRemoteHashWarning =
    "the remote offers no MD5 or SHA-1 hash; copies are read back instead";

class RemoteAlbumTarget final : public AlbumTarget {
 public:
  // The album `album`, which must outlive this, shown as `shown` (the
  // target as shownTarget() gives it); `started` is when the run began, for
  // its lock.
  RemoteAlbumTarget(std::string shown, remote::RemoteAlbum& album, Instant started);

  // Opens `count` connections of their own to the server at `endpoint`,
  // each with the album `where` on it, so that copy() takes `count` files
  // at once (the album given above then serves only the other calls).
  Status addLanes(std::stop_token token, const remote::RcEndpoint& endpoint,
                  const remote::RemoteTarget& where, int count);

  // Has this run's copies checked by the remote's own hash of them rather
  // than read back, where the remote offers MD5 or SHA-1; open() warns
  // where it offers neither. Copies of earlier runs are read back all the
  // same: the card file's MD5 was not taken when they were made.
  void verifyByRemoteHash();

  const std::string& root() const override { return root_; }
  // Copies, and read-backs, go through the lanes.
  int concurrentCopies() const override { return static_cast<int>(lanes_.size()); }
  Result<std::vector<std::string>> open(std::stop_token token) override;
  album::JournalStore& journal() override { return journal_; }
  Status makeFolder(std::stop_token token, const std::string& folder) override;
  Status sweep(std::stop_token token, const std::string& folder) override;
  Result<std::optional<TargetFile>> look(std::stop_token token, const std::string& path) override;
  Result<CopiedContent> copy(std::stop_token token, const std::string& source,
                             const std::string& target, const CopyProgress& progress) override;
  Result<bool> sameContent(std::stop_token token, const std::string& source,
                           const std::string& target) override;
  Status updateChecksumList(std::stop_token token, const std::string& dayFolder,
                            const std::vector<ChecksumLine>& lines) override;
  // The server answered each upload once it was stored; there is nothing
  // more to make durable from here.
  Status flush(std::stop_token) override { return {}; }
  Status readBack(std::stop_token token, CopiedFile& copy, std::span<char> buffer) override;
  std::string verifiedMeans() const override;
  Status close(std::stop_token token) override;

 private:
  // What one copy at a time uses: an album with a connection of its own,
  // and a buffer for hashing the source.
  struct Lane {
    remote::RemoteAlbum* album;
    std::unique_ptr<char[]> buffer;
    bool busy = false;
  };
  class Lease;

  // `path` (below root()) relative to the album's folder.
  std::string inAlbum(const std::string& path) const;
  // The file at `name` in the album, as the remote tells it now through
  // `album` (album_ or a lane's).
  Result<std::optional<TargetFile>> lookNow(remote::RemoteAlbum& album, std::stop_token token,
                                            const std::string& name);
  // The key (TargetFile) of the name `name` in the album.
  std::string keyOf(const std::string& name) const;
  // The file `entry` at `name` in the album.
  TargetFile fileOf(const std::string& name, const album::TreeEntry& entry) const;
  TargetFile fileOf(const std::string& name, const remote::RemoteEntry& entry) const;
  // Adds the run's own copy at `name` to its folder's listing.
  void remember(const std::string& name, TargetFile file);
  // The bytes of the copy at `path` hashed as the server returns them.
  Result<HashedRead> hashCopy(remote::RemoteAlbum& album, std::stop_token token,
                              const std::string& path);
  // Sets `copy`'s check from the server's hash of it where the run took
  // the card file's; false where it did not, or the server tells none.
  Result<bool> checkByRemoteHash(remote::RemoteAlbum& album, std::stop_token token,
                                 CopiedFile& copy);

  std::string root_;
  remote::RemoteAlbum& album_;
  remote::RemoteJournalStore journal_;
  Instant started_;
  bool refusesReplace_ = false;
  bool wantsRemoteHash_ = false;
  std::optional<std::string> hashType_;  // "md5", "sha1": the one compared
  std::mutex digestsMu_;
  std::map<std::string, std::string> digests_;  // copy's path -> the card file's hash
  std::unique_ptr<char[]> buffer_;              // for the sources compared with a copy
  // Between open() and close(): the album is the run's, and what it holds
  // is known from one listing a folder.
  bool held_ = false;
  std::mutex listedMu_;
  // Folder in the album -> its files by key.
  std::map<std::string, std::map<std::string, TargetFile>> listed_;
  // Declared so that the albums go before the connections they use.
  std::deque<remote::RcClient> clients_;
  std::deque<remote::RemoteAlbum> albums_;
  std::mutex lanesMu_;
  std::condition_variable lanesFree_;
  std::deque<Lane> lanes_;  // guarded by lanesMu_ (their busy flags)
};

}  // namespace vandrel::transfer
