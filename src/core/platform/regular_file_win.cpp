#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <system_error>
#include <utility>

#include "core/platform/regular_file.hpp"

namespace tavelo::regular_file {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// The Win32 error as the error the POSIX side gives for the same cause, so that messages and
// callers read alike on both; other errors keep the system's own text.
[[noreturn]] void fail_opening(const char* what, const fs::path& path, DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      fail(what, path, ENOENT);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      fail(what, path, EACCES);
    default:
      throw fs::filesystem_error(what, path, std::error_code(static_cast<int>(error), std::system_category()));
  }
}

// Whether the path names something in the device namespace ("NUL", "CON", "COM1", "\\.\NUL",
// "\\.\pipe\x"): the system resolves device names to "\\.\{device}".
bool is_device_path(const fs::path& path) {
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return false;
  std::wstring full(size, L'\0');
  full.resize(GetFullPathNameW(path.c_str(), size, full.data(), nullptr));
  return full.starts_with(L"\\\\.\\");
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&&) = delete;
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;
};

// Opens the path, then makes sure of what was opened: a regular file on a disk. The check and the
// use are on the same handle, so nothing can be swapped in between. Devices ("NUL", "CON"),
// pipes and consoles are not disk files (GetFileType); a directory is refused as on POSIX.
Handle open_regular(const fs::path& path, DWORD access, DWORD disposition, const char* what) {
  if (is_device_path(path)) throw NotRegularError(not_regular_message(path));
  // FILE_FLAG_BACKUP_SEMANTICS lets a directory open too, so that it is told apart by its handle.
  Handle handle(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) fail(what, path, EISDIR);
    fail_opening(what, path, error);
  }
  if (GetFileType(handle.get()) != FILE_TYPE_DISK) throw NotRegularError(not_regular_message(path));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle.get(), &info)) fail_opening(what, path, GetLastError());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) fail(what, path, EISDIR);
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) throw NotRegularError(not_regular_message(path));
  return handle;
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
  const Handle file = open_regular(path, GENERIC_READ, OPEN_EXISTING, "Cannot read the file");
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file.get(), &size) && static_cast<unsigned long long>(size.QuadPart) > max_bytes)
    throw TooLargeError(too_large_message(path, max_bytes));
  std::string content;
  char buffer[65536];
  // The file may grow while it is read: stop one byte past the bound.
  while (content.size() <= max_bytes) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr))
      fail_opening("Cannot read the file", path, GetLastError());
    if (n == 0) return content;
    content.append(buffer, n);
  }
  throw TooLargeError(too_large_message(path, max_bytes));
}

File open_for_append(const fs::path& path) {
  Handle handle = open_regular(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS, "Cannot open the file");
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), _O_APPEND | _O_BINARY);
  if (fd < 0) fail("Cannot open the file", path, errno ? errno : EIO);
  handle.release();
  File file(::_fdopen(fd, "ab"));
  if (!file) {
    const int error = errno ? errno : EIO;
    _close(fd);
    fail("Cannot open the file", path, error);
  }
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
