// The launch lock as flock(2) on a regular file, and the running browser from its "SingletonLock"
// link and /proc.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "core/launch/browser.hpp"
#include "core/launch/launch_guard.hpp"
#include "core/platform/app_log.hpp"
#include "core/platform/paths.hpp"

namespace tavelo::browser {

namespace fs = std::filesystem;

namespace {

constexpr double LOCK_POLL_SECONDS = 0.15;
constexpr double KILL_WAIT_SECONDS = 2.0;

std::string host_name() {
  std::array<char, 256> name{};
  // One byte less than the buffer is offered, so a name that fills it still ends in a zero.
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

// Whether the process is alive (not a zombie) and was started on the profile folder: Chromium
// writes its command line back as one text, so the switch is looked for anywhere in it.
bool runs_on_profile(long pid, const fs::path& profile) {
  // Signal 0 sends nothing and only tests whether the process exists; EPERM means that it does,
  // but belongs to another user.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream stat(proc + "/stat");
  std::string content;
  if (std::getline(stat, content)) {
    // The state letter stands two characters after the parenthesis that closes the command name.
    // The name may hold ")" itself, so the last one counts: "42 (a) b) Z 1" gives Z.
    const auto paren = content.rfind(')');
    if (paren != std::string::npos && paren + 2 < content.size() && content[paren + 2] == 'Z') return false;
  }
  std::ifstream cmdline(proc + "/cmdline", std::ios::binary);
  if (!cmdline) return true;  // no /proc: the live process counts
  // A command line is small; a bound keeps a hostile one from filling memory.
  std::string command(1 << 20, '\0');
  cmdline.read(command.data(), static_cast<std::streamsize>(command.size()));
  command.resize(static_cast<std::size_t>(cmdline.gcount()));
  for (char& c : command)
    if (c == '\0') c = ' ';
  return command.find("--user-data-dir=" + profile.string()) != std::string::npos;
}

}  // namespace

// Closing the descriptor gives up the flock; the file itself stays for the next launch.
LaunchLock::~LaunchLock() { ::close(static_cast<int>(handle_)); }

std::unique_ptr<LaunchLock> lock_launches(const LaunchContext& ctx, double timeout) {
  const fs::path folder = profiles_dir(ctx);
  paths::create_data_folder(folder);
  const fs::path path = folder / LAUNCH_LOCK_NAME;
  // O_CLOEXEC keeps the browsers started under the lock from inheriting the descriptor, which
  // would hold the lock after the launcher has ended. O_NOFOLLOW refuses a symbolic link in place
  // of the file, and O_NONBLOCK keeps the open from waiting on a special file.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0)
    throw std::system_error(errno, std::generic_category(), "The launch lock " + path.string() + " cannot be opened");
  // From here on the object owns the descriptor, so every throw below and the return at the
  // deadline close it.
  auto lock = std::make_unique<LaunchLock>(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    throw std::runtime_error("The launch lock " + path.string() + " is not a regular file.");
  const Clock::TimePoint deadline = ctx.clock.deadline_after(timeout);
  bool waited = false;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    // A lock held elsewhere and a call interrupted by a signal both lead to another try; any other
    // error ends the launch.
    if (errno != EWOULDBLOCK && errno != EINTR)
      throw std::system_error(errno, std::generic_category(), "The launch lock " + path.string() + " cannot be taken");
    // Checked after the try, so that a timeout of 0 still makes one attempt.
    if (ctx.clock.now() >= deadline) return nullptr;
    if (!waited) app_log::get_logger()->info("Another launch is running; waiting for it to end");
    waited = true;
    ctx.clock.sleep(LOCK_POLL_SECONDS);
  }
}

std::optional<long> running_browser(const LaunchContext& ctx) {
  if (ctx.platform == Platform::windows) return std::nullopt;
  const fs::path profile = profiles_dir(ctx) / "shared";
  const std::optional<SingletonLock> lock = read_singleton_lock(profile);
  // The host is compared before the process is looked at, because a pid recorded on another
  // machine means nothing here.
  if (!lock || lock->host != host_name() || !runs_on_profile(lock->pid, profile)) return std::nullopt;
  return lock->pid;
}

void close_browser(const LaunchContext& ctx, long pid) {
  auto logger = app_log::get_logger();
  // Each turn reads the link and the process again, so the browser also counts as gone once it is
  // a zombie or the link names another pid.
  const auto gone_within = [&](double seconds) {
    const Clock::TimePoint deadline = ctx.clock.deadline_after(seconds);
    while (running_browser(ctx) == pid) {
      if (ctx.clock.now() >= deadline) return false;
      ctx.clock.sleep(LOCK_POLL_SECONDS);
    }
    return true;
  };
  logger->info("Closing the open screens (browser pid={})", pid);
  ::kill(static_cast<pid_t>(pid), SIGTERM);
  if (gone_within(CLOSE_GRACE_SECONDS)) return;
  logger->info("The browser (pid={}) did not close within {:.0f} s; ending it", pid, CLOSE_GRACE_SECONDS);
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  // The result is not used: the caller goes on whether or not the process has gone by then.
  gone_within(KILL_WAIT_SECONDS);
}

}  // namespace tavelo::browser
