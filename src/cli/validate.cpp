/*
 * Checks settings and folder pairs, and returns the first problem found as an error that names the
 * option or path. The option checks compare values with fixed sets and ranges and leave the file
 * system alone. The source and target check compares the two places in up to three ways: as
 * cleaned path text, with symbolic links resolved, and by position on the file system. Each later
 * way is tried only while the earlier ones found the places apart. Writability is a separate check
 * that creates nothing.
 */
#include "cli/validate.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>

#include "base/file_system_place.h"
#include "base/quote.h"
#include "base/sys_error.h"
#include "config/time_shift.h"
#include "remote/remote_target.h"

namespace vandrel::cli {
namespace {

namespace fs = std::filesystem;

bool isOneOf(std::string_view value, std::initializer_list<std::string_view> allowed) {
  return std::ranges::find(allowed, value) != allowed.end();
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::ranges::equal(text.substr(0, prefix.size()), prefix, [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// Bytes from 0x80 up pass, so UTF-8 text is not refused here.
bool hasBlankOrControl(std::string_view text) {
  return std::ranges::any_of(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f;
  });
}

// True for empty text as well, so hostOf accepts "host:" with nothing after the colon.
bool isAllDigits(std::string_view text) {
  return std::ranges::all_of(text,
                             [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// The host part of "[user@]host[:port]" when the port, if any, is numeric.
// An IPv6 literal keeps its brackets.
std::string_view hostOf(std::string_view authority) {
  // The last "@" ends the user part, so "a@b@host" gives "host".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::size_t hostEnd = 0;
  // The colons inside brackets belong to the address: for "[::1]:8080" hostEnd is 5 and ":8080" is
  // left as the port.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return {};
    hostEnd = close + 1;
  } else {
    // Without a colon find gives npos; the minimum turns that into the full length, which leaves
    // no port to check.
    hostEnd = std::min(authority.find(':'), authority.size());
  }
  const auto rest = authority.substr(hostEnd);
  // An empty result means "no valid host": "host:80a" and "[::1]x" both end here.
  if (!rest.empty() && (rest.front() != ':' || !isAllDigits(rest.substr(1)))) return {};
  return authority.substr(0, hostEnd);
}

enum class placement { apart, same, inside };

// Where `target` lies from `source`, both cleaned absolute paths.
placement placementOf(std::string_view target, std::string_view source) {
  // The path helpers below return an empty string on failure. An empty source is a prefix of
  // everything, so without this test each absolute target would count as inside it.
  if (target.empty() || source.empty()) return placement::apart;
  if (target == source) return placement::same;
  // The slash keeps siblings apart: "/card2" starts with "/card" but goes on with "2", while
  // "/card/x" is inside. A source of "/" already ends in the slash.
  const bool below = target.starts_with(source) &&
                     (source.ends_with('/') || target.substr(source.size()).starts_with('/'));
  return below ? placement::inside : placement::apart;
}

// Lets "/card/" and "/card" compare as the same, and leaves "/" whole.
std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  return path;
}

// "a/./b/../c/" as "<working directory>/a/c".
std::string cleanAbsolute(const std::string& path) {
  // Works on the text alone: "link/.." cancels out wherever the link leads, which is why links are
  // resolved in a second comparison.
  std::error_code error;
  const auto absolute = fs::absolute(path, error);
  return error ? std::string() : withoutTrailingSlash(absolute.lexically_normal().string());
}

// The path made absolute, its symbolic links resolved as far as it exists.
std::string withLinksResolved(const std::string& path) {
  std::error_code error;
  const auto resolved = fs::weakly_canonical(fs::absolute(path, error), error);
  return error ? std::string() : withoutTrailingSlash(resolved.string());
}

// Where the target lies from the source on their file system, whatever
// mounts show them: a target bind-mounted from a folder of the card is on
// the card, though no path says so.
placement placementOnFileSystem(const std::string& target, const std::string& source) {
  const std::optional<FileSystemPlace> targetPlace = fileSystemPlaceOf(target);
  const std::optional<FileSystemPlace> sourcePlace = fileSystemPlaceOf(source);
  // A place that cannot be determined counts as apart, so this comparison can add a refusal but
  // not lift one.
  if (!targetPlace || !sourcePlace || !targetPlace->isWithin(*sourcePlace)) {
    return placement::apart;
  }
  return targetPlace->path == sourcePlace->path ? placement::same : placement::inside;
}

// More backups than that would keep the card waiting for the slowest.
constexpr std::size_t kMaxBackups = 4;

Status checkBackupCount(const config::Options& options) {
  // Both kinds share one limit: three backups and two optional ones make five and are refused.
  const std::size_t count = options.Backups.size() + options.OptionalBackups.size();
  if (count <= kMaxBackups) return {};
  return fail(fmt::format("unsupported --backup: {} backups (use at most {})", count, kMaxBackups));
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
  if (options.GeohashPrecision < kMinGeohashPrecision ||
      options.GeohashPrecision > kMaxGeohashPrecision) {
    return fail(fmt::format("unsupported --geohash-precision {} (use {}..{})",
                            options.GeohashPrecision, kMinGeohashPrecision, kMaxGeohashPrecision));
  }
  if (options.SegmentGapMinutes < kMinSegmentGapMinutes) {
    return fail(fmt::format("unsupported --segment-gap-minutes {} (must be >= {})",
                            options.SegmentGapMinutes, kMinSegmentGapMinutes));
  }
  // "ask" is valid here; the wizard replaces it with "suffix" or "fail" once it finds collisions.
  if (!isOneOf(options.CollisionMode, {"suffix", "ask", "fail"})) {
    return fail(fmt::format("unsupported --collision-mode {} (use suffix|ask|fail)",
                            quote(options.CollisionMode)));
  }
  if (!isHttpAddress(options.GeocoderUrl)) {
    return fail(fmt::format("unsupported --geocoder-url {} (use an http or https address)",
                            quote(options.GeocoderUrl)));
  }
  // The request's own query follows the address; after a "?" or "#" of the
  // user's it would be taken for part of theirs, or never sent.
  if (options.GeocoderUrl.find_first_of("?#") != std::string::npos) {
    return fail(fmt::format("unsupported --geocoder-url {} (use an address without ? or #)",
                            quote(options.GeocoderUrl)));
  }
  if (!isOneOf(options.Copier, {"builtin", "rclone"})) {
    return fail(fmt::format("unsupported --copier {} (use builtin|rclone)", quote(options.Copier)));
  }
  if (!isOneOf(options.VerifyBy, {"read-back", "remote-hash"})) {
    return fail(fmt::format("unsupported --verify-by {} (use read-back|remote-hash)",
                            quote(options.VerifyBy)));
  }
  if (options.Transfers < kMinTransfers || options.Transfers > kMaxTransfers) {
    return fail(fmt::format("unsupported --transfers {} (use {}..{})", options.Transfers,
                            kMinTransfers, kMaxTransfers));
  }
  for (const std::string& shift : options.TimeShift) {
    // Only whether the shift parses matters here; the parsed value is dropped.
    if (!config::parseTimeShift(shift)) {
      return fail(
          fmt::format("unsupported --time-shift {} (use [MODEL=]+-[D.]HH:MM[:SS])", quote(shift)));
    }
  }
  return checkBackupCount(options);
}

const Error& ErrUsage() {
  static const Error usage("usage error");
  return usage;
}

// The wizard calls this before each plan and also from the target picker, where an error keeps the
// picker open. Neither folder has to exist.
Status checkSourceAndTarget(const std::string& source, const std::string& target) {
  if (source.empty()) {
    // The tag lets a caller tell a missing value from the untagged refusals further down.
    return fail(Error::tagged(R"(unsupported --source "" (use a directory))", ErrUsage()));
  }
  if (target.empty()) {
    return fail(Error::tagged(R"(unsupported --target "" (use a directory))", ErrUsage()));
  }
  // A folder on a remote is never on the card, whatever its name would be
  // as a local path ("nas:albums" below a source of ".").
  Result<std::optional<remote::RemoteTarget>> remote = remote::parseTarget(target);
  if (!remote) return fail(remote.error());
  if (*remote) return {};
  std::error_code error;
  // A target that does not exist yet passes, since it can still be created.
  if (fs::exists(target, error) && !fs::is_directory(target, error)) {
    return fail(fmt::format("target {} is not a directory", quote(target)));
  }
  auto where = placementOf(cleanAbsolute(target), cleanAbsolute(source));
  // Resolving links catches a target "/home/out" that links to "/card/out": apart from "/card" as
  // text, inside it once resolved.
  if (where == placement::apart && fs::exists(source, error)) {
    where = placementOf(withLinksResolved(target), withLinksResolved(source));
    if (where == placement::apart) where = placementOnFileSystem(target, source);
  }
  if (where == placement::apart) return {};
  return fail(
      fmt::format("target {} is {} source {}; choose a target outside the source", quote(target),
                  where == placement::same ? "the same directory as" : "inside", quote(source)));
}

Status checkTargetWritable(const std::string& target) {
  fs::path existing = fs::absolute(target).lexically_normal();
  std::error_code error;
  // Climbs to the nearest existing ancestor: for "/albums/2024/new" with only "/albums" present,
  // "/albums" is tested. The root has no relative part, which ends the loop.
  while (!fs::exists(existing, error) && existing.has_relative_path()) {
    existing = existing.parent_path();
  }
  // Creating an entry in a folder needs both write and search permission.
  if (::access(existing.c_str(), W_OK | X_OK) == 0) return {};
  // Saved at once, because the path and formatting calls below may overwrite errno.
  const int err = errno;
  const std::string where =
      existing == fs::absolute(target).lexically_normal()
          ? std::string()
          : fmt::format(" (it would be created in {})", quote(existing.string()));
  return fail(sysError(fmt::format("target {} is not writable{}", quote(target), where), err));
}

}  // namespace vandrel::cli
