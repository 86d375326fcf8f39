#include "transfer/checksum_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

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

// The bytes this process has read so far, as the kernel counts them.
std::int64_t bytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::int64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

// Reading /proc/self/io itself counts a little.
constexpr std::int64_t kCountingSlack = 4096;

// What changes when a file is written or replaced.
struct FileState {
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtimeNs = 0;
  std::string head;  // the first 4 KiB
  friend bool operator==(const FileState&, const FileState&) = default;
};

FileState stateOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  std::string head(4096, '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  return {st.st_ino, st.st_size, st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec, head};
}

// Binds `source` over the file `target` for the lifetime of the object.
// Needs root; check `mounted()` and skip otherwise.
class BindMount {
 public:
  BindMount(const std::string& source, const std::string& target) : target_(target) {
    mounted_ = ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  ~BindMount() {
    if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string target_;
  bool mounted_ = false;
};

class ChecksumList : public ::testing::Test {
 protected:
  ScratchDir scratch;
  const std::string dayFolder = scratch.path(kDay);

  // A photo in the segment folder, and its line for the list.
  ChecksumLine photo(const std::string& name, std::string_view content) {
    writeFile(dayFolder + "/" + kSeg + "/" + name, content);
    return {std::string(kSeg) + "/" + name, hashOfText(content)};
  }

  // The line a list of ours holds for the photo.
  static std::string entry(const ChecksumLine& line) {
    return line.hash.hex() + "  " + line.path + "\n";
  }

  const std::string list = dayFolder + "/" + kChecksumListName;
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

// Lists vandrel did not write are never rewritten, and read no further
// than it takes to know: one larger than a list may hold not at all.
TEST_F(ChecksumList, AListTooLargeOrNotOursIsLeftAsItIs) {
  const std::string one = entry(photo("IMG_0001.JPG", "one"));
  std::string upperCase = one;
  std::ranges::transform(upperCase, upperCase.begin(), [](char c) { return std::toupper(c); });
  std::string crlf = one;
  crlf.insert(crlf.size() - 1, "\r");
  struct Case {
    const char* name;
    std::string content;
    std::int64_t sparseSize;  // made this large with a hole, unless 0
    std::string why;
  };
  const std::vector<Case> cases = {
      {"a sparse gigabyte", one, std::int64_t{1} << 30,
       "holds 1.00 GiB, more than the 64.00 MiB a list may hold"},
      {"one byte more than a list may hold", one, kChecksumListMaxBytes + 1,
       "holds 64.00 MiB, more than the 64.00 MiB a list may hold"},
      {"as much as a list may hold, a hole", "", kChecksumListMaxBytes,
       "is not vandrel's (line 1)"},
      {"another tool's note", one + "# checked 2024-07-01\n", 0, "is not vandrel's (line 2)"},
      {"upper-case hex", upperCase, 0, "is not vandrel's (line 1)"},
      {"Windows line ends", crlf + crlf, 0, "is not vandrel's (line 1)"},
      {"another tool's format",
       "XXH128 (" + std::string(kSeg) + "/IMG_0001.JPG) = " + hashOfText("one").hex() + "\n", 0,
       "is not vandrel's (line 1)"},
      {"a last line without its end", one + "\n" + one.substr(0, 20), 0,
       "is not vandrel's (line 3)"},
  };
  const ChecksumLine two = photo("IMG_0002.JPG", "two");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(list, c.content);
    if (c.sparseSize > 0) fs::resize_file(list, static_cast<std::uintmax_t>(c.sparseSize));
    const FileState before = stateOf(list);
    const std::int64_t readBefore = bytesReadSoFar();

    const Status updated = updateChecksumList(dayFolder, {two});

    const std::int64_t read = bytesReadSoFar() - readBefore;
    ASSERT_FALSE(updated);
    EXPECT_TRUE(updated.error().is(ErrChecksumListLeftAlone()));
    EXPECT_THAT(updated.error().text(), HasSubstr("checksum list " + list + " " + c.why +
                                                  "; left alone, the import journal keeps "
                                                  "the hashes"));
    EXPECT_EQ(stateOf(list), before);
    EXPECT_LE(read, (before.size > kChecksumListMaxBytes ? 0 : before.size) + kCountingSlack);
    EXPECT_EQ(namesIn(dayFolder), (std::vector<std::string>{kChecksumListName, kSeg}));
  }
}

// A list whose size says less than it holds stands for one that grows while
// it is read: this process's own page map stats as empty and reads as zeros
// without end.
TEST_F(ChecksumList, ReadingStopsAtWhatAListMayHoldWhenItHoldsMoreThanItsSize) {
  writeFile(list, "");
  const BindMount endless("/proc/self/pagemap", list);
  if (!endless.mounted()) GTEST_SKIP() << "binding a file over the list needs root";
  const std::int64_t readBefore = bytesReadSoFar();

  const Status updated = updateChecksumList(dayFolder, {photo("IMG_0001.JPG", "one")});

  const std::int64_t read = bytesReadSoFar() - readBefore;
  ASSERT_FALSE(updated);
  // Past the cap, or at a first line that is no entry (where the pages of
  // the process are mapped, the bytes are not all zero): left alone either
  // way, and read in pieces, the last of which may go a little past.
  EXPECT_TRUE(updated.error().is(ErrChecksumListLeftAlone())) << updated.error().text();
  EXPECT_LE(read, kChecksumListMaxBytes + (1 << 20));
}

// Lists of ours as a hand may leave them: empty lines go, a last line
// without its end is an entry like the others.
TEST_F(ChecksumList, ListsOfOursAreMergedWhateverTheirLineEnds) {
  const std::string one = entry(photo("IMG_0001.JPG", "one"));
  const std::string two = entry(photo("IMG_0002.JPG", "two"));
  const ChecksumLine three = photo("IMG_0003.JPG", "three");
  const std::string oneWithoutEnd = one.substr(0, one.size() - 1);
  for (const std::string& content : {"\n" + two + "\n\n" + one + "\n", two + oneWithoutEnd}) {
    SCOPED_TRACE(content);
    writeFile(list, content);
    ASSERT_TRUE(updateChecksumList(dayFolder, {three}));
    EXPECT_EQ(readFile(list), one + two + entry(three));
  }
}

// Such a line would read back as one of a list saved with Windows line ends.
TEST_F(ChecksumList, ANameEndingInACarriageReturnIsLeftOutSoTheListStaysOurs) {
  const ChecksumLine odd = photo("IMG_0001.JPG\r", "odd");
  const ChecksumLine two = photo("IMG_0002.JPG", "two");
  ASSERT_TRUE(updateChecksumList(dayFolder, {odd, two}));
  const ChecksumLine three = photo("IMG_0003.JPG", "three");
  ASSERT_TRUE(updateChecksumList(dayFolder, {three}));
  EXPECT_EQ(readFile(list), entry(two) + entry(three));
}

}  // namespace
}  // namespace vandrel::transfer
