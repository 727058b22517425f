// Reaping the browser processes: they are never waited for by the launch, but a program that lives
// on after starting them (the config program's test open) must not collect their zombies. One
// background thread waits for the registered children only, never for "any child", so the exit
// status of every other child (hyprctl runs, Qt's processes) stays with its own waiter.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/launch/browser_process.hpp"
#include "core/platform/process.hpp"

namespace tavelo::browser {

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

// Starts a detached thread that takes no signals (they stay with the program's own threads); false
// when none can be started.
bool start_quiet_thread(std::function<void()> body) {
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  bool started = true;
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    started = false;
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return started;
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
    const bool started = start_quiet_thread([this] { run(); });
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

// The browser's standard error: a pipe that a background thread of its own drains into a ring of
// the last ERROR_RING_BYTES, so the browser never waits on it and the ring holds how it ended, however
// much it wrote before. The thread reads only under the ring's lock, so a reader that drains the pipe
// under the same lock sees every byte in order. It ends when the last writer (the browser and every
// child that inherited its standard error) has closed the pipe; once this program ends, what the
// browser writes there fails (Chromium-family browsers ignore SIGPIPE).
struct ErrorRing {
  ErrorRing() = default;
  ErrorRing(const ErrorRing&) = delete;
  ErrorRing& operator=(const ErrorRing&) = delete;

  std::mutex mutex;
  int fd = -1;  // the pipe's read end, non-blocking; -1 once every writer has closed it
  std::vector<char> bytes = std::vector<char>(ERROR_RING_BYTES);
  std::uint64_t total = 0;  // bytes read in all; the newest is bytes[(total - 1) % size]
  bool wanted = true;       // false once the process is handed on: what arrives is dropped

  ~ErrorRing() {
    if (fd >= 0) ::close(fd);
  }

  void keep(const char* data, std::size_t n) {
    if (!wanted) return;
    if (n > bytes.size()) {
      total += n - bytes.size();
      data += n - bytes.size();
      n = bytes.size();
    }
    const std::size_t at = static_cast<std::size_t>(total % bytes.size());
    const std::size_t first = std::min(n, bytes.size() - at);
    std::copy_n(data, first, bytes.begin() + static_cast<std::ptrdiff_t>(at));
    std::copy_n(data + first, n - first, bytes.begin());
    total += n;
  }

  // Reads what the pipe holds now (the lock held); false at its end, when every writer has closed it.
  bool drain() {
    char buffer[16 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0)
        keep(buffer, static_cast<std::size_t>(n));
      else if (n < 0 && errno == EINTR)
        continue;
      else
        return n < 0 && errno == EAGAIN;
    }
  }

  // The last `max_bytes` (or fewer) kept (the lock held).
  std::string last(std::size_t max_bytes) const {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>({total, bytes.size(), max_bytes}));
    std::string text(n, '\0');
    const std::size_t from = static_cast<std::size_t>((total - n) % bytes.size());
    const std::size_t first = std::min(n, bytes.size() - from);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), first, text.begin());
    std::copy_n(bytes.begin(), n - first, text.begin() + static_cast<std::ptrdiff_t>(first));
    return text;
  }
};

namespace {

// The ring's thread: the only one that closes the pipe.
void drain_until_closed(const std::shared_ptr<ErrorRing>& ring) {
  pollfd p{ring->fd, POLLIN, 0};
  for (;;) {
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard lock(ring->mutex);
    if (!ring->drain()) {
      ::close(std::exchange(ring->fd, -1));
      return;
    }
  }
}

// The ring and the write end for the browser's standard error, the thread already draining it; none
// where no pipe or thread can be had (the browser then writes to this program's standard error).
std::pair<std::shared_ptr<ErrorRing>, int> open_error_ring() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {nullptr, -1};
  auto ring = std::make_shared<ErrorRing>();
  ring->fd = fds[0];
  if (::fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0 || !start_quiet_thread([ring] { drain_until_closed(ring); })) {
    ::close(fds[1]);
    return {nullptr, -1};  // the ring closes the read end
  }
  return {std::move(ring), fds[1]};
}

}  // namespace

BrowserProcess::BrowserProcess(const std::vector<std::string>& argv) {
  auto [ring, write_end] = open_error_ring();
  error_ = std::move(ring);
  try {
    pid_ = process::spawn(argv, {.working_dir = {}, .session = process::Session::shared, .error_fd = write_end});
  } catch (...) {
    if (write_end >= 0) ::close(write_end);
    throw;
  }
  if (write_end >= 0) ::close(write_end);
}

BrowserProcess::~BrowserProcess() {
  if (!status_) reap_when_finished(pid_);
  if (error_) {
    std::lock_guard lock(error_->mutex);
    error_->wanted = false;
    error_->bytes = {};
  }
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
  if (!error_) return {};
  std::string tail;
  bool cut = false;
  {
    std::lock_guard lock(error_->mutex);
    if (error_->fd >= 0) error_->drain();  // everything an ended browser wrote is in the pipe by now
    tail = error_->last(max_bytes);
    cut = tail.size() < error_->total;
  }
  if (cut) {
    if (const auto line = tail.find('\n'); line != std::string::npos && line + 1 < tail.size()) tail.erase(0, line + 1);
  }
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
  return tail;
}

}  // namespace tavelo::browser
