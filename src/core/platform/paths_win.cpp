#ifdef _WIN32
#include <windows.h>

#include <string>

#include "core/platform/paths.hpp"

namespace tavelo::paths {

std::filesystem::path executable_dir() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "GetModuleFileNameW");
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  return std::filesystem::canonical(std::filesystem::path(buffer)).parent_path();
}

}  // namespace tavelo::paths
#endif
