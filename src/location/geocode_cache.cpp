// The cache file: a JSON object of place names keyed by rounded position and
// language, read once when a resolver is made and written back when it closes.

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/sys_error.h"
#include "base/text.h"
#include "location/location.h"

namespace vandrel::location {

namespace {

std::unexpected<Error> failSystem(std::string_view operation, std::string_view path) {
  return fail(sysError(fmt::format("{} {}", operation, path), errno));
}

// The whole file, or nothing when it does not exist.
Result<std::optional<std::string>> readIfExists(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return failSystem("open", path);
  }
  std::string content;
  char buffer[65536];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      auto failure = failSystem("read", path);
      ::close(fd);
      return failure;
    }
    content.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return content;
}

Result<Cache> decodeCache(const std::string& content) {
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

Status writeAndClose(int fd, std::string_view content, const std::string& path) {
  while (!content.empty()) {
    const ssize_t put = ::write(fd, content.data(), content.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      auto failure = failSystem("write", path);
      ::close(fd);
      return failure;
    }
    content.remove_prefix(static_cast<size_t>(put));
  }
  if (::fsync(fd) != 0) {
    auto failure = failSystem("sync", path);
    ::close(fd);
    return failure;
  }
  if (::close(fd) != 0) return failSystem("close", path);
  return {};
}

Status writeInPlace(const std::string& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return failSystem("open", path);
  return writeAndClose(fd, content, path);
}

// A link to the cache file stays a link: the file it points to is replaced.
std::string resolveLinks(const std::string& path) {
  std::error_code error;
  const auto resolved = std::filesystem::canonical(path, error);
  return error ? path : resolved.string();
}

std::string temporaryNameFor(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  return fmt::format("{}.{}-{}.tmp", target, ::getpid(), counter++);
}

// Writes a sibling file and renames it over the old one, so a reader never
// sees half a file, even when two runs save the same cache at once or the
// machine stops mid-write. A directory that takes no new files still gets
// the file written in place.
Status replaceFile(const std::string& path, std::string_view content) {
  const std::string target = resolveLinks(path);
  const std::string temporary = temporaryNameFor(target);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return writeInPlace(path, content);

  struct stat old {};
  if (::stat(target.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
  Status written = writeAndClose(fd, content, path);
  if (written && ::rename(temporary.c_str(), target.c_str()) != 0) {
    written = failSystem("rename", path);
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
  auto content = readIfExists(path);
  if (!content) return fail(content.error());
  if (!*content || (*content)->empty()) return Cache{};
  auto cache = decodeCache(**content);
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
  return replaceFile(path, encodeCache(cache));
}

}  // namespace vandrel::location
