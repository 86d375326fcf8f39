#include "transfer/checksum_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "base/fd.h"
#include "base/path.h"
#include "base/sys_error.h"
#include "transfer/leftovers.h"
#include "transfer/regular_file.h"

namespace vandrel::transfer {
namespace {

constexpr std::size_t kHexDigits = 32;
constexpr std::string_view kSeparator = "  ";

// The list as it is now: path -> hash text, and lines that are no entry
// (kept as they are). A missing list is an empty one.
struct ListedLines {
  std::map<std::string, std::string> entries;
  std::vector<std::string> other;
};

bool isEntry(std::string_view line) {
  if (line.size() <= kHexDigits + kSeparator.size()) return false;
  if (line.substr(kHexDigits, kSeparator.size()) != kSeparator) return false;
  return line.substr(0, kHexDigits).find_first_not_of("0123456789abcdef") == std::string::npos;
}

Result<std::string> readList(const std::string& path) {
  if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) return std::string();
  Result<RegularFile> file = openRegularFile(path, "checksum list");
  if (!file) return std::unexpected(file.error());
  std::string text;
  char buffer[1 << 16];
  while (true) {
    const ssize_t n = readSome(file->fd.get(), buffer);
    if (n < 0) {
      int err = errno;
      return fail(sysError("read checksum list", err));
    }
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

ListedLines parseList(std::string_view text) {
  ListedLines listed;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (isEntry(line)) {
      listed.entries[std::string(line.substr(kHexDigits + kSeparator.size()))] =
          std::string(line.substr(0, kHexDigits));
    } else if (!line.empty()) {
      listed.other.emplace_back(line);
    }
  }
  return listed;
}

std::string formatList(const ListedLines& listed) {
  std::string text;
  for (const std::string& line : listed.other) text += line + "\n";
  for (const auto& [path, hash] : listed.entries) {
    text += hash;
    text += kSeparator;
    text += path + "\n";
  }
  return text;
}

// Writes `text` to a new temporary file in `folder` and renames it to
// `path`; the temporary file goes on every failure.
Status replaceFile(const std::string& folder, const std::string& path, std::string_view text) {
  const std::string temporary = joinPath(folder, temporaryName(kChecksumListName));
  Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd.valid()) {
    int err = errno;
    return fail(sysError("create " + temporary, err));
  }
  int err = writeAll(fd.get(), text);
  if (err == 0) err = fd.close();
  if (err == 0 && ::rename(temporary.c_str(), path.c_str()) == 0) return {};
  if (err == 0) err = errno;
  ::unlink(temporary.c_str());
  return fail(sysError("write " + path, err));
}

}  // namespace

Status updateChecksumList(const std::string& dayFolder, const std::vector<ChecksumLine>& lines) {
  const std::string path = joinPath(dayFolder, kChecksumListName);
  Result<std::string> old = readList(path);
  if (!old) return fail(Error::wrap("update " + path, old.error()));
  ListedLines listed = parseList(*old);
  // A photo deleted from the album since would fail the list's check.
  std::erase_if(listed.entries, [&dayFolder](const auto& entry) {
    struct stat st {};
    return ::lstat(joinPath(dayFolder, entry.first).c_str(), &st) != 0 && errno == ENOENT;
  });
  for (const ChecksumLine& line : lines) {
    if (line.path.find('\n') == std::string::npos) listed.entries[line.path] = line.hash.hex();
  }
  return replaceFile(dayFolder, path, formatList(listed));
}

}  // namespace vandrel::transfer
