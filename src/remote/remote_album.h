#pragma once
// The file operations of an album on an rclone remote, driven through the
// run's rclone server (rc_server.h). Each operation is safe on its own: a
// photo reaches its name only whole, an existing file is never replaced,
// and what an operation leaves behind when it fails or is stopped is
// removed before it returns.
//
//   Result<RemoteAlbum> album = RemoteAlbum::open(token, client, target);
//   Result<bool> refuses = album->probeRename(token);
//   Result<std::string> temp = album->upload(token, "/card/IMG_0001.JPG", "2024/2024-05-01",
//                                            "IMG_0001.JPG", showBytes);
//   Status published = album->publish(token, *temp, "2024/2024-05-01/IMG_0001.JPG", size,
//                                     *refuses);
//   if (!published && published.error().is(ErrTargetExists())) ... pick another name
//
// Paths are slash-separated and relative to the album's folder. An album
// keeps one rclone stats group for all its calls and deletes it when it
// goes; it talks through one client, so it is used by one thread at a time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "album/album_tree.h"
#include "base/error.h"
#include "base/local_time.h"
#include "remote/rc_client.h"
#include "remote/remote_target.h"

namespace vandrel::remote {

// Refusals a caller acts on; compare with `is`.
const Error& ErrTargetExists();  // a file or folder already has the name
const Error& ErrAlbumLocked();   // another run holds the album's lock; the text names it

// What the remote offers, from operations/fsinfo.
struct RemoteInfo {
  std::vector<std::string> hashes;  // "md5", "sha1", ...; none on plain WebDAV
  bool caseInsensitive = false;
  bool canMove = false;        // moves on the server, rather than copying and deleting
  bool keepsModTimes = false;  // stores the times it is given
};

// A file or folder on the remote.
struct RemoteEntry {
  bool isDir = false;
  std::int64_t size = -1;                     // -1 for a folder
  std::optional<Instant> modTime;             // only where the remote keeps times
  std::map<std::string, std::string> hashes;  // type -> lower-case hex; asked for only
};

enum class WithHashes { no, yes };

// Whether writeText() may replace a file that has the name already.
enum class Replace { no, yes };

enum class Locking {
  held,         // the lock is ours until unlock()
  unsupported,  // the remote replaces names, so no lock can be taken there
};

// What a run tells where the remote cannot hold a lock.
inline constexpr std::string_view kNoLockWarning =
    "this remote cannot hold a lock; run one import at a time into it";

// The bytes of the file on their way so far.
using ByteProgress = std::function<void(std::int64_t bytes)>;

class RemoteAlbum {
 public:
  // The album in the folder `target.path` of `target.fs`, talking through
  // `client`, which must outlive it. Asks the remote what it offers.
  static Result<RemoteAlbum> open(std::stop_token token, RcClient& client,
                                  const RemoteTarget& target);

  RemoteAlbum(RemoteAlbum&& other) noexcept;
  RemoteAlbum& operator=(RemoteAlbum&&) = delete;
  // Deletes the album's stats group from the server.
  ~RemoteAlbum();

  const RemoteInfo& info() const { return info_; }

  // Whether the server refuses to give a file a name that another file
  // holds when asked with NoCheckDest (WebDAV, OpenSSH), rather than
  // replacing it (rclone's own sftp server, local): moves one tiny hidden
  // file onto another in the album's folder, sees which one is left, and
  // deletes both. Fails when neither outcome is what is found.
  Result<bool> probeRename(std::stop_token token);

  // The file or folder at `path`; nothing when there is none.
  Result<std::optional<RemoteEntry>> stat(std::stop_token token, const std::string& path,
                                          WithHashes hashes = WithHashes::no);

  // The file at `path`; nothing when there is none, or a folder. Where the
  // name is free this costs one request less than stat(): rclone need not
  // list the folder for a folder of that name.
  Result<std::optional<RemoteEntry>> statFile(std::stop_token token, const std::string& path,
                                              WithHashes hashes = WithHashes::no);

  // The files and folders in the folder `dir` (not below it), in byte order
  // of their names; none when there is no such folder. Times only where the
  // remote keeps them (info().keepsModTimes).
  Result<std::vector<album::TreeEntry>> list(std::stop_token token, const std::string& dir);

  // Makes the folder `dir` and those above it; an existing one is fine.
  Status mkdir(std::stop_token token, const std::string& dir);

  // Copies the local file `localPath` (absolute) into the folder
  // `remoteDir` under a hidden temporary name for `finalName`
  // (".IMG_0001.JPG.vandrel-Ab3xZ9") and returns the temporary file's path,
  // for publish(). Tells the bytes sent so far to `onBytes` (may be empty)
  // while the copy goes on. A failed copy, or one stopped by `token`
  // (ErrCanceled()), removes its temporary file before it returns.
  Result<std::string> upload(std::stop_token token, const std::string& localPath,
                             const std::string& remoteDir, const std::string& finalName,
                             const ByteProgress& onBytes);

  // Moves the temporary file `tempPath` to `finalPath`, never replacing a
  // file there: fails with ErrTargetExists() when one is there. Where the
  // server refuses to replace names (probeRename), it decides itself;
  // elsewhere the name is looked at right before the move, and the move is
  // checked afterwards (the temporary file gone, the final one of its
  // size). Then a file written at that name by someone else in between
  // is lost: that is why such a remote holds no lock (lock()). The file
  // must hold `size` bytes (an upload's word alone is not trusted); one that
  // does not fails the publish and goes. On failure the temporary file is
  // removed.
  Status publish(std::stop_token token, const std::string& tempPath, const std::string& finalPath,
                 std::int64_t size, bool refusesReplace);

  // Deletes the file `path`; a missing one is fine.
  Status remove(std::stop_token token, const std::string& path);

  // Deletes from the folder `dir` (not below it) what a run that died left
  // there: its uploads' temporary files and its rename probe's files; a
  // missing folder is fine. A temporary file of an upload in progress looks
  // the same: call this only while no other run writes into the album (its
  // lock held, or on a remote that holds none).
  Status sweepLeftovers(std::stop_token token, const std::string& dir);

  // Reads the file `path` piece by piece (RcClient::read).
  Status read(std::stop_token token, const std::string& path, const ChunkSink& sink);

  // The whole of the small file `path`; fails with ErrRcNotFound() when
  // there is none.
  Result<std::string> readText(std::stop_token token, const std::string& path);

  // Puts `text` at `path` whole: writes it under a hidden temporary name in
  // the same folder (one sweepLeftovers() knows) and moves it to `path`.
  // With Replace::no a file at `path` stays, and the write fails with
  // ErrTargetExists(), with the same care as publish() takes; with
  // Replace::yes it is replaced. On failure the temporary file is removed.
  Status writeText(std::stop_token token, std::string_view text, const std::string& path,
                   Replace replace);

  // Takes the album's lock (".vandrel.lock" in its folder) for the run that
  // `holder` describes (lockHolder()), where the server refuses to replace
  // names; elsewhere takes none and says so (kNoLockWarning). Fails with
  // ErrAlbumLocked(), naming the holder, when another run holds it. A lock
  // left by a run of this host whose process has ended is taken over.
  Result<Locking> lock(std::stop_token token, bool refusesReplace, const std::string& holder);

  // Gives up the lock taken by lock(): deletes it, unless it is no longer
  // ours (someone removed it and another run took it). Nothing to do when
  // no lock is held.
  Status unlock(std::stop_token token);

  static constexpr std::string_view kLockName = ".vandrel.lock";

 private:
  RemoteAlbum(RcClient& client, std::string fs, std::string group)
      : client_(&client), fs_(std::move(fs)), group_(std::move(group)) {}

  Result<Json> call(std::stop_token token, std::string_view method, Json params);
  Result<std::optional<RemoteEntry>> look(std::stop_token token, const std::string& path,
                                          WithHashes hashes, bool filesOnly);
  Status copyIn(std::stop_token token, const std::string& localPath, const std::string& remotePath,
                const ByteProgress& onBytes);
  Status copyText(std::stop_token token, std::string_view text, const std::string& remotePath);
  std::chrono::milliseconds firstLook(std::int64_t bytes) const;
  void notePace(std::int64_t bytes, std::chrono::steady_clock::duration took);
  Status finishCopy(std::int64_t jobId, const std::string& remotePath);
  Result<std::int64_t> groupBytes(std::stop_token token);
  Status move(std::stop_token token, const std::string& from, const std::string& to);
  void discard(const std::string& path);

  RcClient* client_;  // null once moved from
  std::string fs_;    // the album's folder as an rclone fs: "nas:albums"
  std::string group_;
  RemoteInfo info_;
  std::optional<std::string> lockHolder_;  // what our lock file says, while we hold it
  std::int64_t bytesPerSecond_ = 0;        // of the last large upload
};

// Describes this run for lock(): "host <name>, pid <pid>, started
// <local date and time>", `started` being when the run began.
std::string lockHolder(Instant started);

}  // namespace vandrel::remote
