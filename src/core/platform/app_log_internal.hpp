// Test seams of the daily log: the clock and the folder the day's files go to.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

namespace tavelo::app_log::detail {

using Clock = std::function<std::chrono::system_clock::time_point()>;
using Folder = std::function<std::filesystem::path()>;

// Replaces the clock and the log folder (empty functions restore the real ones) and forgets an
// earlier set-up, so that the next setup_logging attaches a fresh daily file.
void reset_for_testing(Clock clock, Folder logs_dir);

}  // namespace tavelo::app_log::detail
