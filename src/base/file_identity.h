#pragma once
// What makes a file the very file it was: which file (device and inode) and
// in what state (size, modification and change time). A file written to in
// any way, or another file put in its place, no longer has the identity it
// had, so deleting a card file by a stale judgement can be refused.

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "base/error.h"

namespace vandrel {

// The same instant to the nanosecond.
bool sameTime(const timespec& a, const timespec& b);

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t size = 0;
  timespec modified{};
  timespec changed{};

  static FileIdentity of(const struct stat& status);
  bool sameFile(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
  friend bool operator==(const FileIdentity& a, const FileIdentity& b);
};

// The identity of the open file `fd`.
Result<FileIdentity> identityOf(int fd);

// Fails with "source changed during the copy" unless the open source `fd`
// still has the identity `before` and `path` still names that file.
Status checkSourceUnchanged(int fd, const std::string& path, const FileIdentity& before);

}  // namespace vandrel
