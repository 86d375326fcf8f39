#pragma once
// One run per target at a time. Two runs into the same album folders (two
// cards with the same file names) would each find the other's files and
// count them as done, so a run holds an exclusive lock on the target root
// directory itself, leaving no lock file among the albums.

#include <string>

#include "base/error.h"
#include "base/fd.h"

namespace vandrel::transfer {

// The kind of the error of a target that another run holds; compare with `is`.
const Error& ErrTargetInUse();

class TargetLock {
 public:
  // Locks the existing directory `root`. Fails at once, without waiting,
  // with "target <root> is in use by another vandrel run", an
  // ErrTargetInUse(), when another process holds the lock.
  static Result<TargetLock> acquire(const std::string& root);

  // Writes everything written to the target's file system out to the disk.
  Status flush() const;

 private:
  TargetLock(std::string root, Fd fd) : root_(std::move(root)), fd_(std::move(fd)) {}

  std::string root_;
  Fd fd_;  // the lock lasts as long as this stays open
};

}  // namespace vandrel::transfer
