#pragma once
// Entries that are not regular files, for tests of code that is handed a
// path and must leave alone whatever it names: pipes, sockets, devices,
// directories and links to them.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

namespace vandrel::testing {

enum class SpecialFile { namedPipe, socket, directory, device, linkToDevice, danglingLink };

inline std::string_view specialFileName(SpecialFile kind) {
  switch (kind) {
    case SpecialFile::namedPipe:
      return "named pipe";
    case SpecialFile::socket:
      return "socket";
    case SpecialFile::directory:
      return "directory";
    case SpecialFile::device:
      return "character device";
    case SpecialFile::linkToDevice:
      return "link to a character device";
    case SpecialFile::danglingLink:
      return "link to nothing";
  }
  return "?";
}

// The device that links point to, beside `path`.
inline std::string deviceBeside(const std::string& path) {
  return path + ".device";
}

// Makes `kind` at `path`: a device is a node with the numbers of /dev/zero
// (reads never end), a link to one points to deviceBeside(path). False when
// the system refuses, as it refuses device nodes without CAP_MKNOD.
inline bool makeSpecialFile(SpecialFile kind, const std::string& path) {
  switch (kind) {
    case SpecialFile::namedPipe:
      return ::mkfifo(path.c_str(), 0644) == 0;
    case SpecialFile::directory:
      return ::mkdir(path.c_str(), 0755) == 0;
    case SpecialFile::device:
      return ::mknod(path.c_str(), S_IFCHR | 0644, ::makedev(1, 5)) == 0;
    case SpecialFile::linkToDevice:
      return makeSpecialFile(SpecialFile::device, deviceBeside(path)) &&
             ::symlink(deviceBeside(path).c_str(), path.c_str()) == 0;
    case SpecialFile::danglingLink:
      return ::symlink((path + ".missing").c_str(), path.c_str()) == 0;
    case SpecialFile::socket: {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      if (path.size() >= sizeof address.sun_path) return false;
      std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      const bool bound =
          fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      if (fd >= 0) ::close(fd);
      return bound;
    }
  }
  return false;
}

// What tells that an entry was left alone: the same inode, kind, size and
// modification time, looked at without following a link.
struct EntryStamp {
  ino_t inode = 0;
  mode_t mode = 0;
  off_t size = 0;
  timespec modified{};

  friend bool operator==(const EntryStamp& a, const EntryStamp& b) {
    return a.inode == b.inode && a.mode == b.mode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
  }
};

inline EntryStamp stampOf(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return {};
  return {info.st_ino, info.st_mode, info.st_size, info.st_mtim};
}

}  // namespace vandrel::testing
