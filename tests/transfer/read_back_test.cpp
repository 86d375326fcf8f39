#include "transfer/read_back.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "base/fd.h"
#include "scratch.h"

namespace vandrel::transfer {
namespace {

using namespace test;

const char* nameOf(DiskReadMode mode) {
  return mode == DiskReadMode::direct ? "direct" : "dropped cache";
}

// Whether the file system of `path` opens it for direct reads.
bool takesDirectReads(const std::string& path) {
  return Fd(::open(path.c_str(), O_RDONLY | O_DIRECT)).valid();
}

// `size` bytes that differ from block to block, written and flushed.
std::string writeFlushed(const std::string& path, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7919 % 251);
  writeFile(path, bytes);
  const Fd fd(::open(path.c_str(), O_RDONLY));
  EXPECT_EQ(::fsync(fd.get()), 0);
  return bytes;
}

ContentHash hashOf(const std::string& bytes) {
  ContentHasher hasher;
  hasher.update(bytes.data(), bytes.size());
  return hasher.digest();
}

// The file system a copy lands on: the test machine's own disk, or one
// mounted for the test (which needs root).
struct Disk {
  const char* name;
  const char* type;  // none for the scratch directory's own
};

class HashFromDisk : public ::testing::TestWithParam<Disk> {
 protected:
  ScratchDir scratch;
  // Off any page boundary, as a plain allocation may be.
  std::vector<char> storage = std::vector<char>(kFileBufferSize + 1);
  std::span<char> buffer = std::span(storage).subspan(1);
};

// Direct reads ask for whole blocks; sizes about the edges of a block and
// of the buffer end in a short read all the same, and every byte counts.
TEST_P(HashFromDisk, HashesExactlyTheFileTheWayItsFileSystemAllows) {
  const std::string folder = scratch.path("disk");
  std::optional<SmallDisk> mounted;
  if (GetParam().type != nullptr) {
    mounted.emplace(folder, "size=16m", GetParam().type);
    if (!mounted->mounted()) GTEST_SKIP() << "mounting " << GetParam().type << " needs root";
  }
  fs::create_directories(folder);
  const std::size_t kBlock = 4096;
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, kBlock - 1, kBlock, kBlock + 1, kFileBufferSize - 1,
        kFileBufferSize, 2 * kFileBufferSize + kBlock + 7}) {
    const std::string path = folder + "/" + std::to_string(size);
    const std::string bytes = writeFlushed(path, size);
    const Fd fd(::open(path.c_str(), O_RDONLY));

    Result<DiskRead> disk = hashFromDisk({}, fd.get(), buffer);

    ASSERT_TRUE(disk) << size << ": " << disk.error().text();
    EXPECT_EQ(disk->read.size, static_cast<std::int64_t>(size));
    EXPECT_EQ(disk->read.hash, hashOf(bytes)) << size;
    const DiskReadMode expected =
        takesDirectReads(path) ? DiskReadMode::direct : DiskReadMode::droppedCache;
    EXPECT_EQ(nameOf(disk->mode), nameOf(expected)) << size;
    RecordProperty("mode", nameOf(disk->mode));
  }
}

// ramfs never takes direct reads: there the cached way is the real one.
INSTANTIATE_TEST_SUITE_P(FileSystems, HashFromDisk,
                         ::testing::Values(Disk{"own", nullptr}, Disk{"tmpfs", "tmpfs"},
                                           Disk{"ramfs", "ramfs"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether the file system of `path` refuses a direct read off a block
// boundary, as it does one at a boundary where it takes none at all.
bool refusesUnalignedDirectReads(const std::string& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECT));
  alignas(4096) static char page[4096];
  return fd.valid() && ::pread(fd.get(), page, sizeof page, 1) < 0 && errno == EINVAL;
}

// A file system that opens a file for direct reads and then refuses them
// (some FUSE ones) is played by a read off a block boundary: the file is
// read again the cached way, from its start.
TEST(HashFromDiskRefused, ReadsTheWholeFileAgainThroughTheCache) {
  ScratchDir scratch;
  const std::string path = scratch.path("IMG_0001.JPG");
  const std::string bytes = writeFlushed(path, 3 * 4096 + 5);
  if (!refusesUnalignedDirectReads(path)) GTEST_SKIP() << "no direct read is refused here";
  std::vector<char> buffer(kFileBufferSize);
  const Fd fd(::open(path.c_str(), O_RDONLY));
  ASSERT_EQ(::lseek(fd.get(), 1, SEEK_SET), 1);

  Result<DiskRead> disk = hashFromDisk({}, fd.get(), buffer);

  ASSERT_TRUE(disk) << disk.error().text();
  EXPECT_EQ(disk->read.size, static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(disk->read.hash, hashOf(bytes));
  EXPECT_EQ(disk->mode, DiskReadMode::droppedCache);
}

}  // namespace
}  // namespace vandrel::transfer
