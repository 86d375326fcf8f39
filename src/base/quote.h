#pragma once
// Values echoed back in messages are shown in double quotes with escapes, so
// an empty text, trailing blanks or control characters stay visible:
// quote("de ") is "\"de \"", quote("a\nb") is "\"a\\nb\"".

#include <string>
#include <string_view>

namespace vandrel {

// `text` in double quotes. Backslash, double quote and control characters are
// escaped (\n, \t, \x1b, \u00a0, ...), bytes that are not valid UTF-8 become
// \xNN, and every other printable character is kept as it is.
std::string quote(std::string_view text);

}  // namespace vandrel
