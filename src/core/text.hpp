// Unicode-aware text helpers for UTF-8 strings.
#pragma once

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

}  // namespace tavelo::text
