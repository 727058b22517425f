// Small helpers for the tests: temporary folders, environment guards, file reading.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tavelo::testing {

// A fresh folder under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) one environment variable and restores it on destruction.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);

// The message of the error that `f` throws, or "(no error)".
std::string error_of(const std::function<void()>& f);

// A variable the test harness sets (for example TAVELO_TEST_FAKES); fails the test when missing.
std::string harness_env(const char* name);

}  // namespace tavelo::testing

#include <memory>
#include <vector>

namespace tavelo::testing {

// Collects the lines written to the shared logger while it lives, as "INFO message" or
// "ERROR message".
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::vector<std::string> lines() const;
  // Whether some line equals `line` exactly.
  bool contains(std::string_view line) const;

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace tavelo::testing
