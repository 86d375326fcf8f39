/*
 * Stateless helpers that test bytes against fixed ASCII sets, not the locale, so UTF-8 bytes pass
 * through whole; trimSpace returns a view into its argument, which must outlive it, while the
 * others build new strings.
 */
#include "location/text.h"

#include <fmt/core.h>

#include <system_error>

namespace vandrel::location {

namespace {
constexpr std::string_view kSpace = " \t\n\v\f\r";
}

std::string_view trimSpace(std::string_view text) {
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // Needs no check of its own, since a byte that is not space was found above: " ab " gives first
  // 1, last 2 and length 2.
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

std::string asciiLower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

std::string quoteText(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the test for
    // below 0x20, so the range test uses the unsigned value.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          quoted += fmt::format("\\x{:02x}", byte);
        } else {
          quoted += c;
        }
    }
  }
  quoted += '"';
  return quoted;
}

std::string systemErrorText(std::string_view operation, std::string_view path, int errnum) {
  std::string reason = std::system_category().message(errnum);
  // Lowers the first letter alone, so later capitals in the system's message survive; the empty
  // check guards reason[0].
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z')
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return fmt::format("{} {}: {}", operation, path, reason);
}

}  // namespace vandrel::location
