// The one place that starts outside programs: always an argument list, never a shell.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/platform/platform.hpp"

namespace tavelo::process {

// What happens to one output stream of a child that is run to its end.
enum class Output { capture, discard };

struct RunOptions {
  Output out = Output::capture;
  Output err = Output::capture;
  // The longest the program may run, in seconds; none: as long as it takes.
  std::optional<double> timeout_seconds{};
  // The most output that is read, both captured streams together; none: all of it.
  std::optional<std::size_t> max_output_bytes{};
};

// A run that reached its deadline or its output limit. The program has been ended (SIGKILL on
// POSIX) and its output dropped; what its own children keep open is not read any further.
class LimitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  // "{program} did not finish within {seconds} seconds and was stopped."
  static LimitError deadline(std::string_view program, double seconds);
  // "{program} wrote more than {size} and was stopped."
  static LimitError output(std::string_view program, std::size_t bytes);
};

// A finished run. The exit status is reported, never judged here (a signal gives 128 + signal).
struct Result {
  int exit_status = 0;
  std::string out;
  std::string err;
};

// Runs argv[0] (searched on PATH when it has no directory part) with the rest as its arguments,
// waits for it to end and returns its status and captured output. Standard input is the null
// device; every other descriptor of this process is closed in the child. A program that cannot
// be started throws std::system_error whose text names it; one that reaches a limit of `options`
// throws LimitError.
Result run(const std::vector<std::string>& argv, RunOptions options = {});

// Whether a started program stays in this process's session (POSIX) or process group (Windows), or
// gets its own, so that it outlives this process's terminal and console signals.
enum class Session { shared, own };

struct SpawnOptions {
  std::filesystem::path working_dir;  // empty: this process's working directory
  Session session = Session::shared;
  // POSIX: a descriptor that becomes the program's standard error (-1: this process's own).
  int error_fd = -1;
};

// Starts a program that is never waited for by the caller: it inherits the environment and the
// standard streams; every other descriptor is closed in the child. Returns the child's process id.
// Throws std::system_error naming the program when it cannot start (a missing working directory
// included).
long spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Runs the program at `path` in place of this process, with `argv` (argv[0] included), keeping the
// process id, the environment and the standard streams. Returns only when that is not possible,
// with the reason (on Windows, where a process cannot be replaced, always).
std::system_error replace_process(const std::filesystem::path& path, const std::vector<std::string>& argv);

// Searches PATH (from the environment at the time of the call) for a file, not a directory, of
// that name that the user may execute; returns the PATH entry joined with the name. A name with
// a directory part is not searched: it is returned when it names such a file.
std::optional<std::filesystem::path> which(std::string_view name);
std::optional<std::filesystem::path> which(std::string_view name, std::string_view path_list);
// The same search with the PATH of `env`: an empty PATH searches nothing, and without PATH the
// system's default search path is searched (nothing on Windows).
std::optional<std::filesystem::path> which(std::string_view name, const Environment& env, Platform platform);

// The system's default search path, for an environment without PATH ("/bin:/usr/bin" with glibc;
// empty on Windows).
std::string default_search_path();

// The process `root` and every process below it (its children, their children, ...), read from
// /proc at the time of the call; only `root` itself where there is no /proc (Windows).
std::set<long> descendants(long root);

// Whether the path exists and the user has execute permission on it (directories included).
bool user_may_execute(const std::filesystem::path& path);

// The Windows command line that hands `argv` to a program unchanged (quoted the way the C
// runtime splits it again).
std::wstring windows_command_line(const std::vector<std::wstring>& argv);

}  // namespace tavelo::process
