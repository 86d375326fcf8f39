#pragma once
// Small text helpers for settings and service replies.

#include <string>
#include <string_view>

namespace vandrel {

// Removes surrounding white space, Unicode blanks such as U+00A0 included.
std::string_view trimSpace(std::string_view text);

// Lowers A-Z; every other byte, UTF-8 included, stays as it is.
std::string asciiLower(std::string_view text);

// The text as a case-insensitive file system (exFAT, FAT, APFS) may compare
// names: composed (NFC) and case-folded, so "IMG_0001.JPG", "img_0001.jpg"
// and an "é" in either encoding fold alike. Folding more than some file
// system does only costs a suffix, folding less could cost a photo. Text
// that is not valid UTF-8 has only A-Z lowered.
std::string caseFolded(std::string_view text);

// The longest start of `text` of at most `maxBytes` bytes that does not end
// inside a UTF-8 sequence.
std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes);

}  // namespace vandrel
