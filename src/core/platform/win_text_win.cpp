/*
 * Both conversions call the Windows API twice: first without a buffer to learn the length, then to
 * fill a string of exactly that size.
 */
#ifdef _WIN32
#include <windows.h>

#include "core/platform/win_text.hpp"

namespace tavelo::win_text {

std::wstring widen(std::string_view text, unsigned code_page) {
  // The API rejects a zero length, so empty text has to return here.
  if (text.empty()) return {};
  // Passing the length keeps a terminating null out of the count: the two UTF-8 bytes of "é" give
  // 1.
  const int size = MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace tavelo::win_text
#endif
