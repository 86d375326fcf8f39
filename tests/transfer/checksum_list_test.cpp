#include "transfer/checksum_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "scratch.h"

namespace vandrel::transfer {
namespace {

using namespace test;
using ::testing::HasSubstr;

constexpr const char* kDay = "2024-06-01_zermatt";
constexpr const char* kSeg = "2024-06-01_0912-1347_zermatt";

ContentHash hashOfText(std::string_view text) {
  ContentHasher hasher;
  hasher.update(text.data(), text.size());
  return hasher.digest();
}

struct Checked {
  int status = -1;
  std::string output;
};

// Runs xxhsum -c on the day folder's list from inside the day folder.
Checked checkWithXxhsum(const std::string& dayFolder) {
  const std::string command = "cd '" + dayFolder + "' && xxhsum -c " + kChecksumListName + " 2>&1";
  Checked checked;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return checked;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
    checked.output.append(buffer, n);
  const int status = ::pclose(pipe);
  checked.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return checked;
}

class ChecksumList : public ::testing::Test {
 protected:
  ScratchDir scratch;
  const std::string dayFolder = scratch.path(kDay);

  // A photo in the segment folder, and its line for the list.
  ChecksumLine photo(const std::string& name, std::string_view content) {
    writeFile(dayFolder + "/" + kSeg + "/" + name, content);
    return {std::string(kSeg) + "/" + name, hashOfText(content)};
  }
};

TEST_F(ChecksumList, IsCheckedByTheStandardToolAcrossRuns) {
  ASSERT_TRUE(updateChecksumList(
      dayFolder, {photo("IMG_0001.JPG", "one"), photo("IMG 0002 (copy).JPG", "two")}));
  Checked first = checkWithXxhsum(dayFolder);
  EXPECT_EQ(first.status, 0) << first.output;

  // A second run adds its copies and keeps the lines of the first.
  ASSERT_TRUE(updateChecksumList(dayFolder, {photo("IMG_0003.JPG", "three")}));
  Checked second = checkWithXxhsum(dayFolder);
  EXPECT_EQ(second.status, 0) << second.output;
  for (const char* name : {"IMG_0001.JPG: OK", "IMG 0002 (copy).JPG: OK", "IMG_0003.JPG: OK"}) {
    EXPECT_THAT(second.output, HasSubstr(name));
  }

  // Years later, one altered byte is found.
  writeFile(dayFolder + "/" + kSeg + "/IMG_0001.JPG", "onE");
  Checked altered = checkWithXxhsum(dayFolder);
  EXPECT_NE(altered.status, 0);
  EXPECT_THAT(altered.output, HasSubstr("IMG_0001.JPG: FAILED"));
}

TEST_F(ChecksumList, ARecopiedPathGetsItsNewHashAndNothingElseIsLeftBehind) {
  ASSERT_TRUE(updateChecksumList(dayFolder, {photo("IMG_0001.JPG", "old")}));
  ASSERT_TRUE(updateChecksumList(dayFolder, {photo("IMG_0001.JPG", "new")}));
  const std::string list = readFile(dayFolder + "/" + kChecksumListName);
  EXPECT_EQ(list, hashOfText("new").hex() + "  " + kSeg + "/IMG_0001.JPG\n");
  EXPECT_EQ(checkWithXxhsum(dayFolder).status, 0);
  // Only the list itself: no temporary file stays beside it.
  int hidden = 0;
  for (const auto& entry : fs::directory_iterator(dayFolder)) {
    hidden += entry.path().filename().string().starts_with(".");
  }
  EXPECT_EQ(hidden, 1);
}

TEST_F(ChecksumList, ALinkInPlaceOfTheListIsNotFollowed) {
  writeFile(scratch.path("elsewhere"), "not a list");
  fs::create_directories(dayFolder);
  fs::create_symlink(scratch.path("elsewhere"), dayFolder + "/" + kChecksumListName);
  Status updated = updateChecksumList(dayFolder, {photo("IMG_0001.JPG", "one")});
  ASSERT_FALSE(updated);
  EXPECT_THAT(updated.error().text(), HasSubstr("checksum list is a symbolic link"));
  EXPECT_EQ(readFile(scratch.path("elsewhere")), "not a list");
}

}  // namespace
}  // namespace vandrel::transfer
