// What the updater needs from the operating system, in system_posix.cpp and system_win.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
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
