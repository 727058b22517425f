// Reaping the browser processes: they are never waited for by the launch, but a program that lives
// on after starting them (the config program's test open) must not collect their zombies. One
// background thread waits for the registered children only, never for "any child", so the exit
// status of every other child (hyprctl runs, Qt's processes) stays with its own waiter.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/launch/browser.hpp"
#include "core/platform/process.hpp"

namespace tavelo::browser::detail {

namespace {

// A descriptor that becomes readable when the process ends, or -1 where the kernel offers none
// (the children without one are then looked at twice a second).
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

class Reaper {
 public:
  // Never destroyed: the thread may still wait while the program exits.
  static Reaper& instance() {
    static Reaper* reaper = new Reaper;
    return *reaper;
  }

  void add(pid_t pid) {
    std::lock_guard lock(mutex_);
    children_.push_back({pid, open_pidfd(pid)});
    if (!started_) {
      started_ = start_thread();
      if (!started_) {  // no thread, no pipe: at least collect what has ended by now
        reap_ended();
        return;
      }
    }
    const char wake = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_write_, &wake, 1);  // a full pipe already wakes it
  }

 private:
  struct Child {
    pid_t pid;
    int pidfd;
  };

  bool start_thread() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    wake_read_ = fds[0];
    wake_write_ = fds[1];
    // The thread takes no signals: they stay with the program's own threads.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    bool started = true;
    try {
      std::thread([this] { run(); }).detach();
    } catch (const std::system_error&) {
      started = false;
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!started) {
      ::close(std::exchange(wake_read_, -1));
      ::close(std::exchange(wake_write_, -1));
    }
    return started;
  }

  // Collects every registered child that has ended; forgets the ones that are not ours (any more).
  void reap_ended() {
    std::erase_if(children_, [](const Child& child) {
      const pid_t r = ::waitpid(child.pid, nullptr, WNOHANG);
      if (r == 0 || (r < 0 && errno == EINTR)) return false;
      if (child.pidfd >= 0) ::close(child.pidfd);
      return true;
    });
  }

  void run() {
    std::vector<pollfd> fds;
    for (;;) {
      bool any_without_pidfd = false;
      {
        std::lock_guard lock(mutex_);
        reap_ended();
        fds.assign(1, pollfd{wake_read_, POLLIN, 0});
        for (const Child& child : children_) {
          if (child.pidfd >= 0)
            fds.push_back({child.pidfd, POLLIN, 0});
          else
            any_without_pidfd = true;
        }
      }
      ::poll(fds.data(), fds.size(), any_without_pidfd ? 500 : -1);
      char buffer[64];
      while (::read(wake_read_, buffer, sizeof buffer) > 0) {
      }
    }
  }

  std::mutex mutex_;
  std::vector<Child> children_;
  bool started_ = false;
  int wake_read_ = -1;
  int wake_write_ = -1;
};

}  // namespace

void reap_when_finished(long pid) {
  if (pid > 0) Reaper::instance().add(static_cast<pid_t>(pid));
}

namespace {

constexpr off_t ERROR_FILE_BYTES = 64 * 1024;

// A private file in memory of a fixed size for the browser's standard error: the size is sealed, so
// a browser that writes more than it holds gets a failed write, never a growing file.
int open_error_file() {
  const int fd = ::memfd_create("tavelo-browser-stderr", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  if (::ftruncate(fd, ERROR_FILE_BYTES) != 0 ||
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

BrowserProcess::BrowserProcess(const std::vector<std::string>& argv) : error_fd_(open_error_file()) {
  try {
    pid_ = process::spawn(argv, {.working_dir = {}, .session = process::Session::shared, .error_fd = error_fd_});
  } catch (...) {
    if (error_fd_ >= 0) ::close(error_fd_);
    throw;
  }
}

BrowserProcess::~BrowserProcess() {
  if (!status_) reap_when_finished(pid_);
  if (error_fd_ >= 0) ::close(error_fd_);
}

std::optional<int> BrowserProcess::exit_status() {
  if (status_ || pid_ <= 0) return status_;
  int status = 0;
  pid_t r = 0;
  do {
    r = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != static_cast<pid_t>(pid_)) return std::nullopt;
  if (WIFEXITED(status))
    status_ = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    status_ = 128 + WTERMSIG(status);
  else
    status_ = status;
  return status_;
}

std::string BrowserProcess::error_tail(std::size_t max_bytes) const {
  if (error_fd_ < 0) return {};
  // The browser and this process share the file's offset: it is where the browser's next byte goes.
  const off_t written = std::min<off_t>(::lseek(error_fd_, 0, SEEK_CUR), ERROR_FILE_BYTES);
  if (written <= 0) return {};
  const off_t from = std::max<off_t>(0, written - static_cast<off_t>(max_bytes));
  std::string tail(static_cast<std::size_t>(written - from), '\0');
  const ssize_t n = ::pread(error_fd_, tail.data(), tail.size(), from);
  tail.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  if (from > 0) {
    if (const auto line = tail.find('\n'); line != std::string::npos && line + 1 < tail.size()) tail.erase(0, line + 1);
  }
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
  return tail;
}

}  // namespace tavelo::browser::detail
