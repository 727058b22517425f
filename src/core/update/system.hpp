// What the updater needs from the operating system, in system_posix.cpp and system_win.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

namespace tavelo::updater {

// The update lock of one install folder: held while this object lives, and released by the
// system when the process ends, however it ends, so that a crash cannot leave it held.
class InstallLock {
 public:
  InstallLock() = default;
  explicit InstallLock(std::intptr_t handle) : handle_(handle) {}
  InstallLock(InstallLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  InstallLock& operator=(InstallLock&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
  }
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;
  ~InstallLock() { release(); }
  bool held() const { return handle_ != -1; }
  void release();

 private:
  std::intptr_t handle_ = -1;
};
// Takes the lock without waiting; gives a lock that is not held when another holds it (in this
// process or another). On POSIX it is a flock() on the install folder itself, which the Linux
// helper takes too. A folder that cannot be opened gives std::filesystem::filesystem_error.
InstallLock try_lock_install(const std::filesystem::path& install);

// Holds `lock` until the program ends, when the system releases it (updater.cpp).
void hold_until_exit(InstallLock lock);

// A folder that an update uses (its download, its helper), marked in use by a shared lock for as
// long as the lock lives; gives a lock that is not held where folders cannot be locked (Windows).
InstallLock mark_in_use(const std::filesystem::path& folder);
// Removes `folder` when it is this user's own real folder (no link) and nothing marks it in use;
// gives whether it did. Errors give std::filesystem::filesystem_error.
bool remove_if_unused(const std::filesystem::path& folder);

// Whether the file at `path` (no link followed) is a regular file of this user's; where `mode` is
// given, also with that mode and no other name: what an update of this user's makes.
// Elsewhere (Windows) whether it is a regular file.
bool made_by_this_user(const std::filesystem::path& path, std::optional<std::filesystem::perms> mode);

// Why the file at `path`, which exists, cannot be replaced by renaming another file over it: it is
// marked immutable or append-only, or it is another user's in a folder where only a file's owner
// may rename it (a sticky folder). No error where it can.
std::error_code why_not_replaceable(const std::filesystem::path& path);

// A new folder "{prefix}XXXXXX" under `root` that only the user may read.
std::filesystem::path make_private_dir(const std::filesystem::path& root, std::string_view prefix);
long current_process_id();
// Starts the written helper script on its own, with the install folder as working directory.
void start_helper(const std::filesystem::path& script, const std::filesystem::path& install_dir);
// From now on, a program that exits while a worker runs ends at once, with its exit code, instead
// of tearing down the log and the HTTPS client under the worker. Called once, after both are set up.
void install_exit_guard();
// Whether an update worker is still running; the exit guard asks (updater.cpp).
bool worker_running();

}  // namespace tavelo::updater
