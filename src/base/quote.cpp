#include "base/quote.h"

#include <fmt/format.h>
#include <utf8proc.h>

namespace vandrel {
namespace {

// Letters, marks, numbers, punctuation, symbols and the ASCII space; other
// spaces, separators, format and control characters are escaped.
bool isPrintable(utf8proc_int32_t rune) {
  if (rune == ' ') return true;
  switch (utf8proc_category(rune)) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
      return false;
    default:
      return true;
  }
}

void appendEscaped(std::string& out, utf8proc_int32_t rune) {
  switch (rune) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (rune < 0x80) {
    out += fmt::format("\\x{:02x}", rune);
  } else if (rune < 0x10000) {
    out += fmt::format("\\u{:04x}", rune);
  } else {
    out += fmt::format("\\U{:08x}", rune);
  }
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out = "\"";
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  std::size_t at = 0;
  while (at < text.size()) {
    utf8proc_int32_t rune = -1;
    const auto width =
        utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &rune);
    if (width <= 0 || rune < 0) {
      out += fmt::format("\\x{:02x}", bytes[at]);
      ++at;
      continue;
    }
    const auto piece = text.substr(at, static_cast<std::size_t>(width));
    if (rune == '"' || rune == '\\') {
      out += '\\';
      out += piece;
    } else if (isPrintable(rune)) {
      out += piece;
    } else {
      appendEscaped(out, rune);
    }
    at += static_cast<std::size_t>(width);
  }
  out += '"';
  return out;
}

}  // namespace vandrel
