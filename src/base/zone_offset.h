#pragma once
// How far a named time zone ("Europe/Zurich") is from UTC at an instant,
// from the system's time zone database (/usr/share/zoneinfo, or $TZDIR).
// Unlike the C library's local time this leaves the process's own zone
// alone, so it is safe on any thread.
//
//   if (auto offset = utcOffsetAt("America/New_York", t)) ... t + *offset ...

#include <chrono>
#include <optional>
#include <string_view>

#include "base/local_time.h"

namespace vandrel {

// East of UTC is positive. Nothing when the database has no such zone or its
// file cannot be read; a zone's file is read once.
std::optional<std::chrono::seconds> utcOffsetAt(std::string_view zone, Instant t);

// The offset a zone's POSIX rule ("CET-1CEST,M3.5.0,M10.5.0/3"), which the
// database gives for times after its last listed change, names at `t`;
// nothing when the rule cannot be read.
std::optional<std::chrono::seconds> posixRuleOffsetAt(std::string_view rule, Instant t);

}  // namespace vandrel
