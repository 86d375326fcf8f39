#include "transfer/leftovers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "scratch.h"

namespace vandrel::transfer {
namespace {

using namespace test;
using ::testing::ElementsAreArray;

class SweepLeftovers : public ::testing::Test {
 protected:
  ScratchDir scratch;
  const std::string folder = scratch.path("albums/2024-06-01_0912-1347_zermatt");

  void file(const std::string& name, std::string_view content = "") {
    writeFile(folder + "/" + name, content);
  }
};

TEST_F(SweepLeftovers, RemovesOnlyWhatIsProvablyOurs) {
  // 238 + 2 * 2 + 4 bytes: its temporary names keep only the first 238.
  const std::string longName = std::string(238, 'x') + "\xC3\xA9\xC3\xA9.JPG";
  struct Entry {
    std::string name;
    bool kept;
    std::function<void(const std::string&)> make;
  };
  auto content = [&](std::string_view text) {
    return [this, text](const std::string& name) { file(name, text); };
  };
  auto empty = content("");
  auto link = [&](const std::string& name) {
    file("elsewhere", "");
    fs::create_symlink("elsewhere", folder + "/" + name);
  };
  auto dir = [&](const std::string& name) { fs::create_directories(folder + "/" + name); };
  const std::vector<Entry> entries = {
      // Temporary files of ours, a copy's and the checksum list's.
      {".IMG_0001.JPG.vandrel-Ab3xZ9", false, content("half a photo")},
      {"..vandrel.xxh128.vandrel-Qw3456", false, content("half a list")},
      // A claim: an empty file at a final name beside a temporary file of it.
      {"IMG_0002.JPG", false, empty},
      {".IMG_0002.JPG.vandrel-Cl4im0", false, content("the whole photo")},
      {longName, false, empty},
      {temporaryName(longName), false, content("the whole photo")},
      // A photo with content beside a temporary file of it is no claim.
      {"IMG_0003.JPG", true, content("photo")},
      {".IMG_0003.JPG.vandrel-Xx0000", false, content("photo")},
      // Empty files without a temporary file beside them.
      {"IMG_0004.JPG", true, empty},
      {"IMG_0004.JPG.vandrel-Ab3xZ9", true, empty},
      // Our own list, even empty and beside a temporary file of it.
      {".vandrel.xxh128", true, empty},
      // Names like ours that are not ours.
      {".IMG_0005.JPG.vandrel-toolong1", true, content("x")},
      {".IMG_0005.JPG.vandrel-abc", true, content("x")},
      {".IMG_0005.JPG.vandrel-ab_d!f", true, content("x")},
      {"..vandrel-Ab3xZ9", true, content("x")},
      // Links and folders, even named like ours.
      {".IMG_0006.JPG.vandrel-Lnk123", true, link},
      {".IMG_0007.JPG.vandrel-Dir123", true, dir},
      {"IMG_0008.JPG", true, link},
      {".IMG_0008.JPG.vandrel-Tmp123", false, content("photo")},
      {"elsewhere", true, empty},
  };
  for (const Entry& entry : entries) entry.make(entry.name);
  file("sub/.IMG_0009.JPG.vandrel-Ab3xZ9", "below the folder");

  ASSERT_TRUE(sweepLeftovers(folder));

  std::vector<std::string> kept = {"sub"};
  for (const Entry& entry : entries) {
    if (entry.kept) kept.push_back(entry.name);
  }
  std::ranges::sort(kept);
  EXPECT_THAT(namesIn(folder), ElementsAreArray(kept));
  EXPECT_EQ(readFile(folder + "/IMG_0003.JPG"), "photo");
  EXPECT_TRUE(fs::exists(folder + "/sub/.IMG_0009.JPG.vandrel-Ab3xZ9"));
}

TEST_F(SweepLeftovers, FolderThatCannotBeListedFails) {
  Status swept = sweepLeftovers(folder);
  ASSERT_FALSE(swept);
  EXPECT_EQ(swept.error().text(), "open " + folder + ": no such file or directory");
}

}  // namespace
}  // namespace vandrel::transfer
