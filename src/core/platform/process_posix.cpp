/*
 * Starts programs through posix_spawn, with a list of file actions that sets up the child's
 * descriptors. run resolves the program, prepares pipes or the null device, starts the child,
 * drains its output and then waits for it; a limit reached on the way leads to stop and a
 * LimitError. spawn shares the resolving and starting steps but returns the process id at once,
 * while replace_process executes the new program in this very process. The which functions supply
 * the PATH search behind the first two.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "core/platform/process.hpp"

extern char** environ;

namespace tavelo::process {

namespace fs = std::filesystem;

namespace {

// access alone would accept a directory, where the execute bit means permission to enter, so stat
// rules those out. stat follows links, so a link to a program counts.
bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

[[noreturn]] void throw_start_error(int error, const std::string& program) {
  throw std::system_error(error, std::generic_category(), "Could not start " + program);
}

// The file to execute for argv[0]: the name itself when it has a directory part, else the PATH find.
std::string resolve_program(const std::vector<std::string>& argv) {
  if (argv.empty() || argv.front().empty()) throw_start_error(EINVAL, "a program without a name");
  const std::string& name = argv.front();
  // Such a name is not checked here; if it cannot be executed, start reports the error.
  if (name.find('/') != std::string::npos) return name;
  if (auto found = which(name)) return found->string();
  throw_start_error(ENOENT, name);
}

// The pointers borrow the strings of argv, which must stay alive and unchanged until the spawn
// call has returned. The null entry marks the end of the list.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const std::string& arg : argv) out.push_back(const_cast<char*>(arg.c_str()));
  out.push_back(nullptr);
  return out;
}

// Owns one initialised action list and destroys it once, which is why copying is ruled out. The
// child carries out the actions in the order they were added.
class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// The child starts with no blocked signals and with SIGPIPE at its default action, whatever this
// process has chosen for itself.
class SpawnAttributes {
 public:
  explicit SpawnAttributes(short extra_flags = 0) {
    ::posix_spawnattr_init(&attr_);
    // A signal mask survives an exec, so without this the program would inherit whatever this
    // thread blocks.
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attr_, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across an exec; a program that relies on SIGPIPE to end when
    // its reader goes would otherwise keep running.
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigdefault(&attr_, &defaults);
    ::posix_spawnattr_setflags(&attr_,
                               static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags));
  }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// Sole owner of a descriptor, with -1 for none. Moving leaves -1 behind, so each descriptor is
// closed once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A default Pipe holds -1 at both ends; run uses that for a discarded stream.
struct Pipe {
  Fd read_end;
  Fd write_end;
};

Pipe make_pipe() {
  int fds[2];
  // O_CLOEXEC keeps the ends out of programs started meanwhile by other threads, which could
  // otherwise hold a write end open and delay the end of output. The copies that dup2 makes in the
  // child do not carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "Could not create a pipe");
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

long start(const std::string& path, const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions,
           Session session = Session::shared) {
  SpawnAttributes attr(session == Session::own ? POSIX_SPAWN_SETSID : 0);
  auto args = c_argv(argv);
  pid_t pid = -1;
  // posix_spawn returns its error code instead of setting errno.
  if (int error = ::posix_spawn(&pid, path.c_str(), actions, attr.get(), args.data(), environ); error != 0)
    throw_start_error(error, argv.front());
  return pid;
}

using SteadyClock = std::chrono::steady_clock;

// How long poll may wait before the deadline: -1 without one, 0 once it has passed.
int poll_timeout_ms(const std::optional<SteadyClock::time_point>& deadline) {
  if (!deadline) return -1;
  // Rounded up, so that 0.4 ms left becomes a wait of 1 ms and not a busy loop of zero waits. The
  // cap of a minute keeps the value within int; drain simply polls again after it.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60 * 1000));
}

// Only after `fully` does run wait for the child to end by itself; the other two make it stop the
// child.
enum class Drained { fully, past_deadline, past_limit };

// Reads both pipes to their end, whichever the child writes first, so neither can fill up and stall
// it; stops at the deadline, or once more than `limit` bytes have come (never reading far beyond).
Drained drain(int out_fd, std::string& out, int err_fd, std::string& err,
              const std::optional<SteadyClock::time_point>& deadline, const std::optional<std::size_t>& limit) {
  std::array<pollfd, 2> fds{pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
  std::array<std::string*, 2> targets{&out, &err};
  std::array<char, 65536> buffer{};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    // Checked on every round, so a child that writes without pause cannot run past the deadline.
    if (deadline && SteadyClock::now() >= *deadline) return Drained::past_deadline;
    const int ready = ::poll(fds.data(), fds.size(), poll_timeout_ms(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "Could not read a program's output");
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // Any event leads to a read, not just POLLIN: a hang-up without data is how the end of the
      // output shows.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      std::size_t wanted = buffer.size();
      // Asks for at most one byte over the limit, which is enough to prove the excess. With a
      // limit of 100 and 90 bytes read, wanted is 101 - 90 = 11; at exactly 100 it is 1, never 0,
      // which would look like the end of the output.
      if (limit) wanted = std::min(wanted, *limit + 1 - std::min(*limit, out.size() + err.size()));
      ssize_t n = ::read(fds[i].fd, buffer.data(), wanted);
      if (n > 0) {
        targets[i]->append(buffer.data(), static_cast<std::size_t>(n));
        if (limit && out.size() + err.size() > *limit) return Drained::past_limit;
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;  // end of output (or an unreadable pipe): poll ignores negative descriptors
      }
    }
  }
  return Drained::fully;
}

int exit_status_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

int wait_for_exit(long pid, const std::string& program) {
  int status = 0;
  while (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0) {
    // A signal handled by this process may interrupt the wait; the loop then waits again.
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "Could not wait for " + program);
  }
  return exit_status_of(status);
}

// The exit status, or none when the deadline comes first (the program may have closed its output
// and still run).
std::optional<int> wait_for_exit_until(long pid, const std::string& program, SteadyClock::time_point deadline) {
  for (;;) {
    int status = 0;
    // WNOHANG returns 0 while the program still runs. Asking before looking at the clock means
    // that a program which has already ended is reported even at the deadline.
    const pid_t ended = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    if (ended == static_cast<pid_t>(pid)) return exit_status_of(status);
    if (ended < 0 && errno != EINTR)
      throw std::system_error(errno, std::generic_category(), "Could not wait for " + program);
    const auto left = deadline - SteadyClock::now();
    if (left <= SteadyClock::duration::zero()) return std::nullopt;
    // Sleeps 5 ms at most, and less when the deadline is nearer.
    std::this_thread::sleep_for(std::min<SteadyClock::duration>(left, std::chrono::milliseconds(5)));
  }
}

// Ends a program that went past a limit, and collects it.
void stop(long pid, const std::string& program) {
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  // SIGKILL cannot be caught or ignored, so the wait is for the kernel to end the process; without
  // it a zombie would remain.
  wait_for_exit(pid, program);
}

}  // namespace

std::optional<fs::path> which(std::string_view name, std::string_view path_list) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    if (is_executable_file(std::string(name))) return fs::path(name);
    return std::nullopt;
  }
  std::size_t start = 0;
  // The comparison includes the end of the list so that a trailing colon counts as an empty entry:
  // "/bin:" gives "/bin" at 0 and an empty entry at 5, then start is 6 and the loop stops.
  while (start <= path_list.size()) {
    std::size_t end = path_list.find(':', start);
    if (end == std::string_view::npos) end = path_list.size();
    // An empty entry stands for the working directory, as in every shell.
    fs::path candidate = fs::path(path_list.substr(start, end - start)) / name;
    if (is_executable_file(candidate.string())) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

std::string default_search_path() {
  // The first call only asks for the size, which includes the terminating NUL; 0 means that the
  // system has no value.
  std::string path(::confstr(_CS_PATH, nullptr, 0), '\0');
  if (path.empty()) return "/bin:/usr/bin";
  ::confstr(_CS_PATH, path.data(), path.size());
  path.pop_back();  // the terminating NUL
  return path;
}

std::optional<fs::path> which(std::string_view name) {
  if (const char* path = std::getenv("PATH")) {
    // PATH set but empty finds nothing, unlike PATH unset, which falls back to the system's
    // default.
    if (!*path) return std::nullopt;
    return which(name, path);
  }
  return which(name, default_search_path());
}

std::system_error replace_process(const fs::path& path, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ::execv(path.c_str(), args.data());
  // Reached only when execv has failed, since on success this code is no longer there to return.
  return std::system_error(errno, std::generic_category(), path.string());
}

bool user_may_execute(const fs::path& path) { return ::access(path.c_str(), X_OK) == 0; }

Result run(const std::vector<std::string>& argv, RunOptions options) {
  // Resolved before any pipe is made or child started, so an unknown name fails early.
  const std::string path = resolve_program(argv);
  FileActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  Pipe out_pipe = options.out == Output::capture ? make_pipe() : Pipe{};
  Pipe err_pipe = options.err == Output::capture ? make_pipe() : Pipe{};
  // These copies onto 1 and 2 have to be added before the closing of everything from 3 up, which
  // would take the pipe ends away first.
  for (auto [fd, pipe] : {std::pair{1, &out_pipe}, std::pair{2, &err_pipe}}) {
    if (pipe->write_end.get() >= 0)
      ::posix_spawn_file_actions_adddup2(actions.get(), pipe->write_end.get(), fd);
    else
      ::posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null", O_WRONLY, 0);
  }
  ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);

  // The time counts from just before the start and covers both reading and waiting. A negative
  // timeout is treated as 0.
  std::optional<SteadyClock::time_point> deadline;
  if (options.timeout_seconds)
    deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                        std::chrono::duration<double>(std::max(0.0, *options.timeout_seconds)));
  const long pid = start(path, argv, actions.get());
  // This process must give up its write ends now: as long as one is open, the reads never see the
  // end of the output.
  out_pipe.write_end.reset();
  err_pipe.write_end.reset();
  Result result;
  const Drained drained = drain(out_pipe.read_end.get(), result.out, err_pipe.read_end.get(), result.err, deadline,
                                options.max_output_bytes);
  std::optional<int> status;
  if (drained == Drained::fully)
    status = deadline ? wait_for_exit_until(pid, argv.front(), *deadline) : wait_for_exit(pid, argv.front());
  // No status means that drain stopped early or that the wait ran out. Apart from the output
  // limit, both need a deadline, so timeout_seconds is set when it is read below.
  if (!status) {
    stop(pid, argv.front());
    if (drained == Drained::past_limit) throw LimitError::output(argv.front(), *options.max_output_bytes);
    throw LimitError::deadline(argv.front(), *options.timeout_seconds);
  }
  result.exit_status = *status;
  return result;
}

long spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  const std::string path = resolve_program(argv);
  FileActions actions;
  // Must come before the closing step, which would otherwise close error_fd before it is copied.
  if (options.error_fd >= 0) ::posix_spawn_file_actions_adddup2(actions.get(), options.error_fd, 2);
  ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  // The folder changes in the child only; if it is missing, the start fails and start throws.
  if (!options.working_dir.empty()) ::posix_spawn_file_actions_addchdir_np(actions.get(), options.working_dir.c_str());
  return start(path, argv, actions.get(), options.session);
}

}  // namespace tavelo::process
