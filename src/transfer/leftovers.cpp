#include "transfer/leftovers.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>
#include <vector>

#include "base/dir_entries.h"
#include "base/path.h"
#include "base/sys_error.h"
#include "base/text.h"

namespace vandrel::transfer {
namespace {

constexpr std::string_view kTemporaryMark = ".vandrel-";
constexpr std::size_t kRandomLetters = 6;
// Our own hidden files in the albums (the checksum list) are written in
// other ways, and never claim a name.
constexpr std::string_view kOwnFiles = ".vandrel";

std::string randomLetters(std::size_t count) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[16] = {};
  if (::getrandom(bytes, count, 0) != static_cast<ssize_t>(count)) {
    // Without the kernel's random bytes, the clock and the address space
    // still make a clash unlikely, and a clash only means another attempt.
    std::uint64_t mix = static_cast<std::uint64_t>(::clock()) ^
                        reinterpret_cast<std::uintptr_t>(&mix) ^
                        static_cast<std::uint64_t>(::getpid());
    for (std::size_t i = 0; i < count; ++i, mix = mix * 6364136223846793005ULL + 1) {
      bytes[i] = static_cast<unsigned char>(mix >> 33);
    }
  }
  std::string letters;
  for (std::size_t i = 0; i < count; ++i) letters += kAlphabet[bytes[i] % kAlphabet.size()];
  return letters;
}

// What every temporary name of `name` begins with.
std::string temporaryPrefix(const std::string& name) {
  const std::size_t room = kMaxNameBytes - 1 - kTemporaryMark.size() - kRandomLetters;
  return "." + std::string(utf8Prefix(name, room)) + std::string(kTemporaryMark);
}

bool isLetterOrDigit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// "." + at least one byte + ".vandrel-" + six letters or digits, exactly.
bool isTemporaryName(std::string_view name) {
  const std::size_t tail = kTemporaryMark.size() + kRandomLetters;
  if (name.size() < 2 + tail || !name.starts_with('.')) return false;
  return name.substr(name.size() - tail, kTemporaryMark.size()) == kTemporaryMark &&
         std::ranges::all_of(name.substr(name.size() - kRandomLetters), isLetterOrDigit);
}

// The file's own status, if it is a regular file.
std::optional<struct stat> regularFile(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st;
}

bool isTemporaryOf(std::string_view temporary, const std::string& prefix) {
  return temporary.size() == prefix.size() + kRandomLetters && temporary.starts_with(prefix);
}

// The copier claims a name by creating it empty and then moves its finished
// temporary file onto it; a run that died in between left both.
bool isAbandonedClaim(const std::string& folder, const std::string& name,
                      const std::vector<std::string>& temporaries) {
  if (name.starts_with(kOwnFiles) || isTemporaryName(name)) return false;
  const std::string prefix = temporaryPrefix(name);
  if (std::ranges::none_of(temporaries,
                           [&](const std::string& t) { return isTemporaryOf(t, prefix); })) {
    return false;
  }
  std::optional<struct stat> st = regularFile(joinPath(folder, name));
  return st && st->st_size == 0;
}

}  // namespace

std::string temporaryName(const std::string& name) {
  return temporaryPrefix(name) + randomLetters(kRandomLetters);
}

Status sweepLeftovers(const std::string& folder) {
  Result<std::vector<DirEntry>> entries = readSortedDir(folder);
  if (!entries) return fail(entries.error());
  std::vector<std::string> temporaries;
  for (const DirEntry& entry : *entries) {
    if (isTemporaryName(entry.name) && regularFile(joinPath(folder, entry.name))) {
      temporaries.push_back(entry.name);
    }
  }
  if (temporaries.empty()) return {};
  // Claims are recognised by their temporary files, so they go first.
  std::vector<std::string> leftovers;
  for (const DirEntry& entry : *entries) {
    if (isAbandonedClaim(folder, entry.name, temporaries)) leftovers.push_back(entry.name);
  }
  leftovers.insert(leftovers.end(), temporaries.begin(), temporaries.end());
  for (const std::string& name : leftovers) {
    const std::string path = joinPath(folder, name);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      const int err = errno;
      return fail(sysError("remove " + path, err));
    }
  }
  return {};
}

}  // namespace vandrel::transfer
