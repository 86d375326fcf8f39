#pragma once
// The checks that every subcommand's settings pass before its action runs,
// and the check of source and target that the importing commands make.

#include <limits>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/options.h"

namespace vandrel::cli {

// The ranges of the integer settings.
inline constexpr int kMinGeohashPrecision = 1;
inline constexpr int kMaxGeohashPrecision = 12;
inline constexpr int kMinSegmentGapMinutes = 1;
inline constexpr int kMaxSegmentGapMinutes = std::numeric_limits<int>::max();
inline constexpr int kMinTransfers = 1;
inline constexpr int kMaxTransfers = 8;

// The kind of an action's error that is the command line's fault (an empty
// --source, say), so that it is reported with the usage like the parser's
// errors; compare with `is`.
const Error& ErrUsage();

// Rejects out-of-range settings, checking --lang, --geohash-precision,
// --segment-gap-minutes, --collision-mode, --geocoder-url, --copier and
// --transfers in that order; the first failure is returned. The other settings are not
// checked here.
Status validateOptions(const config::Options& options);

// Refuses a source and target that cannot make an import, before anything is
// read or written: an empty --source or --target (an ErrUsage()), a target
// that exists but is not a directory, and a target that is the source or
// lies inside it (the copies would land on the card and be planned again by
// the next run). The paths are compared cleaned and made absolute and, where
// they exist, with their symbolic links resolved. A target on an rclone
// remote (remote_target.h) is apart from any source.
Status checkSourceAndTarget(const std::string& source, const std::string& target);

// Refuses a target that this user cannot write to: the target itself, or
// where it does not exist yet the nearest folder above it that does (where
// it would be created). Found before the copy, not as one failure a file.
Status checkTargetWritable(const std::string& target);

// True for an http:// or https:// address with a non-empty host.
bool isHttpAddress(std::string_view address);

}  // namespace vandrel::cli
