/*
 * Builds small trees in scratch directories and checks two readers on them: the sorted listing of
 * one directory and the recursive measure of a whole tree. Both must take a link as an entry of
 * its own, not as the directory it points to.
 */
#include "base/dir_entries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "testing/scratch_dir.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;

void writeFile(const std::string& path, std::size_t size) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

TEST(DirEntries, ListsInByteOrderWithRealDirectoriesMarked) {
  testing::ScratchDir scratch;
  writeFile(scratch.path("b.jpg"), 1);
  writeFile(scratch.path("B.jpg"), 1);
  writeFile(scratch.path(".hidden"), 1);
  fs::create_directories(scratch.path("a"));
  fs::create_directory_symlink(scratch.path("a"), scratch.path("c"));

  auto entries = readSortedDir(scratch.root());

  ASSERT_TRUE(entries);
  std::vector<std::pair<std::string, bool>> seen;
  for (const DirEntry& e : *entries) seen.emplace_back(e.name, e.isDir);
  // By byte value '.' (0x2e) precedes 'B' (0x42), which precedes 'a' (0x61), so capitals sort
  // ahead of small letters. The entry c leads to a directory but is itself a link, hence false.
  const std::vector<std::pair<std::string, bool>> want = {
      {".hidden", false}, {"B.jpg", false}, {"a", true}, {"b.jpg", false}, {"c", false}};
  EXPECT_EQ(seen, want);
  auto missing = readSortedDir(scratch.path("none"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "open " + scratch.path("none") + ": no such file or directory");
}

TEST(DirEntries, MeasuresFilesAtEveryDepthWithoutFollowingLinks) {
  testing::ScratchDir scratch;
  const std::string root = scratch.path("card");
  writeFile(root + "/DCIM/100/IMG_1.JPG", 1000);
  writeFile(root + "/DCIM/100/deep/er/IMG_2.JPG", 24);
  writeFile(root + "/.hidden", 3);
  writeFile(scratch.path("outside/big"), 100000);
  fs::create_directory_symlink(scratch.path("outside"), root + "/link");
  fs::create_directories(root + "/empty");

  const TreeSize size = measureTree(root);

  // A symbolic link's own size is the length of the target path it stores, so the 100000 bytes
  // behind it stay out of the sum.
  const auto linkSize = static_cast<std::int64_t>(scratch.path("outside").size());
  // Two photos, .hidden and the link make four; directories, even the empty one, do not count.
  EXPECT_EQ(size.files, 4);
  EXPECT_EQ(size.bytes, 1000 + 24 + 3 + linkSize);
  EXPECT_EQ(measureTree(scratch.path("none")).files, 0);
}

TEST(DirEntries, AStoppedMeasureEndsEarly) {
  testing::ScratchDir scratch;
  writeFile(scratch.path("card/a/IMG_1.JPG"), 10);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(measureTree(scratch.path("card"), stop.get_token()).files, 0);
}

}  // namespace
}  // namespace vandrel
