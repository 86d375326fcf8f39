#include "base/quote.h"

#include <fmt/format.h>
#include <utf8proc.h>

namespace vandrel {
namespace {

// What becomes of one character on its way out.
enum class shown { kept, backslashed, escaped };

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

// The marks that make a terminal show text in another order than it is
// written (the trick that hides a name's real ending).
bool isDirectionControl(utf8proc_int32_t rune) {
  return rune == 0x061c || rune == 0x200e || rune == 0x200f || (rune >= 0x202a && rune <= 0x202e) ||
         (rune >= 0x2066 && rune <= 0x2069);
}

shown inQuotes(utf8proc_int32_t rune) {
  if (rune == '"' || rune == '\\') return shown::backslashed;
  return isPrintable(rune) ? shown::kept : shown::escaped;
}

shown inRunningText(utf8proc_int32_t rune) {
  switch (utf8proc_category(rune)) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return shown::escaped;
    default:
      return isDirectionControl(rune) ? shown::escaped : shown::kept;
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

// Appends `text` character by character as `how` says; bytes that are not
// valid UTF-8 become \xNN.
void appendShown(std::string& out, std::string_view text, shown (*how)(utf8proc_int32_t)) {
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
    switch (how(rune)) {
      case shown::kept:
        out += piece;
        break;
      case shown::backslashed:
        out += '\\';
        out += piece;
        break;
      case shown::escaped:
        appendEscaped(out, rune);
        break;
    }
    at += static_cast<std::size_t>(width);
  }
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out = "\"";
  appendShown(out, text, inQuotes);
  out += '"';
  return out;
}

std::string escapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendShown(out, text, inRunningText);
  return out;
}

std::string escapeControlsByLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t start = 0;;) {
    const auto end = text.find('\n', start);
    appendShown(out, text.substr(start, end - start), inRunningText);
    if (end == std::string_view::npos) return out;
    out += '\n';
    start = end + 1;
  }
}

}  // namespace vandrel
