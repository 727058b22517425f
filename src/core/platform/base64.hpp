// Base64 for keys and signatures.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavelo::text {

// Base64 with padding, read strictly: the length a multiple of 4, at most two "=" and only at the
// end, and only characters of the one alphabet (no white space; the standard alphabet's "+" and "/"
// or the URL-safe "-" and "_", never both). None for any other text. No copy of the text or of the
// bytes is left behind unwiped, so it serves for keys too.
enum class Base64 { standard, url_safe };
std::optional<std::basic_string<unsigned char>> base64_decode(std::string_view text, Base64 alphabet);

}  // namespace tavelo::text
