// The cache file: a JSON object of place names keyed by rounded position and
// language, read once when a resolver is made and written back when it closes
// having added a place.
//
// The path comes from the command line and may name anything. Only a regular
// file (or a link to one) is ever opened, read or replaced: opening a device
// can act on its own (a tape rewinds, a watchdog starts its count-down), a
// pipe without a writer blocks, and renaming over /dev/null would replace it.

#include <fcntl.h>
#include <fmt/core.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/dir_entries.h"
#include "base/fd.h"
#include "base/file_kind.h"
#include "base/format_bytes.h"
#include "base/path.h"
#include "base/quote.h"
#include "base/sys_error.h"
#include "base/text.h"
#include "location/location.h"

namespace vandrel::location {

namespace {

std::unexpected<Error> failSystem(std::string_view operation, std::string_view path) {
  return fail(sysError(fmt::format("{} {}", operation, path), errno));
}

// Where a cache path leads: the path itself, or the file a link there names.
// A link stays a link: the file it points to is read and replaced.
struct CacheFile {
  std::string path;    // as given, for messages
  std::string target;  // what is opened and renamed over
  bool exists = false;
  mode_t mode = 0;  // the permissions of the existing file
};

std::unexpected<Error> notRegular(const CacheFile& file, mode_t mode) {
  const std::string path = escapeControls(file.path);
  if (file.target == file.path) {
    return fail(
        fmt::format("geocode cache {} is a {}, not a regular file", path, fileKindName(mode)));
  }
  return fail(fmt::format("geocode cache {} leads to {}, a {}, not a regular file", path,
                          escapeControls(file.target), fileKindName(mode)));
}

Result<std::string> followLink(const std::string& path) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) {
    return fail(
        sysError("geocode cache " + path + " is a symbolic link that cannot be followed", errno));
  }
  return std::string(resolved.get());
}

// Looks at the path without opening anything there.
Result<CacheFile> findCacheFile(const std::string& path) {
  CacheFile file{.path = path, .target = path};
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return file;
    return failSystem("stat", path);
  }
  if (S_ISLNK(info.st_mode)) {
    auto target = followLink(path);
    if (!target) return fail(target.error());
    file.target = std::move(*target);
    if (::stat(file.target.c_str(), &info) != 0) return failSystem("stat", file.target);
  }
  if (!S_ISREG(info.st_mode)) return notRegular(file, info.st_mode);
  file.exists = true;
  file.mode = info.st_mode & 07777;
  return file;
}

struct OpenFile {
  Fd fd;
  off_t size = 0;
};

// Opens the file found before, refusing whatever has taken its place since:
// a pipe does not block the open, a link is not followed, and what was
// opened is checked once more.
Result<OpenFile> openRegular(const CacheFile& file, int flags) {
  Fd fd(::open(file.target.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) return failSystem("open", file.path);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return failSystem("stat", file.path);
  if (!S_ISREG(info.st_mode)) return notRegular(file, info.st_mode);
  return OpenFile{std::move(fd), info.st_size};
}

std::unexpected<Error> tooLarge(const CacheFile& file, off_t size) {
  return fail(fmt::format("geocode cache {} holds {}, more than the {} a cache may hold",
                          escapeControls(file.path), formatBytes(size),
                          formatBytes(kCacheSizeLimit)));
}

// Reads no further than the limit, also when the file grows while it is read.
Result<std::string> readCacheFile(const CacheFile& file) {
  auto opened = openRegular(file, O_RDONLY);
  if (!opened) return fail(opened.error());
  if (opened->size > kCacheSizeLimit) return tooLarge(file, opened->size);
  std::string content;
  char buffer[65536];
  ssize_t got;
  while ((got = ::read(opened->fd.get(), buffer, sizeof buffer)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failSystem("read", file.path);
    content.append(buffer, static_cast<size_t>(got));
    if (content.size() > static_cast<size_t>(kCacheSizeLimit)) {
      return tooLarge(file, static_cast<off_t>(content.size()));
    }
  }
  return content;
}

// A cache is one object of texts. Deeper nesting is refused before the
// reader builds it: a file of millions of "[" would cost gigabytes.
constexpr int kMaxNesting = 2;

Status checkNesting(std::string_view content) {
  int depth = 0;
  bool inText = false;
  for (std::size_t i = 0; i < content.size(); ++i) {
    const char c = content[i];
    if (inText) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inText = false;
      continue;
    }
    if (c == '"') {
      inText = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) {
        return fail(fmt::format("nested deeper than {} levels at byte {}", kMaxNesting, i + 1));
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return {};
}

Result<Cache> decodeCache(const std::string& content) {
  if (Status shallow = checkNesting(content); !shallow) return fail(shallow.error());
  try {
    const auto document = nlohmann::json::parse(content);
    if (document.is_null()) return Cache{};
    return document.get<Cache>();
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

std::string encodeCache(const Cache& cache) {
  // nlohmann's objects keep their members sorted by key, as the file wants.
  return nlohmann::json(cache).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Status makeDirectory(const std::string& directory) {
  if (::mkdir(directory.c_str(), 0755) == 0) return {};
  const int error = errno;
  struct stat info {};
  if (error == EEXIST && ::stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
  return fail(sysError("mkdir " + directory, error == EEXIST ? ENOTDIR : error));
}

Status makeParentDirectories(const std::string& path) {
  const std::string parent = std::filesystem::path(path).parent_path().string();
  if (parent.empty()) return {};
  size_t end = 0;
  do {
    end = parent.find('/', end + 1);
    if (auto made = makeDirectory(parent.substr(0, end)); !made) return made;
  } while (end != std::string::npos);
  return {};
}

Status writeAndClose(Fd fd, std::string_view content, const std::string& path) {
  while (!content.empty()) {
    const ssize_t put = ::write(fd.get(), content.data(), content.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return failSystem("write", path);
    content.remove_prefix(static_cast<size_t>(put));
  }
  if (::fsync(fd.get()) != 0) return failSystem("sync", path);
  if (const int err = fd.close(); err != 0) return fail(sysError("close " + path, err));
  return {};
}

Status writeInPlace(const CacheFile& file, std::string_view content) {
  auto opened = openRegular(file, O_WRONLY | O_CREAT);
  if (!opened) return fail(opened.error());
  // Emptied only now that it is known to be a regular file.
  if (::ftruncate(opened->fd.get(), 0) != 0) return failSystem("truncate", file.path);
  return writeAndClose(std::move(opened->fd), content, file.path);
}

std::string temporaryNameFor(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  return fmt::format("{}.{}-{}.tmp", target, ::getpid(), counter++);
}

// The process that made a temporary of the cache named `cacheName`, when
// `entry` is named like one: "<cacheName>.<pid>-<counter>.tmp".
std::optional<pid_t> temporaryOwner(std::string_view entry, std::string_view cacheName) {
  constexpr std::string_view kSuffix = ".tmp";
  if (!entry.starts_with(cacheName)) return std::nullopt;
  std::string_view rest = entry.substr(cacheName.size());
  if (!rest.starts_with('.') || !rest.ends_with(kSuffix) || rest.size() <= 1 + kSuffix.size()) {
    return std::nullopt;
  }
  const std::string_view numbers = rest.substr(1, rest.size() - 1 - kSuffix.size());
  const char* end = numbers.data() + numbers.size();
  pid_t pid = 0;
  unsigned counter = 0;
  const auto [afterPid, pidError] = std::from_chars(numbers.data(), end, pid);
  if (pidError != std::errc() || pid <= 0 || afterPid == end || *afterPid != '-') {
    return std::nullopt;
  }
  const auto [afterCounter, counterError] = std::from_chars(afterPid + 1, end, counter);
  if (counterError != std::errc() || afterCounter != end) return std::nullopt;
  return pid;
}

bool processAlive(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// A run killed while saving leaves its temporary behind. One is removed only
// when its name says it is a temporary of this very cache and the process
// that made it is gone; a running save of another process keeps its own.
// Failing to remove one costs nothing but disk space, so nothing here fails.
void sweepStaleTemporaries(const std::string& target) {
  const std::string parent = std::filesystem::path(target).parent_path().string();
  const std::string folder = parent.empty() ? "." : parent;
  const std::string_view cacheName = baseName(target);
  auto entries = readSortedDir(folder);
  if (!entries) return;
  for (const DirEntry& entry : *entries) {
    const auto owner = temporaryOwner(entry.name, cacheName);
    if (!owner || processAlive(*owner)) continue;
    const std::string path = joinPath(folder, entry.name);
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(path.c_str());
  }
}

// What is at the target must still be a regular file or nothing the moment
// before the rename, or the rename would replace whatever came in its place.
Status checkStillReplaceable(const CacheFile& file) {
  struct stat info {};
  if (::lstat(file.target.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return failSystem("stat", file.path);
  }
  if (!S_ISREG(info.st_mode)) return notRegular(file, info.st_mode);
  return {};
}

// Writes a sibling file and renames it over the old one, so a reader never
// sees half a file, even when two runs save the same cache at once or the
// machine stops mid-write. A directory that takes no new files still gets
// the file written in place.
Status replaceFile(const CacheFile& file, std::string_view content) {
  const std::string temporary = temporaryNameFor(file.target);
  Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) return writeInPlace(file, content);

  if (file.exists) ::fchmod(fd.get(), file.mode);
  Status written = writeAndClose(std::move(fd), content, file.path);
  if (written) written = checkStillReplaceable(file);
  if (written && ::rename(temporary.c_str(), file.target.c_str()) != 0) {
    written = failSystem("rename", file.path);
  }
  if (!written) ::unlink(temporary.c_str());
  return written;
}

}  // namespace

std::string cacheKey(const std::string& lang, double lat, double lon) {
  return fmt::format("{:.4f},{:.4f}|{}", lat, lon, asciiLower(trimSpace(lang)));
}

Result<Cache> loadCache(const std::string& path) {
  if (path.empty()) return Cache{};
  auto file = findCacheFile(path);
  if (!file) return fail(file.error());
  if (!file->exists) return Cache{};
  auto content = readCacheFile(*file);
  if (!content) return fail(content.error());
  if (content->empty()) return Cache{};
  auto cache = decodeCache(*content);
  if (!cache) {
    // The reader's own words say where in the file, not which file or what to do.
    return fail(Error::wrap(
        fmt::format("geocode cache {} is not a JSON object of place names (fix the file, or "
                    "delete it to start an empty cache)",
                    path),
        cache.error()));
  }
  return cache;
}

Status saveCache(const std::string& path, const Cache& cache) {
  if (path.empty()) return {};
  if (auto made = makeParentDirectories(path); !made) return made;
  auto file = findCacheFile(path);
  if (!file) return fail(file.error());
  Status replaced = replaceFile(*file, encodeCache(cache));
  if (replaced) sweepStaleTemporaries(file->target);
  return replaced;
}

}  // namespace vandrel::location
