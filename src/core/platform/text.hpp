// Unicode-aware text helpers for UTF-8 strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavelo::text {

// Removes leading and trailing Unicode white space.
std::string trim(std::string_view s);
// Full Unicode lower-case mapping.
std::string lower(std::string_view s);
// Removes leading and trailing ASCII white space (space, tab, LF, CR, VT, FF).
std::string_view trim_ascii(std::string_view s);
// Whether the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view s);
enum class LineFeeds { escape, keep };
// The text as valid UTF-8 that shows every character and cannot be read as something else: line
// feed, carriage return and tab as \n, \r and \t, every other control character (C0, DEL, C1) and
// every byte that is not part of valid UTF-8 as \xNN (C1 characters as \u00NN), and the bidi
// controls (U+202A to U+202E, U+2066 to U+2069), which would reorder what a reader sees, as
// \u{202E}. Everything else stays as it is. The result is one line, or with LineFeeds::keep keeps
// its line feeds as they are (standard error, which shows a box's text of several lines).
std::string escape_controls(std::string_view s, LineFeeds line_feeds = LineFeeds::escape);
// Whether the text holds a control character (C0, DEL or C1).
bool has_control(std::string_view s);

// The text as a double-quoted Lua string that Lua reads back unchanged: backslash and double quote
// escaped, line feed and carriage return written as \n and \r (a short Lua string holds no line
// break). The bytes are not checked otherwise.
std::string lua_quoted(std::string_view s);

// Numbers read from text (a file, a form field, a compositor reply), white space around them allowed.
// A decimal number with optional sign, fraction and exponent: "1", "-1.", ".5", "+2.5e-3"; none for
// anything else (hexadecimal, "inf", "nan") and for a number beyond the range of a double.
std::optional<double> parse_decimal(std::string_view s);
// A whole decimal number with an optional sign; none for anything else and beyond 64 bits.
std::optional<long long> parse_whole(std::string_view s);

}  // namespace tavelo::text
