/*
 * Checks the rules of AppConfig::validate() and the way ScreenConfig turns its mode texts into
 * enum values. Most tests start from a default AppConfig, itself expected to be free of messages,
 * spoil chosen fields and compare the whole returned list, so a missing, extra or reordered
 * sentence fails. The rules run over two levels: browser, delay and screen count for the
 * configuration, then the fields of each screen and its relation to the screens above it.
 * Check::before_save is the stricter mode and adds the demand for a URL scheme.
 */
#include "core/config/config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace tavelo {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Builds a screen that passes validation unless an argument spoils it. The URL has a scheme, so it
// also passes Check::before_save, and window_mode keeps its default.
ScreenConfig screen(std::string name, int monitor = 0, std::string open_as = "window", bool enabled = true) {
  return ScreenConfig{.name = std::move(name),
                      .url = "https://pos.example.com/x",
                      .monitor = monitor,
                      .open_as = std::move(open_as),
                      .enabled = enabled};
}

TEST(ConfigTest, defaults) {
  const AppConfig cfg;
  EXPECT_EQ(cfg.browser, "edge");
  EXPECT_FALSE(cfg.open_on_startup);
  EXPECT_DOUBLE_EQ(cfg.open_delay_seconds, 0.4);
  // ASSERT rather than EXPECT: the indexing below would read past the end of a shorter list.
  ASSERT_EQ(cfg.screens.size(), 2u);
  EXPECT_EQ(cfg.screens[0].name, "cashier");
  EXPECT_EQ(cfg.screens[0].monitor, 0);
  EXPECT_TRUE(cfg.screens[0].url.starts_with("https://") && cfg.screens[0].url.ends_with("/cashier"));
  EXPECT_EQ(cfg.screens[1].name, "customer");
  EXPECT_EQ(cfg.screens[1].monitor, 1);
  EXPECT_TRUE(cfg.screens[1].url.ends_with("/customer-display"));
  for (const auto& s : cfg.screens) {
    EXPECT_EQ(s.window_mode, "fullscreen");
    EXPECT_EQ(s.open_as, "window");
    EXPECT_TRUE(s.enabled);
  }
  EXPECT_THAT(cfg.validate(), IsEmpty());
}

TEST(ConfigTest, validate_browser_and_delay) {
  struct Case {
    std::string browser;
    double delay;
    std::vector<std::string> expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The rows pin both ends of the range: 0.0 and 120.0 are accepted, -0.1 and 120.5 are not. NaN
  // compares false with either bound and is expected to give no sentence. Browser names match
  // exactly, so "Edge" is refused while "edge" passes.
  const Case cases[] = {
      {"chrome", 0.0, {}},
      {"brave", 120.0, {}},
      {"edge", nan, {}},
      {"Edge", 0.4, {"Browser must be Edge, Chrome, or Brave."}},
      {"firefox", -0.1, {"Browser must be Edge, Chrome, or Brave.", "Open delay must be 0 or greater."}},
      {"edge", 120.5, {"Open delay must be at most 120 seconds."}},
  };
  for (const Case& c : cases) {
    AppConfig cfg;
    cfg.browser = c.browser;
    cfg.open_delay_seconds = c.delay;
    EXPECT_THAT(cfg.validate(), ElementsAreArray(c.expected)) << c.browser << " " << c.delay;
  }
}

TEST(ConfigTest, validate_stops_after_an_empty_screen_list) {
  AppConfig cfg;
  cfg.browser = "opera";
  cfg.open_delay_seconds = 500;
  cfg.screens.clear();
  // Each rule is broken once and the sentences come in a fixed order: browser, delay, screens.
  // With no screens, "Turn on at least one screen." must not follow as well.
  EXPECT_THAT(cfg.validate(), ElementsAre("Browser must be Edge, Chrome, or Brave.",
                                          "Open delay must be at most 120 seconds.", "Add at least one screen."));
}

// More screens than the window can show end the check with one sentence, whatever else is wrong
// with them (ten thousand screens must not give ten thousand sentences).
TEST(ConfigTest, validate_limits_the_number_of_screens) {
  struct Case {
    std::size_t count;
    std::vector<std::string> expected;
  };
  // 64 is the last accepted count, so the rows sit on both sides of it.
  const Case cases[] = {
      {63, {}},
      {64, {}},
      {65, {"Use at most 64 screens (this configuration has 65)."}},
      {10'000, {"Use at most 64 screens (this configuration has 10000)."}},
  };
  for (const Case& c : cases) {
    AppConfig cfg;
    cfg.screens.clear();
    // The index keeps the names distinct; equal names would add duplicate-name sentences to the 63
    // and 64 rows.
    for (std::size_t i = 0; i < c.count; ++i) cfg.screens.push_back(screen("screen " + std::to_string(i)));
    EXPECT_THAT(cfg.validate(), ElementsAreArray(c.expected)) << c.count;
    EXPECT_THAT(cfg.validate(Check::before_save), ElementsAreArray(c.expected)) << c.count;
  }
  AppConfig nameless;
  nameless.browser = "opera";
  // Default screens have neither name nor URL, so checking them one by one would give at least 130
  // sentences. Only the count is reported, yet the browser sentence still comes before it.
  nameless.screens.assign(65, ScreenConfig{});
  EXPECT_THAT(nameless.validate(), ElementsAre("Browser must be Edge, Chrome, or Brave.",
                                               "Use at most 64 screens (this configuration has 65)."));
}

TEST(ConfigTest, validate_screens) {
  struct Case {
    const char* what;
    std::vector<ScreenConfig> screens;
    std::vector<std::string> expected;
  };
  // Both stay without name and URL. blank_b also gets a capitalised mode, which is refused because
  // the stored text must be lower case.
  ScreenConfig blank_a, blank_b;
  blank_b.window_mode = "Fullscreen";
  // Messages for a named screen start with its name, here "Neg", instead of "Screen 1". The URL of
  // two spaces counts as missing.
  ScreenConfig negative = screen("Neg", -1);
  negative.url = "  ";
  // Names are compared trimmed and without regard to case, and the first holder is never reported:
  // " Cashier " passes, then "cashier" and "CASHIER" each get a sentence in their own spelling.
  // open_as is compared exactly, so "TAB" is a window and can carry the "tab" below it.
  const Case cases[] = {
      {"none enabled", {screen("a", 0, "window", false)}, {"Turn on at least one screen."}},
      {"duplicates after trimming, in their own case",
       {screen(" Cashier "), screen("cashier"), screen("CASHIER")},
       {"Screen name 'cashier' is used more than once.", "Screen name 'CASHIER' is used more than once."}},
      {"unicode case collides", {screen("Küche"), screen("KÜCHE")}, {"Screen name 'KÜCHE' is used more than once."}},
      {"unicode white space is trimmed", {screen("\u00a0\u3000")}, {"Screen 1: name is required."}},
      {"blank names are numbered and not duplicates",
       {blank_a, blank_b},
       {"Screen 1: name is required.", "Screen 1: URL is required.", "Screen 2: name is required.",
        "Screen 2: URL is required.", "Screen 2: window mode must be Fullscreen or Maximized."}},
      {"url and monitor", {negative}, {"Neg: URL is required.", "Neg: monitor must be 0 or greater."}},
      {"tab first on its monitor",
       {screen("w", 0), screen("t", 1, "tab")},
       {"t: Open as Tab needs a Window on the same monitor above it in the list (and turned on)."}},
      {"tab whose window is disabled",
       {screen("w", 0, "window", false), screen("t", 0, "tab")},
       {"t: Open as Tab needs a Window on the same monitor above it in the list (and turned on)."}},
      {"tab whose window comes later",
       {screen("t", 0, "tab"), screen("w", 0)},
       {"t: Open as Tab needs a Window on the same monitor above it in the list (and turned on)."}},
      {"tab after its window", {screen("w", 0), screen("t", 0, "tab")}, {}},
      {"disabled tab is not checked against the rule", {screen("w", 0), screen("t", 1, "tab", false)}, {}},
      {"TAB in capitals counts as a window", {screen("w", 0, "TAB"), screen("t", 0, "tab")}, {}},
  };
  for (const Case& c : cases) {
    AppConfig cfg;
    cfg.screens = c.screens;
    EXPECT_THAT(cfg.validate(), ElementsAreArray(c.expected)) << c.what;
  }
}

// The URL is handed to the browser as an argument: it must never read as a switch or be cut short,
// and it must name a page, since the browser shows anything else as a search or an empty tab.
TEST(ConfigTest, validate_refuses_urls_that_are_switches_hold_control_characters_or_name_no_page) {
  const std::string dash = "Cashier: URL must not start with '-'.";
  const std::string control = "Cashier: URL must not contain control characters.";
  const std::string scheme = "Cashier: URL must start with http://, https:// or file://.";
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"--renderer-cmd-prefix=/tmp/x.sh", {dash}},
      {"-renderer-cmd-prefix=/tmp/x.sh", {dash}},
      {"  \t--kiosk https://pos/a", {dash}},
      {std::string("\0https://pos/a", 14), {control}},
      {std::string("https://pos/a\0--x", 17), {control}},
      {"https://pos/a\nb", {control}},
      {"https://pos/a\x1b[2J", {control}},
      {"https://pos/a\x7f", {control}},
      {"https://pos/a\u0085b", {control}},
      {"https://pos/a-b?c=-1", {}},
      {" https://pos/a\n", {}},  // surrounding white space is trimmed first
      {"https://pos/\u00e9t\u00e9", {}},
      {"http://pos:8080/a", {}},
      {"HTTPS://POS/A", {}},
      {"File:///srv/pos/index.html", {}},
      {"  hTTp://pos/a  ", {}},
      {"htp://host/", {scheme}},
      {"pos.example.com/cashier", {scheme}},
      {"https:/pos/a", {scheme}},
      {"ftp://pos/a", {scheme}},
      {"javascript:alert(1)", {scheme}},
      {"about:blank", {scheme}},
      {"http//pos", {scheme}},
      {"\u00e9https://pos/a", {scheme}},
  };
  for (const auto& [url, expected] : cases) {
    AppConfig cfg;
    cfg.screens = {ScreenConfig{.name = "Cashier", .url = url}};
    EXPECT_THAT(cfg.validate(Check::before_save), ElementsAreArray(expected)) << url;
    // A stored configuration is held to every rule but the scheme: a station whose URL has none
    // keeps opening it until the next Save.
    std::vector<std::string> stored = expected;
    std::erase(stored, scheme);
    EXPECT_THAT(cfg.validate(), ElementsAreArray(stored)) << url;
  }
}

TEST(ConfigTest, validate_disabled_screen_still_checks_its_fields) {
  AppConfig cfg;
  ScreenConfig off = screen("", -2, "tab", false);
  off.window_mode = "kiosk";
  // The enabled first screen keeps "Turn on at least one screen." out of the result. The second is
  // a tab with no window on monitor -2, but being turned off it escapes the tab rule and only its
  // own fields are reported.
  cfg.screens = {screen("w", 0), off};
  EXPECT_THAT(cfg.validate(), ElementsAre("Screen 2: name is required.", "Screen 2: monitor must be 0 or greater.",
                                          "Screen 2: window mode must be Fullscreen or Maximized."));
}

TEST(ConfigTest, screen_modes_read_from_their_texts) {
  struct Case {
    std::string window_mode, open_as;
    WindowMode expected_mode;
    OpenAs expected_open_as;
  };
  // Matching is exact, and an unknown text falls back instead of failing, so a mode that
  // validate() would refuse, such as "kiosk", still yields a usable value.
  const Case cases[] = {
      {"fullscreen", "window", WindowMode::fullscreen, OpenAs::window},
      {"maximized", "tab", WindowMode::maximized, OpenAs::tab},
      // Texts the form does not offer: full screen and a window.
      {"Maximized", "TAB", WindowMode::fullscreen, OpenAs::window},
      {"", "", WindowMode::fullscreen, OpenAs::window},
      {"kiosk", "popup", WindowMode::fullscreen, OpenAs::window},
  };
  for (const Case& c : cases) {
    ScreenConfig s;
    s.window_mode = c.window_mode;
    s.open_as = c.open_as;
    EXPECT_EQ(s.effective_window_mode(), c.expected_mode) << c.window_mode;
    EXPECT_EQ(s.effective_open_as(), c.expected_open_as) << c.open_as;
  }
}

}  // namespace
}  // namespace tavelo
