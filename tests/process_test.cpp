/*
 * Runs small real programs through run and spawn, looks up scripts with which, and compares
 * Windows command lines as plain text. run waits for its child and returns its output and status,
 * or throws when the program cannot start or passes a limit. spawn returns a process id at once,
 * so the tests here collect the child with waitpid before they read what it wrote.
 */
#include "core/platform/process.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/platform/text.hpp"
#include "support/test_support.hpp"

namespace tavelo::process {
namespace {

using tavelo::testing::ScopedEnv;
using tavelo::testing::TempDir;
using tavelo::testing::write_file;
using ::testing::HasSubstr;
using ::testing::Not;

// Writes a shell script that its owner may run (mode 0700) or, with executable false, only read
// and write (0600). The mode is set outright, so the umask has no say in it.
void make_script(const std::filesystem::path& path, std::string_view body, bool executable = true) {
  write_file(path, "#!/bin/sh\n" + std::string(body) + "\n");
  std::filesystem::permissions(path, executable
                                         ? std::filesystem::perms::owner_all
                                         : std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(run, CapturesBothStreamsAndReportsTheStatus) {
  Result r = run({"sh", "-c", "printf 'out\\n'; printf 'err' >&2; exit 3"});
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err");
}

TEST(run, PassesArgumentsUnchangedWithoutAShell) {
  // printf repeats its format for each argument, so four arguments give four bars. The last bar,
  // with nothing before it, shows that the empty argument arrived; a shell would have expanded
  // $HOME and dropped the quotes.
  Result r = run({"printf", "%s|", "a b", "$HOME", "'q'", ""});
  EXPECT_EQ(r.out, "a b|$HOME|'q'||");
}

TEST(run, ReadsLargeOutputOnBothStreamsWithoutStalling) {
  // Far more than a pipe holds, written alternately to both streams.
  Result r = run({"sh", "-c",
                  "i=0; while [ $i -lt 2000 ]; do echo 0123456789012345678901234567890123456789; "
                  "echo abcdefghijabcdefghijabcdefghijabcdefghij >&2; i=$((i+1)); done"});
  EXPECT_EQ(r.exit_status, 0);
  // 40 characters and a line end, 2000 times, make 82,000 bytes per stream, above the usual 65,536
  // of a Linux pipe. Reading one stream to its end before the other would leave the child blocked
  // on the full one.
  EXPECT_EQ(r.out.size(), 2000u * 41);
  EXPECT_EQ(r.err.size(), 2000u * 41);
}

TEST(run, DiscardedStreamsAndNullInput) {
  Result r = run({"sh", "-c", "echo gone; echo gone >&2; cat"}, {.out = Output::discard, .err = Output::discard});
  EXPECT_EQ(r.exit_status, 0);  // cat read the null device and ended at once
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(run, ReportsADeathBySignalAs128PlusTheSignal) {
  // $$ is the shell's own id, so it ends itself. SIGTERM is 15, which gives 143, the number a
  // shell would report too.
  EXPECT_EQ(run({"sh", "-c", "kill -TERM $$"}).exit_status, 128 + SIGTERM);
}

TEST(run, ClosesDescriptorsTheChildShouldNotInherit) {
  int opened = ::open("/dev/null", O_RDONLY);
  int leaked = ::dup2(opened, 57);  // dup2 leaves out the close-on-exec flag
  ::close(opened);
  ASSERT_EQ(leaked, 57);
  // ls reads /proc/self/fd in its own process and so lists exactly what it inherited, one number
  // per line because its output is not a terminal.
  Result r = run({"ls", "/proc/self/fd"});
  ::close(leaked);
  // ls sees 0, 1, 2 and the descriptor of its own listing, nothing of ours.
  EXPECT_THAT(r.out, Not(HasSubstr(std::to_string(leaked) + "\n"))) << r.out;
  // The count also catches a descriptor that leaked under some number other than 57.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4) << r.out;
}

// A program that runs too long or writes too much is ended and collected (its process id is
// gone), and the run fails with one sentence; a program within its limits is not disturbed.
TEST(run, EndsAProgramAtItsDeadlineOrItsOutputLimit) {
  TempDir dir;
  const std::string pid_file = (dir / "pid").string();
  // An empty error means that the run must succeed.
  struct Case {
    std::string script;  // run by sh, which writes its pid first
    RunOptions options;
    std::string error;
  };
  // exec puts the program in the shell's place under the same id, so the recorded pid is that of
  // the program to be stopped. The size limit covers both streams together: 5 bytes and 3 bytes
  // pass a limit of 7. Reaching it exactly is allowed: in the last row 1,048,576 + 1 bytes equal
  // the limit and the run succeeds.
  const Case cases[] = {
      {"exec sleep 60", {.timeout_seconds = 0.3}, "sh did not finish within 0.3 seconds and was stopped."},
      // Output closed, still running: the deadline holds after the pipes end too.
      {"exec sleep 60 >&- 2>&-", {.timeout_seconds = 0.3}, "sh did not finish within 0.3 seconds and was stopped."},
      {"exec sleep 60",
       {.out = Output::discard, .err = Output::discard, .timeout_seconds = 0.2},
       "sh did not finish within 0.2 seconds and was stopped."},
      {"exec yes", {.max_output_bytes = 1024 * 1024}, "sh wrote more than 1 MB and was stopped."},
      {"exec yes tavelo >&2", {.max_output_bytes = 64 * 1024}, "sh wrote more than 64 KB and was stopped."},
      {"printf 12345; printf 678 >&2; exec sleep 60",
       {.timeout_seconds = 5, .max_output_bytes = 7},
       "sh wrote more than 7 bytes and was stopped."},
      {"head -c 1048576 /dev/zero; printf x >&2", {.timeout_seconds = 30, .max_output_bytes = 1024 * 1024 + 1}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // Removes the previous row's id, so that a child which never wrote its own cannot be judged by
    // the old one.
    std::filesystem::remove(pid_file);
    std::string error = "(no error)";
    try {
      // The first argument after the script becomes $0, so the file's path reaches the shell
      // without being quoted into the script text.
      const Result r = run({"sh", "-c", "echo $$ > \"$0\"; " + c.script, pid_file}, c.options);
      // Reached only when run returns, which just the last row should do; its size is that row's
      // total.
      EXPECT_EQ(r.out.size() + r.err.size(), 1024u * 1024 + 1);
    } catch (const LimitError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error.empty() ? "(no error)" : c.error);
    const long pid = std::stol(tavelo::testing::read_file(pid_file));
    // Signal 0 is not delivered, it only asks whether the process exists. A child that has ended
    // but was not waited for still exists, so ESRCH shows that run collected it as well.
    EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), -1);  // ended and collected
    EXPECT_EQ(errno, ESRCH);
  }
}

TEST(run, AProgramThatCannotStartNamesIt) {
  TempDir dir;
  make_script(dir / "not-executable", "exit 0", false);
  // A bare name that no PATH folder holds, a file without execute permission and a path that does
  // not exist: each must surface as an exception that names the program, not as an exit status.
  for (const std::string& program :
       {std::string("tavelo-no-such-program"), (dir / "not-executable").string(), (dir / "missing").string()}) {
    try {
      run({program});
      ADD_FAILURE() << program << " started";
    } catch (const std::system_error& e) {
      EXPECT_THAT(e.what(), HasSubstr("Could not start " + program)) << e.what();
    }
  }
}

TEST(which, FindsTheFirstExecutableFileInPathOrder) {
  TempDir dir;
  std::filesystem::create_directories(dir / "a" / "tool");  // a directory of that name does not count
  make_script(dir / "b" / "tool", "exit 0", false);         // nor a file the user may not execute
  make_script(dir / "c" / "tool", "exit 0");
  make_script(dir / "d" / "tool", "exit 0");
  const std::string path_list =
      (dir / "a").string() + ":" + (dir / "b").string() + ":" + (dir / "c").string() + ":" + (dir / "d").string();
  // a and b are passed over and the search goes on; c comes before d, so its tool wins.
  EXPECT_EQ(which("tool", path_list), dir / "c" / "tool");
  EXPECT_EQ(which("other", path_list), std::nullopt);
  EXPECT_EQ(which("", path_list), std::nullopt);
  // A name with a folder in it is taken as a path and needs no search list, but it must still be
  // an executable file: the directory below is refused even so.
  EXPECT_EQ(which((dir / "d" / "tool").string(), ""), dir / "d" / "tool");
  EXPECT_EQ(which((dir / "a" / "tool").string(), path_list), std::nullopt);
}

// The search with a given environment, as the launch, the Hyprland client and autostart use it.
TEST(which, SearchesTheEnvironmentsPathOrTheDefaultPath) {
  TempDir dir;
  write_file(dir / "tool", "#!/bin/sh\n");
  std::filesystem::permissions(dir / "tool", std::filesystem::perms::owner_all);
  const Environment with_path{{"PATH", dir.path().string()}};
  EXPECT_EQ(which("tool", with_path, Platform::other), dir / "tool");
  // The given PATH replaces the default one and does not add to it, so the shell is not found.
  EXPECT_EQ(which("sh", with_path, Platform::other), std::nullopt);
  // An empty PATH counts as set: it finds nothing, and the default path is not used in its place.
  EXPECT_EQ(which("tool", Environment{{"PATH", ""}}, Platform::other), std::nullopt);
  // Without PATH: the system's default search path, where the shell is.
  EXPECT_TRUE(which("sh", Environment{}, Platform::other).has_value());
  EXPECT_EQ(which("tool", Environment{}, Platform::other), std::nullopt);
}

TEST(which, ReadsPathAtEachCall) {
  TempDir dir;
  make_script(dir / "tool", "exit 0");
  {
    // The inner block ends this guard before the next one sets PATH again.
    ScopedEnv path("PATH", dir.path().string());
    EXPECT_EQ(which("tool"), dir / "tool");
  }
  {
    ScopedEnv path("PATH", "");
    EXPECT_EQ(which("tool"), std::nullopt);
  }
}

TEST(spawn, StartsWithoutWaitingAndInheritsTheEnvironment) {
  TempDir dir;
  ScopedEnv marker("TAVELO_SPAWN_MARKER", "inherited");
  const auto out = dir / "out.txt";
  // The extra "sh" fills $0, which makes the output path $1.
  long pid = spawn({"sh", "-c", "printf '%s' \"$TAVELO_SPAWN_MARKER\" > \"$1\"", "sh", out.string()});
  // Must hold before waitpid, which takes zero or a negative id to mean a group of children or any
  // child.
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(static_cast<pid_t>(pid), &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(tavelo::testing::read_file(out), "inherited");
  EXPECT_THROW(spawn({"tavelo-no-such-program"}), std::system_error);
}

TEST(spawn, InAWorkingDirectoryAndASessionOfItsOwn) {
  TempDir dir;
  const auto out = dir / "out.txt";
  for (Session session : {Session::shared, Session::own}) {
    // The relative out.txt lands in the working directory that was asked for, and ">" empties it
    // for the second round. "sid=" makes ps print the session id without a heading.
    long pid = spawn({"sh", "-c", "printf '%s %s' \"$(pwd)\" \"$(ps -o sid= -p $$)\" > out.txt"},
                     {.working_dir = dir.path(), .session = session});
    int status = 0;
    ASSERT_EQ(::waitpid(static_cast<pid_t>(pid), &status, 0), pid);
    const std::string text = tavelo::testing::read_file(out);
    const size_t space = text.find(' ');
    EXPECT_EQ(text.substr(0, space), dir.path().string());
    // A process that starts a session gives it its own pid, so equal numbers mean a session of its
    // own. ps may pad the number with spaces, hence the trim.
    const bool own = text::trim_ascii(std::string_view(text).substr(space + 1)) == std::to_string(pid);
    EXPECT_EQ(own, session == Session::own) << text;
  }
  EXPECT_THROW(spawn({"true"}, {.working_dir = dir / "missing"}), std::system_error);
}

TEST(windows_command_line, QuotesOnlyWhatTheRuntimeWouldSplit) {
  struct Case {
    std::vector<std::wstring> argv;
    std::wstring line;
  };
  // Backslashes matter only before a quote. A final one is left alone in an unquoted argument but
  // doubled in a quoted one, or it would escape the closing quote. In the last row, one backslash
  // before a quote becomes three: two for itself and one for the quote.
  const Case cases[] = {
      {{L"C:\\Program Files\\app.exe", L"--flag"}, L"\"C:\\Program Files\\app.exe\" --flag"},
      {{L"a", L""}, L"a \"\""},
      {{L"a\\b\\"}, L"a\\b\\"},
      {{L"say \"hi\""}, L"\"say \\\"hi\\\"\""},
      {{L"dir\\ name\\"}, L"\"dir\\ name\\\\\""},
      {{L"x\\\"y"}, L"\"x\\\\\\\"y\""},
  };
  for (const Case& c : cases) EXPECT_EQ(windows_command_line(c.argv), c.line);
}

}  // namespace
}  // namespace tavelo::process
