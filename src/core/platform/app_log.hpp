// The daily log shared by both programs: one file per local calendar day in the install
// directory's log folder, every line tagged with the program that wrote it.
#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

namespace tavelo::app_log {

// Where the daily files go and the clock that dates their lines and names them.
struct LogSetup {
  std::filesystem::path logs_dir;                                // empty: the install directory's log folder
  std::function<std::chrono::system_clock::time_point()> now{};  // empty: the system clock
};

// Sets the log tag; on the first call in the process also attaches the daily file and writes
// "Logging started → {path}". A call with a folder or a clock of its own attaches a fresh daily
// file there every time, the earlier one forgotten. File-system errors of attaching reach the caller.
std::shared_ptr<spdlog::logger> setup_logging(std::string_view app_name, const LogSetup& setup = {});

// For a program's start: setup_logging, except that a log that cannot be started for any reason
// (a folder that cannot be created or written, a full disk, a day's file that is a FIFO, a device or
// a folder) does not stop the program. It then runs without a log file: the sentence that says so
// goes to standard error once and is returned (empty when the log works), and with_log_tail gives
// it in place of the pointer to the log.
std::string setup_logging_or_continue(std::string_view app_name, const LogSetup& setup = {});

// The shared logger ("pos"), the same one every time. Before set-up it writes nowhere.
std::shared_ptr<spdlog::logger> get_logger();

// One ERROR line "{message}: {error text}", then the error's type and its nested errors.
void log_exception(std::string_view message, const std::exception& error);

// A dialog text that points the user at today's log: the text, a blank line, "See log: {log path}".
std::string with_log_tail(std::string_view text);

}  // namespace tavelo::app_log
