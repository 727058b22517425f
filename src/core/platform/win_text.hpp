// Text between the program's UTF-8 and the UTF-16 of the Windows interfaces. Used only by the
// Windows halves of the modules.
#pragma once

#include <string>
#include <string_view>

namespace tavelo::win_text {

inline constexpr unsigned UTF8_CODE_PAGE = 65001;  // CP_UTF8

// Bytes in the given code page (UTF-8 unless told otherwise) as UTF-16.
std::wstring widen(std::string_view text, unsigned code_page = UTF8_CODE_PAGE);
// UTF-16 as UTF-8.
std::string narrow(std::wstring_view text);

}  // namespace tavelo::win_text
