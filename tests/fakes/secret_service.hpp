// Helpers for tests that use a credential store: the shared Secret Service that
// scripts/with-test-services.sh starts, or one of a test's own (secret-service.sh) that it can lock
// or stop. The real keyring of the person running the tests is never reached.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/process.hpp"
#include "core/platform/text.hpp"
#include "support/test_support.hpp"

namespace tavelo::testing {

// The two key messages a reader of the encrypted configuration can meet.
constexpr const char* MISSING_KEY =
    "Encrypted config found, but no decryption key is available for this user. Open the Config app on this machine "
    "(same user account) and Save again, or restore the key from the OS credential store / config.key backup.";
constexpr const char* KEY_MISMATCH =
    "Could not decrypt config.json. The key does not match this file (wrong user/machine, or a different key). Run "
    "Config and Save again on this account, or restore the matching key.";

// GLib keeps the first session-bus connection of a process for the whole life of the process, so a
// test talks to a credential store only in a child process of its own. The child's failures are
// reported as they happen; the test fails when the child does.
inline void in_child_process(const std::function<void()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    body();
    std::fflush(nullptr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child process failed (its messages are above)";
}

inline constexpr const char* NEEDS_TEST_SECRET_BUS = "needs the Secret Service of scripts/with-test-services.sh";

// The address of the shared test Secret Service, or nothing when the tests run without it.
inline std::optional<std::string> test_secret_bus() {
  const char* address = std::getenv("TAVELO_TEST_SECRET_BUS");
  if (!address || !*address) return std::nullopt;
  return std::string(address);
}

// The config key entry as another client of the store sees it.
inline std::optional<std::string> stored_key() {
  const process::Result r = process::run({"secret-tool", "lookup", "service", "Quenrick", "username", "config-key"});
  if (r.exit_status != 0 || r.out.empty()) return std::nullopt;
  return std::string(text::trim_ascii(r.out));
}

inline void store_key_as_another_client(const std::string& key) {
  const process::Result r = process::run(
      {"sh", "-c", "printf %s \"$1\" | secret-tool store --label=x service Quenrick username config-key", "sh", key});
  ASSERT_EQ(r.exit_status, 0) << r.err;
}

// Points this process at the bus and removes the config key entry there.
inline void use_secret_bus(const std::string& address) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  process::run({"secret-tool", "clear", "service", "Quenrick", "username", "config-key"});
  ASSERT_EQ(stored_key(), std::nullopt);
}

// A private D-Bus session with an unlocked gnome-keyring of its own, ended with the object.
class PrivateSecretService {
 public:
  explicit PrivateSecretService(const std::filesystem::path& dir) : dir_(dir) {
    const process::Result r =
        process::run({"bash", harness_env("TAVELO_TEST_FAKES") + "/secret-service.sh", dir.string()});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    address_ = std::string(text::trim_ascii(read_file(dir / "address")));
    for (const std::string& line : split_lines(read_file(dir / "pids"))) pids_.push_back(std::stoi(line));
  }
  ~PrivateSecretService() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
  }
  PrivateSecretService(const PrivateSecretService&) = delete;
  PrivateSecretService& operator=(const PrivateSecretService&) = delete;

  const std::string& address() const { return address_; }
  // The keyring keeps its bus name but answers nothing any more.
  void stop_answering() { ::kill(pids_.back(), SIGSTOP); }
  // The keyring ends, and its bus name with it; the bus stays.
  void stop() {
    const pid_t keyring = pids_.back();
    ::kill(keyring, SIGKILL);
    for (int i = 0; i < 100 && ::kill(keyring, 0) == 0; ++i) ::usleep(50'000);
    pids_.pop_back();
  }
  // The keyring comes back on the same bus with what it had stored, unlocked.
  void start_again() {
    const process::Result r =
        process::run({"bash", harness_env("TAVELO_TEST_FAKES") + "/secret-service.sh", dir_.string(), "keyring"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    pids_.push_back(std::stoi(split_lines(read_file(dir_ / "pids")).back()));
  }
  // Locks the login collection; unlocking would need a prompt.
  void lock() {
    const process::Result r =
        process::run({"gdbus", "call", "--address", address_, "--dest", "org.freedesktop.secrets", "--object-path",
                      "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                      "[objectpath '/org/freedesktop/secrets/collection/login']"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
  }

 private:
  static std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      if (end > start) lines.push_back(text.substr(start, end - start));
    return lines;
  }

  std::filesystem::path dir_;
  std::string address_;
  std::vector<pid_t> pids_;
};

}  // namespace tavelo::testing
