#include "transfer/content_hash.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <vector>

#include "base/fd.h"
#include "scratch.h"

namespace vandrel::transfer {
namespace {

using namespace test;

ContentHash hashOfFile(const std::string& path, std::size_t bufferSize) {
  const Fd fd(::open(path.c_str(), O_RDONLY));
  std::vector<char> buffer(bufferSize);
  Result<HashedRead> read = hashFile({}, fd.get(), buffer);
  EXPECT_TRUE(read) << path;
  return read ? read->hash : ContentHash{};
}

// The text form is what xxhsum -H2 prints for the same bytes, so that the
// checksum lists can be checked with it.
TEST(ContentHash, MatchesTheStandardToolWhateverTheBufferSize) {
  ScratchDir scratch;
  const std::string hello = scratch.path("hello");
  writeFile(hello, "hello");
  EXPECT_EQ(hashOfFile(hello, 1 << 16).hex(), "b5e9c1ad071b3e7fc779cfaa5e523818");

  const std::string big = scratch.path("big");
  std::string bytes;
  for (unsigned i = 0; i < 300'000; ++i) bytes += static_cast<char>(i * 7919 % 251);
  writeFile(big, bytes);
  // Long enough for the vector code of this processor to do most of it.
  for (std::size_t size : {1u << 10, 4093u, 1u << 20}) {
    EXPECT_EQ(hashOfFile(big, size).hex(), "ada3f76fda49e4d51a00998be8288a54") << size;
  }
  EXPECT_NE(hashOfFile(big, 1 << 16), hashOfFile(hello, 1 << 16));
}

}  // namespace
}  // namespace vandrel::transfer
