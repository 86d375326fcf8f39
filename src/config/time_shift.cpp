/*
 * Turns the text of a clock correction into a signed number of seconds, picks the correction for a
 * camera model and writes one back as text. parseTimeShift cuts off the model and hands the rest
 * to parseAmount, whose helpers number and take eat the text from the front, so the order of the
 * calls is the grammar. Anything left over or out of range makes the whole text invalid. No state
 * outlives a call.
 */
#include "config/time_shift.h"

#include <fmt/format.h>

#include <charconv>

namespace vandrel::config {
namespace {

// Reads `width` digits (or, with width 0, one or more) from the front of
// `text`; nothing when they are not there.
std::optional<int> number(std::string_view& text, std::size_t width) {
  std::size_t length = 0;
  while (length < text.size() && text[length] >= '0' && text[length] <= '9') ++length;
  // The whole run of digits is measured first, so "+01:000" fails instead of leaving a stray
  // digit. At most four digits always fit an int, which is why the result of from_chars goes
  // unchecked.
  if (length == 0 || (width != 0 && length != width) || length > 4) return std::nullopt;
  int value = 0;
  std::from_chars(text.data(), text.data() + length, value);
  text.remove_prefix(length);
  return value;
}

bool take(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

// "±[D.]HH:MM[:SS]"
std::optional<std::chrono::seconds> parseAmount(std::string_view text) {
  const bool negative = take(text, '-');
  if (!negative && !take(text, '+')) return std::nullopt;
  int days = 0;
  // Whether the first number means days or hours shows only in what follows. In "1.02:30" the "."
  // makes 1 the days and 02 is read as the hours; in "01:00" it is already the hours.
  std::optional<int> hours = number(text, 0);
  if (hours && take(text, '.')) {
    days = *hours;
    hours = number(text, 2);
  }
  if (!hours || *hours > 23 || !take(text, ':')) return std::nullopt;
  const std::optional<int> minutes = number(text, 2);
  if (!minutes || *minutes > 59) return std::nullopt;
  int seconds = 0;
  if (take(text, ':')) {
    const std::optional<int> given = number(text, 2);
    if (!given || *given > 59) return std::nullopt;
    seconds = *given;
  }
  if (!text.empty() || days > 3650) return std::nullopt;
  const std::chrono::seconds amount = std::chrono::days(days) + std::chrono::hours(*hours) +
                                      std::chrono::minutes(*minutes) +
                                      std::chrono::seconds(seconds);
  // The sign covers the days as well as the time: "-1.02:30:15" is -(86400 + 9000 + 15) = -95415
  // seconds.
  return negative ? -amount : amount;
}

}  // namespace

std::optional<TimeShift> parseTimeShift(std::string_view text) {
  TimeShift shift;
  // Split at the last "=", since a model name may contain one and an amount cannot. An "=" with no
  // model before it is refused, not taken as a shift for every file.
  if (const std::size_t equals = text.rfind('='); equals != std::string_view::npos) {
    shift.model = std::string(text.substr(0, equals));
    text.remove_prefix(equals + 1);
    if (shift.model.empty()) return std::nullopt;
  }
  const std::optional<std::chrono::seconds> by = parseAmount(text);
  if (!by) return std::nullopt;
  shift.by = *by;
  // parseAmount worked on its own copy of the view, so the amount is still whole here.
  shift.text = std::string(text);
  return shift;
}

// Cameras pad their model names with spaces, and people may type them so.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::optional<TimeShift> shiftFor(std::span<const TimeShift> shifts, std::string_view model) {
  std::optional<TimeShift> forAll;
  for (const TimeShift& shift : shifts) {
    // The first shift for the model ends the search, wherever it stands; of several for every file
    // the last one counts.
    if (!shift.model.empty() && trimmed(shift.model) == trimmed(model)) return shift;
    if (shift.model.empty()) forAll = shift;
  }
  return forAll;
}

std::string formatShift(std::chrono::seconds by) {
  // The parts are taken from the magnitude, as remainders of a negative number would be negative
  // too. 95415 gives 1 day, 02:30 and 15 seconds; zero days or seconds are left out.
  const long long total = by.count() < 0 ? -by.count() : by.count();
  const long long days = total / 86'400;
  std::string text = fmt::format("{}", by.count() < 0 ? '-' : '+');
  if (days > 0) text += fmt::format("{}.", days);
  text += fmt::format("{:02d}:{:02d}", total % 86'400 / 3600, total % 3600 / 60);
  if (total % 60 != 0) text += fmt::format(":{:02d}", total % 60);
  return text;
}

std::string describeTimeShift(const TimeShift& shift) {
  return shift.text + " (" + (shift.model.empty() ? std::string("all files") : shift.model) + ")";
}

}  // namespace vandrel::config
