#pragma once
// A small camera card for the apply tests, written with real JPEGs carrying
// EXIF capture times, and the tree of folders `vandrel apply` makes from it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testing/album_files.h"
#include "testing/card_builder.h"
#include "testing/scratch_dir.h"
#include "transfer/checksum_list.h"

namespace vandrel::cli {

namespace fs = std::filesystem;

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void writeFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// An executable shell script standing in for a program on PATH.
inline void writeScript(const std::string& path, const std::string& body) {
  writeFile(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

inline const std::string kDay1 = "2024-06-01_no_gps";
inline const std::string kDay2 = "2024-06-02_no_gps";
inline const std::string kSeg1 = kDay1 + "/2024-06-01_0912-1000_no_gps";
inline const std::string kSeg2 = kDay2 + "/2024-06-02_1400-1415_no_gps";

// What runs the binary as nobody when the tests run as root, who may write
// anywhere; nothing otherwise.
inline std::vector<std::string> asOrdinaryUser() {
  if (::geteuid() != 0) return {};
  return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

// A card of two days without GPS: four photos and a video. With
// `collision` the third photo, in another folder, is a second IMG_0001.JPG
// in the first day's only segment.
class ApplyCard {
 public:
  explicit ApplyCard(bool collision = true) {
    photo("DCIM/100CANON/IMG_0001.JPG", {2024, 6, 1, 9, 12, 0}, kSeg1 + "/IMG_0001.JPG");
    photo("DCIM/100CANON/IMG_0002.JPG", {2024, 6, 1, 9, 30, 0}, kSeg1 + "/IMG_0002.JPG");
    if (collision) {
      photo("DCIM/101CANON/IMG_0001.JPG", {2024, 6, 1, 10, 0, 0}, kSeg1 + "/IMG_0001_2.JPG");
    } else {
      photo("DCIM/101CANON/IMG_0005.JPG", {2024, 6, 1, 10, 0, 0}, kSeg1 + "/IMG_0005.JPG");
    }
    photo("DCIM/101CANON/IMG_0003.JPG", {2024, 6, 2, 14, 0, 0}, kSeg2 + "/IMG_0003.JPG");
    const auto clipTime = fromLocal({2024, 6, 2, 14, 15, 0});
    EXPECT_TRUE(testing::writeMediaFile(dir.path("DCIM/101CANON/MVI_0004.MP4"),
                                        {.mtime = *clipTime, .size = 4096}));
    expected_[kSeg2 + "/MVI_0004.MP4"] = "DCIM/101CANON/MVI_0004.MP4";
  }

  std::string source() const { return dir.path("DCIM"); }
  std::string target() const { return dir.path("albums"); }
  std::string sourceFile(const std::string& relative) const { return dir.path(relative); }
  std::string targetFile(const std::string& relative) const { return target() + "/" + relative; }

  // The options every run gets: this card, its target, no network.
  std::vector<std::string> options() const {
    return {"--source",   source(), "--target",        target(),
            "--geocoder", "none",   "--geocode-cache", dir.path("geocode.json")};
  }

  // Target file (relative) -> source file (relative to the card's root).
  const std::map<std::string, std::string>& expected() const { return expected_; }

  // Regular files below the target, relative path -> content; the day
  // folders' checksum lists aside.
  std::map<std::string, std::string> targetFiles() const { return testing::albumFiles(target()); }

  // Every file of the target is its source's copy, and `names` are all the
  // files there are.
  void expectCopied(const std::vector<std::string>& names) const {
    const auto files = targetFiles();
    std::vector<std::string> present;
    for (const auto& [name, content] : files) {
      present.push_back(name);
      const auto source = expected_.find(name);
      if (source == expected_.end()) {
        ADD_FAILURE() << "unexpected " << name;
        continue;
      }
      EXPECT_EQ(content, readFile(dir.path(source->second))) << name;
    }
    std::vector<std::string> want = names;
    std::ranges::sort(want);
    EXPECT_EQ(present, want);
  }

  // A sidecar file on the card, written with content of its own, and
  // where its copy belongs (relative to the target); none for one that
  // stays on the card.
  void sidecar(const std::string& relative, const std::string& target = {}) {
    writeFile(dir.path(relative), "sidecar " + relative);
    if (!target.empty()) expected_[target] = relative;
  }

  // Makes the video 8 GiB (sparse on the card, so it costs nothing there)
  // with its time kept: slow enough to copy that a test can interrupt it.
  void makeVideoLarge() const {
    const std::string video = sourceFile("DCIM/101CANON/MVI_0004.MP4");
    const auto mtime = fs::last_write_time(video);
    fs::resize_file(video, std::uintmax_t{8} << 30);
    fs::last_write_time(video, mtime);
  }

  // True once some bytes of the video's copy exist, under whatever name.
  bool copyingVideo() const {
    const std::string folder = targetFile(kSeg2);
    if (!fs::exists(folder)) return false;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().find("MVI_0004") != std::string::npos &&
          entry.is_regular_file() && entry.file_size() > 0) {
        return true;
      }
    }
    return false;
  }

  // True when no process has the target in its command line (a copier
  // child that outlived the run would).
  bool noProcessWorksOnTheTarget() const {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::string cmdline = readFile(entry.path().string() + "/cmdline");
      if (cmdline.find(target()) != std::string::npos) return false;
    }
    return true;
  }

  // Lets other users read the card and its scratch folder, and makes
  // `name` there a folder that only root may write to; returns its path.
  std::string folderOthersMayNotWrite(const std::string& name) const {
    const std::string folder = dir.path(name);
    fs::create_directories(folder);
    const auto readable = fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(dir.root(), readable, fs::perm_options::add);
    for (const auto& entry : fs::recursive_directory_iterator(dir.root())) {
      fs::permissions(entry.path(), readable, fs::perm_options::add);
    }
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | readable);
    return folder;
  }

  // The whole plan copied.
  void expectAllCopied() const {
    std::vector<std::string> all;
    for (const auto& [name, source] : expected_) all.push_back(name);
    expectCopied(all);
  }

  testing::ScratchDir dir;

 private:
  void photo(const std::string& relative, const LocalDateTime& when, const std::string& target) {
    testing::ExifSpec exif;
    exif.dateTimeOriginal = testing::exifTime(when);
    // Sizes differ, so no two photos are alike.
    const auto size = static_cast<std::int64_t>(20000 + 1000 * expected_.size());
    EXPECT_TRUE(testing::writeJpeg(dir.path(relative), exif, {.size = size}));
    expected_[target] = relative;
  }

  std::map<std::string, std::string> expected_;
};

}  // namespace vandrel::cli
