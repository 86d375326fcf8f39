#pragma once
// The names of the hidden temporary files a copy is written to before it
// takes its own name (".IMG_0001.JPG.vandrel-Ab3xZ9"), on a local disk and
// on a remote alike, so that one sweep knows what a run that died left.

#include <cstddef>
#include <string>
#include <string_view>

namespace vandrel {

// `count` (at most 16) random letters or digits.
std::string randomLetters(std::size_t count);

// The name of a temporary file for `name`: "." + name + ".vandrel-" + six
// random letters or digits, with `name` shortened (never inside a UTF-8
// sequence) so the whole stays within the file name limit.
std::string temporaryName(const std::string& name);

// What every temporary name of `name` begins with.
std::string temporaryPrefix(const std::string& name);

// True for a name temporaryName() could have given, of any name.
bool isTemporaryName(std::string_view name);

// True when `temporary` is a temporary name of the name whose
// temporaryPrefix() is `prefix`.
bool isTemporaryOf(std::string_view temporary, std::string_view prefix);

}  // namespace vandrel
