#pragma once
// Paths are plain texts joined with "/".

#include <string>
#include <string_view>

#include "base/error.h"

namespace vandrel {

// The longest file name, in bytes, that Linux file systems take.
inline constexpr std::size_t kMaxNameBytes = 255;

// `dir` + "/" + `name`, without doubling a "/" that `dir` ends with; an
// empty `dir` gives `name`.
std::string joinPath(const std::string& dir, const std::string& name);

// The last element of a path: the text after its last "/" (a view into
// `path`).
std::string_view baseName(std::string_view path);

// `path` itself when it begins with "/", else joined to the working
// directory; fails only when the working directory cannot be read.
Result<std::string> absolutePath(const std::string& path);

// The shortest path naming the same place by text alone: repeated "/" and
// "." elements dropped, each ".." taking away the element before it (at the
// top of an absolute path it stays at "/"). Links are not looked at.
// "" gives ".", "/a//b/./../c/" gives "/a/c", "../x/.." gives "..".
std::string cleanPath(std::string_view path);

// cleanPath of absolutePath: "a/./b/../c/" as "<working directory>/a/c".
Result<std::string> absoluteCleanPath(const std::string& path);

}  // namespace vandrel
