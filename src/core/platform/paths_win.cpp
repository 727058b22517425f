#ifdef _WIN32
#include <windows.h>

#include <string>

#include "core/platform/paths.hpp"

namespace tavelo::paths {

namespace {

std::filesystem::path read_own_executable() {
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
  // The file may have been renamed aside by an update since the start; its folder has not.
  const std::filesystem::path file(buffer);
  return std::filesystem::canonical(file.parent_path()) / file.filename();
}

}  // namespace

std::filesystem::path executable_path() {
  // Read once: an update may replace the file while the program runs.
  static const std::filesystem::path path = read_own_executable();
  return path;
}

std::filesystem::path executable_dir() { return executable_path().parent_path(); }

}  // namespace tavelo::paths
#endif
