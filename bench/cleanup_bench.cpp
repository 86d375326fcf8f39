// The clean-up's cost on a card whose file system cannot show a change in a
// file's identity (exFAT, FAT, FUSE): every card file is read and hashed
// again right before it goes. Against a plain read of the same files, both
// from the device (caches dropped before each).
//
//   cleanup_bench <card folder> <album folder>
//
// Copies every file below the card folder into the album folder (as a run
// would, its hash taken from the card), drops the caches, then frees the
// card with DeleteVerifiedSources and prints the time it took. Needs root
// (to drop the caches); bench/cleanup_bench.sh makes an exFAT card for it.
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/file_identity.h"
#include "transfer/change_watch.h"
#include "transfer/content_hash.h"
#include "transfer/postcopy.h"
#include "transfer/regular_file.h"

namespace fs = std::filesystem;
using namespace vandrel;
using namespace vandrel::transfer;

namespace {

bool dropCaches() {
  ::sync();
  std::ofstream drop("/proc/sys/vm/drop_caches");
  drop << "3\n";
  return static_cast<bool>(drop.flush());
}

// Copies the card file at `source` to `target`, as the copy engine would
// record it after reading the copy back.
std::optional<CopiedFile> copyOf(const std::string& source, const std::string& target,
                                 std::span<char> buffer) {
  fs::create_directories(fs::path(target).parent_path());
  fs::copy_file(source, target, fs::copy_options::overwrite_existing);
  Result<RegularFile> file = openRegularFile(source, "source");
  if (!file) return std::nullopt;
  Result<HashedRead> hashed = hashFile({}, file->fd.get(), buffer);
  struct stat copied {};
  if (!hashed || ::lstat(target.c_str(), &copied) != 0) return std::nullopt;
  return CopiedFile{source,
                    target,
                    FileIdentity::of(file->status),
                    hashed->hash,
                    ContentCheck::Match,
                    FileIdentity::of(copied),
                    false,
                    {},
                    {}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: cleanup_bench <card folder> <album folder>\n");
    return 2;
  }
  const fs::path card = fs::absolute(argv[1]);
  const fs::path album = fs::absolute(argv[2]);
  auto buffer = std::make_unique<char[]>(kFileBufferSize);
  std::vector<CopiedFile> copies;
  std::int64_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(card)) {
    if (!entry.is_regular_file()) continue;
    const std::string target = (album / entry.path().lexically_relative(card)).string();
    std::optional<CopiedFile> copy =
        copyOf(entry.path().string(), target, {buffer.get(), kFileBufferSize});
    if (!copy) {
      std::fprintf(stderr, "cannot copy %s\n", entry.path().c_str());
      return 1;
    }
    bytes += copy->source.size;
    copies.push_back(std::move(*copy));
  }
  // Watched as the wizard watches them, so that no copy is read back again:
  // what is measured is the card's own re-read.
  ChangeWatch watch = ChangeWatch::start();
  for (const CopiedFile& copy : copies) {
    watch.watchFolderOf(copy.Target);
    watch.watchFolderOf(copy.Source);
  }
  if (!dropCaches()) {
    std::fprintf(stderr, "cannot drop the caches (root is needed)\n");
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  const CleanupOutcome freed = DeleteVerifiedSources(copies, card.string(), &watch);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (freed.error || freed.deletedFiles != static_cast<int>(copies.size())) {
    std::fprintf(stderr, "freed %d of %zu files%s\n", freed.deletedFiles, copies.size(),
                 freed.error ? (": " + freed.error->text()).c_str() : "");
    return 1;
  }
  fmt::print("{} files, {} bytes freed in {:.3f} s\n", copies.size(), bytes, took.count());
  return 0;
}
