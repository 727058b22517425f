#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <random>
#include <system_error>

#include "core/platform/regular_file.hpp"

namespace tavelo::regular_file {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Windows file systems hold no FIFOs; a path may still name a device ("NUL", "CON", "\\.\pipe\x"),
// which status reports as something other than a regular file. A missing file is fine here.
void check_kind(const fs::path& path, const char* what, bool may_be_missing) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found && may_be_missing) return;
  if (ec) fail(what, path, ec.value());
  if (fs::is_directory(status)) fail(what, path, EISDIR);
  if (!fs::is_regular_file(status)) throw NotRegularError(not_regular_message(path));
}

[[noreturn]] void fail_windows(const char* what, const fs::path& path, DWORD error = GetLastError()) {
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
    if (GetLastError() != ERROR_FILE_EXISTS) fail_windows("Cannot create a temporary file", path);
  }
  fail_windows("Cannot create a temporary file", target, ERROR_FILE_EXISTS);
}

void finish(Temporary& temp, std::string_view content, const fs::path& target) {
  while (!content.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size(), 1u << 30));
    if (!WriteFile(temp.handle, content.data(), chunk, &written, nullptr))
      fail_windows("Cannot write the file", temp.path);
    content.remove_prefix(written);
  }
  if (!FlushFileBuffers(temp.handle)) fail_windows("Cannot flush the file to disk", temp.path);
  CloseHandle(temp.handle);
  temp.handle = INVALID_HANDLE_VALUE;
  if (!MoveFileExW(temp.path.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    fail_windows("Cannot replace the file", target);
}

}  // namespace

std::string read(const fs::path& path, std::size_t max_bytes) {
  check_kind(path, "Cannot read the file", false);
  std::error_code ec;
  if (const auto size = fs::file_size(path, ec); !ec && size > max_bytes)
    throw TooLargeError(too_large_message(path, max_bytes));
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("Cannot read the file", path, errno ? errno : EIO);
  std::string content;
  char buffer[65536];
  while (content.size() <= max_bytes && in) {
    in.read(buffer, sizeof buffer);
    content.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) fail("Cannot read the file", path, EIO);
  if (content.size() > max_bytes) throw TooLargeError(too_large_message(path, max_bytes));
  return content;
}

File open_for_append(const fs::path& path) {
  check_kind(path, "Cannot open the file", true);
  File file(::_wfopen(path.c_str(), L"ab"));
  if (!file) fail("Cannot open the file", path, errno ? errno : EIO);
  return file;
}

void write_atomically(const fs::path& path, std::string_view content, Access, Links links) {
  const fs::path target = links == Links::follow ? link_target(path) : path;
  Temporary temp = create_beside(target);
  try {
    finish(temp, content, target);
  } catch (...) {
    if (temp.handle != INVALID_HANDLE_VALUE) CloseHandle(temp.handle);
    DeleteFileW(temp.path.c_str());
    throw;
  }
}

}  // namespace tavelo::regular_file
#endif
