#include "base/text.h"

#include <utf8proc.h>

namespace vandrel {
namespace {

// White space as Unicode defines it: the ASCII controls \t to \r, NEL, and
// the separator categories (blanks such as U+00A0, line and paragraph).
bool isSpace(utf8proc_int32_t cp) {
  if ((cp >= '\t' && cp <= '\r') || cp == 0x85) return true;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

// Length in bytes of the white space at the start of `text`.
std::size_t leadingSpace(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                              static_cast<utf8proc_ssize_t>(text.size() - at), &cp);
    if (n <= 0 || !isSpace(cp)) break;
    at += static_cast<std::size_t>(n);
  }
  return at;
}

// Length in bytes of the white space at the end of `text`.
std::size_t trailingSpace(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    // Step back over continuation bytes to the start of the last character.
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + start),
                              static_cast<utf8proc_ssize_t>(end - start), &cp);
    if (n != static_cast<utf8proc_ssize_t>(end - start) || !isSpace(cp)) break;
    end = start;
  }
  return text.size() - end;
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
  text.remove_prefix(leadingSpace(text));
  text.remove_suffix(trailingSpace(text));
  return text;
}

std::string asciiLower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

}  // namespace vandrel
