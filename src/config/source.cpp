#include "config/source.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "config/options.h"

namespace vandrel::config {
namespace fs = std::filesystem;
namespace {

bool hasMeta(std::string_view element) {
  return element.find_first_of("*?[\\") != std::string_view::npos;
}

// The parts joined with "/" and cleaned lexically ("//", "." and ".."
// collapse), as a path join does. Joining as text keeps a user name that
// starts with "/" below its root instead of replacing the root.
std::string cleanJoin(const std::vector<std::string_view>& parts) {
  std::string joined;
  for (auto part : parts) {
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return fs::path(joined).lexically_normal().string();
}

std::vector<std::string> searchPatterns(const std::vector<std::string>& roots,
                                        std::string_view user) {
  std::vector<std::string> patterns;
  for (const auto& root : roots) {
    if (!user.empty()) patterns.push_back(cleanJoin({root, user, "*", "DCIM"}));
    patterns.push_back(cleanJoin({root, "*", "DCIM"}));
  }
  return patterns;
}

std::string childPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

// Entries of `dir` whose names match the shell pattern `element`. Leading
// dots get no special treatment, so hidden mount points are found too.
// Nothing when the pattern is malformed.
std::optional<std::vector<std::string>> matchesIn(const std::string& dir,
                                                  const std::string& element) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto name = it->path().filename().string();
    const int rc = ::fnmatch(element.c_str(), name.c_str(), 0);
    if (rc == 0) {
      found.push_back(childPath(dir, name));
    } else if (rc != FNM_NOMATCH) {
      return std::nullopt;
    }
  }
  return found;
}

// Expands a shell pattern element by element, with "*" matching within one
// element only. Nothing when the pattern is malformed.
std::optional<std::vector<std::string>> expand(const std::string& pattern) {
  std::vector<std::string> paths = {pattern.starts_with('/') ? "/" : ""};
  for (const auto& part : fs::path(pattern).relative_path()) {
    const auto element = part.string();
    if (element.empty()) continue;
    std::vector<std::string> next;
    for (const auto& base : paths) {
      if (hasMeta(element)) {
        auto found = matchesIn(base, element);
        if (!found) return std::nullopt;
        next.insert(next.end(), found->begin(), found->end());
        continue;
      }
      auto candidate = childPath(base, element);
      std::error_code ec;
      if (fs::exists(fs::symlink_status(candidate, ec))) next.push_back(std::move(candidate));
    }
    paths = std::move(next);
  }
  return paths;
}

}  // namespace

std::string DetectSourceDefault() {
  const char* user = std::getenv("USER");
  return detectSourceDefault(kMediaRoots, user ? user : "").value_or(kDefaultSource);
}

std::optional<std::string> detectSourceDefault(const std::vector<std::string>& roots,
                                               std::string_view user) {
  for (const auto& pattern : searchPatterns(roots, user)) {
    auto matches = expand(pattern);
    if (!matches) continue;
    std::ranges::sort(*matches);
    for (const auto& match : *matches) {
      if (isDir(match)) return ensureTrailingSeparator(match);
    }
  }
  return std::nullopt;
}

bool isDir(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::string ensureTrailingSeparator(std::string path) {
  if (!path.empty() && !path.ends_with('/')) path += '/';
  return path;
}

}  // namespace vandrel::config
