/*
 * Copies photos into an album kept on a remote, reached through RemoteAlbum calls, and checks
 * there that the copies hold the card's bytes. open() probes, locks and sweeps the album and has
 * to succeed before look() may answer from remembered folder listings; close() forgets them and
 * gives the lock back. copy() uploads under a temporary name while hashing the card file, then
 * publishes the upload under its target name. It leaves a digest that readBack() later compares
 * with the server's own hash, reading the bytes back when that gives no verdict. Copies and
 * read-backs each lease a lane, while listings and digests are shared behind a mutex each.
 */
#include "transfer/remote_album_target.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "base/cancel.h"
#include "base/path.h"
#include "base/text.h"
#include "transfer/copier.h"
#include "transfer/copy_check.h"
#include "transfer/regular_file.h"
#include "transfer/remote_hash.h"

namespace vandrel::transfer {
namespace {

// "day/segment/IMG_0001.JPG" -> "day/segment"; "" for a name at the root.
std::string folderOf(const std::string& path) {
  // A name without a slash gives "", which is how the album's root is spelled in the calls below.
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

RemoteAlbumTarget::RemoteAlbumTarget(std::string shown, remote::RemoteAlbum& album, Instant started)
    // The journal is written also while a stopped run winds up: its records
    // tell of copies that are there.
    : root_(std::move(shown)),
      album_(album),
      journal_(album, {}),
      started_(started),
      buffer_(std::make_unique<char[]>(kFileBufferSize)) {
  // The first lane works through the album's own connection, so copies are possible without
  // addLanes(). Its buffer is apart from buffer_, which sameContent() uses without taking a lease.
  lanes_.push_back({&album_, std::make_unique<char[]>(kFileBufferSize)});
}

// Gives each lane its own client, album and buffer, so that `count` copies can run side by side. A
// count of 1 or less keeps the constructor's lane. With 4, four new lanes replace it, and album_
// is left to the work done outside leases, such as locking, listing and the checksum list.
Status RemoteAlbumTarget::addLanes(std::stop_token token, const remote::RcEndpoint& endpoint,
                                   const remote::RemoteTarget& where, int count) {
  if (count <= 1) return {};
  std::deque<Lane> lanes;
  for (int i = 0; i < count; ++i) {
    Result<remote::RemoteAlbum> album =
        remote::RemoteAlbum::open(token, clients_.emplace_back(endpoint), where);
    if (!album) return fail(album.error());
    lanes.push_back(
        {&albums_.emplace_back(std::move(*album)), std::make_unique<char[]>(kFileBufferSize)});
  }
  // Swapped in only once all albums are open, so a failure above leaves the earlier lanes in use.
  // No lease may be out at this point: it holds a pointer into the old lanes_.
  lanes_ = std::move(lanes);
  return {};
}

// A free lane, held for one copy.
class RemoteAlbumTarget::Lease {
 public:
  explicit Lease(RemoteAlbumTarget& target) : target_(target) {
    std::unique_lock lock(target.lanesMu_);
    // The wait ends with lanesMu_ held and a lane free, so the search below is sure to find one,
    // and no other lease can take it before it is marked busy.
    target.lanesFree_.wait(lock, [&] {
      return std::ranges::any_of(target.lanes_, [](const Lane& lane) { return !lane.busy; });
    });
    lane_ = &*std::ranges::find_if(target.lanes_, [](const Lane& lane) { return !lane.busy; });
    lane_->busy = true;
  }
  ~Lease() {
    {
      std::lock_guard lock(target_.lanesMu_);
      lane_->busy = false;
    }
    // One lane came free, so one waiter is enough. It is woken after the mutex is released and
    // need not wait for it again.
    target_.lanesFree_.notify_one();
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  remote::RemoteAlbum& album() const { return *lane_->album; }
  std::span<char> buffer() const { return {lane_->buffer.get(), kFileBufferSize}; }

 private:
  RemoteAlbumTarget& target_;
  Lane* lane_ = nullptr;
};

// Turns a path as shown to the user into a name inside the album, "" being the album itself. The
// path must be the root or lie below it: the root's length, with what joinPath puts after it, is
// cut off without comparing the text. With a root "r:pics" and a "/" between, "r:pics/day/a.jpg"
// becomes "day/a.jpg".
std::string RemoteAlbumTarget::inAlbum(const std::string& path) const {
  if (path == root_) return {};
  return path.substr(joinPath(root_, "").size());
}

// Belongs before open(), which warns when a remote hash was wanted but the album offers none that
// RemoteHasher can compute, and before the copies, since copy() takes a digest only when hashType_
// is set.
void RemoteAlbumTarget::verifyByRemoteHash() {
  wantsRemoteHash_ = true;
  if (const auto hasher = RemoteHasher::forFirstOf(album_.info().hashes)) {
    hashType_ = hasher->type();
  }
}

// The probe tells how the server treats a move onto a taken name, which
// decides how photos are published and whether a lock can be held; then
// what a run that died left at the root goes.
Result<std::vector<std::string>> RemoteAlbumTarget::open(std::stop_token token) {
  if (Status made = album_.mkdir(token, ""); !made) {
    return fail(Error::wrap("create destination " + root_, made.error()));
  }
  Result<bool> refuses = album_.probeRename(token);
  if (!refuses) return fail(Error::wrap("open destination " + root_, refuses.error()));
  refusesReplace_ = *refuses;
  // Comes after the probe, whose answer it needs, and before the sweep, so that where locking is
  // supported the leftovers are cleared with the lock held. A remote without locking does not fail
  // here; it adds a warning below.
  Result<remote::Locking> locked =
      album_.lock(token, refusesReplace_, remote::lockHolder(started_));
  if (!locked) return fail(Error::wrap("lock destination " + root_, locked.error()));
  // The lock is already taken, so a failed sweep has to give it back. The empty token never stops,
  // which lets the unlock run even when a stop is what ended the sweep.
  if (Status swept = album_.sweepLeftovers(token, ""); !swept) {
    (void)close({});
    return fail(Error::wrap("clear what an earlier run left in " + root_, swept.error()));
  }
  held_ = true;
  std::vector<std::string> warnings;
  if (*locked == remote::Locking::unsupported) warnings.emplace_back(remote::kNoLockWarning);
  if (wantsRemoteHash_ && !hashType_) warnings.emplace_back(kNoRemoteHashWarning);
  return warnings;
}

Status RemoteAlbumTarget::makeFolder(std::stop_token token, const std::string& folder) {
  return album_.mkdir(token, inAlbum(folder));
}

Status RemoteAlbumTarget::sweep(std::stop_token token, const std::string& folder) {
  return album_.sweepLeftovers(token, inAlbum(folder));
}

// While the album is held, each folder is listed once, and the run's own
// copies are added as they are made: one call a folder rather than two a
// file. Outside it every look asks the remote.
Result<std::optional<TargetFile>> RemoteAlbumTarget::look(std::stop_token token,
                                                          const std::string& path) {
  const std::string name = inAlbum(path);
  if (!held_) return lookNow(album_, token, name);
  // Held across the listing too, so two threads asking about the same new folder cause one call:
  // the second waits and finds the listing made. A failed listing is not stored, and the next look
  // tries again.
  std::lock_guard lock(listedMu_);
  auto folder = listed_.find(folderOf(name));
  if (folder == listed_.end()) {
    Result<std::vector<album::TreeEntry>> entries = album_.list(token, folderOf(name));
    if (!entries) return fail(entries.error());
    std::map<std::string, TargetFile> files;
    for (const album::TreeEntry& entry : *entries) {
      // The map is keyed by the bare name, folded where the remote folds case, while the
      // TargetFile's own key covers the whole path in the album. Of two entries with the same key
      // the first stays.
      files.emplace(keyOf(entry.name), fileOf(joinPath(folderOf(name), entry.name), entry));
    }
    folder = listed_.emplace(folderOf(name), std::move(files)).first;
  }
  const auto file = folder->second.find(keyOf(std::string(baseName(name))));
  if (file == folder->second.end()) return std::nullopt;
  return file->second;
}

// Asks through the album it is given, so that a caller holding a lease stays on its own lane. A
// missing file is an empty optional, not an error.
Result<std::optional<TargetFile>> RemoteAlbumTarget::lookNow(remote::RemoteAlbum& album,
                                                             std::stop_token token,
                                                             const std::string& name) {
  Result<std::optional<remote::RemoteEntry>> entry = album.stat(token, name);
  if (!entry) return fail(entry.error());
  if (!*entry) return std::nullopt;
  return fileOf(name, **entry);
}

// Where the remote folds case, two names that differ in it are one file.
std::string RemoteAlbumTarget::keyOf(const std::string& name) const {
  return album_.info().caseInsensitive ? caseFolded(name) : name;
}

TargetFile RemoteAlbumTarget::fileOf(const std::string& name, const album::TreeEntry& entry) const {
  TargetFile file;
  file.regular = entry.isFile;
  file.identity.size = entry.isFile ? entry.size : 0;
  // Splits nanoseconds since the epoch into seconds and the rest: 1'700'000'000'250'000'000
  // becomes {1'700'000'000, 250'000'000}. Without a time from the remote the field keeps its
  // default.
  if (entry.modifiedNanos) {
    file.identity.modified = {static_cast<time_t>(*entry.modifiedNanos / 1'000'000'000),
                              static_cast<long>(*entry.modifiedNanos % 1'000'000'000)};
  }
  file.key = keyOf(name);
  return file;
}

TargetFile RemoteAlbumTarget::fileOf(const std::string& name,
                                     const remote::RemoteEntry& entry) const {
  album::TreeEntry found{std::string(baseName(name)), entry.isDir, !entry.isDir,
                         entry.isDir ? 0 : entry.size, std::nullopt};
  if (entry.modTime) found.modifiedNanos = entry.modTime->time_since_epoch().count();
  return fileOf(name, found);
}

// Updates a folder's listing only if there is one already. A folder not yet listed needs nothing,
// as the copy is published by then and a later listing asks the remote.
void RemoteAlbumTarget::remember(const std::string& name, TargetFile file) {
  file.regular = true;
  file.key = keyOf(name);
  std::lock_guard lock(listedMu_);
  if (const auto folder = listed_.find(folderOf(name)); folder != listed_.end()) {
    folder->second.insert_or_assign(keyOf(std::string(baseName(name))), std::move(file));
  }
}

// The upload reads the card file itself; the file is held open across it
// and hashed meanwhile, and must be the same file afterwards, unchanged.
Result<CopiedContent> RemoteAlbumTarget::copy(std::stop_token token, const std::string& source,
                                              const std::string& target,
                                              const CopyProgress& progress) {
  Result<std::string> from = absolutePath(source);
  if (!from) return std::unexpected(from.error());
  Result<RegularFile> in = openRegularFile(*from, "source");
  if (!in) return std::unexpected(in.error());
  const FileIdentity before = FileIdentity::of(in->status);
  const std::string path = inAlbum(target);
  // Taken after the source is open, so a card file that cannot be opened does not wait for a lane
  // or occupy one.
  const Lease lease(*this);
  remote::RemoteAlbum& album = lease.album();
  std::int64_t told = 0;
  // The upload reports running totals, while `progress` takes what was added since. Totals of 100,
  // 250, 200 and 300 pass on 100, 150, nothing and 50; a total that falls back is never counted
  // twice.
  auto sent = [&](std::int64_t bytes) {
    if (progress && bytes > told) progress(bytes - told);
    told = std::max(told, bytes);
  };
  std::optional<RemoteHasher> digest =
      hashType_ ? RemoteHasher::forFirstOf({*hashType_}) : std::nullopt;
  BytesSeen alsoRead;
  if (digest) alsoRead = [&](std::string_view bytes) { digest->update(bytes); };
  std::optional<std::string> temp;
  Result<CopiedContent> copied =
      copyWhileHashing(token, *in, *from, before, lease.buffer(), alsoRead, [&]() -> Status {
        Result<std::string> uploaded =
            album.upload(token, *from, folderOf(path), std::string(baseName(path)), sent);
        if (!uploaded) return fail(uploaded.error());
        temp = std::move(*uploaded);
        return {};
      });
  if (!copied) {
    // The upload may have succeeded and the copy still fail, for instance because the source
    // changed meanwhile. The temporary file then goes, under a token that never stops, so a
    // cancelled run removes it as well.
    if (temp) (void)album.remove({}, *temp);
    return std::unexpected(copied.error());
  }
  if (Status published = album.publish(token, *temp, path, before.size, refusesReplace_);
      !published) {
    return std::unexpected(published.error());
  }
  // Stored only after publishing, under the full target path that checkByRemoteHash() looks up. A
  // later copy to the same target replaces the digest.
  if (digest) {
    std::lock_guard lock(digestsMu_);
    digests_.insert_or_assign(target, digest->hex());
  }
  TargetFile file;
  file.identity.size = before.size;
  remember(path, std::move(file));
  // Reports whatever the upload left untold, so the increments add up to the file's size; if all
  // was told already, nothing is passed on.
  sent(before.size);
  return copied;
}

// Takes the path as shown, root included. The size is counted from the bytes received, not taken
// from what the server states.
Result<HashedRead> RemoteAlbumTarget::hashCopy(remote::RemoteAlbum& album, std::stop_token token,
                                               const std::string& path) {
  ContentHasher hasher;
  std::int64_t size = 0;
  Status read = album.read(std::move(token), inAlbum(path), [&](std::string_view bytes) {
    hasher.update(bytes.data(), bytes.size());
    size += std::ssize(bytes);
    return Status{};
  });
  if (!read) return fail(read.error());
  return HashedRead{hasher.digest(), size};
}

// Hashes the card file first, so an unreadable source costs no download. It works through buffer_
// and album_ without a lease, so calls must not overlap.
Result<bool> RemoteAlbumTarget::sameContent(std::stop_token token, const std::string& source,
                                            const std::string& target) {
  Result<RegularFile> in = openRegularFile(source, "source");
  if (!in) return std::unexpected(in.error());
  Result<HashedRead> card = hashFile(token, in->fd.get(), {buffer_.get(), kFileBufferSize});
  if (!card) return fail(card.error());
  Result<HashedRead> copy = hashCopy(album_, token, target);
  if (!copy) return fail(copy.error());
  return card->size == copy->size && card->hash == copy->hash;
}

// The listed files are looked up in their folders' listings, one call a
// folder rather than one a file.
Status RemoteAlbumTarget::updateChecksumList(std::stop_token token, const std::string& dayFolder,
                                             const std::vector<ChecksumLine>& lines) {
  const std::string day = inAlbum(dayFolder);
  const std::string list = joinPath(day, kChecksumListName);
  const std::string shown = joinPath(dayFolder, kChecksumListName);
  Result<std::string> text = album_.readText(token, list);
  // A day without a list yet is merged as an empty one. Any other failure ends here, since going
  // on would replace a list that could not be read.
  if (!text && !text.error().is(remote::ErrRcNotFound())) {
    return fail(Error::wrap("update " + shown, text.error()));
  }
  std::map<std::string, std::set<std::string>> names;  // folder in the day -> its names
  std::optional<Error> unlisted;
  auto isGone = [&](const std::string& listed) {
    const std::string folder = folderOf(listed);
    // Each folder is asked for once, even when its listing fails. For "segment/IMG_1.JPG" the
    // folder "segment" of the day is listed, and "IMG_1.JPG" is then looked for among its names.
    auto [at, fresh] = names.try_emplace(folder);
    if (fresh) {
      Result<std::vector<album::TreeEntry>> entries = album_.list(token, joinPath(day, folder));
      if (!entries && !unlisted) unlisted = entries.error();
      if (entries) {
        for (const album::TreeEntry& entry : *entries) at->second.insert(entry.name);
      }
    }
    // Kept when the folder could not be listed: a stale line only fails a
    // check, a lost one loses a photo's hash.
    return !unlisted && !at->second.contains(std::string(baseName(listed)));
  };
  Result<std::string> merged = mergeChecksumList(text ? *text : "", shown, lines, isGone);
  if (!merged) return std::unexpected(merged.error());
  // One folder that could not be listed stops the update before anything is written, so the list
  // on the remote stays as it was.
  if (unlisted) return fail(Error::wrap("update " + shown, *unlisted));
  if (Status written = album_.writeText(token, *merged, list, remote::Replace::yes); !written) {
    return fail(Error::wrap("update " + shown, written.error()));
  }
  return {};
}

// True means `copy.check` is set; false means no verdict, and the caller reads the copy back. That
// covers a missing digest, a failed or empty lookup, a folder, and a server that gives no hash of
// this type. Only a cancelled lookup is an error.
Result<bool> RemoteAlbumTarget::checkByRemoteHash(remote::RemoteAlbum& album, std::stop_token token,
                                                  CopiedFile& copy) {
  std::optional<std::string> digest;
  {
    std::lock_guard lock(digestsMu_);
    if (const auto found = digests_.find(copy.Target); found != digests_.end()) {
      digest = found->second;
    }
  }
  if (!digest) return false;
  const std::string name = inAlbum(copy.Target);
  Result<std::optional<remote::RemoteEntry>> entry =
      album.statFile(token, name, remote::WithHashes::yes);
  if (!entry && entry.error().is(ErrCanceled())) return fail(entry.error());
  if (!entry || !*entry || (*entry)->isDir) return false;
  // hashType_ is set here: a digest was found, and copy() stores one only when there is a type to
  // compute.
  const auto told = (*entry)->hashes.find(*hashType_);
  if (told == (*entry)->hashes.end()) return false;
  const bool same = told->second == *digest && (*entry)->size == copy.source.size;
  copy.check = same ? ContentCheck::Match : ContentCheck::Mismatch;
  if (same) copy.target = fileOf(name, **entry).identity;
  return true;
}

// The identity kept with a match is the server's own, as the clean-up will
// see it, not what the run knows of its copy (the card file's time, say,
// which a server may keep to the second only). A copy the server could
// not hash, or not find, is read back.
Status RemoteAlbumTarget::readBack(std::stop_token token, CopiedFile& copy, std::span<char>) {
  const Lease lease(*this);
  remote::RemoteAlbum& album = lease.album();
  Result<bool> hashed = checkByRemoteHash(album, token, copy);
  if (!hashed) return fail(hashed.error());
  if (*hashed) return {};
  // Asks the remote rather than look(), whose remembered entry for a copy of this run carries a
  // size but no modification time.
  Result<std::optional<TargetFile>> before = lookNow(album, token, inAlbum(copy.Target));
  if (!before && before.error().is(ErrCanceled())) return fail(before.error());
  Result<HashedRead> read = before && *before && (*before)->regular
                                ? hashCopy(album, token, copy.Target)
                                : fail("the copy is not there");
  if (!read && read.error().is(ErrCanceled())) return fail(read.error());
  // A copy that is missing, not a regular file or not readable is a verdict on that copy, not a
  // failure of the call, so the run can go on to the next one.
  if (!read) {
    copy.check = ContentCheck::Unreadable;
    return {};
  }
  const bool same = read->hash == copy.hash && read->size == copy.source.size;
  copy.check = same ? ContentCheck::Match : ContentCheck::Mismatch;
  if (same) copy.target = (*before)->identity;
  return {};
}

// Any type other than "md5" is worded as SHA-1, so a further type in RemoteHasher needs a name
// here too.
std::string RemoteAlbumTarget::verifiedMeans() const {
  if (!hashType_) return std::string(kReadBackMeans);
  return fmt::format(
      "Verified means the server's {} of each copy matched the card file's; it cannot show its "
      "disks.",
      *hashType_ == "md5" ? "MD5" : "SHA-1");
}

// From here on look() asks the remote each time. Dropping the listings also keeps a later open()
// from answering out of what this run saw.
Status RemoteAlbumTarget::close(std::stop_token token) {
  held_ = false;
  listed_.clear();
  return album_.unlock(token);
}

}  // namespace vandrel::transfer
