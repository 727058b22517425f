#ifdef _WIN32
// The launch lock as a byte-range lock (LockFileEx) on a file, released by the system with the
// process. The browser that runs on the profile is not looked for on Windows.
#include <windows.h>

#include <stdexcept>
#include <system_error>

#include "core/launch/browser.hpp"
#include "core/launch/launch_guard.hpp"
#include "core/platform/app_log.hpp"
#include "core/platform/paths.hpp"

namespace tavelo::browser {

namespace fs = std::filesystem;

LaunchLock::~LaunchLock() { ::CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

std::unique_ptr<LaunchLock> lock_launches(const LaunchContext& ctx, double timeout) {
  const fs::path folder = profiles_dir(ctx);
  paths::create_data_folder(folder);
  const fs::path path = folder / LAUNCH_LOCK_NAME;
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                            "The launch lock " + utf8(path) + " cannot be opened");
  auto lock = std::make_unique<LaunchLock>(reinterpret_cast<std::intptr_t>(file));
  if (::GetFileType(file) != FILE_TYPE_DISK)
    throw std::runtime_error("The launch lock " + utf8(path) + " is not a regular file.");
  const Clock::TimePoint deadline = ctx.clock.deadline_after(timeout);
  bool waited = false;
  for (;;) {
    OVERLAPPED at{};
    if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return lock;
    if (ctx.clock.now() >= deadline) return nullptr;
    if (!waited) app_log::get_logger()->info("Another launch is running; waiting for it to end");
    waited = true;
    ctx.clock.sleep(0.15);
  }
}

std::optional<long> running_browser(const LaunchContext& /*ctx*/) { return std::nullopt; }

void close_browser(const LaunchContext& /*ctx*/, long /*pid*/) {}

}  // namespace tavelo::browser
#endif
