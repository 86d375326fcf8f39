#include "planning/location_utils.h"

#include <utf8proc.h>

#include <cmath>
#include <numbers>

namespace vandrel::planning {
namespace {

double radians(double degrees) {
  return degrees * std::numbers::pi / 180;
}

// The two letters that replace ä, ö, ü and ß; nothing for any other code point.
std::string_view transliteration(utf8proc_int32_t cp) {
  switch (cp) {
    case U'ä':
      return "ae";
    case U'ö':
      return "oe";
    case U'ü':
      return "ue";
    case U'ß':
      return "ss";
    default:
      return {};
  }
}

bool isLetterOrDigit(utf8proc_int32_t cp) {
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
      return true;
    default:
      return false;
  }
}

void appendCodePoint(std::string& out, utf8proc_int32_t cp) {
  utf8proc_uint8_t buffer[4];
  const auto length = utf8proc_encode_char(cp, buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

}  // namespace

double haversineKm(double lat1, double lon1, double lat2, double lon2) {
  const double dLat = radians(lat2 - lat1);
  const double dLon = radians(lon2 - lon1);
  const double a = std::pow(std::sin(dLat / 2), 2) + std::cos(radians(lat1)) *
                                                         std::cos(radians(lat2)) *
                                                         std::pow(std::sin(dLon / 2), 2);
  const double c = 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
  return kEarthRadiusKm * c;
}

std::string snakeCaseLocation(std::string_view name) {
  // Surrounding white space needs no trimming of its own: separators are
  // never written first, and a last one is dropped below.
  std::string out;
  out.reserve(name.size());
  bool lastWasSeparator = false;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
  std::size_t pos = 0;
  while (pos < name.size()) {
    utf8proc_int32_t cp = -1;
    const auto read =
        utf8proc_iterate(bytes + pos, static_cast<utf8proc_ssize_t>(name.size() - pos), &cp);
    // A byte that is not valid UTF-8 counts as one non-letter character.
    pos += read > 0 ? static_cast<std::size_t>(read) : 1;

    // Lowered first, so that capitals are spelled out as well: Österreich
    // becomes oesterreich, as it is written where there are no umlauts.
    const auto lower = utf8proc_tolower(cp);
    if (std::string_view letters = transliteration(lower); !letters.empty()) {
      out += letters;
      lastWasSeparator = false;
    } else if (read > 0 && isLetterOrDigit(lower)) {
      appendCodePoint(out, lower);
      lastWasSeparator = false;
    } else if (!out.empty() && !lastWasSeparator) {
      out += '_';
      lastWasSeparator = true;
    }
  }
  if (lastWasSeparator) out.pop_back();
  return out.empty() ? "unknown_location" : out;
}

}  // namespace vandrel::planning
