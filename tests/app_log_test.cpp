/*
 * Tests the app log through its files: a test sets the log up in a temporary folder, writes to the
 * logger and compares the lines with the expected texts. The fixture's clock decides both the time
 * stamps and the file's name, which puts the day before the month: 5 March 2026 goes to
 * 20260503.log and 6 March to 20260603.log. get_logger() and with_log_tail() take no handle and
 * act on the log set up last. Other tests put obstacles in the log's place and check the error or
 * the notice.
 */
#include "core/platform/app_log.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <stdexcept>

#include "fakes/secret_service.hpp"
#include "support/test_support.hpp"

namespace tavelo {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TempDir;

std::chrono::system_clock::time_point utc(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  using namespace std::chrono;
  return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss};
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::istringstream in(testing::read_file(file));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each test gets its own log folder and a clock it can move; TZ is UTC in the tests.
class AppLogTest : public ::testing::Test {
 protected:
  // Sets the log up in this test's folder with its clock.
  std::shared_ptr<spdlog::logger> setup(std::string_view app_name) {
    // The clock closure copies the shared pointer, not the time, so a later set_now() moves the
    // time that the log sees.
    return app_log::setup_logging(app_name, {.logs_dir = dir_, .now = [now = now_] { return *now; }});
  }
  void set_now(std::chrono::system_clock::time_point when) { *now_ = when; }

  TempDir tmp_;
  fs::path dir_ = tmp_ / "install" / "log";
  // Shared with the log, which may outlive the test.
  std::shared_ptr<std::chrono::system_clock::time_point> now_ =
      std::make_shared<std::chrono::system_clock::time_point>(utc(2026, 3, 5, 14, 7, 9));
};

// A log that cannot be started, for whatever reason, leaves the program running without a log file:
// it says so once, on standard error and in every box's tail, and never waits on what stands there.
TEST_F(AppLogTest, setup_logging_or_continue_runs_without_a_log_it_cannot_open) {
  const fs::path day_file = dir_ / "20260503.log";
  struct Case {
    std::string what;
    std::function<void()> arrange;
    std::string said;
  };
  // The notice has two forms: a system error follows the path after a colon, while a wrong kind of
  // file is told in a sentence. In the first case the path is the folder's, since the log already
  // fails there.
  const Case cases[] = {
      {"a file where the install folder should be", [&] { testing::write_file(tmp_ / "install", "x"); },
       "Cannot write the log " + dir_.string() + ": Not a directory. This run keeps no log file."},
      {"a FIFO as the day's file",
       [&] {
         fs::create_directories(dir_);
         ASSERT_EQ(::mkfifo(day_file.c_str(), 0600), 0);
       },
       "Cannot write the log: " + day_file.string() + " is not a regular file. This run keeps no log file."},
      {"a link to a device as the day's file",
       [&] {
         // /dev/full can be opened but refuses each write, so following the link would seem to
         // work and then lose the lines.
         fs::create_directories(dir_);
         fs::create_symlink("/dev/full", day_file);
       },
       "Cannot write the log: " + day_file.string() + " is not a regular file. This run keeps no log file."},
      {"a folder as the day's file", [&] { fs::create_directories(day_file); },
       "Cannot write the log " + day_file.string() + ": Is a directory. This run keeps no log file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case puts something else under the same folder, so what the one before left must go
    // first.
    fs::remove_all(tmp_ / "install");
    c.arrange();
    ::testing::internal::CaptureStderr();
    const std::string said =
        app_log::setup_logging_or_continue("launcher", {.logs_dir = dir_, .now = [now = now_] { return *now; }});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), said + "\n");
    EXPECT_EQ(said, c.said);
    app_log::get_logger()->info("Launcher starting");  // written nowhere, and no failure
    EXPECT_EQ(app_log::with_log_tail("Boom"), "Boom\n\n" + said);
  }
  // With the obstacle gone, the same process can start its log after all: the empty answer means
  // no notice, and the tail now points to the log.
  fs::remove_all(tmp_ / "install");
  EXPECT_EQ(app_log::setup_logging_or_continue("launcher", {.logs_dir = dir_, .now = [now = now_] { return *now; }}),
            "");
  EXPECT_THAT(app_log::with_log_tail("Boom"), ::testing::StartsWith("Boom\n\nSee log: "));
}

TEST_F(AppLogTest, setup_logging_writes_the_start_line_once_and_retags) {
  auto logger = setup("launcher");
  logger->info("Launcher starting");
  // The second setup, given no folder or clock, returns the same logger and changes only its tag:
  // the error below is tagged config, goes to the same file and has no second start line before
  // it.
  EXPECT_EQ(app_log::setup_logging("config"), logger);
  app_log::get_logger()->error("Something {}", 42);
  EXPECT_THAT(lines_of(dir_ / "20260503.log"),
              ElementsAre("2026-03-05 14:07:09 INFO [launcher] Logging started → " + (dir_ / "20260503.log").string(),
                          "2026-03-05 14:07:09 INFO [launcher] Launcher starting",
                          "2026-03-05 14:07:09 ERROR [config] Something 42"));
  // The arrow is UTF-8 whatever the locale.
  EXPECT_THAT(testing::read_file(dir_ / "20260503.log"), HasSubstr("started \xE2\x86\x92 "));
}

TEST_F(AppLogTest, a_new_local_date_switches_files_forwards_and_back) {
  set_now(utc(2026, 3, 5, 23, 59, 59));
  auto logger = setup("launcher");
  logger->info("before midnight");
  set_now(utc(2026, 3, 6, 0, 0, 1));
  logger->info("after midnight");
  // Going back must append to the earlier file. Neither switch writes a start line, so
  // 20260603.log holds just one line.
  set_now(utc(2026, 3, 5, 23, 0, 0));
  logger->info("clock set back");
  EXPECT_THAT(lines_of(dir_ / "20260503.log"),
              ElementsAre(HasSubstr("Logging started"), "2026-03-05 23:59:59 INFO [launcher] before midnight",
                          "2026-03-05 23:00:00 INFO [launcher] clock set back"));
  EXPECT_THAT(lines_of(dir_ / "20260603.log"), ElementsAre("2026-03-06 00:00:01 INFO [launcher] after midnight"));
}

TEST_F(AppLogTest, appends_to_an_existing_file) {
  testing::write_file(dir_ / "20260503.log", "earlier line\n");
  setup("config");
  EXPECT_EQ(lines_of(dir_ / "20260503.log").front(), "earlier line");
  EXPECT_EQ(lines_of(dir_ / "20260503.log").size(), 2u);
}

TEST_F(AppLogTest, log_exception_writes_the_message_then_the_chain) {
  setup("launcher");
  try {
    try {
      throw std::invalid_argument("root cause");
    } catch (...) {
      // Nests the invalid_argument being handled inside the new exception, which gives the log a
      // chain to follow.
      std::throw_with_nested(std::runtime_error("boom"));
    }
  } catch (const std::exception& e) {
    app_log::log_exception("Launch failed", e);
  }
  app_log::log_exception("Empty", std::runtime_error(""));
  const auto lines = lines_of(dir_ / "20260503.log");
  // lines[0] is the start line. The assertion ends the test before lines[3] could be read from a
  // shorter file.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[1], "2026-03-05 14:07:09 ERROR [launcher] Launch failed: boom");
  EXPECT_THAT(lines[2], HasSubstr("boom"));
  EXPECT_THAT(lines[3], HasSubstr("std::invalid_argument: root cause"));
  EXPECT_THAT(lines, ::testing::Contains("2026-03-05 14:07:09 ERROR [launcher] Empty: "));
}

// Texts from outside (a screen name, a parser message) must not forge lines or write raw bytes.
TEST_F(AppLogTest, control_characters_and_bytes_that_are_not_utf8_are_escaped) {
  auto logger = setup("launcher");
  logger->info("Launching screen {} as window", "a\n2026-03-05 14:07:09 ERROR [launcher] forged\r\t\x1b[31m");
  // 0xFF never occurs in UTF-8, and 0xC3 needs a continuation byte, which the space after it is
  // not. The length 4 keeps the NUL, at which a plain C string would end.
  logger->error("Bad byte \xFF\xC3 and NUL {}", std::string_view("\0end", 4));
  logger->info("Kept: caf\u00e9 \u2192 \\server\\share");
  // Bidi controls would show the line in another order than it holds; C1 controls are terminal codes.
  logger->info("Screen {} opened",
               "\u202Ecoh\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069 \u2069\u2029\u202F\u2065\u206A\u0085\u009B");
  // Five lines in all show that the newline inside the screen name started none of its own.
  // U+2029, U+202F, U+2065 and U+206A come through unescaped: they are the neighbours of the
  // escaped runs U+202A to U+202E and U+2066 to U+2069.
  EXPECT_THAT(
      lines_of(dir_ / "20260503.log"),
      ElementsAre(HasSubstr("Logging started"),
                  "2026-03-05 14:07:09 INFO [launcher] Launching screen a\\n2026-03-05 14:07:09 ERROR "
                  "[launcher] forged\\r\\t\\x1B[31m as window",
                  "2026-03-05 14:07:09 ERROR [launcher] Bad byte \\xFF\\xC3 and NUL \\x00end",
                  "2026-03-05 14:07:09 INFO [launcher] Kept: caf\u00e9 \u2192 \\server\\share",
                  "2026-03-05 14:07:09 INFO [launcher] Screen \\u{202E}coh\\u{202A}\\u{202B}\\u{202C}\\u{202D}"
                  "\\u{2066}\\u{2067}\\u{2068}\\u{2069} \\u{2069}\u2029\u202F\u2065\u206A\\u0085\\u009B opened"));
}

// Opening the day's file never waits: a FIFO there (with or without a reader) is refused at once.
TEST_F(AppLogTest, setup_fails_at_once_when_the_days_file_is_not_a_regular_file) {
  fs::create_directories(dir_);
  const fs::path file = dir_ / "20260503.log";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  // In a child process, an open that waits is ended by the alarm after 10 seconds instead of
  // hanging the whole test run.
  testing::in_child_process([&] {
    ::alarm(10);
    EXPECT_EQ(testing::error_of([&] { setup("launcher"); }), file.string() + " is not a regular file.");
    // O_NONBLOCK lets the read end open with no writer. With a reader there, opening the FIFO for
    // writing would succeed without a wait, so the refusal has to come from the kind of file.
    const int reader = ::open(file.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(testing::error_of([&] { setup("launcher"); }), file.string() + " is not a regular file.");
    ::close(reader);
  });
}

TEST_F(AppLogTest, setup_fails_when_the_folder_cannot_be_created) {
  testing::write_file(tmp_ / "install", "a file where the folder should be");
  EXPECT_THROW(setup("launcher"), fs::filesystem_error);
}

TEST_F(AppLogTest, a_line_that_cannot_be_written_is_lost_and_the_next_one_retries) {
  auto logger = setup("launcher");
  fs::remove_all(dir_);
  set_now(utc(2026, 3, 6, 8, 0, 0));  // a new day makes the sink reopen, in a folder that is gone
  // The reopening fails and the line is dropped without an exception. The next line tries the file
  // again, though the day has not changed since, and no start line is written.
  logger->info("lost");
  fs::create_directories(dir_);
  logger->info("kept");
  EXPECT_THAT(lines_of(dir_ / "20260603.log"), ElementsAre("2026-03-06 08:00:00 INFO [launcher] kept"));
}

}  // namespace
}  // namespace tavelo
