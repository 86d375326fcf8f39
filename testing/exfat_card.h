#pragma once
// A real exFAT card for tests: an image made with mkfs.exfat, attached to a
// loop device and mounted through exfat-fuse, as a camera card in a reader is on the machines the
// tests run on (their kernels carry no exFAT driver). There a file's change
// time follows its modification time and its inode number is only its place
// on the card, numbered anew at every mount: what the clean-up must not
// trust. Mounting needs root, loop devices, /dev/fuse and the tools; where one is
// missing, `unavailable()` says which, and the same cases run through the
// identity seam that plays such a card.
//
//   ExfatCard card(scratch.path("card.img"), scratch.path("card"));
//   if (auto why = card.unavailable()) GTEST_SKIP() << *why;
//   writeFile(card.mountPoint() + "/DCIM/100CAM/IMG_1.JPG", ...);
//   card.remount();  // the same files, other inode numbers

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace vandrel::testing {

class ExfatCard {
 public:
  ExfatCard(std::string image, std::string mountPoint)
      : image_(std::move(image)), mountPoint_(std::move(mountPoint)) {
    if (::geteuid() != 0) {
      why_ = "mounting an exFAT image needs root";
    } else if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      why_ = "no /dev/fuse here";
    } else if (!run("command -v mkfs.exfat mount.exfat-fuse losetup >/dev/null")) {
      why_ = "mkfs.exfat, mount.exfat-fuse or losetup is missing (exfatprogs, exfat-fuse)";
    } else if (!run("truncate -s 64M '" + image_ + "' && mkfs.exfat '" + image_ +
                    "' >/dev/null 2>&1")) {
      why_ = "mkfs.exfat failed";
    } else if (!attach()) {
      why_ = "no loop device could be attached to the image";
    } else {
      std::filesystem::create_directories(mountPoint_);
      if (!mount()) why_ = "mount.exfat-fuse failed";
    }
  }
  ~ExfatCard() {
    if (mounted_) unmount();
    if (!device_.empty()) run("losetup -d '" + device_ + "'");
  }
  ExfatCard(const ExfatCard&) = delete;
  ExfatCard& operator=(const ExfatCard&) = delete;

  // Why no card could be mounted here, or nothing when one is.
  const std::optional<std::string>& unavailable() const { return why_; }
  const std::string& mountPoint() const { return mountPoint_; }

  // Takes the card out and puts it back, as a reader does between runs.
  bool remount() { return unmount() && mount(); }

 private:
  static bool run(const std::string& command) {
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // exfat-fuse mounts only a block device.
  bool attach() {
    const std::string named = image_ + ".loop";
    if (!run("losetup -f --show '" + image_ + "' > '" + named + "' 2>/dev/null")) return false;
    std::ifstream(named) >> device_;
    return !device_.empty();
  }
  bool mount() {
    mounted_ = run("mount.exfat-fuse '" + device_ + "' '" + mountPoint_ + "' >/dev/null 2>&1");
    return mounted_;
  }
  bool unmount() {
    mounted_ = !run("umount '" + mountPoint_ + "'");
    return !mounted_;
  }

  std::string image_;
  std::string mountPoint_;
  std::string device_;
  bool mounted_ = false;
  std::optional<std::string> why_;
};

}  // namespace vandrel::testing
