/*
 * Replaces a file's content by way of a temporary file in the same folder. The temporary is
 * created under a random name, written, flushed and closed, and only then moved over the target.
 * Temporary carries the handle and path through these steps, and its handle tells the cleanup
 * after an exception whether there is still something to close.
 */
#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <random>
#include <system_error>

#include "core/config/config_internal.hpp"

namespace tavelo::detail {

namespace fs = std::filesystem;

namespace {

// The default argument is evaluated at the call, so the error code is taken before building the
// exception can change it.
[[noreturn]] void fail(const char* what, const fs::path& path, DWORD error = GetLastError()) {
  throw fs::filesystem_error(what, path, std::error_code(static_cast<int>(error), std::system_category()));
}

struct Temporary {
  HANDLE handle = INVALID_HANDLE_VALUE;
  fs::path path;
};

// A new file beside the target; the per-user folders it lives in keep it private.
Temporary create_beside(const fs::path& target) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path path = target;
    path.replace_filename(target.filename().wstring() + L"." + std::to_wstring(random()) + L".tmp");
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return {handle, path};
    if (GetLastError() != ERROR_FILE_EXISTS) fail("Cannot create a temporary file", path);
  }
  fail("Cannot create a temporary file", target, ERROR_FILE_EXISTS);
}

void finish(Temporary& temp, std::string_view content, const fs::path& target) {
  while (!content.empty()) {
    DWORD written = 0;
    // WriteFile counts in a 32-bit DWORD, so 2.5 GiB goes as 1, 1 and 0.5 GiB when each write is
    // complete.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size(), 1u << 30));
    if (!WriteFile(temp.handle, content.data(), chunk, &written, nullptr)) fail("Cannot write the file", temp.path);
    content.remove_prefix(written);
  }
  if (!FlushFileBuffers(temp.handle)) fail("Cannot flush the file to disk", temp.path);
  // The file was opened without sharing, so it must be closed before it can be renamed.
  CloseHandle(temp.handle);
  temp.handle = INVALID_HANDLE_VALUE;
  _before_rename(temp.path);
  if (!MoveFileExW(temp.path.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    fail("Cannot replace the file", target);
}

}  // namespace

void _write_file_atomically(const fs::path& path, std::string_view content, FileAccess) {
  Temporary temp = create_beside(path);
  try {
    finish(temp, content, path);
  } catch (...) {
    if (temp.handle != INVALID_HANDLE_VALUE) CloseHandle(temp.handle);
    DeleteFileW(temp.path.c_str());
    throw;
  }
}

}  // namespace tavelo::detail
#endif
