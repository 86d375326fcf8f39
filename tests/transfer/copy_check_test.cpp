#include "transfer/copy_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/file_identity.h"
#include "scratch.h"
#include "transfer/content_hash.h"
#include "transfer/regular_file.h"

namespace vandrel::transfer {
namespace {

using test::ScratchDir;
namespace fs = std::filesystem;

// Larger than the hashing buffer, so the hashing is still under way while
// the copy runs.
std::string cardBytes() {
  std::string bytes(3 * kFileBufferSize + 12345, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
  return bytes;
}

ContentHash hashOf(const std::string& bytes) {
  ContentHasher hasher;
  hasher.update(bytes.data(), bytes.size());
  return hasher.digest();
}

// The copy runs while the card file is hashed; the result must be the hash
// of the very bytes the copy saw, or a failure that names what went wrong.
TEST(CopyWhileHashing, HashesTheSourceDuringTheCopyAndRefusesOneThatChanged) {
  struct Case {
    std::string name;
    // What happens to the source (at the path given) during the copy, and
    // what the copy itself answers.
    std::function<Status(const std::string& source)> copy;
    std::string error;  // "" for success
  };
  const std::vector<Case> cases = {
      {"a copy that only reads", [](const std::string&) { return Status{}; }, ""},
      {"a failed copy", [](const std::string&) { return Status(fail("the server refused")); },
       "the server refused"},
      {"a source written to meanwhile",
       [](const std::string& source) {
         std::string bytes = testing::readFile(source);
         bytes[7] ^= 1;
         // Apart in time from the first write, so the change shows in the
         // file's times even where they are coarse.
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
         testing::writeFile(source, bytes);
         return Status{};
       },
       "source changed during the copy"},
      {"a source replaced by another file",
       [](const std::string& source) {
         testing::writeFile(source + ".new", cardBytes());
         fs::rename(source + ".new", source);
         return Status{};
       },
       "source changed during the copy"},
  };
  const std::string bytes = cardBytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    const std::string source = scratch.path("IMG_0001.JPG");
    testing::writeFile(source, bytes);
    Result<RegularFile> in = openRegularFile(source, "source");
    ASSERT_TRUE(in) << in.error().text();
    const FileIdentity before = FileIdentity::of(in->status);
    std::vector<char> buffer(kFileBufferSize);
    std::string seen;
    Result<CopiedContent> copied = copyWhileHashing(
        {}, *in, source, before, buffer, [&](std::string_view piece) { seen += piece; },
        [&] { return c.copy(source); });
    if (c.error.empty()) {
      ASSERT_TRUE(copied) << copied.error().text();
      EXPECT_EQ(copied->hash, hashOf(bytes));
      EXPECT_EQ(copied->source.size, std::ssize(bytes));
      EXPECT_EQ(seen, bytes);
    } else {
      ASSERT_FALSE(copied);
      EXPECT_NE(copied.error().text().find(c.error), std::string::npos) << copied.error().text();
    }
  }
}

}  // namespace
}  // namespace vandrel::transfer
