#pragma once
// Small text helpers of the location subsystem.

#include <string>
#include <string_view>

namespace vandrel::location {

// Removes surrounding blanks, tabs and line breaks.
std::string_view trimSpace(std::string_view text);
// Lowers A-Z; every other byte, UTF-8 included, stays as it is.
std::string asciiLower(std::string_view text);
// The text in double quotes, with quotes, backslashes and control characters
// escaped, as error messages show a value that was set.
std::string quoteText(std::string_view text);
// "<operation> <path>: <reason>" for a failed system call, the reason taken
// from `errnum` and starting in lower case like every message of ours.
std::string systemErrorText(std::string_view operation, std::string_view path, int errnum);

}  // namespace vandrel::location
