#pragma once
// Texts that come from outside the program (file names, server replies, the
// cache file) are shown escaped, so they cannot steer the terminal:
//
//   quote("de ")              -> "\"de \""     values echoed back in messages
//   escapeControls("a\x1b[2J") -> "a\\x1b[2J"   names and texts in running output
//
// Stored data is never escaped; only what is written to the user is.

#include <string>
#include <string_view>

namespace vandrel {

// `text` in double quotes. Backslash, double quote and control characters are
// escaped (\n, \t, \x1b, \u00a0, ...), bytes that are not valid UTF-8 become
// \xNN, and every other printable character is kept as it is.
std::string quote(std::string_view text);

// `text` with the characters that move the cursor, end a line, start a
// terminal command or reorder the text shown (control characters, line and
// paragraph separators, direction overrides) escaped as quote escapes them,
// and bytes that are not valid UTF-8 as \xNN. Everything else, blanks and
// backslashes included, is kept, so ordinary text comes out unchanged.
std::string escapeControls(std::string_view text);

// escapeControls for a text of several lines: each line is escaped and the
// newlines between them stay.
std::string escapeControlsByLine(std::string_view text);

}  // namespace vandrel
