/*
 * Calls the launcher's `run` inside the test on a config.json in a temporary folder, and checks
 * the exit code and the texts it reports. The context's `show_error` collects those texts in a
 * vector, so a test can count and compare them. One test goes through a table of failing
 * configurations and also reads the captured log. The other encrypts its configuration with a key
 * held by a private secret service, locks that service and then runs the launcher in a child
 * process.
 */
#include "ui/launcher_app.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>

#include "core/config/fernet.hpp"
#include "core/config/secure_store.hpp"
#include "core/platform/app_log.hpp"
#include "fakes/secret_service.hpp"
#include "support/test_support.hpp"

namespace tavelo::launcher_app {
namespace {

using tavelo::testing::LogCapture;
using tavelo::testing::TempDir;

// The runs that end before any browser starts: each shows one text (with the log tail) and exits 1.
TEST(run, FailuresShowOneTextAndExitWithOne) {
  struct Case {
    const char* what;
    std::optional<std::string> config;  // none: no config.json
    std::string shown;
    std::string log_line;
    // Defaults to true, so only the row about a silent display has to name it.
    bool display_answers = true;
  };
  // Wrapping an empty text leaves just the ending that every shown message must carry.
  const std::string tail = app_log::with_log_tail("");
  std::string many_screens = R"({"browser": "chrome", "screens": [)";
  // i runs from 0 to 64, which makes 65 screens, one more than the 64 the expected message allows.
  // The comma goes before every entry but the first, to keep the JSON valid.
  for (int i = 0; i < 65; ++i)
    many_screens += fmt::format(R"({}{{"name": "s{}", "url": "https://pos/a"}})", i ? "," : "", i);
  many_screens += "]}";
  const Case cases[] = {
      {"no config", std::nullopt, "No config.json found. Run the Config app first.", "ERROR No config.json at "},
      {"not JSON", "{\"browser\": ", "Could not read config.json:\n", "ERROR Could not read config.json: "},
      {"invalid", R"({"browser": "chrome", "screens": [{"name": " ", "url": "https://pos/a"}]})",
       "Config is invalid:\nScreen 1: name is required.\n\nRun the Config app.",
       "ERROR Config invalid: Screen 1: name is required."},
      {"no browser", R"({"browser": "brave", "screens": [{"name": "a", "url": "https://pos/a"}]})",
       "Brave was not found. On Arch/Omarchy install `brave-bin` from the AUR (`omarchy pkg aur add brave-bin`).",
       "ERROR Browser not found: Brave was not found."},
      {"too many screens", many_screens,
       "Config is invalid:\nUse at most 64 screens (this configuration has 65).\n\nRun the Config app.",
       "ERROR Config invalid: Use at most 64 screens (this configuration has 65)."},
      // A named display that does not answer ends the run before the launch lock and the browser search.
      {"display silent", R"({"browser": "brave", "screens": [{"name": "a", "url": "https://pos/a"}]})",
       "No display available to list monitors.", "ERROR No display available to list monitors.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::vector<std::string> shown;
    // PATH holds only a bin folder that is never created here, so a Brave installed on the test
    // machine cannot turn the "no browser" row into a launch.
    Context ctx{.config_path = dir / "config.json",
                .launch = {.env = {{"HOME", dir.path().string()}, {"PATH", (dir / "bin").string()}}},
                .show_error = [&shown](const std::string& text) { shown.push_back(text); },
                .display_answers = [&c] { return c.display_answers; }};
    if (c.config) tavelo::testing::write_file(ctx.config_path, *c.config);
    // Has to exist before the run, because the launcher's starting line is expected as the first
    // captured line.
    LogCapture log;
    EXPECT_EQ(run(ctx), 1);
    // Stops the test here if nothing was shown, since shown[0] below needs an element.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_THAT(shown[0], ::testing::StartsWith(c.shown));
    EXPECT_THAT(shown[0], ::testing::EndsWith(tail));
    EXPECT_EQ(log.lines().at(0), "INFO Launcher starting (version dev)");
    EXPECT_THAT(log.lines(), ::testing::Contains(::testing::StartsWith(c.log_line)));
    EXPECT_FALSE(log.contains("INFO Launcher finished successfully"));
  }
}

// A station that logs in without a password leaves the login keyring locked. The launcher asks for
// no unlocking (no prompt, no wait for the store's timeout): it ends at once, saying what to do.
TEST(run, a_locked_credential_store_ends_at_once_and_says_what_to_do) {
  TempDir dir;
  tavelo::testing::ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
  tavelo::testing::PrivateSecretService service(dir / "service");
  tavelo::testing::in_child_process([&] {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", service.address().c_str(), 1);
    const std::string key = fernet::generate_key();
    tavelo::testing::store_key_as_another_client(key);
    const std::string token =
        fernet::encrypt(key, R"({"browser": "chrome", "screens": [{"name": "a", "url": "https://pos/a"}]})");
    tavelo::testing::write_file(dir / "config.json", R"({"encrypted": true, "version": 1, "data": ")" + token + "\"}");
    // Locked only after the key is stored and the file encrypted with it, so the lock is what
    // keeps this otherwise valid configuration from being read.
    service.lock();
    std::vector<std::string> shown;
    const Context ctx{.config_path = dir / "config.json",
                      .launch = {.env = {{"HOME", dir.path().string()}, {"PATH", (dir / "bin").string()}}},
                      .show_error = [&shown](const std::string& text) { shown.push_back(text); }};

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(ctx), 1);
    // Finishing sooner than the store's timeout shows that the run did not wait it out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, secure_store::KEYRING_TIMEOUT);
    EXPECT_THAT(shown, ::testing::ElementsAre(app_log::with_log_tail(
                           "Could not read config.json:\nThe credential store that holds the config key is locked: "
                           "unlock it and try again (a station that logs in without a password keeps its login "
                           "keyring locked unless that keyring has no password of its own).")));
  });
}

}  // namespace
}  // namespace tavelo::launcher_app
