#pragma once
// Where a run puts its copies: a folder on a local disk, or a folder on an
// rclone remote. The copy engine keeps one contract with both, so its
// checks, events, journal and summary are the same wherever the album is.
//
// Paths are full paths that start with root(): the folder as given on a
// local disk, the target as shown (shownTarget) on a remote, so that no
// message ever holds a password.

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "album/journal_store.h"
#include "base/error.h"
#include "base/file_identity.h"
#include "transfer/checksum_list.h"
#include "transfer/file_copier.h"

namespace vandrel::transfer {

struct CopiedFile;

// A file or folder at a target path.
struct TargetFile {
  bool regular = false;  // a regular file; a link is not one
  // Its size, and its device, inode and times where the target has them.
  FileIdentity identity;
  // The same for two paths that name one file (names differing in case on
  // a file system that folds case, a folder linked to another).
  std::string key;
};

class AlbumTarget {
 public:
  virtual ~AlbumTarget() = default;

  // The start of every path of the album.
  virtual const std::string& root() const = 0;

  // Before the first folder is made: creates the root and holds it for the
  // run, so that no other run writes into it meanwhile. Returns the
  // warnings to tell: that the target cannot keep other runs out, say.
  virtual Result<std::vector<std::string>> open(std::stop_token token) = 0;

  // Where the album keeps its import journals.
  virtual album::JournalStore& journal() = 0;

  // Creates `folder` and its missing parents; an existing one is fine.
  virtual Status makeFolder(std::stop_token token, const std::string& folder) = 0;

  // Removes from `folder` what a run that died left there (leftovers.h).
  virtual Status sweep(std::stop_token token, const std::string& folder) = 0;

  // The file at `path`, links not followed; nothing when there is none.
  virtual Result<std::optional<TargetFile>> look(std::stop_token token,
                                                 const std::string& path) = 0;

  // How many copy() calls may run at once, from as many threads, beside
  // one thread calling the other methods (one at a time).
  virtual int concurrentCopies() const { return 1; }

  // Creates `target`, which does not exist, in an existing folder, with
  // the content of `source`, as a FileCopier does; the copy counts only
  // when it is then a regular file of the source's size, and nothing is
  // left at `target` when it does not. An existing file is never replaced.
  virtual Result<CopiedContent> copy(std::stop_token token, const std::string& source,
                                     const std::string& target, const CopyProgress& progress) = 0;

  // Whether the existing `target` holds the bytes of `source`.
  virtual Result<bool> sameContent(std::stop_token token, const std::string& source,
                                   const std::string& target) = 0;

  // Merges `lines` into the checksum list of `dayFolder` (checksum_list.h).
  virtual Status updateChecksumList(std::stop_token token, const std::string& dayFolder,
                                    const std::vector<ChecksumLine>& lines) = 0;

  // Makes everything the run wrote durable where it is stored.
  virtual Status flush(std::stop_token token) = 0;

  // Reads `copy.Target` back and sets its ContentCheck, and its target
  // identity on a match (read_back.h). Fails only when stopped.
  virtual Status readBack(std::stop_token token, CopiedFile& copy, std::span<char> buffer) = 0;

  // Whether the copies are files of this machine, read by their paths.
  virtual bool readableHere() const { return false; }

  // What a copy's Match means where that is less than a read from the disk
  // it is stored on (a line for the summary); empty where it is not.
  virtual std::string verifiedMeans() const { return {}; }

  // Gives the root up for other runs; nothing to do where open() took
  // nothing.
  virtual Status close(std::stop_token token) = 0;
};

}  // namespace vandrel::transfer
