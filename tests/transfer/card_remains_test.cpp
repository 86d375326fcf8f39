#include "transfer/card_remains.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scratch.h"
#include "testing/card_builder.h"

namespace vandrel::transfer {
namespace {

using namespace test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A card as cameras, computers and users leave it: photos with a sidecar,
// raw and video files of kinds vandrel does not import, an edit whose
// photo is gone, and what other systems keep there.
class CardRemainsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* photo : {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"}) {
      ASSERT_TRUE(vandrel::testing::writeJpeg(card(photo), {}));
    }
    writeFile(card("IMG_0001.XMP"), "edits");
    writeFile(card("IMG_0004.CTG"), "raw");
    writeFile(card("IMG_0005.CTG"), "raw");
    writeFile(card("MVI_0006.BDM"), "video");
    writeFile(card("IMG_0007.XMP"), "edits of a deleted photo");
    writeFile(card("empty.txt"), "");
    writeFile(card("._IMG_0004.CTG"), "Mac OS X");
    writeFile(dir.path("card/.Trashes/501/IMG_0009.CTG"), "deleted");
    writeFile(dir.path("card/.Spotlight-V100/store.db"), "index");
  }

  std::string root() const { return dir.path("card"); }
  std::string card(const std::string& name) const { return dir.path("card/DCIM/100CANON/" + name); }

  CopiedFile copy(const std::string& name, ContentCheck check) const {
    CopiedFile copied;
    copied.Source = card(name);
    copied.check = check;
    return copied;
  }

  ScratchDir dir;
};

TEST_F(CardRemainsTest, EveryFileWithoutACopyReadBackStaysByWhy) {
  const std::vector<CopiedFile> copies = {
      copy("IMG_0001.JPG", ContentCheck::Match), copy("IMG_0001.XMP", ContentCheck::Match),
      copy("IMG_0002.JPG", ContentCheck::Mismatch), copy("IMG_0003.JPG", ContentCheck::NotRead)};

  const Result<CardRemains> left = findCardRemains(root(), copies);

  ASSERT_TRUE(left) << left.error().text();
  EXPECT_THAT(left->notImported,
              ElementsAre(card("IMG_0004.CTG"), card("IMG_0005.CTG"), card("MVI_0006.BDM")));
  EXPECT_THAT(left->orphans, ElementsAre(card("IMG_0007.XMP")));
  EXPECT_THAT(left->kept, IsEmpty());
  EXPECT_THAT(left->unverified, ElementsAre(card("IMG_0002.JPG"), card("IMG_0003.JPG")));
  EXPECT_EQ(left->staying(), 6);
}

// A sidecar without a copy read back stays with its photo; a file the
// clean-up kept stays for its reason, even with a copy that matched.
TEST_F(CardRemainsTest, KeptFilesAndUnreadSidecarsStayWithTheirPhotos) {
  for (const char* other : {"IMG_0004.CTG", "IMG_0005.CTG", "MVI_0006.BDM", "IMG_0007.XMP"}) {
    ASSERT_TRUE(fs::remove(card(other)));
  }
  const std::vector<CopiedFile> copies = {copy("IMG_0001.JPG", ContentCheck::Match),
                                          copy("IMG_0002.JPG", ContentCheck::Match),
                                          copy("IMG_0003.JPG", ContentCheck::Match)};
  const std::vector<KeptSource> kept = {
      {card("IMG_0002.JPG"), "its copy changed after it was read back"}};

  const Result<CardRemains> left = findCardRemains(root(), copies, kept);

  ASSERT_TRUE(left) << left.error().text();
  EXPECT_THAT(left->notImported, IsEmpty());
  EXPECT_THAT(left->orphans, IsEmpty());
  ASSERT_EQ(left->kept.size(), 1U);
  EXPECT_EQ(left->kept[0].reason, "its copy changed after it was read back");
  EXPECT_THAT(left->unverified, ElementsAre(card("IMG_0001.XMP")));
}

// What other systems keep on the card, and empty files, hold nothing of
// the user's: they do not stay.
TEST_F(CardRemainsTest, NothingStaysWhenEveryFileHasACopyThatMatched) {
  for (const char* other : {"IMG_0002.JPG", "IMG_0003.JPG", "IMG_0004.CTG", "IMG_0005.CTG",
                            "MVI_0006.BDM", "IMG_0007.XMP"}) {
    ASSERT_TRUE(fs::remove(card(other)));
  }
  const std::vector<CopiedFile> copies = {copy("IMG_0001.JPG", ContentCheck::Match),
                                          copy("IMG_0001.XMP", ContentCheck::Match)};

  const Result<CardRemains> left = findCardRemains(root(), copies);

  ASSERT_TRUE(left) << left.error().text();
  EXPECT_EQ(left->staying(), 0);
  EXPECT_FALSE(findCardRemains(dir.path("no card"), copies));
}

}  // namespace
}  // namespace vandrel::transfer
