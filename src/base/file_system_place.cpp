/*
 * Turns a path into a device number and a path from that file system's root, so that folders seen
 * through different mounts can be compared. fileSystemPlaceOf splits off the part that does not
 * exist yet, resolves links in the rest, gets the mount id from statx and looks it up in
 * /proc/self/mountinfo. That mount's root and mount point translate the resolved path, and the
 * missing part is put back at the end.
 */
#include "base/file_system_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vandrel {
namespace {

namespace fs = std::filesystem;

// mountinfo writes a space, tab, line break and backslash in a path as an
// octal escape ("\040").
std::string unescapeMountPath(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string digits = text.substr(i + 1, 3);
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
        // Octal 040 is 32, the space. The three digits are skipped here, the backslash by the
        // loop's own step.
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

struct MountInfo {
  std::string root;        // the folder of the file system it shows
  std::string mountPoint;  // where it shows it
};

std::optional<MountInfo> mountById(std::uint64_t id) {
  std::ifstream info("/proc/self/mountinfo");
  std::string line;
  while (std::getline(info, line)) {
    std::istringstream fields(line);
    std::uint64_t mountId = 0;
    std::string parent, device, root, mountPoint;
    if (!(fields >> mountId >> parent >> device >> root >> mountPoint)) continue;
    if (mountId == id) return MountInfo{unescapeMountPath(root), unescapeMountPath(mountPoint)};
  }
  return std::nullopt;
}

// "/a/b" below "/a" is "b"; "/a" below "/a" is "".
std::string below(const std::string& path, const std::string& top) {
  if (top == "/") return path.substr(1);
  return path.size() > top.size() ? path.substr(top.size() + 1) : std::string();
}

std::string joined(const std::string& folder, const std::string& rest) {
  if (rest.empty()) return folder;
  return folder == "/" ? "/" + rest : folder + "/" + rest;
}

}  // namespace

bool FileSystemPlace::isWithin(const FileSystemPlace& other) const {
  if (device != other.device) return false;
  if (path == other.path || other.path == "/") return true;
  // The added slash keeps "/DCIM2" from counting as below "/DCIM".
  return path.starts_with(other.path + "/");
}

std::optional<FileSystemPlace> fileSystemPlaceOf(const std::string& path) {
  std::error_code error;
  fs::path existing = fs::absolute(path, error).lexically_normal();
  if (error) return std::nullopt;
  fs::path rest;
  // Missing elements move to the front of `rest`: for "/a/b/c" where only "/a" exists it ends as
  // "b/c/", whose last slash is stripped below.
  while (!fs::exists(existing, error) && existing.has_relative_path()) {
    rest = existing.filename() / rest;
    existing = existing.parent_path();
  }
  const fs::path resolved = fs::canonical(existing, error);
  if (error) return std::nullopt;
  struct statx status {};
  // A successful statx may still leave the mount id unfilled; the mask tells.
  if (::statx(AT_FDCWD, resolved.c_str(), 0, STATX_MNT_ID, &status) != 0 ||
      (status.stx_mask & STATX_MNT_ID) == 0) {
    return std::nullopt;
  }
  const std::optional<MountInfo> mount = mountById(status.stx_mnt_id);
  if (!mount) return std::nullopt;
  // With "/photos" mounted at "/mnt/album", "/mnt/album/2024" becomes "/photos/2024".
  std::string within = joined(mount->root, below(resolved.string(), mount->mountPoint));
  within = joined(within, rest.lexically_normal().string());
  while (within.size() > 1 && within.ends_with('/')) within.pop_back();
  return FileSystemPlace{::makedev(status.stx_dev_major, status.stx_dev_minor), within};
}

}  // namespace vandrel
