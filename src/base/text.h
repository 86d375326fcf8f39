#pragma once
// Small text helpers for settings and replies, which are ASCII where it
// matters (option values, language codes).

#include <string>
#include <string_view>

namespace vandrel {

// Removes surrounding blanks, tabs and line breaks.
std::string_view trimSpace(std::string_view text);

// Lowers A-Z; every other byte, UTF-8 included, stays as it is.
std::string asciiLower(std::string_view text);

}  // namespace vandrel
