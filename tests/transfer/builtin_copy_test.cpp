#include "transfer/builtin_copy.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "base/cancel.h"
#include "base/fd.h"
#include "scratch.h"
#include "transfer/leftovers.h"

namespace vandrel::transfer {
namespace {

using namespace test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

ContentHash hashOf(const std::string& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY));
  std::vector<char> buffer(1 << 16);
  Result<HashedRead> read = hashFile({}, fd.get(), buffer);
  return read ? read->hash : ContentHash{};
}

// Makes the next reads of `path` come from its disk, where the file system
// keeps its pages there at all.
void evictFromMemory(const std::string& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY));
  ::fdatasync(fd.get());
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
}

std::string errorOf(const Result<CopiedContent>& copied) {
  return copied ? "" : copied.error().text();
}

class BuiltinCopy : public ::testing::Test {
 protected:
  ScratchDir scratch;
  const std::string card = scratch.path("card");
  const std::string folder = scratch.path("albums");
  const FileCopier copy = builtinCopier();  // one copier, its buffer kept, for every file

  void SetUp() override {
    fs::create_directories(card);
    fs::create_directories(folder);
  }
};

TEST_F(BuiltinCopy, CopiesContentAndTimesAndLeavesOnlyTheTarget) {
  const std::string source = card + "/IMG_0001.JPG";
  writeFile(source, std::string(5'000'000, 'p') + "end");
  const timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 987'654'321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
  // What a run killed outright may have left never stands in the way.
  writeFile(folder + "/.IMG_0001.JPG.vandrel-AAAAAA", "leftover");

  Result<CopiedContent> copied = copy({}, source, folder + "/IMG_0001.JPG", {});

  ASSERT_TRUE(copied) << copied.error().text();
  EXPECT_EQ(copied->source.size, 5'000'003);
  EXPECT_EQ(copied->hash, hashOf(source));
  EXPECT_EQ(readFile(folder + "/IMG_0001.JPG"), readFile(source));
  struct stat st {};
  ASSERT_EQ(::stat((folder + "/IMG_0001.JPG").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, times[1].tv_sec);
  EXPECT_EQ(st.st_mtim.tv_nsec, times[1].tv_nsec);
  EXPECT_THAT(namesIn(folder), ElementsAre(".IMG_0001.JPG.vandrel-AAAAAA", "IMG_0001.JPG"));
}

// Sizes about the edges of a chunk and of a step of early writeback, one
// copier for all, each source read from memory and from its disk: every
// copy holds its source's bytes and the hash of exactly those, whatever the
// buffer held from the file before.
TEST_F(BuiltinCopy, CopiesAndHashesEveryByteWhateverTheSize) {
  const std::size_t kChunk = 128 << 10;
  const std::size_t kStep = 8 << 20;
  for (std::size_t size : {2 * kStep + 1, kStep + kChunk + 3, kStep, kChunk + 1, kChunk, kChunk - 1,
                           std::size_t{5}, std::size_t{0}}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7919 % 251);
    for (const bool cold : {false, true}) {
      const std::string name = fmt::format("IMG_{}{}.JPG", size, cold ? "_cold" : "");
      writeFile(card + "/" + name, bytes);
      if (cold) evictFromMemory(card + "/" + name);

      Result<CopiedContent> copied = copy({}, card + "/" + name, folder + "/" + name, {});

      ASSERT_TRUE(copied) << name << ": " << copied.error().text();
      ContentHasher hasher;
      hasher.update(bytes.data(), bytes.size());
      EXPECT_EQ(copied->hash, hasher.digest()) << name;
      EXPECT_EQ(copied->source.size, static_cast<std::int64_t>(size));
      EXPECT_TRUE(readFile(folder + "/" + name) == bytes) << name;
    }
  }
}

TEST_F(BuiltinCopy, CopiesOnlyARegularFileAndNeverThroughALink) {
  writeFile(card + "/real.JPG", "real");
  fs::create_symlink(card + "/real.JPG", card + "/link.JPG");
  fs::create_symlink(card + "/nowhere.JPG", card + "/dangling.JPG");
  ASSERT_EQ(::mkfifo((card + "/fifo.JPG").c_str(), 0644), 0);
  fs::create_directories(card + "/folder.JPG");
  const struct {
    std::string name;
    std::string error;
  } cases[] = {
      {"link.JPG", "source is a symbolic link"},
      {"dangling.JPG", "source is a symbolic link"},
      {"fifo.JPG", "source is a named pipe, not a regular file"},
      {"folder.JPG", "source is a directory, not a regular file"},
      {"gone.JPG", "open source: no such file or directory"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf(copy({}, card + "/" + c.name, folder + "/" + c.name, {})), c.error);
  }
  EXPECT_THAT(namesIn(folder), IsEmpty());
}

// The copy engine looks before it copies; whatever takes the name in the
// meantime is never replaced.
TEST_F(BuiltinCopy, NeverReplacesATargetThatAppearedMeanwhile) {
  writeFile(card + "/IMG_0001.JPG", "new photo");
  writeFile(folder + "/IMG_0001.JPG", "someone else's photo");

  Result<CopiedContent> copied = copy({}, card + "/IMG_0001.JPG", folder + "/IMG_0001.JPG", {});

  EXPECT_EQ(errorOf(copied), "target appeared during the copy");
  EXPECT_EQ(readFile(folder + "/IMG_0001.JPG"), "someone else's photo");
  EXPECT_THAT(namesIn(folder), ElementsAre("IMG_0001.JPG"));
}

// A video of several GB (sparse here, so the card costs no space) stops
// mid-copy, and its temporary file goes with it.
TEST_F(BuiltinCopy, CancelStopsALargeCopyAndRemovesTheTemporaryFile) {
  const std::string source = card + "/MVI_0001.MP4";
  writeFile(source, "video");
  fs::resize_file(source, std::int64_t{8} << 30);
  std::stop_source stop;
  std::jthread canceller([&] {
    // Cancel once the copy is under way.
    for (int i = 0; i < 3000 && !stop.stop_requested(); ++i) {
      for (const std::string& name : namesIn(folder)) {
        if (fs::file_size(folder + "/" + name) > 0) stop.request_stop();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  Result<CopiedContent> copied = copy(stop.get_token(), source, folder + "/MVI_0001.MP4", {});
  canceller.join();

  ASSERT_FALSE(copied);
  EXPECT_TRUE(copied.error().is(ErrCanceled()));
  EXPECT_THAT(namesIn(folder), IsEmpty());
}

// A card being written to while its video is copied: the copy holds no one
// state of the source, so it fails and leaves nothing behind.
TEST_F(BuiltinCopy, ASourceChangedDuringItsCopyIsNoCopy) {
  const std::string source = card + "/MVI_0002.MP4";
  writeFile(source, std::string(3 << 20, 'v'));
  const timespec yesterday[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 86'400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), yesterday, 0), 0);
  bool written = false;
  auto writeIntoSource = [&](std::int64_t) {
    if (std::exchange(written, true)) return;
    const Fd fd(::open(source.c_str(), O_WRONLY));
    ASSERT_EQ(::pwrite(fd.get(), "sixteen bytes!!!", 16, 2 << 20), 16);
  };

  Result<CopiedContent> copied = copy({}, source, folder + "/MVI_0002.MP4", writeIntoSource);

  EXPECT_TRUE(written);
  EXPECT_EQ(errorOf(copied), "source changed during the copy");
  EXPECT_THAT(namesIn(folder), IsEmpty());
}

TEST(TemporaryName, SaysWhatItIsAndStaysWithinTheNameLimit) {
  EXPECT_TRUE(std::regex_match(temporaryName("IMG_0001.JPG"),
                               std::regex(R"(\.IMG_0001\.JPG\.vandrel-[A-Za-z0-9]{6})")));
  EXPECT_NE(temporaryName("IMG_0001.JPG"), temporaryName("IMG_0001.JPG"));
  // 239 bytes of the name fit; the 239th is the first half of an "é".
  const std::string longName = std::string(238, 'x') + "\xC3\xA9\xC3\xA9.JPG";
  const std::string name = temporaryName(longName);
  EXPECT_EQ(name.size(), 254u);
  EXPECT_EQ(name.substr(0, 248), "." + std::string(238, 'x') + ".vandrel-");
}

}  // namespace
}  // namespace vandrel::transfer
