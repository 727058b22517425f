// The daily log shared by both programs: one file per local calendar day in the install
// directory's log folder, every line tagged with the program that wrote it.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

namespace tavelo::app_log {

// Sets the log tag; on the first call in the process also attaches the daily file and writes
// "Logging started → {path}". File-system errors of that first set-up reach the caller.
std::shared_ptr<spdlog::logger> setup_logging(std::string_view app_name);

// The shared logger ("pos"), the same one every time. Before set-up it writes nowhere.
std::shared_ptr<spdlog::logger> get_logger();

// One ERROR line "{message}: {error text}", then the error's type and its nested errors.
void log_exception(std::string_view message, const std::exception& error);

// A dialog text that points the user at today's log: the text, a blank line, "See log: {log path}".
std::string with_log_tail(std::string_view text);

}  // namespace tavelo::app_log
