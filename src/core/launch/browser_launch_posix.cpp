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

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/launch/browser.hpp"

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

}  // namespace tavelo::browser::detail
