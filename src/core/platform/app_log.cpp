#include "core/platform/app_log.hpp"

#include <cxxabi.h>
#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <mutex>
#include <string>
#include <typeinfo>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "core/platform/paths.hpp"
#include "core/platform/platform.hpp"
#include "core/platform/regular_file.hpp"
#include "core/platform/text.hpp"

namespace tavelo::app_log {

namespace fs = std::filesystem;

namespace {

struct State {
  std::mutex mutex;  // guards tag, clock, folder and the log's absence against the sink's reads
  std::string tag;
  std::string no_log;  // why this run keeps no log file; empty while it does
  bool set_up = false;
  LogSetup setup;
};

State& state() {
  static State s;
  return s;
}

std::chrono::system_clock::time_point now() {
  std::lock_guard lock(state().mutex);
  return state().setup.now ? state().setup.now() : std::chrono::system_clock::now();
}

fs::path current_logs_dir() {
  std::lock_guard lock(state().mutex);
  return state().setup.logs_dir.empty() ? paths::logs_dir() : state().setup.logs_dir;
}

std::string current_tag() {
  std::lock_guard lock(state().mutex);
  return state().tag;
}

struct LocalDate {
  int year = 0, month = 0, day = 0;
  bool operator==(const LocalDate&) const = default;
};

LocalDate date_of(const std::tm& tm) { return {tm.tm_year, tm.tm_mon, tm.tm_mday}; }

constexpr std::string_view line_end() {
#ifdef _WIN32
  return "\r\n";
#else
  return "\n";
#endif
}

// The day's file: reopened at the first line of every new local date, forwards or back.
class DailyFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit DailyFileSink(fs::path path) : path_(std::move(path)), date_(date_of(local_time(now()))) {}

  // Opens the day's file at once, so that set-up reports a file that cannot be opened.
  void open_now() {
    std::lock_guard lock(mutex_);
    open(true);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const auto when = now();
    const std::tm tm = local_time(when);
    if (date_of(tm) != date_) {
      date_ = date_of(tm);
      file_.reset();
      path_ = current_logs_dir() / paths::log_file_name(when);
    }
    if (!file_ && !open(false)) return;  // lost quietly; the next line tries again

    std::array<char, 32> stamp{};
    std::strftime(stamp.data(), stamp.size(), "%Y-%m-%d %H:%M:%S", &tm);
    const std::string_view level = msg.level >= spdlog::level::err ? "ERROR" : "INFO";
    // Names and texts from outside (a screen name with a line feed) must not start a line of their own.
    const std::string message = text::escape_controls(std::string_view(msg.payload.data(), msg.payload.size()));
    const std::string line = fmt::format("{} {} [{}] {}{}", stamp.data(), level, current_tag(), message, line_end());
    // A line that cannot be written is lost.
    if (std::fwrite(line.data(), 1, line.size(), file_.get()) != line.size() || std::fflush(file_.get()) != 0)
      std::clearerr(file_.get());
  }

  void flush_() override {
    if (file_) std::fflush(file_.get());
  }

 private:
  // Only a regular file is opened, and opening never waits (the day's file may be a FIFO).
  bool open(bool throw_on_failure) {
    try {
      file_ = regular_file::open_for_append(path_);
      return true;
    } catch (const std::exception&) {
      if (throw_on_failure) throw;
      return false;
    }
  }

  fs::path path_;
  LocalDate date_;
  regular_file::File file_;
};

std::string type_name(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? demangled.get() : mangled;
}

void log_details(spdlog::logger& logger, const std::exception& error, int depth) {
  logger.error("{}{}: {}", depth == 0 ? "  type " : "  caused by ", type_name(error), error.what());
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& cause) {
    log_details(logger, cause, depth + 1);
  } catch (...) {
    logger.error("  caused by an error of unknown type");
  }
}

std::string no_log_sentence(const std::exception& error) {
  if (const auto* fs_error = dynamic_cast<const fs::filesystem_error*>(&error)) {
    const fs::path& where = fs_error->path1().empty() ? current_logs_dir() : fs_error->path1();
    return fmt::format("Cannot write the log {}: {}. This run keeps no log file.", utf8(where),
                       fs_error->code().message());
  }
  return fmt::format("Cannot write the log: {} This run keeps no log file.", error.what());
}

}  // namespace

std::shared_ptr<spdlog::logger> get_logger() {
  static const std::shared_ptr<spdlog::logger> logger = [] {
    auto l = std::make_shared<spdlog::logger>("pos");
    l->set_level(spdlog::level::info);
    l->flush_on(spdlog::level::info);
    return l;
  }();
  return logger;
}

std::shared_ptr<spdlog::logger> setup_logging(std::string_view app_name, const LogSetup& setup) {
  auto logger = get_logger();
  {
    std::lock_guard lock(state().mutex);
    state().tag = std::string(app_name);
    const bool own_place = !setup.logs_dir.empty() || setup.now;
    if (state().set_up && !own_place) return logger;
    if (own_place) {
      state().setup = setup;
      state().set_up = false;
    }
  }
  const fs::path dir = current_logs_dir();
  fs::create_directories(dir);
  auto sink = std::make_shared<DailyFileSink>(dir / paths::log_file_name(now()));
  sink->open_now();
  logger->set_level(spdlog::level::info);
  logger->sinks().clear();
  logger->sinks().push_back(sink);
  {
    std::lock_guard lock(state().mutex);
    state().set_up = true;
    state().no_log.clear();
  }
  logger->info("Logging started → {}", utf8(current_logs_dir() / paths::log_file_name(now())));
  return logger;
}

std::string setup_logging_or_continue(std::string_view app_name, const LogSetup& setup) {
  try {
    setup_logging(app_name, setup);
    return {};
  } catch (const std::exception& error) {
    // Whatever stands in the way (a folder that cannot be made, a day's file that is a FIFO, a
    // device or a folder) costs the log, never the run.
    std::string sentence = no_log_sentence(error);
    std::fprintf(stderr, "%s\n", text::escape_controls(sentence).c_str());
    get_logger()->sinks().clear();
    std::lock_guard lock(state().mutex);
    state().no_log = sentence;
    return sentence;
  }
}

std::string with_log_tail(std::string_view text) {
  {
    std::lock_guard lock(state().mutex);
    if (!state().no_log.empty()) return fmt::format("{}\n\n{}", text, state().no_log);
  }
  return fmt::format("{}\n\nSee log: {}", text, utf8(paths::log_path()));
}

void log_exception(std::string_view message, const std::exception& error) {
  auto logger = get_logger();
  logger->error("{}: {}", message, error.what());
  log_details(*logger, error, 0);
}

}  // namespace tavelo::app_log
