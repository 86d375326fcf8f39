#include "planning/card_walk.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <ranges>
#include <vector>

#include "base/dir_entries.h"
#include "base/path.h"
#include "base/sys_error.h"
#include "base/text.h"

namespace vandrel::planning {
namespace {

// A folder named with a leading "." holds what other systems keep on a card
// (.Trashes, .Trash-1000, .Spotlight-V100, .fseventsd, thumbnails), never
// the camera's own pictures: a deleted photo must not come back as an import.
bool isHiddenFolder(const DirEntry& e) {
  return e.isDir && e.name.starts_with('.');
}

// macOS keeps a file's extended attributes beside it on FAT and exFAT, in a
// file named "._" and the file's name: not a picture, whatever it is named.
bool isAppleDoubleFile(const DirEntry& e) {
  return !e.isDir && e.name.starts_with("._");
}

Error statError(std::string_view op, const std::string& path, int err) {
  return sysError(fmt::format("{} {}", op, path), err);
}

}  // namespace

// Kept iterative so that very deep trees cannot exhaust the stack.
Status walkCardFiles(const std::string& root,
                     const std::function<Status(const std::string&)>& onFile) {
  struct stat st;
  // The root alone is followed when it is a link: a source given as a link
  // to the card is meant to be the card.
  if (lstat(root.c_str(), &st) != 0) return fail(statError("lstat", root, errno));
  if (S_ISLNK(st.st_mode) && stat(root.c_str(), &st) != 0)
    return fail(statError("stat", root, errno));
  if (!S_ISDIR(st.st_mode)) return onFile(root);

  struct frame {
    std::string dir;
    std::vector<DirEntry> entries;
    std::size_t next = 0;
  };
  std::vector<frame> stack;
  auto enter = [&](std::string dir) -> Status {
    auto entries = readSortedDir(dir);
    if (!entries) return fail(entries.error());
    stack.push_back({std::move(dir), std::move(*entries), 0});
    return {};
  };
  if (auto s = enter(root); !s) return s;
  while (!stack.empty()) {
    frame& top = stack.back();
    if (top.next == top.entries.size()) {
      stack.pop_back();
      continue;
    }
    const DirEntry& e = top.entries[top.next++];
    if (isHiddenFolder(e) || isAppleDoubleFile(e)) continue;
    std::string path = joinPath(top.dir, e.name);
    auto s = e.isDir ? enter(std::move(path)) : onFile(path);
    if (!s) return s;
  }
  return {};
}

bool isEmptyFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_size == 0;
}

std::string_view folderOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

std::string lowerExtension(std::string_view path) {
  const std::string_view base = baseName(path);
  const std::size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string() : asciiLower(base.substr(dot));
}

std::vector<ExtensionCount> countByExtension(std::span<const std::string> paths) {
  std::map<std::string, int> byName;
  for (const std::string& path : paths) {
    std::string extension = lowerExtension(path);
    ++byName[extension.empty() ? "(no extension)" : std::move(extension)];
  }
  std::vector<ExtensionCount> counts;
  for (auto& [extension, files] : byName) counts.push_back({extension, files});
  // Stable: equal counts keep the map's order of names.
  std::ranges::stable_sort(counts, std::ranges::greater(), &ExtensionCount::Files);
  return counts;
}

std::string describeCounts(std::span<const ExtensionCount> counts) {
  // A plain loop: the scan is also built by clang for fuzzing, whose
  // ranges do not yet take a transform view of a span here.
  int files = 0;
  std::vector<std::string> each;
  for (const ExtensionCount& count : counts) {
    files += count.Files;
    each.push_back(fmt::format("{}: {}", count.Extension, count.Files));
  }
  return fmt::format("{} {} ({})", files, files == 1 ? "file" : "files", fmt::join(each, ", "));
}

}  // namespace vandrel::planning
