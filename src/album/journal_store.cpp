#include "album/journal_store.h"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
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

// A folder of the album's own state must be a folder of the album: one
// that is a link would have the journal written and read elsewhere.
Status checkRealFolder(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    const int err = errno;
    return fail(sysError("lstat " + dir, err));
  }
  if (S_ISLNK(st.st_mode)) return fail(dir + " is a symbolic link; vandrel follows no links there");
  if (!S_ISDIR(st.st_mode)) return fail(dir + " is not a folder");
  return {};
}

Status makeDir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0755) == 0) return {};
  const int err = errno;
  if (err == EEXIST) return checkRealFolder(dir);
  return fail(sysError("mkdir " + dir, err));
}

// A journal file larger than this is no journal of a run (a run of a
// million files writes some 400 MB) and is passed over.
constexpr off_t kMaxJournalBytes = off_t{1} << 30;
// Journals are handed over in pieces of whole lines of about this size, so
// that reading the journal of a large archive takes little memory.
constexpr std::size_t kPieceBytes = 4 << 20;

// Hands the journal at `path` to `each` in pieces of whole lines, using
// `buffer` (which keeps its room from file to file). Anything but a regular
// file of a journal's size (a device, a pipe, a link put there) is passed
// over: it is not a journal this program wrote.
Status readInPieces(const std::string& path, std::string& buffer,
                    const std::function<void(std::string_view text)>& each) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  struct stat st {};
  if (!fd.valid() && errno == ELOOP) return {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    const int err = errno;
    return fail(sysError("open " + path, err));
  }
  if (!S_ISREG(st.st_mode) || st.st_size > kMaxJournalBytes) return {};
  buffer.resize(kPieceBytes);
  std::size_t held = 0;  // bytes of a line begun in the last piece
  while (true) {
    const ssize_t n = readSome(fd.get(), {buffer.data() + held, buffer.size() - held});
    if (n < 0) {
      const int err = errno;
      return fail(sysError("read " + path, err));
    }
    const std::size_t filled = held + static_cast<std::size_t>(n);
    if (n == 0) {
      if (filled > 0) each({buffer.data(), filled});  // a last line torn by a crash
      return {};
    }
    const std::string_view text(buffer.data(), filled);
    const std::size_t lineEnd = text.rfind('\n');
    if (lineEnd == std::string_view::npos) {
      // A line longer than a piece is no line of a journal: dropped.
      held = filled == buffer.size() ? 0 : filled;
      continue;
    }
    each(text.substr(0, lineEnd + 1));
    held = filled - (lineEnd + 1);
    std::memmove(buffer.data(), buffer.data() + lineEnd + 1, held);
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
  const std::string state = joinPath(root_.empty() ? "." : root_, kAlbumStateFolder);
  for (const std::string& dir : {state, folder()}) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 && errno == ENOENT) return {};
    if (Status real = checkRealFolder(dir); !real) {
      return fail(Error::wrap("read import journal", real.error()));
    }
  }
  Result<std::vector<DirEntry>> entries = readSortedDir(folder());
  if (!entries) return fail(Error::wrap("read import journal", entries.error()));
  std::string buffer;
  for (const DirEntry& entry : *entries) {
    if (entry.isDir || !entry.name.ends_with(kJournalSuffix)) continue;
    if (Status read = readInPieces(joinPath(folder(), entry.name), buffer, each); !read) {
      return fail(Error::wrap("read import journal", read.error()));
    }
  }
  return {};
}

Result<std::unique_ptr<JournalAppender>> LocalJournalStore::startRun() {
  return std::make_unique<LocalAppender>(
      joinPath(root_.empty() ? "." : root_, kAlbumStateFolder), folder(),
      joinPath(folder(), newRunName() + std::string(kJournalSuffix)));
}

}  // namespace vandrel::album
