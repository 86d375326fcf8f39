#include "transfer/remote_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace vandrel::transfer {
namespace {

// The digests remotes report for "abc" (the standard test vectors), taken
// in pieces as a file's buffers come; the hasher starts over after each.
TEST(RemoteHasher, TakesTheFirstOfferedHashItKnowsAndGivesItInHex) {
  struct Case {
    std::vector<std::string> offered;
    std::string type;
    std::string digest;
  };
  const Case cases[] = {
      {{"crc32", "sha1", "md5"}, "md5", "900150983cd24fb0d6963f7d28e17f72"},
      {{"sha1", "sha256"}, "sha1", "a9993e364706816aba3e25717850c26c9cd0d89d"},
  };
  for (const Case& c : cases) {
    std::optional<RemoteHasher> hasher = RemoteHasher::forFirstOf(c.offered);
    ASSERT_TRUE(hasher) << c.type;
    EXPECT_EQ(hasher->type(), c.type);
    hasher->update("a");
    hasher->update("");
    hasher->update("bc");
    EXPECT_EQ(hasher->hex(), c.digest);
    hasher->update("abc");
    EXPECT_EQ(hasher->hex(), c.digest);
  }
  EXPECT_FALSE(RemoteHasher::forFirstOf({}));
  EXPECT_FALSE(RemoteHasher::forFirstOf({"crc32", "dropbox"}));
}

}  // namespace
}  // namespace vandrel::transfer
