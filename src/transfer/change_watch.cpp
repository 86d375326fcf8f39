/*
 * Gathers inotify events for a set of folders and answers from them whether a file was changed.
 * Placing a watch only registers the folder; events wait in the kernel's queue until a question
 * drains them into the sets of changed names and ended watches. Nothing is taken out of those sets
 * again, so a file once changed stays changed. A folder must be watched before the moment that
 * matters, as earlier events are not reported.
 */
#include "transfer/change_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include "base/path.h"

namespace vandrel::transfer {
namespace {

// Everything that can change a file's bytes, times or place; reading does
// not count, so the read-back itself is no change.
constexpr std::uint32_t kChanges = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                   IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                   IN_UNMOUNT | IN_ONLYDIR;

// The folder part as text: "DCIM/1.JPG" gives "DCIM", "/1.JPG" gives "/", and a bare "1.JPG" gives
// ".".
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

ChangeWatch ChangeWatch::start() {
  // Non-blocking, so that draining the queue ends when it is empty instead of waiting for the next
  // event.
  return ChangeWatch(Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)));
}

bool ChangeWatch::watchFolderOf(const std::string& path) {
  if (!fd_.valid()) return false;
  const std::string folder = folderOf(path);
  if (watches_.contains(folder)) return true;
  const int watch = ::inotify_add_watch(fd_.get(), folder.c_str(), kChanges);
  if (watch < 0) return false;
  watches_.emplace(folder, watch);
  return true;
}

ChangeWatch::Seen ChangeWatch::seen(const std::string& path) {
  takeEvents();
  auto watch = watches_.find(folderOf(path));
  // Doubt outranks a recorded change, and one overflow makes the answer unknown for files of all
  // folders, since the lost events could have named any of them.
  if (watch == watches_.end() || overflowed_ || lost_.contains(watch->second)) {
    return Seen::unknown;
  }
  return changed_.contains(std::pair{watch->second, std::string(baseName(path))}) ? Seen::changed
                                                                                  : Seen::untouched;
}

void ChangeWatch::takeEvents() {
  if (!fd_.valid()) return;
  // Aligned because events are read in place; a buffer too small for the next event would make
  // read fail.
  alignas(inotify_event) char buffer[1 << 14];
  while (true) {
    const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (const char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      // The name's length varies and includes its padding, so the step to the next event is the
      // header plus len.
      at += sizeof(inotify_event) + event->len;
      if ((event->mask & IN_Q_OVERFLOW) != 0) overflowed_ = true;
      if ((event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0) {
        lost_.insert(event->wd);
      }
      // Events about the watched folder itself carry no name and mark no file.
      if (event->len > 0) changed_.emplace(event->wd, std::string(event->name));
    }
  }
}

}  // namespace vandrel::transfer
