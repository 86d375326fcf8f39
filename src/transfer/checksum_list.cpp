#include "transfer/checksum_list.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>

#include "base/fd.h"
#include "base/format_bytes.h"
#include "base/path.h"
#include "base/sys_error.h"
#include "transfer/leftovers.h"
#include "transfer/regular_file.h"

namespace vandrel::transfer {
namespace {

// The list as it is now: path -> hash text. A missing list is an empty one.
using Entries = std::map<std::string, std::string>;

constexpr std::size_t kHexDigits = 32;
constexpr std::string_view kSeparator = "  ";

// Our lines end in "\n" alone and no listed path ends in a carriage return,
// so a line ending in one comes from a list saved with Windows line ends.
bool isEntry(std::string_view line) {
  if (line.size() <= kHexDigits + kSeparator.size() || line.ends_with('\r')) return false;
  if (line.substr(kHexDigits, kSeparator.size()) != kSeparator) return false;
  return line.substr(0, kHexDigits).find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Whether the line of `path` reads back as an entry.
bool isListable(const std::string& path) {
  return !path.empty() && path.find('\n') == std::string::npos && !path.ends_with('\r');
}

// Sorts a list into its entries as it is read, piece by piece; stops at the
// first line that is neither an entry nor empty.
class ListParser {
 public:
  // Takes the next piece read; false at a line that is not an entry.
  bool add(std::string_view piece) {
    // Only the new piece is searched, so a long line costs its length once.
    std::size_t from = pending_.size();
    pending_ += piece;
    std::size_t start = 0;
    for (std::size_t end; (end = pending_.find('\n', from)) != std::string::npos;) {
      if (!take(std::string_view(pending_).substr(start, end - start))) return false;
      start = from = end + 1;
    }
    pending_.erase(0, start);
    return true;
  }

  // Takes a last line without a line end; false if it is not an entry.
  bool finish() { return pending_.empty() || take(pending_); }

  // The number of the line taken last, from 1.
  int lineNumber() const { return lines_; }

  Entries takeEntries() { return std::move(entries_); }

 private:
  bool take(std::string_view line) {
    ++lines_;
    if (line.empty()) return true;
    if (!isEntry(line)) return false;
    entries_[std::string(line.substr(kHexDigits + kSeparator.size()))] =
        std::string(line.substr(0, kHexDigits));
    return true;
  }

  std::string pending_;  // the start of a line not yet ended
  int lines_ = 0;
  Entries entries_;
};

Error leftAlone(const std::string& path, std::string_view why) {
  return Error::tagged(fmt::format("checksum list {} {}; left alone, the import journal keeps the "
                                   "hashes",
                                   path, why),
                       ErrChecksumListLeftAlone());
}

Error notOurs(const std::string& path, int lineNumber) {
  return leftAlone(path, fmt::format("is not vandrel's (line {})", lineNumber));
}

// Reads the entries of the open list at `path`, never more than a piece
// past kChecksumListMaxBytes, even when the list grows meanwhile.
Result<Entries> readEntries(const RegularFile& file, const std::string& path) {
  if (file.status.st_size > kChecksumListMaxBytes) {
    return fail(leftAlone(
        path, fmt::format("holds {}, more than the {} a list may hold",
                          formatBytes(file.status.st_size), formatBytes(kChecksumListMaxBytes))));
  }
  ListParser parser;
  std::int64_t total = 0;
  char buffer[1 << 16];
  while (true) {
    const ssize_t n = readSome(file.fd.get(), buffer);
    if (n < 0) {
      int err = errno;
      return fail(Error::wrap("update " + path, sysError("read checksum list", err)));
    }
    if (n == 0) break;
    total += n;
    if (total > kChecksumListMaxBytes) {
      return fail(leftAlone(path, fmt::format("grew past the {} a list may hold while read",
                                              formatBytes(kChecksumListMaxBytes))));
    }
    if (!parser.add({buffer, static_cast<std::size_t>(n)})) {
      return fail(notOurs(path, parser.lineNumber()));
    }
  }
  if (!parser.finish()) return fail(notOurs(path, parser.lineNumber()));
  return parser.takeEntries();
}

Result<Entries> readList(const std::string& path) {
  if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) return Entries{};
  Result<RegularFile> file = openRegularFile(path, "checksum list");
  if (!file) return fail(Error::wrap("update " + path, file.error()));
  return readEntries(*file, path);
}

std::string formatList(const Entries& entries) {
  std::string text;
  for (const auto& [path, hash] : entries) {
    text += hash;
    text += kSeparator;
    text += path + "\n";
  }
  return text;
}

// The entries of the list `text` read from `path`.
Result<Entries> parseEntries(std::string_view text, const std::string& path) {
  if (std::ssize(text) > kChecksumListMaxBytes) {
    return fail(leftAlone(
        path, fmt::format("holds {}, more than the {} a list may hold",
                          formatBytes(std::ssize(text)), formatBytes(kChecksumListMaxBytes))));
  }
  ListParser parser;
  if (!parser.add(text) || !parser.finish()) return fail(notOurs(path, parser.lineNumber()));
  return parser.takeEntries();
}

// `entries` without those whose files are gone, with `lines` in.
std::string merged(Entries& entries, const std::vector<ChecksumLine>& lines,
                   const std::function<bool(const std::string&)>& isGone) {
  // A photo deleted from the album since would fail the list's check.
  std::erase_if(entries, [&isGone](const auto& entry) { return isGone(entry.first); });
  for (const ChecksumLine& line : lines) {
    if (line.unlisted) {
      if (auto listed = entries.find(line.path);
          listed != entries.end() && listed->second == line.hash.hex()) {
        entries.erase(listed);
      }
    } else if (isListable(line.path)) {
      entries[line.path] = line.hash.hex();
    }
  }
  return formatList(entries);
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

const Error& ErrChecksumListLeftAlone() {
  static const Error leftAlone("checksum list left alone");
  return leftAlone;
}

Status updateChecksumList(const std::string& dayFolder, const std::vector<ChecksumLine>& lines) {
  const std::string path = joinPath(dayFolder, kChecksumListName);
  Result<Entries> entries = readList(path);
  if (!entries) return std::unexpected(entries.error());
  auto isGone = [&dayFolder](const std::string& listed) {
    struct stat st {};
    return ::lstat(joinPath(dayFolder, listed).c_str(), &st) != 0 && errno == ENOENT;
  };
  return replaceFile(dayFolder, path, merged(*entries, lines, isGone));
}

Result<std::string> mergeChecksumList(std::string_view text, const std::string& path,
                                      const std::vector<ChecksumLine>& lines,
                                      const std::function<bool(const std::string&)>& isGone) {
  Result<Entries> entries = parseEntries(text, path);
  if (!entries) return std::unexpected(entries.error());
  return merged(*entries, lines, isGone);
}

}  // namespace vandrel::transfer
