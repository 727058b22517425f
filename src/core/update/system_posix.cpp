/*
 * Gives the updater its POSIX file, process and lock operations. Locks are flock locks on open
 * folder descriptors, each owned by an InstallLock, so no lock file is written. An install folder
 * is locked exclusively for one update at a time, while download folders carry shared marks that
 * keep remove_if_unused from deleting them. Failures either throw with the errno or come back as
 * an empty lock, false or an error code.
 */
#include "core/update/system.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/platform/process.hpp"

namespace tavelo::updater {

namespace fs = std::filesystem;

namespace {

// Runs first among the exit handlers registered before it (the log's, the HTTPS client's and
// OpenSSL's). While a worker runs, the program ends here, with its own exit status, instead of
// tearing those down under the worker or waiting for its download.
void end_at_once_while_a_worker_runs(int status, void*) {
  if (!worker_running()) return;
  // _exit skips the usual flushing of stdio buffers, so unwritten output would be lost without
  // this.
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace

fs::path make_private_dir(const fs::path& root, std::string_view prefix) {
  // mkdtemp replaces the six X's in place, so the string must be writable and afterwards holds the
  // folder's real name.
  std::string pattern = (root / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data()))  // mode 0700
    throw fs::filesystem_error("Cannot create a temporary folder", root,
                               std::error_code(errno, std::generic_category()));
  return pattern;
}

long current_process_id() { return static_cast<long>(::getpid()); }

void start_helper(const fs::path& script, const fs::path& install_dir) {
  fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  process::spawn({"/bin/bash", script.string()}, {.working_dir = install_dir, .session = process::Session::own});
}

void InstallLock::release() {
  if (handle_ != -1) ::close(static_cast<int>(handle_));  // closing the last descriptor releases the lock
  // Makes a second release harmless: the old number may by then belong to another open file.
  handle_ = -1;
}

InstallLock try_lock_install(const fs::path& install) {
  const int fd = ::open(install.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    throw fs::filesystem_error("Cannot open the install folder", install,
                               std::error_code(errno, std::generic_category()));
  InstallLock lock(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
  const int error = errno;
  // The lock belongs to this open of the folder, so a second attempt within the same process is
  // refused too; the caller tells by the empty lock.
  if (error == EWOULDBLOCK) return {};
  throw fs::filesystem_error("Cannot lock the install folder", install,
                             std::error_code(error, std::generic_category()));
}

InstallLock mark_in_use(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  InstallLock lock(fd);
  // Shared, so that several holders can mark one folder; a single one is enough to refuse the
  // exclusive lock in remove_if_unused.
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) return {};
  return lock;
}

bool remove_if_unused(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;  // gone, a link or no folder
  const InstallLock lock(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  fs::remove_all(folder);  // links inside are removed, never followed
  return true;
}

bool made_by_this_user(const fs::path& path, std::optional<fs::perms> mode) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
  // The mode must match exactly, special bits included: for 0755, a file with 04755 fails.
  return !mode || ((st.st_mode & 07777) == static_cast<mode_t>(*mode) && st.st_nlink == 1);
}

std::error_code why_not_replaceable(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  struct stat folder_st {};
  // In a sticky folder only root or the owner of the file or folder may rename: with root's 01777
  // folder, user 1000 cannot replace user 1001's file.
  if (::stat(folder.c_str(), &folder_st) == 0 && (folder_st.st_mode & S_ISVTX) && ::geteuid() != 0 &&
      st.st_uid != ::geteuid() && folder_st.st_uid != ::geteuid())
    return std::make_error_code(std::errc::operation_not_permitted);
  if (S_ISREG(st.st_mode)) {
    // O_NONBLOCK keeps the open from hanging if a pipe has taken the file's place since lstat.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      int flags = 0;
      const bool known = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;  // not every file system keeps them
      ::close(fd);
      if (known && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)))
        return std::make_error_code(std::errc::operation_not_permitted);
    }
  }
  return {};
}

// Unlike atexit, on_exit passes the handler the exit status.
void install_exit_guard() { ::on_exit(end_at_once_while_a_worker_runs, nullptr); }

}  // namespace tavelo::updater
