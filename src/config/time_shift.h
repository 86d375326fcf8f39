#pragma once
// A camera clock that was wrong (an hour off after a change of summer
// time, or never set): "--time-shift [MODEL=]±[D.]HH:MM[:SS]" moves the
// capture times of every file, or of one camera model's, before planning.
//
//   std::optional<TimeShift> shift = parseTimeShift("Canon EOS R5=-01:00");
//   if (shift && shift->appliesTo(model)) captured += shift->by;

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vandrel::config {

struct TimeShift {
  std::string model;  // the EXIF "Model" it is for; empty: every file
  std::chrono::seconds by{0};
  std::string text;  // as given, after "MODEL="
  friend bool operator==(const TimeShift&, const TimeShift&) = default;
};

// "+01:00", "-1.02:30:15", "Canon EOS R5=+00:42"; nothing for any other text.
std::optional<TimeShift> parseTimeShift(std::string_view text);

// The shift for a file of `model`: the one given for its model, else the
// one for every file, else none.
std::optional<TimeShift> shiftFor(std::span<const TimeShift> shifts, std::string_view model);

// "+01:00", "-1.02:30:15": a shift as the option gives it.
std::string formatShift(std::chrono::seconds by);

// "+01:00 (all files)", "-00:30 (Canon EOS R5)".
std::string describeTimeShift(const TimeShift& shift);

}  // namespace vandrel::config
