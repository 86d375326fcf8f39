#include "transfer/remote_album_target.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "../remote/served_folder.h"
#include "transfer/copier.h"

namespace vandrel::transfer {
namespace {

using ::testing::Contains;
using ::testing::Not;

const std::string kRoot = "albumhost:album";

class RemoteHashCheck : public remote::ServedAlbumTest,
                        public ::testing::WithParamInterface<remote::Server> {
 protected:
  // `content` uploaded from the card to "day/<name>" in the album.
  CopiedFile copied(RemoteAlbumTarget& target, const std::string& name,
                    const std::string& content) {
    const std::string source = scratch.path("card/" + name);
    testing::writeFile(source, content);
    CopiedFile copy;
    copy.Source = source;
    copy.Target = kRoot + "/day/" + name;
    Result<CopiedContent> made = target.copy({}, source, copy.Target, {});
    EXPECT_TRUE(made) << made.error().text();
    if (made) {
      copy.source = made->source;
      copy.hash = made->hash;
    }
    return copy;
  }
};

// A copy whose bytes the server's disk changed after the upload, its size
// kept: the server's own hash must tell it from the card file's, where the
// remote has one, and the read-back where it has none. The warning and the
// summary line say which was done.
TEST_P(RemoteHashCheck, ThisRunsCopiesAreCheckedByTheServersHashWhereItHasOne) {
  open(GetParam());
  const bool hashes = !GetParam().hashes.empty();
  RemoteAlbumTarget target(kRoot, *album, std::chrono::system_clock::now());
  target.verifyByRemoteHash();
  Result<std::vector<std::string>> warnings = target.open({});
  ASSERT_TRUE(warnings) << warnings.error().text();
  if (hashes) {
    EXPECT_THAT(*warnings, Not(Contains(std::string(kNoRemoteHashWarning))));
  } else {
    EXPECT_THAT(*warnings, Contains(std::string(kNoRemoteHashWarning)));
  }
  ASSERT_TRUE(target.makeFolder({}, kRoot + "/day"));
  CopiedFile kept = copied(target, "IMG_0001.JPG", "the first photo's bytes");
  CopiedFile spoiled = copied(target, "IMG_0002.JPG", "the second photo's bytes");
  std::string bytes = testing::readFile(onServer("day/IMG_0002.JPG"));
  bytes[5] ^= 1;
  testing::writeFile(onServer("day/IMG_0002.JPG"), bytes);

  ASSERT_TRUE(target.readBack({}, kept, {}));
  ASSERT_TRUE(target.readBack({}, spoiled, {}));

  EXPECT_EQ(kept.check, ContentCheck::Match);
  EXPECT_EQ(kept.target.size, kept.source.size);
  EXPECT_EQ(spoiled.check, ContentCheck::Mismatch);
  EXPECT_EQ(target.verifiedMeans(),
            hashes ? "Verified means the server's MD5 of each copy matched the card file's; it "
                     "cannot show its disks."
                   : std::string(kReadBackMeans));
  EXPECT_TRUE(target.close({}));
}

INSTANTIATE_TEST_SUITE_P(Servers, RemoteHashCheck,
                         ::testing::Values(remote::kWebDav, remote::kSftp), remote::serverName);

}  // namespace
}  // namespace vandrel::transfer
