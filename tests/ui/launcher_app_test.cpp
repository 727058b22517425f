#include "ui/launcher_app.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/platform/app_log.hpp"
#include "support/test_support.hpp"

namespace tavelo::launcher_app {
namespace {

using tavelo::testing::LogCapture;
using tavelo::testing::TempDir;

// The runs that end before any browser starts: each shows one text (with the log tail) and exits 1.
TEST(run, FailuresShowOneTextAndExitWithOne) {
  struct Case {
    const char* what;
    const char* config;  // nullptr: no config.json
    std::string shown;
    std::string log_line;
  };
  const std::string tail = app_log::with_log_tail("");
  const Case cases[] = {
      {"no config", nullptr, "No config.json found. Run the Config app first.", "ERROR No config.json at "},
      {"not JSON", "{\"browser\": ", "Could not read config.json:\n", "ERROR Could not read config.json: "},
      {"invalid", R"({"browser": "chrome", "screens": [{"name": " ", "url": "https://pos/a"}]})",
       "Config is invalid:\nScreen 1: name is required.\n\nRun the Config app.",
       "ERROR Config invalid: Screen 1: name is required."},
      {"no browser", R"({"browser": "brave", "screens": [{"name": "a", "url": "https://pos/a"}]})",
       "Brave was not found. On Arch/Omarchy install `brave-bin` from the AUR (`omarchy pkg aur add brave-bin`).",
       "ERROR Browser not found: Brave was not found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::vector<std::string> shown;
    Context ctx{.config_path = dir / "config.json",
                .launch = {.env = {{"HOME", dir.path().string()}, {"PATH", (dir / "bin").string()}}},
                .show_error = [&shown](const std::string& text) { shown.push_back(text); }};
    if (c.config) tavelo::testing::write_file(ctx.config_path, c.config);
    LogCapture log;
    EXPECT_EQ(run(ctx), 1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_THAT(shown[0], ::testing::StartsWith(c.shown));
    EXPECT_THAT(shown[0], ::testing::EndsWith(tail));
    EXPECT_EQ(log.lines().at(0), "INFO Launcher starting (version dev)");
    EXPECT_THAT(log.lines(), ::testing::Contains(::testing::StartsWith(c.log_line)));
    EXPECT_FALSE(log.contains("INFO Launcher finished successfully"));
  }
}

}  // namespace
}  // namespace tavelo::launcher_app
