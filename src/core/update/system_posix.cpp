#include "core/update/system.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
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
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace

fs::path make_private_dir(const fs::path& root, std::string_view prefix) {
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
  if (error == EWOULDBLOCK) return {};
  throw fs::filesystem_error("Cannot lock the install folder", install,
                             std::error_code(error, std::generic_category()));
}

void install_exit_guard() { ::on_exit(end_at_once_while_a_worker_runs, nullptr); }

}  // namespace tavelo::updater
