/*
 * Holds an exclusive flock on the target's root directory through an open descriptor, by which
 * flush() also tells syncfs which file system to write out.
 */
#include "transfer/target_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "base/sys_error.h"

namespace vandrel::transfer {

const Error& ErrTargetInUse() {
  static const Error inUse("target is in use by another vandrel run");
  return inUse;
}

Result<TargetLock> TargetLock::acquire(const std::string& root) {
  // Closed on exec, so no child (rclone) holds the lock beyond the run.
  Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    // Kept before the message is built, since that may change errno.
    int err = errno;
    return fail(Error::wrap("lock target " + root, sysError("open", err)));
  }
  // The lock belongs to this opening of the directory, so a second acquire() within the same
  // process is refused as well.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (err == EWOULDBLOCK) {
      return fail(
          Error::tagged("target " + root + " is in use by another vandrel run", ErrTargetInUse()));
    }
    return fail(Error::wrap("lock target " + root, sysError("flock", err)));
  }
  return TargetLock(root, std::move(fd));
}

Status TargetLock::flush() const {
  if (::syncfs(fd_.get()) == 0) return {};
  int err = errno;
  return fail(Error::wrap("flush target " + root_, sysError("syncfs", err)));
}

}  // namespace vandrel::transfer
