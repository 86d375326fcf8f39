#include "cli/validate.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "base/quote.h"

namespace vandrel::cli {
namespace {

constexpr int kMinPrecision = 1;
constexpr int kMaxPrecision = 12;
constexpr int kMinSegmentGap = 1;

bool isOneOf(std::string_view value, std::initializer_list<std::string_view> allowed) {
  return std::ranges::find(allowed, value) != allowed.end();
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::ranges::equal(text.substr(0, prefix.size()), prefix, [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

bool hasBlankOrControl(std::string_view text) {
  return std::ranges::any_of(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f;
  });
}

bool isAllDigits(std::string_view text) {
  return std::ranges::all_of(text,
                             [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// The host part of "[user@]host[:port]" when the port, if any, is numeric.
// An IPv6 literal keeps its brackets.
std::string_view hostOf(std::string_view authority) {
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::size_t hostEnd = 0;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return {};
    hostEnd = close + 1;
  } else {
    hostEnd = std::min(authority.find(':'), authority.size());
  }
  const auto rest = authority.substr(hostEnd);
  if (!rest.empty() && (rest.front() != ':' || !isAllDigits(rest.substr(1)))) return {};
  return authority.substr(0, hostEnd);
}

}  // namespace

bool isHttpAddress(std::string_view address) {
  if (hasBlankOrControl(address)) return false;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (!startsWithIgnoringCase(address, scheme)) continue;
    const auto rest = address.substr(scheme.size());
    return !hostOf(rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()))).empty();
  }
  return false;
}

Status validateOptions(const config::Options& options) {
  if (!isOneOf(options.Lang, {"de", "en"})) {
    return fail(fmt::format("unsupported --lang {} (use de|en)", quote(options.Lang)));
  }
  if (options.GeohashPrecision < kMinPrecision || options.GeohashPrecision > kMaxPrecision) {
    return fail(fmt::format("unsupported --geohash-precision {} (use {}..{})",
                            options.GeohashPrecision, kMinPrecision, kMaxPrecision));
  }
  if (options.SegmentGapMinutes < kMinSegmentGap) {
    return fail(fmt::format("unsupported --segment-gap-minutes {} (must be >= {})",
                            options.SegmentGapMinutes, kMinSegmentGap));
  }
  if (!isOneOf(options.CollisionMode, {"suffix", "ask", "fail"})) {
    return fail(fmt::format("unsupported --collision-mode {} (use suffix|ask|fail)",
                            quote(options.CollisionMode)));
  }
  if (!isHttpAddress(options.GeocoderUrl)) {
    return fail(fmt::format("unsupported --geocoder-url {} (use an http or https address)",
                            quote(options.GeocoderUrl)));
  }
  if (!isOneOf(options.Copier, {"builtin", "rclone"})) {
    return fail(fmt::format("unsupported --copier {} (use builtin|rclone)", quote(options.Copier)));
  }
  return {};
}

}  // namespace vandrel::cli
