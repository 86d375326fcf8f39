#pragma once
// Paths are plain texts joined with "/".

#include <string>

namespace vandrel {

// `dir` + "/" + `name`, without doubling a "/" that `dir` ends with; an
// empty `dir` gives `name`.
std::string joinPath(const std::string& dir, const std::string& name);

}  // namespace vandrel
