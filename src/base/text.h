#pragma once
// Small text helpers for settings and service replies.

#include <string>
#include <string_view>

namespace vandrel {

// Removes surrounding white space, Unicode blanks such as U+00A0 included.
std::string_view trimSpace(std::string_view text);

// Lowers A-Z; every other byte, UTF-8 included, stays as it is.
std::string asciiLower(std::string_view text);

}  // namespace vandrel
