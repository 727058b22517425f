/*
 * Gives tests scratch folders, environment overrides, file access and a view of the log. The
 * guards do their work in the constructor and undo it in the destructor, so a test's changes last
 * as long as the object's scope. Log capture hooks an extra sink into the shared logger, which
 * fills a list that the query methods copy under a lock.
 */
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tavelo::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavelo-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so the pattern must be a writable string.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = std::filesystem::canonical(pattern);
}

TempDir::~TempDir() {
  // Failures go into ec, as a throw from a destructor would end the test program.
  std::error_code ec;
  // Folders made read-only by a test must be removable again.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Rights are added before the iterator steps into the folder. Links are skipped because
    // permissions follows them and would change a target outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ec);
  }
  // The walk yields only entries below path_, so the root needs its own call.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied, since setenv can invalidate getenv's pointer; an empty old_ means the variable was
  // unset.
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value)
    ::setenv(name_.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    ::setenv(name_.c_str(), old_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  // An empty file sets failbit on out, yet str() still gives an empty string.
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

std::string harness_env(const char* name) {
  const char* v = std::getenv(name);
  // An empty value counts as missing. ADD_FAILURE doesn't stop the test, so the caller carries on
  // with an empty string.
  if (!v || !*v) {
    ADD_FAILURE() << name << " is not set; run the tests through ctest";
    return {};
  }
  return v;
}

}  // namespace tavelo::testing

#include <algorithm>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "core/platform/app_log.hpp"

namespace tavelo::testing {

struct LogCapture::Sink final : spdlog::sinks::base_sink<std::mutex> {
  std::vector<std::string> collected;
  std::mutex lines_mutex;

  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::lock_guard lock(lines_mutex);
    // Critical also becomes "ERROR ", while a warning becomes "INFO ". The payload isn't
    // null-terminated, hence the explicit size.
    collected.push_back(std::string(msg.level >= spdlog::level::err ? "ERROR " : "INFO ") +
                        std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  auto logger = app_log::get_logger();
  logger->sinks().push_back(sink_);
}

LogCapture::~LogCapture() {
  auto& sinks = app_log::get_logger()->sinks();
  // Matches by pointer, so other sinks stay attached.
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(sink_->lines_mutex);
  return sink_->collected;
}

bool LogCapture::contains(std::string_view line) const {
  auto all = lines();
  // The prefix counts: "INFO saved" matches a logged "saved", but "saved" alone doesn't.
  return std::find(all.begin(), all.end(), line) != all.end();
}

}  // namespace tavelo::testing
