#include "remote/remote_tree.h"

#include <gmock/gmock.h>

#include <stop_token>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "served_folder.h"

namespace vandrel::remote {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::writeFile;

std::vector<std::string> names(const std::vector<album::TreeEntry>& entries) {
  std::vector<std::string> listed;
  for (const album::TreeEntry& entry : entries) listed.push_back(entry.name);
  return listed;
}

// The tree's listings do not depend on the server (the album's own tests
// cover those), so the album is on the local backend, where a test may put
// files into the folder behind the tree's back.
class RemoteTreeTest : public ServedAlbumTest {
 protected:
  void SetUp() override {
    openLocal();
    writeFile(onServer("2024/2024-05-01/IMG_0001.JPG"), "abc");
    writeFile(onServer("2024/notes.txt"), "n");
  }
};

TEST_F(RemoteTreeTest, AnswersFromTheFoldersListings) {
  RemoteAlbumTree tree(*album, {});
  EXPECT_THAT(names(tree.list("")), ElementsAre("2024"));
  EXPECT_THAT(names(tree.list("2024")), ElementsAre("2024-05-01", "notes.txt"));

  std::optional<album::TreeEntry> photo = tree.look("2024/2024-05-01/IMG_0001.JPG");
  ASSERT_TRUE(photo);
  EXPECT_EQ(photo->name, "IMG_0001.JPG");
  EXPECT_TRUE(photo->isFile);
  EXPECT_FALSE(photo->isFolder);
  EXPECT_EQ(photo->size, 3);
  EXPECT_TRUE(photo->modifiedNanos);
  for (const char* folder : {"", "2024", "2024/2024-05-01"}) {
    std::optional<album::TreeEntry> entry = tree.look(folder);
    ASSERT_TRUE(entry) << folder;
    EXPECT_TRUE(entry->isFolder) << folder;
  }
  // Nothing below a missing folder or a file, and no failure either.
  for (const char* missing : {"2024/IMG_0002.JPG", "2023/x.JPG", "2024/notes.txt/x"}) {
    EXPECT_EQ(tree.look(missing), std::nullopt) << missing;
  }
  EXPECT_THAT(tree.list("2023"), IsEmpty());
  EXPECT_THAT(tree.list("2024/notes.txt"), IsEmpty());
  EXPECT_EQ(tree.failure(), std::nullopt);
}

// Each folder is asked for once: what arrives after its listing is seen
// only by a new tree.
TEST_F(RemoteTreeTest, ListsEachFolderOnce) {
  RemoteAlbumTree tree(*album, {});
  EXPECT_EQ(tree.look("2024/IMG_0002.JPG"), std::nullopt);
  writeFile(onServer("2024/IMG_0002.JPG"), "later");
  EXPECT_EQ(tree.look("2024/IMG_0002.JPG"), std::nullopt);
  EXPECT_THAT(names(tree.list("2024")), ElementsAre("2024-05-01", "notes.txt"));

  RemoteAlbumTree fresh(*album, {});
  std::optional<album::TreeEntry> later = fresh.look("2024/IMG_0002.JPG");
  ASSERT_TRUE(later);
  EXPECT_EQ(later->size, 5);
}

// A listing that fails looks like an empty folder, so the tree keeps the
// failure for the caller, who must not trust a plan made on it.
TEST_F(RemoteTreeTest, KeepsTheFirstFailure) {
  std::stop_source stop;
  RemoteAlbumTree tree(*album, stop.get_token());
  EXPECT_THAT(names(tree.list("")), ElementsAre("2024"));
  stop.request_stop();
  EXPECT_EQ(tree.look("2024/notes.txt"), std::nullopt);
  EXPECT_THAT(tree.list("2024/2024-05-01"), IsEmpty());
  ASSERT_TRUE(tree.failure());
  EXPECT_TRUE(tree.failure()->is(ErrCanceled())) << tree.failure()->text();
  // What was listed before stays known.
  EXPECT_THAT(names(tree.list("")), ElementsAre("2024"));
}

}  // namespace
}  // namespace vandrel::remote
