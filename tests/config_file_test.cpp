/*
 * Checks the configuration code in layers: first the functions that turn JSON members into
 * screens, delays and window modes, then saving and loading of real files. The pure tests run
 * tables of JSON text against expected values. The file tests share a fixture that points the home
 * and data folders into a temporary directory, so that each test starts without a key and can tell
 * from the log and the key file whether one was looked up or created. Tests that change
 * process-wide state, such as limits, alarms or the bus address, do so in a child process. The
 * program also replaces `rename`, which lets one test stop a save at its last step.
 */
#include <dlfcn.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <limits>
#include <map>
#include <regex>

#include "core/config/config.hpp"
#include "core/config/config_file_detail.hpp"
#include "core/config/fernet.hpp"
#include "core/config/secure_store.hpp"
#include "core/platform/text.hpp"
#include "fakes/secret_service.hpp"
#include "support/test_support.hpp"

// Set in a child process: it ends as a complete new file is about to be renamed into place.
static bool exit_before_rename = false;

// Being defined in the program itself, this takes the place of the C library's `rename` for the
// code under test, `std::filesystem::rename` included where it ends in this call. With the flag
// unset it passes straight through.
extern "C" int rename(const char* from, const char* to) noexcept {
  // `_exit` runs no destructors or exit handlers, much as a killed process would not. Status 3
  // lets the parent tell this exit from a save that ran to its end (0).
  if (exit_before_rename) ::_exit(3);
  // `RTLD_NEXT` finds the next definition after this one, so the call does not come back here. The
  // lookup happens once, at the first call.
  static const auto real = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
  return real(from, to);
}

namespace tavelo {
namespace {

namespace fs = std::filesystem;
using tavelo::testing::in_child_process;
using tavelo::testing::KEY_MISMATCH;
using tavelo::testing::LogCapture;
using tavelo::testing::MISSING_KEY;
using tavelo::testing::read_file;
using tavelo::testing::ScopedEnv;
using tavelo::testing::stored_key;
using tavelo::testing::TempDir;
using tavelo::testing::write_file;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Eq;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The legacy form's fallbacks: a `cashier` object fills its gaps from the first default screen, a
// `customer` object from the second.
const ScreenConfig CASHIER = default_screens()[0];
const ScreenConfig CUSTOMER = default_screens()[1];

// Takes the screen by value, so a shared constant such as CASHIER stays as it is and a table row
// can state just what differs from it.
ScreenConfig with(ScreenConfig screen, const std::function<void(ScreenConfig&)>& change) {
  change(screen);
  return screen;
}

// Builds an envelope without `save_config`, so a test can encrypt text that saving would never
// produce, such as `{]`, or use a key other than the stored one.
std::string envelope_text(const std::string& key, const std::string& plaintext) {
  return Json{{"encrypted", true}, {"version", 1}, {"data", fernet::encrypt(key, plaintext)}}.dump(2);
}

// The mask drops the file type and keeps the permission, set-id and sticky bits. If `stat` fails,
// the test is marked as failed and the result is 0, as the struct starts zeroed.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Every file and folder below `root` with its content and mode.
std::map<fs::path, std::string> snapshot(const fs::path& root) {
  // Keyed by path because directory iteration has no fixed order; two snapshots of the same tree
  // then compare equal.
  std::map<fs::path, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Folders get a fixed text instead of content, so one that newly appears still shows up as a
    // difference.
    const std::string content = entry.is_regular_file() ? read_file(entry.path()) : "(folder)";
    entries[entry.path()] = fmt::format("{:o} {}", mode_of(entry.path()), content);
  }
  return entries;
}

// ---- Reading members --------------------------------------------------------------------------

TEST(config_from_dict, reads_the_top_level_members) {
  struct Case {
    const char* json;
    std::string browser;
    bool open_on_startup;
  };
  // A browser that is not text becomes its JSON text in lower case, so null gives "null" while an
  // absent member gives the default "edge". The flag goes by truthiness: the text "false" is not
  // empty and so counts as true, while 0, null and an empty list are false.
  const Case cases[] = {
      {R"({})", "edge", false},
      {R"({"browser": "  Chrome ", "open_on_startup": true})", "chrome", true},
      {R"({"browser": "Firefox", "open_on_startup": "false"})", "firefox", true},
      {R"({"browser": 5, "open_on_startup": 0})", "5", false},
      {R"({"browser": null, "open_on_startup": null})", "null", false},
      {R"({"browser": ["Edge"], "open_on_startup": []})", R"(["edge"])", false},
      {R"({"browser": "", "open_on_startup": {"a": 1}})", "", true},
  };
  for (const Case& c : cases) {
    const AppConfig config = config_from_dict(Json::parse(c.json));
    EXPECT_EQ(config.browser, c.browser) << c.json;
    EXPECT_EQ(config.open_on_startup, c.open_on_startup) << c.json;
  }
  // The document with only a browser: everything else at its default.
  AppConfig expected;
  // Comparing the whole object also catches an absent member that comes out different from its
  // default.
  expected.browser = "chrome";
  EXPECT_EQ(config_from_dict(Json::parse(R"({"browser": " Chrome "})")), expected);
}

// Unusable and negative values fall to 0.4 rather than to the nearest bound, while values above
// 120 are cut to 120. Text must be a plain decimal number once trimmed: " 2e1 " gives 20, but
// "1.5s" and "0x10" give 0.4. The number 1e300 is finite and becomes 120; the text "1e400"
// overflows a double and becomes 0.4.
TEST(normalize_open_delay, reads_numbers_truth_values_and_decimal_text) {
  const std::pair<const char*, double> cases[] = {
      {"2", 2.0},        {"2.5", 2.5},       {"0", 0.0},           {"-1", 0.4},         {"-0.5", 0.4},
      {"500", 120.0},    {"120.5", 120.0},   {"1e300", 120.0},     {"true", 1.0},       {"false", 0.0},
      {"null", 0.4},     {R"("1.5")", 1.5},  {R"(" 2e1 ")", 20.0}, {R"("+.5")", 0.5},   {R"("7.")", 7.0},
      {R"("-3")", 0.4},  {R"("abc")", 0.4},  {R"("")", 0.4},       {R"("1e400")", 0.4}, {R"("inf")", 0.4},
      {R"("nan")", 0.4}, {R"("0x10")", 0.4}, {R"("1.5s")", 0.4},   {R"("1,5")", 0.4},   {"[]", 0.4},
      {"{}", 0.4},       {"[1.5]", 0.4},
  };
  for (const auto& [json, expected] : cases)
    EXPECT_DOUBLE_EQ(detail::_normalize_open_delay(Json::parse(json)), expected) << json;
  // JSON text has no form for NaN or infinity, so these two are built as values instead of being
  // parsed.
  EXPECT_EQ(detail::_normalize_open_delay(Json(std::nan(""))), 0.4);
  EXPECT_EQ(detail::_normalize_open_delay(Json(INFINITY)), 0.4);
}

// One unusable member must not spoil the others or the screen: it takes the fallback's value and
// reading goes on.
TEST(screen_from_data, reads_each_member_on_its_own) {
  const auto unchanged = [](ScreenConfig&) {};
  struct Case {
    const char* json;
    std::function<void(ScreenConfig&)> change;
  };
  // Each row lists what differs from a default screen. Falsy names and URLs (0, false, null, [])
  // count as absent, while 12 becomes "12". A numeric monitor is cut towards zero (-2.5 gives -2)
  // and ignored if it does not fit an int; as text it must be a whole number, so "2.0" is ignored.
  // An unknown window mode takes the default mode, and an unknown open-as value becomes "window".
  const Case cases[] = {
      {R"({"name": "  Küche ", "url": " https://x "})",
       [](ScreenConfig& s) {
         s.name = "  Küche ";
         s.url = " https://x ";
       }},
      {R"({"name": 0, "url": null})", unchanged},
      {R"({"name": false, "url": []})", unchanged},
      {R"({"name": 12, "url": {"a": 1}})",
       [](ScreenConfig& s) {
         s.name = "12";
         s.url = R"({"a":1})";
       }},
      {R"({"monitor": 2})", [](ScreenConfig& s) { s.monitor = 2; }},
      {R"({"monitor": "2"})", [](ScreenConfig& s) { s.monitor = 2; }},
      {R"({"monitor": " -3 "})", [](ScreenConfig& s) { s.monitor = -3; }},
      {R"({"monitor": "+4"})", [](ScreenConfig& s) { s.monitor = 4; }},
      {R"({"monitor": 2.9})", [](ScreenConfig& s) { s.monitor = 2; }},
      {R"({"monitor": -0.5})", [](ScreenConfig& s) { s.monitor = 0; }},
      {R"({"monitor": -2.5})", [](ScreenConfig& s) { s.monitor = -2; }},
      {R"({"monitor": true})", [](ScreenConfig& s) { s.monitor = 1; }},
      {R"({"monitor": 2147483647})", [](ScreenConfig& s) { s.monitor = INT_MAX; }},
      {R"({"monitor": "2.0"})", unchanged},
      {R"({"monitor": "two"})", unchanged},
      {R"({"monitor": null})", unchanged},
      {R"({"monitor": [1]})", unchanged},
      {R"({"monitor": 1e300})", unchanged},
      {R"({"monitor": 3000000000})", unchanged},
      {R"({"monitor": "99999999999"})", unchanged},
      {R"({"window_mode": true})", [](ScreenConfig& s) { s.window_mode = "fullscreen"; }},
      {R"({"window_mode": false})", [](ScreenConfig& s) { s.window_mode = "maximized"; }},
      {R"({"window_mode": " MAXIMIZED "})", [](ScreenConfig& s) { s.window_mode = "maximized"; }},
      {R"({"window_mode": "kiosk"})", unchanged},
      {R"({"window_mode": 1})", unchanged},
      {R"({"open_as": "Tab"})", [](ScreenConfig& s) { s.open_as = "tab"; }},
      {R"({"open_as": " WINDOW "})", [](ScreenConfig& s) { s.open_as = "window"; }},
      {R"({"open_as": true})", [](ScreenConfig& s) { s.open_as = "window"; }},
      {R"({"open_as": "popup"})", [](ScreenConfig& s) { s.open_as = "window"; }},
      {R"({"enabled": "false"})", [](ScreenConfig& s) { s.enabled = true; }},
      {R"({"enabled": 0})", [](ScreenConfig& s) { s.enabled = false; }},
      {R"({"enabled": null})", [](ScreenConfig& s) { s.enabled = false; }},
      {R"({"enabled": ""})", [](ScreenConfig& s) { s.enabled = false; }},
      {R"({"enabled": 1})", [](ScreenConfig& s) { s.enabled = true; }},
      {R"(42)", unchanged},
      {R"("screen")", unchanged},
  };
  for (const Case& c : cases)
    EXPECT_EQ(detail::_screen_from_data(Json::parse(c.json), ScreenConfig{}, "fullscreen"),
              with(ScreenConfig{}, c.change))
        << c.json;
}

TEST(screen_from_data, takes_absent_members_from_the_fallback_and_the_default_window_mode) {
  // The odd spelling " TAB" shows which path was taken: an object gets it normalised to "tab",
  // while a value that is not an object gets the fallback back with the spelling untouched.
  const ScreenConfig fallback = with(CASHIER, [](ScreenConfig& s) { s.open_as = " TAB"; });
  EXPECT_EQ(detail::_screen_from_data(Json::object(), fallback, "maximized"), with(CASHIER, [](ScreenConfig& s) {
              s.window_mode = "maximized";
              s.open_as = "tab";
            }));
  // A null window mode counts as absent, and an absent one comes from the default mode passed in,
  // not from the fallback screen.
  EXPECT_EQ(detail::_screen_from_data(Json::parse(R"({"window_mode": null})"), CASHIER, "maximized").window_mode,
            "maximized");
  // Not an object: the fallback itself, whatever the default window mode says.
  EXPECT_EQ(detail::_screen_from_data(Json(42), fallback, "maximized"), fallback);
  // The exception to returning the fallback as it is: empty modes are filled in, the window mode
  // from the argument and open-as from the default of `ScreenConfig`.
  EXPECT_EQ(detail::_screen_from_data(
                Json(42), with(ScreenConfig{}, [](ScreenConfig& s) { s.window_mode = s.open_as = ""; }), "maximized"),
            with(ScreenConfig{}, [](ScreenConfig& s) { s.window_mode = "maximized"; }));
}

TEST(legacy_global_window_mode, prefers_window_mode_and_then_fullscreen) {
  // A `window_mode` that is present and not null decides alone, even when unknown: "kiosk" gives
  // "fullscreen" although `fullscreen` is false beside it. Null passes the choice on to
  // `fullscreen`, which takes a boolean or a mode name; the number 0 is neither, so it does not
  // mean maximized.
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", "fullscreen"},
      {R"({"window_mode": " Maximized "})", "maximized"},
      {R"({"window_mode": false})", "maximized"},
      {R"({"window_mode": "kiosk", "fullscreen": false})", "fullscreen"},
      {R"({"window_mode": null, "fullscreen": false})", "maximized"},
      {R"({"fullscreen": true})", "fullscreen"},
      {R"({"fullscreen": "maximized"})", "maximized"},
      {R"({"fullscreen": 0})", "fullscreen"},
  };
  for (const auto& [json, expected] : cases)
    EXPECT_EQ(detail::_legacy_global_window_mode(Json::parse(json)), expected) << json;
}

TEST(screens_from_data, reads_the_list_form_and_the_legacy_two_screen_form) {
  // A default screen but for its name and window mode, the two members the list cases vary.
  auto named = [](const char* name, const char* mode) {
    return with(ScreenConfig{}, [&](ScreenConfig& s) {
      s.name = name;
      s.window_mode = mode;
    });
  };
  struct Case {
    const char* json;
    std::vector<ScreenConfig> expected;
  };
  // A list with entries wins; an empty or wrongly typed `screens` leads to the legacy members if
  // there are any, else to the defaults. Legacy screens come out with the cashier first, whatever
  // their order in the file, and a file with just one of them gives one screen. The file-wide mode
  // reaches objects that name no valid mode of their own, but not entries that are not objects:
  // "b" becomes a plain default screen despite `fullscreen` being false.
  const Case cases[] = {
      {R"({})", default_screens()},
      {R"({"screens": []})", default_screens()},
      {R"({"screens": 42})", default_screens()},
      {R"({"screens": [42]})", {ScreenConfig{}}},
      {R"({"window_mode": "maximized", "screens": [{"name": "a"}, {"name": "b", "window_mode": "kiosk"},
                                                   {"name": "c", "window_mode": "fullscreen"}]})",
       {named("a", "maximized"), named("b", "maximized"), named("c", "fullscreen")}},
      {R"({"fullscreen": false, "screens": [{"name": "a"}, "b"]})", {named("a", "maximized"), ScreenConfig{}}},
      {R"({"customer": {"url": "u2"}, "cashier": {"url": "u1"}})",
       {with(CASHIER, [](ScreenConfig& s) { s.url = "u1"; }), with(CUSTOMER, [](ScreenConfig& s) { s.url = "u2"; })}},
      {R"({"cashier": {"url": "https://c"}})", {with(CASHIER, [](ScreenConfig& s) { s.url = "https://c"; })}},
      {R"({"cashier": "x"})", {CASHIER}},
      {R"({"cashier": null, "screens": {}})", {CASHIER}},
      {R"({"cashier": {"name": ""}, "customer": {"name": "  "}})", {CASHIER, CUSTOMER}},
      {R"({"fullscreen": false, "cashier": {"monitor": "2"}, "customer": 7})",
       {with(CASHIER,
             [](ScreenConfig& s) {
               s.monitor = 2;
               s.window_mode = "maximized";
             }),
        CUSTOMER}},
  };
  for (const Case& c : cases)
    EXPECT_THAT(detail::_screens_from_data(Json::parse(c.json)), ElementsAreArray(c.expected)) << c.json;
  // A screen that is not an object is kept, for validation to report.
  EXPECT_THAT(config_from_dict(Json::parse(R"({"screens": [42]})")).validate(),
              ElementsAre("Screen 1: name is required.", "Screen 1: URL is required."));
}

TEST(delay_text, gives_the_shortest_round_trip_form_with_a_fraction_for_whole_numbers) {
  // Whole numbers keep ".0" up to 1e15 and switch to an exponent at 1e16. The sum 0.1 + 0.2 needs
  // 17 digits, since anything shorter would read back as a different double.
  const std::pair<double, const char*> cases[] = {
      {0.4, "0.4"},     {2.0, "2.0"},
      {120.0, "120.0"}, {0.0, "0.0"},
      {1e-05, "1e-05"}, {0.1 + 0.2, "0.30000000000000004"},
      {1e16, "1e+16"},  {1e15, "1000000000000000.0"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(delay_text(value), expected) << value;
}

TEST(envelope_text, indents_by_two_and_ends_lines_as_the_platform_does) {
  // The platform is an argument, so both line endings can be checked on any machine. On Windows
  // each line break gets a carriage return, the final one included.
  const Json envelope{{"encrypted", true}, {"version", 1}, {"data", "gAAAA_-="}};
  EXPECT_EQ(detail::_envelope_text(envelope, Platform::other),
            "{\n  \"encrypted\": true,\n  \"version\": 1,\n  \"data\": \"gAAAA_-=\"\n}\n");
  EXPECT_EQ(detail::_envelope_text(envelope, Platform::windows),
            "{\r\n  \"encrypted\": true,\r\n  \"version\": 1,\r\n  \"data\": \"gAAAA_-=\"\r\n}\r\n");
}

TEST(to_dict, writes_the_document_in_member_order) {
  AppConfig cfg;
  // The browser is written as it stands, blanks and capitals included; it is reading that trims
  // and lowers it. Names and URLs are trimmed on writing.
  cfg.browser = " Chrome ";
  cfg.open_on_startup = true;
  // A whole number must still come out as 2.0, so that the member stays a floating-point number in
  // the file.
  cfg.open_delay_seconds = 2;
  cfg.screens = {ScreenConfig{.name = "  Küche ",
                              .url = " https://x/ ",
                              .monitor = 3,
                              .window_mode = "maximized",
                              .open_as = "TAB",
                              .enabled = false}};
  EXPECT_EQ(
      to_dict(cfg).dump(),
      R"({"browser":" Chrome ","open_on_startup":true,"open_delay_seconds":2.0,"screens":[)"
      R"({"name":"Küche","url":"https://x/","monitor":3,"window_mode":"maximized","open_as":"window","enabled":false}]})");
}

TEST(to_dict, never_writes_a_non_finite_delay) {
  // JSON cannot express these values, so the default 0.4 is written in their place.
  for (double delay : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    AppConfig cfg;
    cfg.open_delay_seconds = delay;
    EXPECT_EQ(to_dict(cfg)["open_delay_seconds"].get<double>(), 0.4);
  }
}

// ---- The file -----------------------------------------------------------------------------------

// A temporary home without a credential store, and a config.json path inside it.
class ConfigFileTest : public ::testing::Test {
 protected:
  // Must stay the first member: the ones below build their paths from it, and members are
  // destroyed in reverse order, so the folder outlives them.
  TempDir dir;
  ScopedEnv home{"HOME", (dir / "home").string()};
  ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
  // Clearing the bus address alone may not be enough, since D-Bus clients can also look for a
  // socket in the runtime folder. Pointing that into the temporary directory keeps a developer's
  // own session bus, and the keys stored behind it, out of the tests.
  ScopedEnv runtime{"XDG_RUNTIME_DIR", (dir / "runtime").string()};
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  // Collects over the whole test, so expected lists of lines include those from earlier saves and
  // loads in the same test.
  LogCapture log;
  // Nothing here creates the `install` folder, so a first save also has to make it.
  const fs::path path = dir / "install" / "config.json";

  // Where the key goes when no credential store answers. Its presence or absence tells the tests
  // whether the fallback was used.
  fs::path key_file() const { return dir / "data" / "Quenrick" / "profiles" / "config.key"; }

  // Carries values that saving changes (blanks around a name and a URL, "TAB" on a maximized
  // screen) next to non-ASCII names and a disabled screen, so a round trip exercises both
  // conversion and encoding.
  static AppConfig sample() {
    AppConfig config;
    config.browser = "chrome";
    config.open_on_startup = true;
    config.open_delay_seconds = 2.0;
    config.screens = {
        ScreenConfig{.name = "  Caisse été ",
                     .url = " https://pos/c ",
                     .monitor = 1,
                     .window_mode = "maximized",
                     .open_as = "TAB"},
        ScreenConfig{.name = "Küche ☕",
                     .url = "https://pos/k",
                     .monitor = 0,
                     .window_mode = "fullscreen",
                     .open_as = "tab",
                     .enabled = false},
    };
    return config;
  }

  // What loading gives back after saving `config`: names and URLs trimmed, open-as normalised.
  static AppConfig as_saved(AppConfig config) {
    // The browser is not adjusted here, although reading trims and lowers it. A configuration
    // passed in must therefore already have it in that form, as `sample` does with "chrome".
    for (ScreenConfig& s : config.screens) {
      s.name = text::trim(s.name);
      s.url = text::trim(s.url);
      s.open_as = text_of(s.effective_open_as());
    }
    return config;
  }

  // An empty result is how tests show that no key was looked up, since each lookup logs its
  // source.
  std::vector<std::string> key_source_lines() const {
    std::vector<std::string> found;
    for (const std::string& line : log.lines())
      if (line.find("Config key source") != std::string::npos) found.push_back(line);
    return found;
  }
};

TEST_F(ConfigFileTest, save_config_writes_the_envelope_and_load_config_reads_it_back) {
  const AppConfig config = sample();
  EXPECT_EQ(save_config(config, path), path);

  const std::string text = read_file(path);
  std::smatch token;
  // The pattern must match the whole file, so stray bytes, another indent or a missing final
  // newline fail here. The group captures the token for decrypting below.
  ASSERT_TRUE(std::regex_match(
      text, token,
      std::regex("\\{\n  \"encrypted\": true,\n  \"version\": 1,\n  \"data\": \"([A-Za-z0-9_-]+=*)\"\n\\}\n")))
      << text;
  // Decrypts with the key file directly rather than through `load_config`, so an error made alike
  // in writing and reading cannot cancel itself out.
  EXPECT_EQ(
      fernet::decrypt(read_file(key_file()), token[1].str()),
      R"({"browser":"chrome","open_on_startup":true,"open_delay_seconds":2.0,"screens":[)"
      R"({"name":"Caisse été","url":"https://pos/c","monitor":1,"window_mode":"maximized","open_as":"window","enabled":true},)"
      R"({"name":"Küche ☕","url":"https://pos/k","monitor":0,"window_mode":"fullscreen","open_as":"tab","enabled":false}]})");

  EXPECT_EQ(load_config(path), as_saved(config));
  const std::string p = path.string();
  // The exact list pins the order too: the save creates the key before it writes, and the load
  // then finds that key in the fallback file. It also shows that these messages carry neither
  // screen URLs nor the key.
  EXPECT_THAT(log.lines(),
              ElementsAre("INFO Config key source: created-in-fallback-file",
                          "INFO Config saved (encrypted): " + p +
                              " browser=chrome screens=2 open_on_startup=True open_delay_seconds=2.0",
                          "INFO Config file " + p + ": encrypted envelope", "INFO Config key source: fallback-file",
                          "INFO Config decrypted successfully",
                          "INFO Config loaded: browser=chrome screens=2 open_on_startup=True open_delay_seconds=2.0"));
}

TEST_F(ConfigFileTest, save_config_replaces_the_file_whole_and_keeps_its_mode) {
  save_config(AppConfig{}, path);
  // A new file is renamed over the old one, so the old mode is lost unless the save carries it
  // over. 0640 is set by hand to tell that apart from the mode a first save gives.
  fs::permissions(path, fs::perms(0640));
  AppConfig config;
  config.open_delay_seconds = std::nan("");  // never written as NaN: read back as the default
  save_config(config, path);
  EXPECT_EQ(mode_of(path), 0640u);
  EXPECT_EQ(load_config(path), AppConfig{});
  // One entry in the folder means that no temporary file was left beside the configuration.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(ConfigFileTest, a_plain_or_legacy_file_is_read_and_saved_again_in_the_list_form) {
  write_file(path, R"({"fullscreen": false, "customer": {"url": "https://pos/d", "monitor": "1"},
                      "cashier": {"name": "Front", "url": "https://pos/f"}, "open_delay_seconds": "1.5"})");
  const AppConfig legacy = load_config(path);
  EXPECT_TRUE(log.contains("INFO Config file " + path.string() + ": plaintext"));
  // A plain file needs no key, and reading it must not look one up or create one.
  EXPECT_THAT(key_source_lines(), IsEmpty());
  ASSERT_EQ(legacy.screens.size(), 2u);
  EXPECT_EQ(legacy.screens[0].name, "Front");
  // The monitor "1" from the file does not appear as a change because the default customer screen
  // already has monitor 1. "maximized" comes from the file-wide `fullscreen: false`.
  EXPECT_EQ(legacy.screens[1], with(CUSTOMER, [](ScreenConfig& s) {
              s.url = "https://pos/d";
              s.window_mode = "maximized";
            }));
  EXPECT_EQ(legacy.open_delay_seconds, 1.5);

  save_config(legacy, path);
  // Saving turns a plain file into an encrypted one; the load after it shows that nothing was lost
  // on the way.
  EXPECT_TRUE(secure_store::is_encrypted_envelope(Json::parse(read_file(path))));
  EXPECT_EQ(load_config(path), legacy);
}

TEST_F(ConfigFileTest, numbers_beyond_range_read_as_unusable_values) {
  // 1e400 does not fit a double, yet one such number must not make the whole file unreadable.
  // 1e300 fits a double but not an int, so the monitor falls back to 0. The URL holds an escaped
  // quote followed by 1e999 to show that digits inside a string are left alone.
  write_file(path, R"({"open_delay_seconds": 1e400, "screens": [{"name": "a", "monitor": 1e300},
                      {"name": "b", "monitor": -1e400, "enabled": 1e400, "url": "x\"1e999"}]})");
  const AppConfig config = load_config(path);
  EXPECT_EQ(config.open_delay_seconds, 0.4);
  ASSERT_EQ(config.screens.size(), 2u);
  EXPECT_EQ(config.screens[0].monitor, 0);
  EXPECT_EQ(config.screens[1].monitor, 0);
  EXPECT_TRUE(config.screens[1].enabled);
  EXPECT_EQ(config.screens[1].url, "x\"1e999");
  EXPECT_TRUE(log.contains("INFO Config loaded: browser=edge screens=2 open_on_startup=False open_delay_seconds=0.4"));
}

TEST_F(ConfigFileTest, a_failed_read_reports_one_sentence_and_changes_nothing) {
  const std::string key = fernet::generate_key();
  struct Case {
    std::string content;
    std::optional<std::string> key;
    ::testing::Matcher<std::string> message;
    // True where the failure concerns the envelope, its key or its decrypted content, and a
    // `ConfigSecurityError` is expected. Faults in the outer JSON must come as some other
    // exception type.
    bool security;
  };
  const Case cases[] = {
      {"[1, 2]", key, Eq("config.json must contain a JSON object."), false},
      {"\"text\"", key, Eq("config.json must contain a JSON object."), false},
      {"", key, StartsWith("config.json is not valid JSON: "), false},
      {"{\"browser\": ", key, StartsWith("config.json is not valid JSON: parse error at line 1"), false},
      {"\xEF\xBB\xBF{}", key, Eq("config.json is not valid JSON: it begins with a byte-order mark."), false},
      {"{\"browser\": \"\xFF\"}", key, StartsWith("config.json is not valid JSON: "), false},
      {"{\"browser\": NaN}", key, StartsWith("config.json is not valid JSON: "), false},
      {R"({"encrypted": true, "version": 2, "data": "x"})", key, Eq("Unsupported encrypted config version: 2."), true},
      {R"({"encrypted": true, "version": 1, "data": " "})", key, Eq("Encrypted config is missing ciphertext."), true},
      {envelope_text(key, "{}"), std::nullopt, Eq(MISSING_KEY), true},
      {envelope_text(fernet::generate_key(), "{}"), key, Eq(KEY_MISMATCH), true},
      {envelope_text(key, "{]"), key, Eq("Decrypted config is not valid JSON."), true},
      {envelope_text(key, "\"cashier\""), key, Eq("Decrypted config must be a JSON object."), true},
      {envelope_text(key, "{}"), "c2hvcnQ=", Eq(KEY_MISMATCH), true},  // a key of the wrong form matches nothing
  };
  for (const Case& c : cases) {
    write_file(path, c.content);
    // A row without a key leaves the key file absent, which is what leads to the missing-key
    // message.
    if (c.key) write_file(key_file(), *c.key);
    // Taken after the set-up, so the comparison below covers the load alone: it must not create a
    // key, rewrite a file or change a mode.
    const auto before = snapshot(dir.path());
    try {
      load_config(path);
      ADD_FAILURE() << "no error for " << c.content;
    } catch (const std::exception& e) {
      EXPECT_THAT(e.what(), c.message) << c.content;
      // The pointer form of the cast gives null for any other type instead of throwing, so one
      // check covers both expectations.
      EXPECT_EQ(dynamic_cast<const ConfigSecurityError*>(&e) != nullptr, c.security) << c.content;
    }
    EXPECT_EQ(snapshot(dir.path()), before) << c.content;
    // Keeps this row's key from serving the next one. Removing a file that is not there is no
    // error.
    fs::remove(key_file());
  }
}

// Files that once crashed or hung the launcher: each ends at once with one sentence, or reads as a
// configuration with the long values unusable. Run in a child process with an alarm, so that a
// crash or a hang fails the test instead of ending the test program.
TEST_F(ConfigFileTest, hostile_files_end_with_one_sentence_and_never_crash_or_hang) {
  const std::string digits(30000, '7');
  // `nested(3)` gives `[[[]]]`. The surrounding object counts as a level as well, so 63 arrays
  // inside it make the 64 that are allowed and 64 arrays make one too many.
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string too_deep = "config.json is not valid JSON: it nests arrays and objects more than 64 levels deep.";
  struct Case {
    const char* what;
    // Each row makes its own kind of file. The size row is valid JSON, `{}` followed by 1,048,576
    // blanks, so it can be refused only for being two bytes over the limit.
    std::function<void()> make;
    ::testing::Matcher<std::string> message;  // "(no error)" when the file reads
  };
  const std::string p = path.string();
  const Case cases[] = {
      {"a string of 30,000 digits as monitor and delay",
       [&] {
         write_file(path,
                    R"({"open_delay_seconds": ")" + digits + R"(", "screens": [{"monitor": ")" + digits + R"("}]})");
       },
       Eq("(no error)")},
      {"a number of 30,000 digits", [&] { write_file(path, R"({"open_delay_seconds": )" + digits + "}"); },
       Eq("(no error)")},
      {"a name nested 70,000 arrays deep",
       [&] { write_file(path, R"({"screens": [{"name": )" + nested(70000) + "}]}"); }, Eq(too_deep)},
      {"an envelope version nested 70,000 arrays deep",
       [&] { write_file(path, R"({"encrypted": true, "data": "x", "version": )" + nested(70000) + "}"); },
       Eq(too_deep)},
      {"64 levels are too many", [&] { write_file(path, R"({"name": )" + nested(64) + "}"); }, Eq(too_deep)},
      {"63 levels below the document are fine", [&] { write_file(path, R"({"name": )" + nested(63) + "}"); },
       Eq("(no error)")},
      {"more than 1 MB", [&] { write_file(path, "{}" + std::string(1024 * 1024, ' ')); },
       Eq(p + " is larger than 1 MB.")},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, Eq(p + " is not a regular file.")},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", path); }, Eq(p + " is not a regular file.")},
  };
  for (const Case& c : cases) {
    // The previous row may have left a FIFO or a link here. Without the removal the next write
    // could block on the FIFO or go through the link into the device.
    fs::remove(path);
    fs::create_directories(path.parent_path());
    c.make();
    in_child_process([&] {
      ::alarm(10);
      // A load that hangs, for example on opening the FIFO or reading `/dev/zero` to its end, is
      // killed by the alarm after ten seconds.
      EXPECT_THAT(tavelo::testing::error_of([&] { load_config(path); }), c.message) << c.what;
    });
  }
}

TEST_F(ConfigFileTest, parser_messages_quote_no_raw_bytes) {
  // Three ways for file content to leak into a message: invalid bytes outside a string, a control
  // character and a cut-off UTF-8 sequence inside one, and an unterminated string of 5,000
  // characters that a parser might quote in full.
  const std::vector<std::string> contents{"{\"browser\": \xFF\xFE}", "{\"a\": \"x\x01\xC3\"}",
                                          "{\"a\": \"" + std::string(5000, 'x')};
  for (const std::string& content : contents) {
    write_file(path, content);
    const std::string message = tavelo::testing::error_of([&] { load_config(path); });
    EXPECT_THAT(message, StartsWith("config.json is not valid JSON: ")) << message;
    EXPECT_TRUE(text::is_valid_utf8(message)) << message;
    EXPECT_FALSE(text::has_control(message)) << message;
    EXPECT_LT(message.size(), 400u) << message;
  }
  write_file(path, "{\"browser\": \xFF}");
  // The offending byte is still named, but as the four characters `\xFF` rather than as the byte
  // itself.
  EXPECT_THAT(tavelo::testing::error_of([&] { load_config(path); }), ::testing::HasSubstr("\\xFF"));
}

TEST_F(ConfigFileTest, load_config_tells_a_missing_file_apart) {
  // The inner handler checks the text and throws again, because `EXPECT_THROW` has to see the
  // exception leave the block.
  EXPECT_THROW(
      {
        try {
          load_config(path);
        } catch (const ConfigNotFoundError& e) {
          EXPECT_EQ(e.what(), path.string());
          throw;
        }
      },
      ConfigNotFoundError);
  EXPECT_THAT(log.lines(), ElementsAre("ERROR Config not found: " + path.string()));
  // A folder at that path exists, so it must not pass for a missing file, which
  // `load_config_or_default` would answer with defaults.
  fs::create_directories(path);
  EXPECT_THROW(load_config(path), fs::filesystem_error);
}

TEST_F(ConfigFileTest, load_config_or_default_gives_the_first_run_defaults_without_touching_a_key) {
  EXPECT_EQ(load_config_or_default(path), default_config());
  EXPECT_TRUE(log.contains("INFO Config missing (" + path.string() + "); using defaults"));
  EXPECT_THAT(key_source_lines(), IsEmpty());
  // Not even the folder for the key appears: starting without a configuration leaves no trace in
  // the data directory.
  EXPECT_FALSE(fs::exists(dir / "data"));

  write_file(path, R"({"browser": "brave"})");
  EXPECT_EQ(load_config_or_default(path).browser, "brave");
}

TEST_F(ConfigFileTest, default_config_reads_a_plain_example_and_ignores_an_encrypted_one) {
  const fs::path example = dir / "config.example.json";
  EXPECT_EQ(default_config(example), AppConfig{});
  // The example goes through the same reading as a configuration, hence "Brave" comes back in
  // lower case.
  write_file(example, R"({"browser": "Brave", "screens": [{"name": "x", "url": "https://x"}]})");
  const AppConfig plain = default_config(example);
  EXPECT_EQ(plain.browser, "brave");
  EXPECT_THAT(plain.screens, ElementsAre(ScreenConfig{.name = "x", .url = "https://x"}));

  write_file(example, envelope_text(fernet::generate_key(), R"({"browser": "chrome"})"));
  // The encrypted example gives plain defaults, not an error, and the empty list of key lines
  // below shows that no attempt was made to find a key for it.
  EXPECT_EQ(default_config(example), AppConfig{});
  EXPECT_TRUE(log.contains("INFO Config file " + example.string() + ": plaintext"));
  EXPECT_THAT(key_source_lines(), IsEmpty());
}

// ---- Saving safely --------------------------------------------------------------------------------

TEST_F(ConfigFileTest, a_save_interrupted_before_the_rename_leaves_the_previous_file_readable) {
  // Puts a complete file in place first; its content is what must survive the interrupted save.
  save_config(sample(), path);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {  // the program dies once the new file is written but not yet in place
    // Changes the child's copy of the flag alone, so the parent's later renames still work.
    exit_before_rename = true;
    save_config(AppConfig{}, path);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Status 0 would mean that the save finished without calling `rename`, and the test would then
  // prove nothing. Leftover files are not checked, as a process that dies here cannot tidy up.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
  EXPECT_EQ(load_config(path), as_saved(sample()));
}

TEST_F(ConfigFileTest, a_save_that_fails_leaves_the_old_file_whole_and_no_temporary_file) {
  save_config(sample(), path);
  const std::string old_text = read_file(path);
  in_child_process([&] {  // a full disk, as far as this process is concerned
    ::signal(SIGXFSZ, SIG_IGN);
    // Writing past 64 bytes, less than any envelope takes, now fails with an error. Without
    // ignoring the signal first, the default action would kill the process before the save could
    // report anything. The limit ends with the child.
    const rlimit limit{64, RLIM_INFINITY};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    EXPECT_THROW(save_config(AppConfig{}, path), fs::filesystem_error);
  });
  // A key that cannot be kept stops the save before the file is touched.
  fs::remove(key_file());
  // A folder with something in it stands where the key file should go, so neither writing nor
  // renaming a file onto that path can succeed.
  fs::create_directories(key_file() / "in-the-way");
  EXPECT_THROW(save_config(AppConfig{}, path), fs::filesystem_error);

  // Covers both failures above: the first while writing the new file, the second before it.
  EXPECT_EQ(read_file(path), old_text);
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

// Cases that take their time for real (a search through saves of a megabyte, round trips to the
// Secret Service): with the slow tests.
class ConfigFileSlow : public ConfigFileTest {};

// Save writes no file that reading refuses, and refuses before the key is looked up or created.
TEST_F(ConfigFileSlow, save_config_refuses_a_file_larger_than_reading_accepts) {
  // The group captures the size from the message, so the test can check that it really exceeds the
  // limit.
  const std::regex too_large(R"(Cannot save: the configuration is too large \((\d+) bytes > 1048576 bytes\)\.)");
  const auto with_url_of = [](std::size_t length) {
    AppConfig config = sample();
    config.screens[0].url = "https://pos/" + std::string(length, 'u');
    return config;
  };
  // A plain file of 860 KB reads, but its encrypted form would not: nothing is written, no key made.
  write_file(path, to_dict(with_url_of(860 * 1024)).dump(2));
  const std::string plain = read_file(path);
  // The URL alone has 880,640 bytes, under the limit of 1,048,576. Base64 makes the encrypted form
  // a third larger, about 1,174,000 bytes, which is over it.
  const AppConfig loaded = load_config(path);
  try {
    save_config(loaded, path);
    ADD_FAILURE() << "saved";
  } catch (const std::runtime_error& error) {
    std::cmatch size;
    ASSERT_TRUE(std::regex_match(error.what(), size, too_large)) << error.what();
    EXPECT_GT(std::stoul(size[1]), MAX_CONFIG_FILE_BYTES);
  }
  EXPECT_EQ(read_file(path), plain);
  // The size is checked before the key, so a refused first save leaves no key behind that belongs
  // to no file.
  EXPECT_FALSE(fs::exists(key_file()));
  EXPECT_THAT(key_source_lines(), IsEmpty());

  // The largest configuration that saves reads back; one byte more is refused and changes nothing.
  const auto saves = [&](std::size_t length) {
    // A `filesystem_error` is a `runtime_error` too and would land in the handler below; the
    // pattern then fails the test, so a disk error cannot pass for a refusal.
    try {
      save_config(with_url_of(length), path);
      return true;
    } catch (const std::runtime_error& error) {
      EXPECT_TRUE(std::regex_match(error.what(), too_large)) << error.what();
      return false;
    }
  };
  // Halved from a bracket around where the encrypted file (a third larger) reaches the limit.
  std::size_t fits = MAX_CONFIG_FILE_BYTES * 3 / 4 - 1024;
  // Three quarters of the limit is 786,432, so the search starts between 785,408 and 787,456. The
  // two assertions below make sure that the boundary lies inside.
  std::size_t refused = MAX_CONFIG_FILE_BYTES * 3 / 4 + 1024;
  ASSERT_TRUE(saves(fits));
  ASSERT_FALSE(saves(refused));
  // `fits` has always been saved and `refused` always been refused. The gap of 2,048 halves each
  // time, so after eleven saves the two are neighbours.
  while (refused - fits > 1) {
    const std::size_t middle = (fits + refused) / 2;
    (saves(middle) ? fits : refused) = middle;
  }
  ASSERT_TRUE(saves(fits));
  const std::string largest = read_file(path);
  EXPECT_LE(largest.size(), MAX_CONFIG_FILE_BYTES);
  // One more cipher block is 16 bytes, or 20 to 24 characters of base64. A largest file 32 bytes
  // or more below the limit would mean that the check refuses too early.
  EXPECT_GT(largest.size(), MAX_CONFIG_FILE_BYTES - 32);  // the check is exact, up to one cipher block
  EXPECT_EQ(load_config(path), as_saved(with_url_of(fits)));
  // Tried again with the largest file in place, to show that a refusal leaves that file and its
  // folder as they were.
  EXPECT_FALSE(saves(refused));
  EXPECT_EQ(read_file(path), largest);
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

// ---- With the Secret Service of the test services ---------------------------------------------------

TEST_F(ConfigFileSlow, save_and_load_through_the_secret_service) {
  if (!tavelo::testing::test_secret_bus()) GTEST_SKIP() << tavelo::testing::NEEDS_TEST_SECRET_BUS;
  // Switching to the test bus happens in the child, so the tests that follow still run without a
  // credential store.
  in_child_process([&] {
    tavelo::testing::use_secret_bus(*tavelo::testing::test_secret_bus());
    save_config(sample(), path);
    EXPECT_EQ(load_config(path), as_saved(sample()));
    // With a store at hand the key goes there alone; a copy in the fallback file would undo the
    // point of using it.
    EXPECT_FALSE(fs::exists(key_file()));
    EXPECT_THAT(key_source_lines(),
                ElementsAre("INFO Config key source: created-in-keyring", "INFO Config key source: keyring"));
  });
}

TEST_F(ConfigFileSlow, a_key_saved_without_a_store_moves_into_it_at_the_next_save) {
  if (!tavelo::testing::test_secret_bus()) GTEST_SKIP() << tavelo::testing::NEEDS_TEST_SECRET_BUS;
  save_config(sample(), path);  // no store yet: the key goes to the fallback file
  // Kept for comparison: the move must carry over this very key, since a new one could not open
  // files encrypted before.
  const std::string key = read_file(key_file());
  in_child_process([&] {
    tavelo::testing::use_secret_bus(*tavelo::testing::test_secret_bus());
    EXPECT_EQ(load_config(path), as_saved(sample()));
    EXPECT_EQ(stored_key(), std::nullopt);  // reading promotes nothing
    save_config(AppConfig{}, path);
    EXPECT_EQ(stored_key(), key);
    // With the fallback file gone, the load below can succeed only with the key from the store.
    fs::remove(key_file());
    EXPECT_EQ(load_config(path), AppConfig{});
    // The first line was logged before the child began and is part of the log it inherited; the
    // other three come from the load, the save that moves the key, and the last load.
    EXPECT_THAT(
        key_source_lines(),
        ElementsAre("INFO Config key source: created-in-fallback-file", "INFO Config key source: fallback-file",
                    "INFO Config key source: fallback-file (promoted to keyring)", "INFO Config key source: keyring"));
  });
}

}  // namespace
}  // namespace tavelo
