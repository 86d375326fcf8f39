#pragma once
// The checks that every subcommand's settings pass before its action runs.

#include <string_view>

#include "base/error.h"
#include "config/options.h"

namespace vandrel::cli {

// Rejects out-of-range settings, checking --lang, --geohash-precision,
// --segment-gap-minutes, --collision-mode, --geocoder-url and --copier in
// that order; the first failure is returned. The other settings are not
// checked here.
Status validateOptions(const config::Options& options);

// True for an http:// or https:// address with a non-empty host.
bool isHttpAddress(std::string_view address);

}  // namespace vandrel::cli
