#ifdef _WIN32

#include "core/update/system.hpp"

#include <fmt/format.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <system_error>

#include "core/platform/win_text.hpp"
#include "core/update/install_helper.hpp"

namespace tavelo::updater {

namespace fs = std::filesystem;

namespace {

// Runs before the exit handlers registered earlier (the log's, the HTTPS client's). While a worker
// runs, the program ends here instead of tearing those down under it. Windows does not tell an exit
// handler the exit status; the config program's is 0 once its window is up, and a worker only runs
// from that window.
void end_at_once_while_a_worker_runs() {
  if (!worker_running()) return;
  std::fflush(nullptr);
  ::_exit(0);
}

[[noreturn]] void fail(const char* what, const fs::path& path, DWORD error) {
  throw fs::filesystem_error(what, path, std::error_code(static_cast<int>(error), std::system_category()));
}

}  // namespace

// The new folder inherits the temporary folder's access rules, which admit only the user.
fs::path make_private_dir(const fs::path& root, std::string_view prefix) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path dir = root / win_text::widen(fmt::format("{}{:06x}", prefix, random() & 0xFFFFFF));
    if (CreateDirectoryW(dir.c_str(), nullptr)) return dir;
    if (GetLastError() != ERROR_ALREADY_EXISTS) fail("Cannot create a temporary folder", dir, GetLastError());
  }
  fail("Cannot create a temporary folder", root, ERROR_ALREADY_EXISTS);
}

// A lock file in the install folder, locked with LockFileEx: the system lets go of it when the
// handle is closed or the process ends, however it ends. The folder itself is not opened
// exclusively, which would keep others from even listing it.
void InstallLock::release() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

InstallLock try_lock_install(const fs::path& install) {
  const fs::path path = install / L".update.lock";
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("Cannot open the install folder's update lock", path, GetLastError());
  InstallLock lock(reinterpret_cast<std::intptr_t>(file));
  OVERLAPPED whole{};
  if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) return lock;
  const DWORD error = GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return {};
  fail("Cannot lock the install folder", path, error);
}

// Windows keeps a folder in use by its open handles; leftovers are not looked for there.
InstallLock mark_in_use(const fs::path&) { return {}; }
bool remove_if_unused(const fs::path&) { return false; }

bool made_by_this_user(const fs::path& path, std::optional<fs::perms>) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

std::error_code why_not_replaceable(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    return std::make_error_code(std::errc::permission_denied);
  return {};
}

long current_process_id() { return static_cast<long>(GetCurrentProcessId()); }

// cmd from the system folder, never one found on PATH; no console window, a process group of its
// own, no handles of this program.
void start_helper(const fs::path& script, const fs::path& install_dir) {
  wchar_t system_dir[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system_dir, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) fail("Cannot find cmd.exe", script, GetLastError());
  const fs::path cmd = fs::path(std::wstring(system_dir, length)) / L"cmd.exe";
  std::wstring command_line =
      win_text::widen(windows_helper_command_line(win_text::narrow(cmd.native()), win_text::narrow(script.native())));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(cmd.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr,
                      install_dir.c_str(), &startup, &info))
    fail("Cannot start the update helper", script, GetLastError());
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

void install_exit_guard() { std::atexit(end_at_once_while_a_worker_runs); }

}  // namespace tavelo::updater

#endif
