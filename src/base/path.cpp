/*
 * Joins, splits and shortens paths as text; only absolutePath asks the system, for the working
 * directory. absoluteCleanPath makes the path absolute before cleaning it, so that leading ".."
 * elements are taken off the working directory.
 */
#include "base/path.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace vandrel {

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.ends_with('/')) return dir + name;
  return dir + "/" + name;
}

// A path that ends in "/" gives an empty name.
std::string_view baseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

Result<std::string> absolutePath(const std::string& path) {
  if (path.starts_with('/')) return path;
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return fail(Error::wrap("getcwd", Error(ec.message())));
  return joinPath(cwd.string(), path);
}

std::string cleanPath(std::string_view path) {
  const bool absolute = path.starts_with('/');
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  // An empty path or a trailing slash brings a last pass with an empty element, which is skipped.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(start, end - start);
    start = end + 1;
    if (element.empty() || element == ".") continue;
    // A kept ".." is not taken away by the next one, so "../../x" keeps both, while "/../a" drops
    // its own and gives "/a".
    if (element != "..") {
      kept.push_back(element);
    } else if (!kept.empty() && kept.back() != "..") {
      kept.pop_back();
    } else if (!absolute) {
      kept.push_back(element);
    }
  }
  std::string clean = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) clean += '/';
    clean += kept[i];
  }
  return clean.empty() ? "." : clean;
}

Result<std::string> absoluteCleanPath(const std::string& path) {
  Result<std::string> absolute = absolutePath(path);
  if (!absolute) return absolute;
  return cleanPath(*absolute);
}

}  // namespace vandrel
