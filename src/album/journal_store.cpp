#include "album/journal_store.h"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>

#include "base/dir_entries.h"
#include "base/fd.h"
#include "base/path.h"
#include "base/sys_error.h"

namespace vandrel::album {
namespace {

Status makeDir(const std::string& dir);

// Creates its file with the first line, so that a run that records
// nothing leaves no journal behind.
class LocalAppender final : public JournalAppender {
 public:
  LocalAppender(std::string stateFolder, std::string folder, std::string path)
      : stateFolder_(std::move(stateFolder)), folder_(std::move(folder)), path_(std::move(path)) {}
  Status append(std::string_view line) override {
    if (!fd_.valid()) {
      if (Status opened = open(); !opened) return opened;
    }
    std::string whole(line);
    whole += '\n';
    if (int err = writeAll(fd_.get(), whole); err != 0) {
      return fail(sysError("append to import journal", err));
    }
    return {};
  }

 private:
  Status open() {
    for (const std::string& dir : {stateFolder_, folder_}) {
      if (Status made = makeDir(dir); !made) {
        return fail(Error::wrap("start import journal", made.error()));
      }
    }
    fd_ = Fd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
                    0644));
    if (!fd_.valid()) {
      const int err = errno;
      return fail(Error::wrap("start import journal", sysError("create " + path_, err)));
    }
    return {};
  }

  std::string stateFolder_, folder_, path_;
  Fd fd_;
};

Status makeDir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0755) == 0) return {};
  const int err = errno;
  if (err == EEXIST) return {};
  return fail(sysError("mkdir " + dir, err));
}

// Reads the file at `path` into `text`, which keeps its room from file to
// file.
Status readWhole(const std::string& path, std::string& text) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    const int err = errno;
    return fail(sysError("open " + path, err));
  }
  text.clear();
  // One read for the file as it is; more if a run appends meanwhile.
  std::size_t want = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 1;
  while (true) {
    const std::size_t had = text.size();
    text.resize(had + want);
    const ssize_t n = readSome(fd.get(), {text.data() + had, want});
    if (n < 0) {
      const int err = errno;
      return fail(sysError("read " + path, err));
    }
    text.resize(had + static_cast<std::size_t>(n));
    if (n == 0) return {};
    want = 1 << 16;
  }
}

}  // namespace

std::string newRunName() {
  // In UTC, as the name says, whatever the zone of the run.
  const std::tm now =
      fmt::gmtime(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
  static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
  std::string random;
  for (int i = 0; i < 6; ++i) random += kLetters[pick(device)];
  return fmt::format("{:%Y%m%dT%H%M%SZ}-{}-{}", now, ::getpid(), random);
}

std::string LocalJournalStore::folder() const {
  return joinPath(joinPath(root_.empty() ? "." : root_, kAlbumStateFolder), "journal");
}

Status LocalJournalStore::readRuns(const std::function<void(std::string_view text)>& each) {
  struct stat st {};
  if (::lstat(folder().c_str(), &st) != 0 && errno == ENOENT) return {};
  Result<std::vector<DirEntry>> entries = readSortedDir(folder());
  if (!entries) return fail(Error::wrap("read import journal", entries.error()));
  std::string text;
  for (const DirEntry& entry : *entries) {
    if (entry.isDir || !entry.name.ends_with(kJournalSuffix)) continue;
    if (Status read = readWhole(joinPath(folder(), entry.name), text); !read) {
      return fail(Error::wrap("read import journal", read.error()));
    }
    each(text);
  }
  return {};
}

Result<std::unique_ptr<JournalAppender>> LocalJournalStore::startRun() {
  return std::make_unique<LocalAppender>(
      joinPath(root_.empty() ? "." : root_, kAlbumStateFolder), folder(),
      joinPath(folder(), newRunName() + std::string(kJournalSuffix)));
}

}  // namespace vandrel::album
