#include "ui/config_app.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spdlog/sinks/base_sink.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/config/config.hpp"
#include "core/config/config_file.hpp"
#include "core/launch/launch_context.hpp"
#include "core/platform/app_log.hpp"
#include "core/platform/paths.hpp"
#include "core/platform/process.hpp"
#include "core/platform/version.hpp"
#include "fakes/fake_browser.hpp"
#include "fakes/hyprctl_runs.hpp"
#include "fakes/scripted_hyprctl.hpp"
#include "fakes/secret_service.hpp"
#include "support/test_support.hpp"
#include "ui/dialogs.hpp"
#include "ui/form_fields.hpp"
#include "ui/save_flow.hpp"
#include "ui/screen_row.hpp"
#include "ui/update_flow.hpp"
#include "ui/wheel_guard.hpp"
#include "window_controls.hpp"

namespace tavelo {
namespace {

using monitors::Monitor;
using ::testing::Contains;
using testing::control;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::LogCapture;
using ::testing::Not;
using testing::ScopedEnv;
using testing::screen_rows;
using testing::ScriptedHyprctl;
using testing::TempDir;

// The two monitors touch: LEFT ends at x 1280, where RIGHT begins, and together they span 2304 by
// 800. The primary one is deliberately second in the list, so a test can tell a choice of the
// primary monitor from a choice of the first.
const Monitor LEFT{.index = 0, .x = 0, .y = 0, .width = 1280, .height = 800, .name = "LEFT", .is_primary = false};
const Monitor RIGHT{.index = 1, .x = 1280, .y = 0, .width = 1024, .height = 768, .name = "RIGHT", .is_primary = true};

// The source holds its own copy of the list and hands out a new copy at each call, so it stays
// valid after the caller's vector is gone.
MonitorSource fixed(std::vector<Monitor> list) {
  return [list] { return list; };
}

std::string str(const QString& text) { return text.toStdString(); }

// The entries of a choice, in order.
std::vector<std::string> entries(const QComboBox* combo) {
  std::vector<std::string> out;
  for (int i = 0; i < combo->count(); ++i) out.push_back(str(combo->itemText(i)));
  return out;
}

// The default arguments are also the values that a row falls back to, so screen("b", "v") is the
// expected result for a row whose monitor, window mode and way of opening could not be shown. A
// change of the form's defaults has to be matched here.
ScreenConfig screen(std::string name, std::string url, int monitor = 0, std::string window_mode = "fullscreen",
                    std::string open_as = "window", bool enabled = true) {
  return ScreenConfig{.name = std::move(name),
                      .url = std::move(url),
                      .monitor = monitor,
                      .window_mode = std::move(window_mode),
                      .open_as = std::move(open_as),
                      .enabled = enabled};
}

// A window on a config.json in a temporary folder, with every message box recorded instead of shown.
class ConfigAppTest : public ::testing::Test {
 protected:
  // Runs once for each suite that inherits this fixture, but a process may hold only one
  // QApplication, hence the test for an existing instance. The application keeps a reference to
  // argc and uses argv for as long as it lives, so both are static. It is left alive for the
  // suites that follow.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "config_app_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }

  std::unique_ptr<ConfigApp> open(std::string_view config_json, std::vector<Monitor> list = {LEFT, RIGHT}) {
    // The file has to be in place before make_app, as the window reads it while it is being built.
    // A second open in the same test overwrites the first content, so every table row starts from
    // known settings.
    testing::write_file(config_path(), config_json);
    return make_app(fixed(std::move(list)));
  }

  // A window on config_path() whose message boxes are recorded, and whose test open launches with
  // this test's environment and no desktop monitor list.
  std::unique_ptr<ConfigApp> make_app(MonitorSource monitor_source) {
    // The recorder goes in through the constructor, not afterwards, because a config that cannot
    // be read shows its box during construction. A test that needs other answers replaces
    // app->presenter later, when loading is over. The launch context is set after the fixture has
    // changed the environment; tests that change PATH after this point set launch_context.env as
    // well.
    auto app = std::make_unique<ConfigApp>(config_path(), std::move(monitor_source), recorder(), installed_);
    app->launch_context = browser::process_launch_context();
    return app;
  }
  // Answers true to everything, which means yes to a question. The returned function writes to
  // shown_ through this, so a window must not show a box after its fixture is gone; the tests keep
  // the window in a local variable, which ends before the fixture does.
  dialogs::Presenter recorder() {
    return [this](QWidget*, const dialogs::Message& message) {
      shown_.push_back(message);
      return true;
    };
  }

  std::filesystem::path config_path() const { return dir_ / "install" / "config.json"; }

  // Each row as "order:name:up:down" with the arrows' states as + (enabled) or - (disabled).
  static std::vector<std::string> rows(const ConfigApp& app) {
    std::vector<std::string> out;
    for (const testing::ScreenRowControls& row : screen_rows(app)) {
      // The number comes from the row's own label and not from the loop, so a label that was not
      // renewed after a move shows up as a mismatch. A single row named customer gives
      // "1:customer:--", since it can move neither up nor down.
      out.push_back(str(row.order->text()) + ":" + str(row.name->text()) + ":" + (row.up->isEnabled() ? "+" : "-") +
                    (row.down->isEnabled() ? "+" : "-"));
    }
    return out;
  }

  // The browsers installed on the station that the window sees: every one unless a case says otherwise.
  BrowserCheck installed_ = [](std::string_view) { return true; };
  // Must stay above the ScopedEnv members: members are built in the order of declaration, and the
  // initialisers below take their paths from dir_. Destruction runs the other way round, so the
  // environment members end before the folder does.
  TempDir dir_;
  // HOME and XDG_DATA_HOME both point into dir_, which keeps keys, profiles and autostart entries
  // out of the real home. With XDG_CONFIG_HOME absent, the XDG default of .config under HOME
  // applies, and that is where the tests look for the autostart folder.
  ScopedEnv home_{"HOME", (dir_ / "home").string()};
  ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "home" / ".local" / "share").string()};
  // Hyprland sets this variable in its sessions. Without it, a test run from such a desktop does
  // not address the compositor of the person who runs it.
  ScopedEnv hyprland_{"HYPRLAND_INSTANCE_SIGNATURE", std::nullopt};
  ScopedEnv config_home_{"XDG_CONFIG_HOME", std::nullopt};
  // No credential store unless a test asks for one: the key goes to the fallback file.
  ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", (dir_ / "runtime").string()};
  std::vector<dialogs::Message> shown_;
};

// The cases that run with the real credential store or real browser processes, and so take about a
// second each: they run with the slow tests.
class ConfigAppSlow : public ConfigAppTest {};

// Each row covers something different: cashier relies on the defaults, customer sets monitor 1 and
// maximized, and kitchen is disabled, opens as a tab and names monitor 7, which neither LEFT nor
// RIGHT has. Opening on startup is true, so a test that saves without touching the radio buttons
// also writes the autostart entry.
constexpr std::string_view THREE_SCREENS = R"({
  "browser": "brave", "open_on_startup": true, "open_delay_seconds": 2,
  "screens": [
    {"name": "cashier", "url": "https://pos.example.com/cashier", "monitor": 0},
    {"name": "customer", "url": "https://pos.example.com/customer", "monitor": 1, "window_mode": "maximized"},
    {"name": "kitchen", "url": "https://pos.example.com/kitchen", "monitor": 7, "open_as": "tab", "enabled": false}
  ]})";

TEST_F(ConfigAppTest, loading_fills_the_options_and_one_row_per_screen) {
  const auto app = open(THREE_SCREENS);

  EXPECT_EQ(app->windowTitle(), "Tavelo Config");
  EXPECT_EQ(app->minimumSize(), QSize(960, 520));
  EXPECT_EQ(app->browser_choice(), "brave");
  EXPECT_EQ(app->startup_mode(), "startup");
  // The JSON holds the whole number 2, while the field shows one decimal place; the comparison is
  // on the text, which is what the field keeps.
  EXPECT_EQ(str(control<DelaySpinBox>(*app, "open_delay_spin")->text_value()), "2.0");
  EXPECT_EQ(app->status(), "Config file: " + config_path().string());
  EXPECT_EQ(str(control<QLabel>(*app, "version_label")->text()), "Version " + std::string(PROGRAM_VERSION));
  EXPECT_EQ(app->update_status(), "");
  EXPECT_FALSE(app->findChild<SaveFlow*>("save_flow")->warned());
  EXPECT_THAT(shown_, IsEmpty());

  EXPECT_THAT(rows(*app), ElementsAre("1:cashier:-+", "2:customer:++", "3:kitchen:+-"));
  const testing::ScreenRowControls kitchen = screen_rows(*app)[2];
  EXPECT_EQ(str(kitchen.url->text()), "https://pos.example.com/kitchen");
  EXPECT_EQ(str(kitchen.monitor->currentText()), LEFT.label());  // index 7 is not detected
  EXPECT_EQ(str(kitchen.open_as->currentText()), "tab");
  EXPECT_FALSE(kitchen.enabled->isChecked());
  EXPECT_EQ(str(screen_rows(*app)[1].monitor->currentText()), RIGHT.label());
  EXPECT_EQ(str(screen_rows(*app)[1].window_mode->currentText()), "maximized");

  // Reading the form back gives what the rows show, not what the file said. Kitchen therefore has
  // monitor 0 here although its JSON has 7, and a save at this point would write 0.
  AppConfig expected;
  expected.browser = "brave";
  expected.open_on_startup = true;
  expected.open_delay_seconds = 2.0;
  expected.screens = {
      screen("cashier", "https://pos.example.com/cashier"),
      screen("customer", "https://pos.example.com/customer", 1, "maximized"),
      screen("kitchen", "https://pos.example.com/kitchen", 0, "fullscreen", "tab", false),
  };
  EXPECT_EQ(app->form_config(), expected);
}

TEST(config_app, starting_browser_PrefersAnInstalledOne) {
  struct Case {
    std::string configured;
    std::vector<std::string_view> installed;
    std::string expected;
  };
  // The configured browser wins when it is installed. Otherwise the choice goes to an installed
  // one, with edge before the others whatever the order of the installed list: chrome configured
  // with edge and brave present gives edge. A configured name that the window does not offer, such
  // as firefox, is treated in the same way, and an empty list changes nothing.
  const std::vector<Case> cases{
      {"edge", {"edge", "chrome", "brave"}, "edge"},
      {"brave", {"chrome", "brave"}, "brave"},
      {"edge", {"chrome"}, "chrome"},  // a station with Chromium only
      {"edge", {"brave"}, "brave"},
      {"chrome", {"edge", "brave"}, "edge"},
      {"firefox", {"brave"}, "brave"},
      {"edge", {}, "edge"},  // none installed: the choice stays, and the window says so
  };
  for (const Case& c : cases) {
    const BrowserCheck installed = [&](std::string_view kind) {
      return std::find(c.installed.begin(), c.installed.end(), kind) != c.installed.end();
    };
    EXPECT_EQ(config_app::starting_browser(c.configured, installed), c.expected) << c.configured;
  }
}

// The Browser choice marks what this station lacks; only a new configuration moves to an installed
// browser, a saved one keeps its own.
TEST_F(ConfigAppTest, loading_marks_browsers_that_are_not_installed) {
  // Has to be replaced before make_app, which hands it to the window's constructor. No config.json
  // exists yet, so the first window starts with a new configuration and may move to brave; the
  // second one reads edge from a file and keeps it, although edge is not installed.
  installed_ = [](std::string_view kind) { return kind == "brave"; };
  const auto fresh = make_app(fixed({LEFT, RIGHT}));
  EXPECT_EQ(fresh->browser_choice(), "brave");
  EXPECT_EQ(str(control<QLabel>(*fresh, "browser_note")->text()), "Not installed on this station: edge, chrome.");
  const auto* combo = control<QComboBox>(*fresh, "browser_combo");
  // Entry 0 is edge, which is missing, and entry 2 is brave, the installed one. An invalid variant
  // means that no tool tip was ever set for the entry, which is stricter than an empty text.
  EXPECT_EQ(str(combo->itemData(0, Qt::ToolTipRole).toString()), "Not installed on this station");
  EXPECT_FALSE(combo->itemData(2, Qt::ToolTipRole).isValid());
  // The move from the default browser to an installed one must not count as an edit, or closing an
  // untouched new window would ask whether to save.
  EXPECT_FALSE(fresh->findChild<SaveFlow*>("save_flow")->changed(fresh->form_config()));

  const auto saved = open(R"({"browser": "edge", "screens": [{"name": "a", "url": "https://a.example"}]})");
  EXPECT_EQ(saved->browser_choice(), "edge");
  EXPECT_EQ(str(control<QLabel>(*saved, "browser_note")->text()), "Not installed on this station: edge, chrome.");

  installed_ = [](std::string_view) { return true; };
  EXPECT_EQ(str(control<QLabel>(*make_app(fixed({LEFT})), "browser_note")->text()), "");
}

TEST_F(ConfigAppTest, loading_replaces_values_the_form_cannot_show) {
  // Three different outcomes in one file: firefox is not on offer and becomes edge, false selects
  // the manual mode, and a delay of 0.1 stays as it is although the field steps by half seconds.
  const auto app = open(R"({"browser": "firefox", "open_on_startup": false, "open_delay_seconds": 0.1,
                            "screens": [{"name": "a", "url": "u"}]})");
  EXPECT_EQ(app->browser_choice(), "edge");
  EXPECT_EQ(app->startup_mode(), "manual");
  EXPECT_EQ(str(control<DelaySpinBox>(*app, "open_delay_spin")->text_value()), "0.1");

  // Values that a row cannot offer are shown (and read back) as the defaults.
  QWidget container;
  container.setObjectName("rows_container");
  auto* grid = new QGridLayout(&container);
  QScrollArea list;
  // The guard and the tool tip watch are declared before the row that is given them, so they are
  // destroyed after it. Both outlive the row without any further care.
  WheelGuard wheel_guard(&list, nullptr);
  FitTooltipWatch tooltips;
  ScreenRow screen_row(&container, {LEFT.label(), RIGHT.label()}, wheel_guard, tooltips, {},
                       screen("b", "v", -1, "kiosk", "popup"));
  screen_row.place(*grid, 1);
  const testing::ScreenRowControls row = screen_rows(container).at(0);
  EXPECT_EQ(str(row.monitor->currentText()), LEFT.label());
  EXPECT_EQ(str(row.window_mode->currentText()), "fullscreen");
  EXPECT_EQ(str(row.open_as->currentText()), "window");
  EXPECT_EQ(screen_row.to_config(), screen("b", "v"));
}

TEST_F(ConfigAppTest, the_form_trims_what_was_typed_but_leaves_the_fields_alone) {
  const auto app = open(THREE_SCREENS);
  const testing::ScreenRowControls row = screen_rows(*app)[0];
  // Spaces and tabs at both ends are dropped only in the configuration that the form returns. The
  // later checks on the fields show that the typed text stays, so that the cursor and the text do
  // not jump while somebody is typing.
  row.name->setText(QStringLiteral("  front desk\t"));
  row.url->setText(QStringLiteral(" https://pos.example.com/x  "));
  row.monitor->setCurrentIndex(1);
  row.window_mode->setCurrentText(QStringLiteral("maximized"));
  row.enabled->setChecked(false);

  EXPECT_EQ(app->form_config().screens[0],
            screen("front desk", "https://pos.example.com/x", 1, "maximized", "window", false));
  EXPECT_EQ(str(row.name->text()), "  front desk\t");
  EXPECT_EQ(str(row.url->text()), " https://pos.example.com/x  ");

  // An index of -1 is Qt's way of saying that nothing is selected in a combo box. The form must
  // turn it into monitor 0, since -1 would otherwise end up in config.json.
  row.monitor->setCurrentIndex(-1);
  EXPECT_EQ(app->form_config().screens[0].monitor, 0);
}

TEST_F(ConfigAppTest, rows_are_added_moved_and_removed_in_order) {
  const auto app = open(THREE_SCREENS);

  // The new row has an empty name, hence "4::+-" with nothing between the colons. Kitchen was last
  // and could not move down; now that a row follows it, its down arrow becomes enabled too.
  control<QPushButton>(*app, "add_screen_btn")->click();
  EXPECT_THAT(rows(*app), ElementsAre("1:cashier:-+", "2:customer:++", "3:kitchen:++", "4::+-"));
  EXPECT_EQ(app->form_config().screens[3], ScreenConfig{});

  screen_rows(*app)[2].up->click();
  EXPECT_THAT(rows(*app), ElementsAre("1:cashier:-+", "2:kitchen:++", "3:customer:++", "4::+-"));
  screen_rows(*app)[0].down->click();
  EXPECT_THAT(rows(*app), ElementsAre("1:kitchen:-+", "2:cashier:++", "3:customer:++", "4::+-"));

  // The ends do not move past the edge of the list, even when their arrows are pressed.
  for (QPushButton* end : {screen_rows(*app)[0].up, screen_rows(*app)[3].down}) {
    // A click on a disabled button does nothing in Qt, so the arrow is enabled for a moment to
    // reach the code behind it. It is disabled again afterwards because rows also reports the
    // state of the arrows, and the list has to compare equal to the one before.
    end->setEnabled(true);
    end->click();
    end->setEnabled(false);
  }
  EXPECT_THAT(rows(*app), ElementsAre("1:kitchen:-+", "2:cashier:++", "3:customer:++", "4::+-"));

  screen_rows(*app)[1].remove->click();
  EXPECT_THAT(rows(*app), ElementsAre("1:kitchen:-+", "2:customer:++", "3::+-"));
  // The last row goes before the first, so that index 0 still means kitchen when it is removed.
  // From kitchen, customer and the blank row, index 2 takes the blank one and index 0 takes
  // kitchen, which leaves customer with both arrows disabled.
  screen_rows(*app)[2].remove->click();
  screen_rows(*app)[0].remove->click();
  EXPECT_THAT(rows(*app), ElementsAre("1:customer:--"));
  EXPECT_THAT(shown_, IsEmpty());

  // A configuration needs at least one screen, so the last row stays and an information box
  // explains why. The names read back at the end confirm that the form's data was kept along with
  // the visible row.
  screen_rows(*app)[0].remove->click();
  EXPECT_THAT(rows(*app), ElementsAre("1:customer:--"));
  EXPECT_THAT(shown_, ElementsAre(dialogs::Message{dialogs::Kind::information, "Screens",
                                                   "Keep at least one screen. Add another before removing this one."}));

  std::vector<std::string> names;
  for (const ScreenConfig& screen : app->form_config().screens) names.push_back(screen.name);
  EXPECT_THAT(names, ElementsAre("customer"));
}

TEST_F(ConfigAppTest, the_monitor_choice_offers_the_labels_or_a_placeholder) {
  // Monitor 1 exists in the first block only. In the other two the list is empty or cannot be
  // obtained, so the placeholder is the single entry and the form reads back 0.
  const std::string one_screen = R"({"screens": [{"name": "a", "url": "u", "monitor": 1}]})";
  {
    const auto app = open(one_screen);
    EXPECT_THAT(entries(screen_rows(*app)[0].monitor), ElementsAre(LEFT.label(), RIGHT.label()));
    EXPECT_EQ(app->form_config().screens[0].monitor, 1);
  }
  {
    const auto app = open(one_screen, {});
    EXPECT_THAT(entries(screen_rows(*app)[0].monitor), ElementsAre("Monitor 0 (none detected)"));
    EXPECT_EQ(screen_rows(*app)[0].monitor->count(), 1);
    EXPECT_EQ(app->form_config().screens[0].monitor, 0);
    EXPECT_EQ(app->status(), "Config file: " + config_path().string());
  }
  {
    testing::write_file(config_path(), one_screen);
    // The return type is written out because a lambda that only throws would be deduced to return
    // void, which does not fit a MonitorSource. The window must still open: the failure is told in
    // the status line and the row gets the same placeholder as with an empty list.
    const auto app = make_app([]() -> std::vector<Monitor> { throw std::runtime_error("No display here."); });
    EXPECT_EQ(app->status(), "Could not list monitors: No display here.");
    EXPECT_THAT(entries(screen_rows(*app)[0].monitor), ElementsAre("Monitor 0 (none detected)"));
    EXPECT_EQ(app->form_config().screens[0].monitor, 0);
  }
}

// A config.json of `count` screens, each with its own name.
std::string screens_json(std::size_t count) {
  std::string screens;
  // The first round has i at 0, which selects the empty text and so avoids a leading comma.
  // Doubled braces are how fmt writes a literal brace; with count 2 the text holds the objects
  // "screen 0" and "screen 1" with one comma between them.
  for (std::size_t i = 0; i < count; ++i)
    screens += fmt::format(R"({}{{"name": "screen {}", "url": "https://pos.example.com/{}"}})", i ? "," : "", i, i);
  return R"({"browser": "chrome", "screens": [)" + screens + "]}";
}

TEST_F(ConfigAppTest, loading_reports_a_config_it_cannot_read_and_starts_empty) {
  struct Case {
    const char* what;
    std::string content;  // empty: config.json is a folder
    std::string error_start;
  };
  // An empty error_start matches any text. It is used where the wording comes from the JSON parser
  // or the system, while the program's own sentences are compared from their first word. In the
  // last row 65 is one more than a configuration may have.
  const Case cases[] = {
      {"not JSON", "{\"browser\": ", ""},
      {"not an object", "[1, 2]", "config.json must contain a JSON object."},
      {"an envelope of another version", R"({"encrypted": true, "version": 2, "data": "x"})",
       "Unsupported encrypted config version: 2."},
      {"unreadable", "", ""},
      {"65 screens", screens_json(65), "Use at most 64 screens (this configuration has 65)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shown_.clear();
    // The row before may have left a file or a folder under this name. create_directories fails
    // when a plain file is in the way, so the path is cleared whatever it is.
    std::filesystem::remove_all(config_path());
    if (c.content.empty()) std::filesystem::create_directories(config_path());
    // The capture starts before the window exists, since the error is logged while the window is
    // being built.
    LogCapture log;
    const auto app = c.content.empty() ? make_app(fixed({LEFT, RIGHT})) : open(c.content);

    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].kind, dialogs::Kind::error);
    EXPECT_EQ(shown_[0].title, "Cannot load config");
    EXPECT_TRUE(shown_[0].text.starts_with(c.error_start)) << shown_[0].text;
    EXPECT_TRUE(shown_[0].text.ends_with("\n\nSee log: " + paths::log_path().string())) << shown_[0].text;
    // The log gets the error without the hint on where the log is. The box separates the two with
    // an empty line, so the text up to the first "\n\n" is what the log line must contain.
    const std::string first_line = "ERROR Cannot load config: " + shown_[0].text.substr(0, shown_[0].text.find("\n\n"));
    EXPECT_TRUE(log.contains(first_line)) << first_line;

    // After a failed load the form is not blank: it holds one screen named cashier with an empty
    // URL and defaults elsewhere. The URL has to be filled in before a save can pass, which keeps
    // this state from being written by accident.
    AppConfig expected;
    expected.screens = {screen("cashier", "")};
    EXPECT_EQ(app->form_config(), expected);
    if (c.content.empty())
      EXPECT_TRUE(std::filesystem::is_directory(config_path()));
    else
      EXPECT_EQ(testing::read_file(config_path()), c.content);  // nothing is written
  }
}

// A crafted file of ten thousand screens (reading its 640 KB takes about 2 s in the unoptimised build,
// hence the slow tier) is refused before a single row is built, and the window stays usable.
TEST_F(ConfigAppSlow, loading_refuses_ten_thousand_screens_with_one_sentence) {
  const auto app = open(screens_json(10'000));
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].title, "Cannot load config");
  EXPECT_THAT(shown_[0].text, ::testing::StartsWith("Use at most 64 screens (this configuration has 10000).\n\n"));
  EXPECT_THAT(rows(*app), ElementsAre("1:cashier:--"));
  control<QPushButton>(*app, "add_screen_btn")->click();
  EXPECT_EQ(screen_rows(*app).size(), 2u);
}

TEST_F(ConfigAppTest, loading_shows_as_many_screens_as_a_config_may_have) {
  // The highest permitted number must load without a box, where one more is refused above. Names
  // count from 0, so the last row is called "screen" followed by MAX_SCREENS - 1.
  const auto app = open(screens_json(MAX_SCREENS));
  EXPECT_THAT(shown_, IsEmpty());
  ASSERT_EQ(screen_rows(*app).size(), MAX_SCREENS);
  EXPECT_EQ(str(screen_rows(*app).back().name->text()), fmt::format("screen {}", MAX_SCREENS - 1));
}

TEST_F(ConfigAppTest, the_delay_field_accepts_any_text_and_steps_by_half_seconds) {
  const auto app = open(THREE_SCREENS);
  DelaySpinBox& spin = *control<DelaySpinBox>(*app, "open_delay_spin");
  auto* edit = spin.findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr);
  // Selecting everything makes the first key replace the text "2.0"; otherwise the letters would
  // be added to it. The events carry a key code of 0 and only a text, which is enough for a line
  // edit to insert the letter.
  edit->selectAll();
  for (QChar ch : QStringLiteral("soon")) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(edit, &press);
  }
  EXPECT_EQ(str(spin.text_value()), "soon");
  // The field keeps "soon" for the user to see, while the configuration gets the default delay. An
  // unreadable delay is therefore not an error at this stage.
  EXPECT_EQ(app->form_config().open_delay_seconds, DEFAULT_OPEN_DELAY_SECONDS);

  struct Step {
    const char* from;
    int steps;
    const char* to;
  };
  // A step adds or takes 0.5 and the result is held between 0.0 and 120.0. From 0.2 one step down
  // would be -0.3 and gives 0.0; from 119.8 one up would be 120.3 and gives 120.0. "soon" counts
  // as the default 0.4, so one step up gives 0.9, and 500 less 0.5 is still above the limit and
  // gives 120.0.
  const Step steps[] = {{"0.4", 1, "0.9"},     {"2.0", -1, "1.5"}, {"0.2", -1, "0.0"},
                        {"119.8", 1, "120.0"}, {"soon", 1, "0.9"}, {"500", -1, "120.0"}};
  for (const Step& s : steps) {
    spin.set_text_value(QString::fromUtf8(s.from));
    spin.stepBy(s.steps);
    EXPECT_EQ(str(spin.text_value()), s.to) << s.from << " " << s.steps;
  }
}

TEST(config_app, parsedelay_text) {
  // The whole text has to be one finite number with a point as decimal sign; blanks around it are
  // ignored. "2,5" and "1 2" have something left over, "nan" and "inf" are not finite, and "1e999"
  // is too large for a double, so they all give 0.4. A negative number is a number: "-1" comes
  // back as -1.0 and is not limited here.
  const std::pair<const char*, double> cases[] = {
      {"2.5", 2.5}, {"  3 \t", 3.0},    {"+1.5", 1.5},  {"-1", -1.0}, {"1e2", 100.0},
      {".5", 0.5},  {"abc", 0.4},       {"", 0.4},      {"2,5", 0.4}, {"nan", 0.4},
      {"inf", 0.4}, {"-infinity", 0.4}, {"1e999", 0.4}, {"+-1", 0.4}, {"1 2", 0.4},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(config_app::parsedelay_text(text), expected) << text;
}

TEST(config_app, centered_placement) {
  // Smaller than the minimum window in both directions and not at the origin. This shows that the
  // corner of the monitor is used, and not the corner of the desktop, when the window cannot fit.
  const Monitor small{.index = 0, .x = 100, .y = 50, .width = 800, .height = 480, .name = "SMALL", .is_primary = false};
  const QSize desktop(2304, 800);
  struct Case {
    const char* what;
    QSize current, requested;
    std::vector<Monitor> monitors;
    QSize whole_screen;
    config_app::Placement expected;
  };
  // The size is the largest of current, requested and 960 by 520; the current and requested parts
  // are cut to the monitor, but the minimum still wins. In the first row 960 by 520 on RIGHT gives
  // x 1280 + (1024 - 960) / 2 = 1312 and y (768 - 520) / 2 = 124. A width of 1001 on LEFT leaves
  // 279, halved to 139. On the small monitor (800 - 960) / 2 is negative, so the offset is 0 and
  // the window starts at 100, 50.
  const Case cases[] = {
      {"the primary monitor wins", {200, 100}, {900, 500}, {LEFT, RIGHT}, desktop, {1280 + 32, 124, 960, 520, "RIGHT"}},
      {"else the first", {200, 100}, {900, 500}, {LEFT}, desktop, {160, 140, 960, 520, "LEFT"}},
      {"a larger window keeps its size", {1001, 600}, {900, 650}, {LEFT}, desktop, {139, 75, 1001, 650, "LEFT"}},
      {"asks for no more than the monitor", {0, 0}, {1700, 900}, {LEFT, RIGHT}, desktop, {1280, 0, 1024, 768, "RIGHT"}},
      {"a smaller monitor: its top left corner", {0, 0}, {0, 0}, {small}, desktop, {100, 50, 960, 520, "SMALL"}},
      {"no monitors: the whole screen", {0, 0}, {0, 0}, {}, desktop, {672, 140, 960, 520, ""}},
      {"no monitors, a small screen", {0, 0}, {0, 0}, {}, {640, 480}, {0, 0, 960, 520, ""}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(config_app::centered_placement(c.current, c.requested, c.monitors, c.whole_screen), c.expected) << c.what;
}

TEST_F(ConfigAppTest, center_on_screen_sizes_and_places_the_window) {
  const auto app = open(THREE_SCREENS);
  app->center_on_screen();
  EXPECT_GE(app->width(), 960);
  EXPECT_GE(app->height(), 520);
  // On RIGHT, the primary monitor, and within it: Save and Close stay in reach.
  EXPECT_LE(app->width(), 1024);
  EXPECT_LE(app->height(), 768);
  // The position is worked out from the size that the window really has, since fonts and style
  // decide how wide its content becomes. The halves are whole-number divisions, as in the table
  // above.
  EXPECT_EQ(app->pos(), QPoint(1280 + (1024 - app->width()) / 2, (768 - app->height()) / 2));
}

// The default size shows every column of the screen list: no sideways scroll bar, the last row's
// Remove button in view, a whole URL of 40 characters and every monitor's whole name (a field that
// cuts its text has it as its tool tip). Wider columns, as a larger font or a newer Qt's style makes
// them, make a wider window.
TEST_F(ConfigAppTest, center_on_screen_shows_every_column) {
  // A monitor wide enough for the larger font's window too.
  const std::vector<Monitor> station{
      {.index = 0, .x = 0, .y = 0, .width = 2560, .height = 1440, .name = "HDMI-A-1", .is_primary = true},
      {.index = 1, .x = 2560, .y = 0, .width = 1920, .height = 1080, .name = "DP-1", .is_primary = false}};
  const std::string url = "https://pos.example.com/customer-display";
  ASSERT_EQ(url.size(), 40u);
  // The font belongs to the whole application, so a larger one left behind would change the
  // measurements of every later test. The destructor puts the original back however the test ends.
  struct FontGuard {
    QFont original = QApplication::font();
    ~FontGuard() { QApplication::setFont(original); }
  } font_guard;
  for (const double scale : {1.0, 1.6}) {
    SCOPED_TRACE(scale);
    // Starts from the original font in each round, so the factors do not multiply with each other.
    // The font is set before the window is built, because the window has to measure its columns
    // with it.
    QFont font = font_guard.original;
    font.setPointSizeF(font.pointSizeF() * scale);
    QApplication::setFont(font);
    const auto app = open(THREE_SCREENS, station);
    screen_rows(*app)[1].url->setText(QString::fromStdString(url));
    app->show();
    app->center_on_screen();
    // Layouts and scroll bars take their final geometry while events are handled. Without this
    // step the checks below would read sizes from before the window was resized.
    QApplication::processEvents();

    // A field sets its text as its tool tip only when the text is cut, so an empty tool tip is the
    // sign that the whole URL or monitor name is visible. The widths in the messages help when a
    // style makes the columns wider.
    for (const testing::ScreenRowControls& row : screen_rows(*app)) {
      EXPECT_EQ(str(row.url->toolTip()), "") << "URL field " << row.url->width() << " wide";
      EXPECT_EQ(str(row.monitor->toolTip()), "") << "monitor choice " << row.monitor->width() << " wide";
    }
    EXPECT_GE(screen_rows(*app)[1].url->width(), screen_rows(*app)[1].name->width());
    EXPECT_FALSE(control<QScrollArea>(*app, "screens_scroll")->horizontalScrollBar()->isVisible());
    const QWidget* viewport = control<QScrollArea>(*app, "screens_scroll")->viewport();
    const QPushButton* remove = screen_rows(*app).back().remove;
    // The button's position is relative to its own parent, so it is first translated to the
    // viewport's coordinates. The whole rectangle has to lie inside, which also fails when only
    // the edge of the button is cut.
    EXPECT_TRUE(viewport->rect().contains(QRect(remove->mapTo(viewport, QPoint(0, 0)), remove->size())))
        << "window " << app->width() << " wide, the Remove button's right edge at "
        << remove->mapTo(viewport, QPoint(remove->width(), 0)).x() << " of " << viewport->width();
  }
}

// With the compositor inside the test (its answers from a table, its time on a manual clock).
TEST_F(ConfigAppTest, center_on_screen_floats_the_window_under_hyprland) {
  const auto app = open(THREE_SCREENS);
  ScriptedHyprctl hyprctl;
  app->launch_context.hyprctl = hyprctl.hyprctl();
  // hyprctl is found on PATH; the table answers for it.
  testing::write_file(dir_ / "bin" / "hyprctl", "#!/bin/sh\n");
  std::filesystem::permissions(dir_ / "bin" / "hyprctl", std::filesystem::perms::owner_all);
  app->launch_context.hyprctl.env["PATH"] = (dir_ / "bin").string();
  hyprctl.answer("version", "Hyprland 0.41.2 built from branch main\n");
  const long pid = static_cast<long>(getpid());
  // The client list names this very process, because the window is matched by its process number.
  // The address and the class are filler; the check below looks for the selector "pid:" followed
  // by the number.
  hyprctl.answer("clients", R"([{"address": "0xabc", "pid": )" + std::to_string(pid) + R"(, "class": "x"}])");

  app->center_on_screen();
  // The compositor is asked about this process's window and the primary monitor, RIGHT.
  const std::string selector = "pid:" + std::to_string(pid);
  const std::vector<std::string> commands = hyprctl.commands();
  // RIGHT has to appear since it is the primary monitor, and no command may mention LEFT. The
  // commands are looked at as a set, so the test does not fix their order.
  EXPECT_THAT(commands, Contains(HasSubstr("RIGHT")));
  EXPECT_THAT(commands, Contains(HasSubstr(selector)));
  EXPECT_THAT(commands, Not(Contains(HasSubstr("LEFT"))));

  // A compositor that refuses every request, or a hyprctl that hangs (with a deadline shortened here),
  // leaves the window where the toolkit put it; the log says why, and no box is shown.
  hyprctl.answer("version", "Hyprland 0.55.0 built from branch main\n");
  // From here the compositor reports another version and a lua configuration, and the request goes
  // through eval. Its answer has exit code 1 and "refused\n" as error text; the log line must
  // carry that text without the newline.
  hyprctl.answer("status", "configProvider: lua\n");
  hyprctl.answer("eval", "", 1, "refused\n");
  LogCapture log;
  EXPECT_NO_THROW(app->center_on_screen());
  EXPECT_THAT(log.lines(), Contains("ERROR Could not float the config window under Hyprland: refused"));
  // The shorter deadline is given to a new hyprctl built from the present one, so the scripted
  // answers stay in use. The answer to clients takes longer than 0.5, and the log line repeats
  // that number as the limit.
  app->launch_context.hyprctl = tavelo::testing::with_deadline(app->launch_context.hyprctl, 0.5);
  hyprctl.slow("clients", 600);
  EXPECT_NO_THROW(app->center_on_screen());
  EXPECT_THAT(log.lines(), Contains("ERROR Could not float the config window under Hyprland: hyprctl did not finish "
                                    "within 0.5 seconds and was stopped."));
  EXPECT_THAT(shown_, IsEmpty());
}

// Close asks only when the form holds changes that were not saved; an answer that keeps them keeps
// the window open.
TEST_F(ConfigAppTest, close_asks_to_save_changes_and_closes_at_once_without_them) {
  struct Case {
    const char* what;
    std::function<void(ConfigApp&)> edit;
    std::optional<dialogs::Choice> answer;  // nothing: no question
    std::vector<std::string> titles;        // the boxes shown
    bool closed;
    bool written;
  };
  // The typed-back case holds " cashier ", which is trimmed to the loaded name, so nothing differs
  // and no question comes. The save case fills in both name and URL because an incomplete row
  // would be refused. In the last case "pos" is no valid URL: the user chose to save, the save
  // fails, and the window must stay open so that the edit is not lost.
  const Case cases[] = {
      {"no changes", [](ConfigApp&) {}, std::nullopt, {}, true, false},
      {"changes typed back",
       [](ConfigApp& app) { screen_rows(app)[0].name->setText(" cashier "); },
       std::nullopt,
       {},
       true,
       false},
      {"discard",
       [](ConfigApp& app) { screen_rows(app)[0].name->setText("front"); },
       dialogs::Choice::discard,
       {"Unsaved changes"},
       true,
       false},
      {"cancel",
       [](ConfigApp& app) { control<QComboBox>(app, "browser_combo")->setCurrentText("chrome"); },
       dialogs::Choice::cancel,
       {"Unsaved changes"},
       false,
       false},
      {"save",
       [](ConfigApp& app) {
         control<QPushButton>(app, "add_screen_btn")->click();
         const testing::ScreenRowControls added = screen_rows(app).back();
         added.name->setText("kitchen 2");
         added.url->setText("https://pos.example.com/k2");
         added.monitor->setCurrentIndex(1);
       },
       dialogs::Choice::save,
       {"Unsaved changes", "Saved"},
       true,
       true},
      {"save fails",
       [](ConfigApp& app) { screen_rows(app)[0].url->setText("pos"); },
       dialogs::Choice::save,
       {"Unsaved changes", "Cannot save"},
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shown_.clear();
    const auto app = open(THREE_SCREENS);
    // Put in place after open, so loading still uses the plain recorder. Only the save question
    // gets the row's answer; the boxes that follow it, such as "Saved", are just acknowledged with
    // true.
    app->presenter = [this, &c](QWidget*, const dialogs::Message& message) -> dialogs::Answer {
      shown_.push_back(message);
      if (message.kind == dialogs::Kind::save_question) return *c.answer;
      return true;
    };
    const std::string before = testing::read_file(config_path());
    app->show();
    c.edit(*app);
    control<QPushButton>(*app, "close_btn")->click();

    std::vector<std::string> titles;
    for (const dialogs::Message& message : shown_) titles.push_back(message.title);
    EXPECT_EQ(titles, c.titles);
    if (!shown_.empty()) {
      EXPECT_EQ(shown_[0],
                (dialogs::Message{dialogs::Kind::save_question, "Unsaved changes", "Save changes before closing?"}));
    }
    EXPECT_EQ(app->isVisible(), !c.closed);
    // Comparing the bytes with those read before the edit shows whether a save took place at all.
    // The check after it then makes sure that the new file holds what the form shows.
    EXPECT_EQ(testing::read_file(config_path()) != before, c.written);
    if (c.written) {
      EXPECT_EQ(load_config(config_path()), app->form_config());
    }
  }
  // Once saved, the window closes at once.
  shown_.clear();
  const auto app = open(THREE_SCREENS);
  app->show();
  // The counterpart of the discard row: the same edit, but saved first. Saving has to move the
  // point of comparison to the new settings, or Close would still see a difference from the loaded
  // file.
  screen_rows(*app)[0].name->setText("front");
  control<QPushButton>(*app, "save_btn")->click();
  control<QPushButton>(*app, "close_btn")->click();
  EXPECT_EQ(shown_.size(), 1u);  // only "Saved"
  EXPECT_FALSE(app->isVisible());
}

namespace fs = std::filesystem;

// Save and Save & Test Open, with the real file, key store, autostart and launch: each row sets up
// the machine, clicks a button and names the one dialog that must follow.
struct SaveCase {
  std::string name;
  std::function<void(ConfigAppTest&, ConfigApp&)> arrange;
  bool test_open = false;
  dialogs::Kind kind = dialogs::Kind::information;
  std::string title;
  std::string text;  // "{config}" stands for the config path; "{log}" for the log tail
  bool written = false;
  std::string status;  // empty: the status line keeps its text
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe a failing row.
// Without it the row would be printed as raw bytes, as its type has no other way of being printed.
void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface is used in place of TestWithParam because ConfigAppTest already derives from
// Test, and a second Test base would be ambiguous. The path helpers are public so that the rows'
// arrange functions, which stand outside the class, can call them after a cast.
class ConfigAppSaveTest : public ConfigAppTest, public ::testing::WithParamInterface<SaveCase> {
 public:
  fs::path key_file() const { return dir_ / "home" / ".local" / "share" / "Quenrick" / "profiles" / "config.key"; }
  fs::path autostart_dir() const { return dir_ / "home" / ".config" / "autostart"; }
  fs::path bin() const { return dir_ / "bin"; }

 protected:
  // The only folder on PATH is one inside dir_ that starts out absent, so a browser installed on
  // the machine cannot be found. A row that needs a browser puts a script there itself.
  ScopedEnv path_{"PATH", (dir_ / "bin").string()};
};

// The sentence after a save whose key went to the fallback file, as the tests' folders have it.
std::string key_note(const fs::path& config) {
  // config.json lies in the folder install, whose parent is the temporary folder, and home is
  // beside install. Two steps up and one down therefore lead to the fixture's HOME without needing
  // the fixture.
  const fs::path home = config.parent_path().parent_path() / "home";
  return "The key is in " + (home / ".local" / "share" / "Quenrick" / "profiles" / "config.key").string() +
         ": the credential store did not answer.";
}

std::string expand(std::string text, const fs::path& config) {
  // The inner loop replaces a placeholder until none is left, so a replacement must not contain
  // its own placeholder or the loop would not end. The rows use {key} and {log} side by side,
  // which is why they are separate entries.
  for (auto [from, to] : {std::pair<std::string, std::string>{"{config}", config.string()},
                          {"{key}", key_note(config)},
                          {"{log}", "\n\nSee log: " + paths::log_path().string()}}) {
    for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
  }
  return text;
}

void set_row(ConfigApp& app, size_t index, const std::string& name, const std::string& url) {
  // Goes through the fields, so the form sees what it would see after typing. at() throws for a
  // row that does not exist, which ends the test with a clear reason instead of reading past the
  // end.
  screen_rows(app).at(index).name->setText(QString::fromStdString(name));
  screen_rows(app).at(index).url->setText(QString::fromStdString(url));
}

// The name of a row becomes part of the test's name, so it may hold only letters, digits and
// underscores. A "*" in text stands for the error's own words, which come from the system or a
// library. Fields left out keep the defaults of SaveCase: the plain Save button, an information
// box and nothing written.
const std::vector<SaveCase> SAVE_CASES = {
    {.name = "saved",
     .arrange = [](ConfigAppTest&, ConfigApp&) {},
     .title = "Saved",
     .text = "Settings saved to:\n{config}\n\nThey open only when started by hand.\n\n{key}",
     .written = true,
     .status = "Saved {config}. {key}"},
    {.name = "saved_to_open_at_login",
     .arrange = [](ConfigAppTest&, ConfigApp& app) { control<QRadioButton>(app, "startup_radio")->setChecked(true); },
     .title = "Saved",
     .text = "Settings saved to:\n{config}\n\nThe screens open at login.\n\n{key}",
     .written = true,
     .status = "Saved {config}. {key}"},
    {.name = "url_that_names_no_page",
     .arrange =
         [](ConfigAppTest&, ConfigApp& app) {
           // Only the first URL is wrong. The second has capitals in its scheme and blanks around
           // it and must pass, so the box names cashier alone.
           set_row(app, 0, "cashier", "htp://host/");
           set_row(app, 1, "customer", " HTTPS://pos.example.com/customer ");
         },
     .kind = dialogs::Kind::error,
     .title = "Cannot save",
     .text = "cashier: URL must start with http://, https:// or file://.",
     .status = ""},
    {.name = "invalid_form",
     .arrange =
         [](ConfigAppTest&, ConfigApp& app) {
           // A name of one blank is empty after trimming, so the message falls back to the row's
           // number, while the second row is called by its name. Both faults appear in one box,
           // one to a line. The startup mode is switched on to show that an invalid form does not
           // write the autostart entry either.
           set_row(app, 0, " ", "https://a.example");
           set_row(app, 1, "customer", "");
           control<QRadioButton>(app, "startup_radio")->setChecked(true);
         },
     .kind = dialogs::Kind::error,
     .title = "Cannot save",
     .text = "Screen 1: name is required.\ncustomer: URL is required.",
     .status = ""},
    {.name = "invalid_form_test_open",
     .arrange = [](ConfigAppTest&, ConfigApp& app) { set_row(app, 0, "customer", "https://a.example"); },
     .test_open = true,
     .kind = dialogs::Kind::error,
     .title = "Cannot save",
     .text = "Screen name 'customer' is used more than once.",
     .status = ""},
    {.name = "config_path_is_a_folder",
     .arrange =
         [](ConfigAppTest& t, ConfigApp& app) {
           // Happens after the window has loaded the file, so only the save meets the folder. It
           // contains another folder because a file cannot be moved over a folder, and an empty
           // one might be easier to remove than one with content.
           fs::remove(app.config_file());
           fs::create_directories(app.config_file() / "in-the-way");
           (void)t;
         },
     .kind = dialogs::Kind::error,
     .title = "Cannot save",
     .text = "*{log}",
     .status = ""},
    {.name = "key_file_of_the_wrong_form_is_replaced",
     .arrange =
         [](ConfigAppTest& t, ConfigApp&) {
           // The cast is valid because this table is used only by ConfigAppSaveTest. The save has
           // to go through although the present key is unusable, and the later load_config shows
           // that the new file can be opened with the key now in place.
           testing::write_file(static_cast<ConfigAppSaveTest&>(t).key_file(), "not-a-fernet-key");
         },
     .title = "Saved",
     .text = "Settings saved to:\n{config}\n\nThey open only when started by hand.\n\n{key}",
     .written = true,
     .status = "Saved {config}. {key}"},
    {.name = "autostart_fails",
     .arrange =
         [](ConfigAppTest& t, ConfigApp& app) {
           // A plain file where the autostart folder belongs makes creating the entry fail. The
           // config has been written by then, so the outcome is a warning and not an error, and
           // the row still expects written to be true.
           testing::write_file(static_cast<ConfigAppSaveTest&>(t).autostart_dir(), "a file in the way");
           control<QRadioButton>(app, "startup_radio")->setChecked(true);
         },
     .kind = dialogs::Kind::warning,
     .title = "Saved with a warning",
     .text = "Config was saved to:\n{config}\n\nStartup setting failed:\n*\n\n{key}{log}",
     .written = true,
     .status = "Saved {config} (startup warning). {key}"},
    {.name = "test_open_without_the_browser",
     .arrange = [](ConfigAppTest&,
                   ConfigApp& app) { control<QComboBox>(app, "browser_combo")->setCurrentText("brave"); },
     .test_open = true,
     .kind = dialogs::Kind::error,
     .title = "Browser not found",
     .text = "*{log}",
     .written = true,
     .status = "Saved {config}. {key}"},
    {.name = "test_open_fails_otherwise",
     .arrange =
         [](ConfigAppTest& t, ConfigApp& app) {
           // A browser is there, but this test has no desktop to list monitors on.
           const fs::path browser = static_cast<ConfigAppSaveTest&>(t).bin() / "google-chrome-stable";
           // The script has to be executable to count as a browser. With it in place the launch
           // gets past the search, so this row ends with a different title from the row without a
           // browser.
           testing::write_file(browser, "#!/bin/sh\n");
           fs::permissions(browser, fs::perms::owner_all);
           control<QComboBox>(app, "browser_combo")->setCurrentText("chrome");
         },
     .test_open = true,
     .kind = dialogs::Kind::error,
     .title = "Could not open browsers",
     .text = "*{log}",
     .written = true,
     .status = "Saved {config}. {key}"},
};

TEST_P(ConfigAppSaveTest, save_buttons_show_one_dialog_and_write_only_a_valid_form) {
  const SaveCase& c = GetParam();
  const auto app = open(THREE_SCREENS);
  control<QRadioButton>(*app, "startup_radio")->setChecked(false);
  // THREE_SCREENS asks for opening at login, so manual is chosen first and the rows start without
  // the autostart entry. Rows that want startup select it themselves in arrange, which runs after
  // this.
  control<QRadioButton>(*app, "manual_radio")->setChecked(true);
  const std::string status_before = app->status();
  c.arrange(*this, *app);
  // One row has replaced the file with a folder, which cannot be read as text. The flag keeps the
  // comparison at the end to the rows where a file was there.
  const bool config_was_file = fs::is_regular_file(config_path());
  const std::string before = config_was_file ? testing::read_file(config_path()) : "";
  LogCapture log;

  (c.test_open ? control<QPushButton>(*app, "save_test_btn") : control<QPushButton>(*app, "save_btn"))->click();

  ASSERT_EQ(shown_.size(), 1u) << c.name;
  EXPECT_EQ(shown_[0].kind, c.kind);
  EXPECT_EQ(shown_[0].title, c.title);
  const std::string text = expand(c.text, config_path());
  // The parts before and after the star are compared separately. The star itself counts as one
  // character, so a box longer than the expected text has at least two characters of error in its
  // place; an error without words would fail here.
  if (const size_t star = text.find('*'); star != std::string::npos) {  // "*": the error's own text
    EXPECT_THAT(shown_[0].text, ::testing::StartsWith(text.substr(0, star)));
    EXPECT_THAT(shown_[0].text, ::testing::EndsWith(text.substr(star + 1)));
    EXPECT_GT(shown_[0].text.size(), text.size());
  } else {
    EXPECT_EQ(shown_[0].text, text);
  }
  EXPECT_EQ(app->status(), c.status.empty() ? status_before : expand(c.status, config_path()));
  if (c.written) {
    // The raw file is parsed first to show that it is the encrypted envelope and not plain
    // settings. load_config then opens it with the stored key and must give back the form.
    const Json written = Json::parse(testing::read_file(config_path()));
    EXPECT_EQ(written.value("encrypted", false), true);
    EXPECT_EQ(load_config(config_path()), app->form_config());
  } else if (config_was_file) {
    EXPECT_EQ(testing::read_file(config_path()), before);
  }
  // Checks the order of the work: a form that is refused or a file that cannot be written must end
  // the save before the startup setting is touched.
  if (c.kind == dialogs::Kind::error && !c.written) {
    EXPECT_FALSE(fs::exists(autostart_dir() / "tavelo.desktop"));
  }
  // The box puts each fault on its own line, while the log keeps one entry on one line and joins
  // them with "; ". The two faults of the invalid_form row become "Screen 1: name is required.;
  // customer: URL is required." Rows with {log} are left out, since their text is an error of the
  // system.
  if (c.title == "Cannot save" && c.text.find("{log}") == std::string::npos) {
    EXPECT_TRUE(log.contains("ERROR Cannot save: " + shown_[0].text.substr(0, shown_[0].text.find('\n')) +
                             (shown_[0].text.find('\n') == std::string::npos
                                  ? ""
                                  : "; " + shown_[0].text.substr(shown_[0].text.find('\n') + 1))));
  }
}

INSTANTIATE_TEST_SUITE_P(Dialogs, ConfigAppSaveTest, ::testing::ValuesIn(SAVE_CASES),
                         [](const auto& info) { return info.param.name; });

// A config.json that could not be read (the right key would still open it) is never replaced unseen:
// the first save asks; yes keeps the old file beside it, never over an earlier one; no saves nothing.
TEST_F(ConfigAppTest, a_save_over_an_unreadable_config_asks_and_keeps_the_old_file) {
  // A well-formed envelope of a known version, but this test's home holds no key that opens it. It
  // stands for a file whose key has gone missing and which could still be opened if the key came
  // back.
  const std::string without_its_key = R"({"encrypted": true, "version": 1, "data": "gAAAAABkZXN0"})";
  struct Case {
    const char* what;
    std::string content;  // empty: config.json is a folder
    bool yes;
    bool earlier_kept;  // a file of that name is already there
  };
  const Case cases[] = {
      {"no key, yes", without_its_key, true, false},
      {"no key, no", without_its_key, false, false},
      {"not JSON, yes", "{\"browser\": ", true, true},
      {"not JSON, no", "{\"browser\": ", false, true},
      {"a folder, yes", "", true, false},
  };
  const std::string date = fmt::format("{:%Y-%m-%d}", fmt::localtime(std::time(nullptr)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shown_.clear();
    // Removes the whole install folder, not just config.json, because the kept files of the
    // previous row lie beside it. A leftover would push the next kept name on to "-2".
    fs::remove_all(config_path().parent_path());
    if (c.content.empty())
      fs::create_directories(config_path() / "inside");
    else
      testing::write_file(config_path(), c.content);
    const fs::path earlier = config_path().string() + ".unreadable-" + date;
    if (c.earlier_kept) testing::write_file(earlier, "kept before");
    // Without an earlier file the kept name is config.json.unreadable- and the date; with one,
    // "-2" is added. The question shows this name to the user, so the test works it out before the
    // click.
    const fs::path kept = c.earlier_kept ? fs::path(earlier.string() + "-2") : earlier;
    const auto app = make_app(fixed({LEFT, RIGHT}));
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].title, "Cannot load config");
    // The box about the failed load has been checked and is dropped, so index 0 below is the first
    // box of the save. The presenter is changed at the same time: a question gets the row's
    // answer, everything else gets true.
    shown_.clear();
    app->presenter = [this, &c](QWidget*, const dialogs::Message& message) -> dialogs::Answer {
      shown_.push_back(message);
      return message.kind != dialogs::Kind::question || c.yes;
    };
    // The window started with an empty URL, which the form check would refuse before the question
    // is reached. A valid one makes the question the first box.
    set_row(*app, 0, "cashier", "https://pos.example.com/cashier");
    LogCapture log;

    control<QPushButton>(*app, "save_btn")->click();
    ASSERT_FALSE(shown_.empty());
    EXPECT_EQ(shown_[0], (dialogs::Message{dialogs::Kind::question, "Replace config.json",
                                           "config.json could not be read. Replace it with these settings? The old "
                                           "file is kept as " +
                                               kept.filename().string() + "."}));
    if (c.earlier_kept) {
      EXPECT_EQ(testing::read_file(earlier), "kept before");
    }
    if (c.yes) {
      ASSERT_EQ(shown_.size(), 2u);
      EXPECT_EQ(shown_[1].title, "Saved");
      // The old content has to survive the save in full: a folder keeps what was inside it, a file
      // keeps its bytes. This is what makes answering yes reversible.
      if (c.content.empty())
        EXPECT_TRUE(fs::is_directory(kept / "inside"));
      else
        EXPECT_EQ(testing::read_file(kept), c.content);
      EXPECT_EQ(load_config(config_path()), app->form_config());
      EXPECT_TRUE(log.contains("INFO Unreadable config kept as " + kept.string()));
      // The next save asks nothing.
      shown_.clear();
      control<QPushButton>(*app, "save_btn")->click();
      ASSERT_EQ(shown_.size(), 1u);
      EXPECT_EQ(shown_[0].title, "Saved");
    } else {
      // After a no there is neither a further box nor a kept file, and config.json is as it was.
      // The status line also stays at the loading text, since nothing was saved.
      EXPECT_EQ(shown_.size(), 1u);
      EXPECT_FALSE(fs::exists(kept));
      if (c.content.empty())
        EXPECT_TRUE(fs::is_directory(config_path() / "inside"));
      else
        EXPECT_EQ(testing::read_file(config_path()), c.content);
      EXPECT_EQ(app->status(), "Config file: " + config_path().string());
    }
  }
}

TEST(config_app, kept_unreadable_path_never_names_an_earlier_file) {
  testing::TempDir dir;
  const fs::path config = dir / "config.json";
  const auto now = std::chrono::system_clock::from_time_t(std::time(nullptr));
  const std::string base = "config.json.unreadable-" + fmt::format("{:%Y-%m-%d}", fmt::localtime(std::time(nullptr)));
  EXPECT_EQ(config_app::kept_unreadable_path(config, now), dir / base);
  testing::write_file(dir / base, "1");
  EXPECT_EQ(config_app::kept_unreadable_path(config, now), dir / (base + "-2"));
  // A folder takes up a name just as a file does, so "-2" is passed over, and the link below takes
  // "-3". The expected result is then "-4". fs::exists follows a link and would report the
  // dangling one as absent, so a check based on it alone would choose "-3" again.
  fs::create_directory(dir / (base + "-2"));
  fs::create_symlink(dir / "nowhere", dir / (base + "-3"));  // a dangling link is a name in use too
  EXPECT_EQ(config_app::kept_unreadable_path(config, now), dir / (base + "-4"));
}

// With the Secret Service of the test services: a save whose key had to go to the fallback file
// says so; the next save, with the store answering, moves the key into it and removes the file.
TEST_F(ConfigAppSlow, a_save_says_where_the_key_went_until_the_store_takes_it) {
  if (!testing::test_secret_bus()) GTEST_SKIP() << testing::NEEDS_TEST_SECRET_BUS;
  const fs::path key_file = dir_ / "home" / ".local" / "share" / "Quenrick" / "profiles" / "config.key";
  const auto app = open(THREE_SCREENS);
  const std::string saved = "Settings saved to:\n" + config_path().string() + "\n\nThe screens open at login.";
  // The switch to the other bus is made in a child process, so it ends with that process and the
  // tests that follow keep their own environment. The window is built before and used inside.
  testing::in_child_process([&] {
    control<QPushButton>(*app, "save_btn")->click();
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].text, saved + "\n\n" + key_note(config_path()));
    EXPECT_EQ(app->status(), "Saved " + config_path().string() + ". " + key_note(config_path()));
    // Read between the two saves, because the second one removes the file. Finding the same key in
    // the store afterwards shows that it was moved and not replaced, so files written with it
    // still open.
    const std::string key = testing::read_file(key_file);

    testing::use_secret_bus(*testing::test_secret_bus());
    control<QPushButton>(*app, "save_btn")->click();
    ASSERT_EQ(shown_.size(), 2u);
    // With the key in the store there is nothing to tell about it: both the box and the status
    // line lose the sentence on the key file.
    EXPECT_EQ(shown_[1].text, saved);
    EXPECT_EQ(app->status(), "Saved " + config_path().string());
    EXPECT_EQ(testing::stored_key(), key);
    EXPECT_FALSE(fs::exists(key_file));
    EXPECT_EQ(load_config(config_path()), app->form_config());
  });
}

TEST_F(ConfigAppTest, a_clean_save_after_a_startup_warning_says_saved_again) {
  const auto app = open(THREE_SCREENS);
  const fs::path autostart = dir_ / "home" / ".config" / "autostart";
  // A plain file in place of the autostart folder makes the startup setting fail while the config
  // itself is written. THREE_SCREENS already asks for opening at login, so no radio button has to
  // be clicked.
  testing::write_file(autostart, "a file in the way");
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);

  control<QPushButton>(*app, "save_btn")->click();
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].title, "Saved with a warning");
  EXPECT_TRUE(app->findChild<SaveFlow*>("save_flow")->warned());

  // The obstacle goes and the same form is saved again. The second save must not be skipped
  // because the settings are unchanged: the startup entry is still missing, and the warning is to
  // be cleared only when it has been written.
  fs::remove(autostart);
  control<QPushButton>(*app, "save_btn")->click();
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_EQ(shown_[1], (dialogs::Message{dialogs::Kind::information, "Saved",
                                         "Settings saved to:\n" + config_path().string() +
                                             "\n\nThe screens open at login.\n\n" + key_note(config_path())}));
  EXPECT_FALSE(app->findChild<SaveFlow*>("save_flow")->warned());
  EXPECT_EQ(app->status(), "Saved " + config_path().string() + ". " + key_note(config_path()));
  EXPECT_TRUE(fs::is_regular_file(autostart / "tavelo.desktop"));
  EXPECT_EQ(load_config(config_path()), app->form_config());
}

// Notes, for every log line, whether the wait cursor was showing when it was written.
struct CursorAtLogLine final : spdlog::sinks::base_sink<std::mutex> {
  std::vector<std::pair<std::string, bool>> lines;
  // Called by base_sink, which holds the mutex, on the thread that logs and at the moment of
  // logging. That makes the cursor's state belong to exactly this line.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const QCursor* cursor = QApplication::overrideCursor();
    // The payload is a view without a closing zero, so it is copied by pointer and length. It is
    // the bare message without level or time, which is why the test can compare the start of a
    // line.
    lines.emplace_back(std::string(msg.payload.data(), msg.payload.size()),
                       cursor != nullptr && cursor->shape() == Qt::WaitCursor);
  }
  void flush_() override {}
};

TEST_F(ConfigAppTest, test_open_shows_the_wait_cursor_while_it_runs_and_restores_it_after_a_failure) {
  const auto app = open(THREE_SCREENS);
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  ScopedEnv path("PATH", (dir_ / "bin").string());
  // The window took its launch context when it was opened, so the ScopedEnv above comes too late
  // for it. Setting PATH in both places makes the search for the browser and the launch agree.
  app->launch_context.env["PATH"] = (dir_ / "bin").string();
  testing::write_file(dir_ / "bin" / "google-chrome-stable", "#!/bin/sh\n");
  std::filesystem::permissions(dir_ / "bin" / "google-chrome-stable", std::filesystem::perms::owner_all);
  control<QComboBox>(*app, "browser_combo")->setCurrentText("chrome");
  // The logger is shared by the whole process. The sink is taken out straight after the click and
  // before the first ASSERT, since an early return would otherwise leave it attached for the tests
  // that follow.
  auto sink = std::make_shared<CursorAtLogLine>();
  app_log::get_logger()->sinks().push_back(sink);

  control<QPushButton>(*app, "save_test_btn")->click();
  auto& sinks = app_log::get_logger()->sinks();
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());

  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].title, "Could not open browsers");
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // The launch logged under the wait cursor; the save before it and the failure after it did not.
  std::vector<std::pair<std::string, bool>> seen;
  // Keeps only the lines that mark the three phases and cuts each at its first colon, so changing
  // details do not matter. The first one seen belongs to the save and the last to the failure,
  // both without the wait cursor; at least one launch line between them must have it.
  for (const auto& [line, waiting] : sink->lines)
    if (line.starts_with("Launching") || line.starts_with("Could not open browsers during test") ||
        line.starts_with("Config key source"))
      seen.emplace_back(line.substr(0, line.find(':')), waiting);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), std::make_pair(std::string("Config key source"), false));
  EXPECT_EQ(seen.back(), std::make_pair(std::string("Could not open browsers during test"), false));
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const auto& line) {
    return line.first.starts_with("Launching") && line.second;
  })) << "no launch line was written under the wait cursor";
}

// Save & Test Open while a browser runs on the shared profile (a stand-in that records itself there
// as a Chromium-family browser does): the window asks, and only a yes closes it and opens the screens.
TEST_F(ConfigAppSlow, test_open_with_the_screens_open_asks_before_it_closes_and_opens_them_again) {
  const fs::path fakes = testing::harness_env("TAVELO_TEST_FAKES");
  ASSERT_FALSE(fakes.empty());
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  ScopedEnv state("FAKE_BROWSER_STATE", (dir_ / "state").string());
  fs::create_directories(dir_ / "bin");
  // The recording browser is linked under the name of the Chrome program, and bin is the only
  // folder on the launch's PATH. The window thus finds and starts it as if it were the installed
  // browser.
  fs::create_symlink(fakes / "browser", dir_ / "bin" / "google-chrome-stable");
  const fs::path profile = dir_ / "home" / ".local" / "share" / "Quenrick" / "profiles" / "shared";
  for (const bool again : {false, true}) {
    SCOPED_TRACE(again);
    // Starts recorded in the previous round would be counted again, so each round begins with an
    // empty state folder.
    fs::remove_all(dir_ / "state");
    fs::create_directories(dir_ / "state");
    const auto app = open(R"({"browser": "chrome", "screens": [
      {"name": "cashier", "url": "https://pos.example.com/cashier", "monitor": 0}]})");
    app->launch_context.env["PATH"] = (dir_ / "bin").string();
    // There is no real desktop in the test, so the list of monitors is given directly and no
    // desktop connection is opened.
    app->launch_context.desktop_monitors = [] { return std::vector<Monitor>{LEFT, RIGHT}; };
    app->launch_context.open_desktop = [] { return nullptr; };
    std::vector<dialogs::Message> asked;
    app->presenter = [&](QWidget*, const dialogs::Message& message) {
      asked.push_back(message);
      return again;
    };

    // The open screens: a process on the profile, recorded in its SingletonLock.
    fs::create_directories(profile);
    const fs::path ready = dir_ / "ready";
    fs::remove(ready);
    // After the script come its name and its arguments: "sh" is $0 and the ready file is $1. The
    // profile option is not used by the script but stands on its command line, as it would for a
    // real browser. The trap turns a TERM signal into exit code 0, and the ready file is written
    // only after the trap is set.
    const long open_browser =
        process::spawn({"/bin/sh", "-c", "trap 'exit 0' TERM; : >\"$1\"; while :; do sleep 0.05; done", "sh",
                        ready.string(), "--user-data-dir=" + profile.string()});
    // Waits up to 500 times 10 ms, that is 5 seconds, for the trap to be in place. A signal that
    // arrived earlier would kill the shell, and the check for a normal exit below would fail.
    for (int i = 0; i < 500 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::array<char, 256> host{};
    ::gethostname(host.data(), host.size() - 1);
    // The link of the previous round has to go first, since create_symlink fails on a name in use.
    // The new one points to the host name, a dash and the process number, the form in which
    // Chromium records the owner of a profile.
    fs::remove(profile / "SingletonLock");
    fs::create_symlink(std::string(host.data()) + "-" + std::to_string(open_browser), profile / "SingletonLock");

    control<QPushButton>(*app, "save_test_btn")->click();

    EXPECT_THAT(asked, ElementsAre(dialogs::Message{dialogs::Kind::question, "Screens are open",
                                                    "The screens are open. Close them and open them again?"}));
    const std::vector<testing::BrowserStart> started = testing::wait_for_starts(dir_ / "state", again ? 1 : 0);
    int status = 0;
    // WNOHANG makes waitpid return at once: the process number if the process has already ended, 0
    // if it still runs. After a yes the old browser must be gone by the time the click returns,
    // with a normal exit, and one new start must be recorded. After a no it must still be running,
    // so the test then kills and collects it.
    if (again) {
      // Closed (it ended on its own when asked), then the screen opened anew.
      EXPECT_EQ(::waitpid(static_cast<pid_t>(open_browser), &status, WNOHANG), open_browser);
      EXPECT_TRUE(WIFEXITED(status));
      ASSERT_EQ(started.size(), 1u);
      EXPECT_EQ(started[0].args.back(), "https://pos.example.com/cashier");
    } else {
      EXPECT_EQ(::waitpid(static_cast<pid_t>(open_browser), &status, WNOHANG), 0);
      EXPECT_THAT(started, IsEmpty());
      ::kill(static_cast<pid_t>(open_browser), SIGKILL);
      ::waitpid(static_cast<pid_t>(open_browser), &status, 0);
    }
    // The recorded browsers keep running by themselves, so each one is asked to end. Otherwise
    // they would still hold the profile in the next round.
    for (const testing::BrowserStart& s : started) ::kill(static_cast<pid_t>(s.pid), SIGTERM);
  }
}

// A window with `count` screens, shown and active at its smallest size.
std::string many_screens(int count) {
  // Only the JSON text is made here; show_active does the sizing and showing. With count 2 the
  // screens are s0 and s1, separated by one comma, and both are on monitor 1.
  std::string screens;
  for (int i = 0; i < count; ++i)
    screens +=
        fmt::format(R"({}{{"name": "s{}", "url": "https://pos.example.com/{}", "monitor": 1}})", i ? "," : "", i, i);
  return R"({"browser": "chrome", "screens": [)" + screens + "]}";
}

void show_active(ConfigApp& app) {
  // At the smallest size a dozen rows do not fit, so the list has something to scroll. Keyboard
  // focus belongs to the active window, hence the activation, and the events are handled before a
  // test asks which widget has it.
  app.resize(config_app::MIN_WIDTH, config_app::MIN_HEIGHT);
  app.show();
  QApplication::setActiveWindow(&app);
  QApplication::processEvents();
}

void wheel_over(QWidget* widget, int notches) {
  // Aims at the middle of the widget. Qt counts 120 units for one notch of a usual wheel, and a
  // negative value is a turn towards the user: the list scrolls down and a focused drop-down moves
  // to its next entry.
  const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
  QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, -120 * notches), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(widget, &wheel);
}

TEST_F(ConfigAppTest, a_wheel_turn_over_an_unfocused_choice_scrolls_the_list_and_changes_nothing) {
  const auto app = open(many_screens(12));
  show_active(*app);
  const testing::ScreenRowControls row = screen_rows(*app)[1];
  const AppConfig before = app->form_config();
  const int scrolled = control<QScrollArea>(*app, "screens_scroll")->verticalScrollBar()->value();
  // The focus is put on a button outside the tested controls, so that none of them may use the
  // wheel. The rule under test depends on focus and not on where the pointer is.
  control<QPushButton>(*app, "add_screen_btn")->setFocus();

  for (QWidget* widget : std::initializer_list<QWidget*>{row.open_as, row.window_mode, row.monitor,
                                                         control<DelaySpinBox>(*app, "open_delay_spin"),
                                                         control<QComboBox>(*app, "browser_combo")})
    wheel_over(widget, 1);

  EXPECT_EQ(app->form_config(), before);
  EXPECT_GT(control<QScrollArea>(*app, "screens_scroll")->verticalScrollBar()->value(), scrolled);

  // With the keyboard focus, the wheel is the control's own again.
  row.window_mode->setFocus();
  // One notch moves from fullscreen to maximized. This guards against a solution that blocks the
  // wheel altogether.
  wheel_over(row.window_mode, 1);
  EXPECT_EQ(str(row.window_mode->currentText()), "maximized");
}

TEST_F(ConfigAppTest, a_fresh_window_has_the_focus_where_a_wheel_turn_changes_nothing) {
  const auto app = open(many_screens(12));
  show_active(*app);
  // The first name field takes the focus when the window opens. A line edit does nothing with the
  // wheel, whereas a drop-down in its place would change its value at the first turn.
  EXPECT_EQ(QApplication::focusWidget(), screen_rows(*app)[0].name);

  const AppConfig before = app->form_config();
  const testing::ScreenRowControls row = screen_rows(*app)[0];
  for (QWidget* widget : std::initializer_list<QWidget*>{
           control<QComboBox>(*app, "browser_combo"), control<QRadioButton>(*app, "manual_radio"),
           control<QRadioButton>(*app, "startup_radio"), control<DelaySpinBox>(*app, "open_delay_spin"), row.monitor,
           row.window_mode, row.open_as, row.name}) {
    SCOPED_TRACE(str(widget->objectName()));
    wheel_over(widget, 1);
    EXPECT_EQ(app->form_config(), before);
  }
  // Reached with Tab, the drop-down is the wheel's.
  control<QComboBox>(*app, "browser_combo")->setFocus(Qt::TabFocusReason);
  wheel_over(control<QComboBox>(*app, "browser_combo"), 1);
  EXPECT_NE(app->browser_choice(), before.browser);
}

// The controls that Tab visits, from the focused one on, `steps` times.
std::vector<QWidget*> tab_through(QWidget* start, int steps) {
  start->setFocus(Qt::TabFocusReason);
  std::vector<QWidget*> visited;
  // Each Tab goes to whichever widget has the focus by then, so the walk follows the real focus
  // chain. The start widget is not in the result: the first entry is where the first Tab led.
  for (int i = 0; i < steps; ++i) {
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QCoreApplication::sendEvent(QApplication::focusWidget(), &tab);
    visited.push_back(QApplication::focusWidget());
  }
  return visited;
}

TEST_F(ConfigAppTest, tab_follows_the_rows_in_their_shown_order_after_moves_adds_and_removes) {
  const auto app = open(THREE_SCREENS);
  show_active(*app);
  // The moves are chosen so that the order on screen differs from the order in which the rows were
  // created, which is what Qt would follow by itself.
  screen_rows(*app)[0].down->click();                     // customer, cashier, kitchen
  control<QPushButton>(*app, "add_screen_btn")->click();  // customer, cashier, kitchen, a new one
  screen_rows(*app)[2].remove->click();                   // customer, cashier, the new one
  QApplication::processEvents();                          // the layout shows new controls from the event loop

  std::vector<QWidget*> expected;
  // Tab skips disabled controls, so the up arrow of the first row and the down arrow of the last
  // one are left out. Three rows of nine controls minus these two make 25, and one more step, 26
  // in all, has to leave the list.
  for (const testing::ScreenRowControls& row : screen_rows(*app))
    for (QWidget* widget : std::initializer_list<QWidget*>{row.up, row.down, row.enabled, row.name, row.url,
                                                           row.monitor, row.window_mode, row.open_as, row.remove})
      if (widget->isEnabled()) expected.push_back(widget);
  std::vector<QWidget*> visited =
      tab_through(control<QPushButton>(*app, "add_screen_btn"), static_cast<int>(expected.size()) + 1);
  EXPECT_THAT(visited.back(), ::testing::AnyOf(control<QRadioButton>(*app, "manual_radio"),
                                               control<QRadioButton>(*app, "startup_radio")));  // then the options
  visited.pop_back();
  EXPECT_EQ(visited, expected);
}

TEST_F(ConfigAppTest, add_screen_scrolls_to_the_new_row_and_puts_the_cursor_in_its_name) {
  const auto app = open(many_screens(10));
  show_active(*app);
  control<QPushButton>(*app, "add_screen_btn")->click();
  // The new row gets its place only when the layout has run, so scrolling to it can be judged only
  // after the events are handled.
  QApplication::processEvents();

  ASSERT_EQ(screen_rows(*app).size(), 11u);
  QLineEdit* name = screen_rows(*app).back().name;
  EXPECT_TRUE(name->hasFocus());
  const QRect shown = control<QScrollArea>(*app, "screens_scroll")->viewport()->rect();
  // The field's corner is translated to the viewport, where the visible area starts at 0, 0. The
  // whole field has to be inside; a row that is only partly scrolled into view fails.
  const QRect field(name->mapTo(control<QScrollArea>(*app, "screens_scroll")->viewport(), QPoint(0, 0)), name->size());
  EXPECT_TRUE(shown.contains(field)) << "the name field is not in view";
}

TEST_F(ConfigAppTest, a_field_whose_text_is_cut_shows_it_as_its_tooltip) {
  const auto app = open(THREE_SCREENS);
  show_active(*app);
  QLineEdit* url = screen_rows(*app)[0].url;
  const QString long_url = QStringLiteral("https://pos.example.com/cashier?station=front-desk&layout=wide&lang=en");
  // The tool tip follows the text at once, without waiting for events. After a resize the events
  // have to be handled first, since the field gets its new width from the layout.
  url->setText(long_url);
  EXPECT_EQ(url->toolTip(), long_url);
  url->setText(QStringLiteral("https://a.b"));
  EXPECT_EQ(url->toolTip(), QString());
  app->resize(3000, config_app::MIN_HEIGHT);  // wide enough for everything
  url->setText(long_url);
  QApplication::processEvents();
  EXPECT_EQ(url->toolTip(), QString());
  // The text is not touched this time, so the tool tip can come back only if the change of width
  // is noticed too.
  app->resize(config_app::MIN_WIDTH, config_app::MIN_HEIGHT);
  QApplication::processEvents();
  EXPECT_EQ(url->toolTip(), long_url);
}

// The update worker replaced by a stand-in: each run is recorded, and the test reports for it from
// another thread, as the real worker does.
struct UpdateRun {
  // True for a run that installs, false for one that only checks; the runner below derives it from
  // the mode.
  bool apply = false;
  std::optional<updater::ReleaseInfo> release;
  updater::OnStatus on_status;
  updater::OnDone on_done;
};

class ConfigAppUpdateTest : public ConfigAppTest {
 protected:
  std::unique_ptr<ConfigApp> open_packaged() {
    auto app = open(THREE_SCREENS);
    // The build kind and the runner are set before any click, so no test starts the real worker or
    // goes to the network. The window believes that it is an installed build, as a development
    // build would stop before the runner.
    UpdateFlow& flow = update_flow(*app);
    flow.set_build_kind(BuildKind::packaged);
    flow.set_runner([this](updater::OnStatus on_status, updater::OnDone on_done, updater::Mode mode,
                           std::optional<updater::ReleaseInfo> release) {
      runs_.push_back({mode == updater::Mode::install, std::move(release), std::move(on_status), std::move(on_done)});
    });
    app->show();
    return app;
  }

  // Reports from the worker's thread, then lets the window's event loop take the reports.
  static void report(const UpdateRun& run, std::optional<std::string> status, bool ok, const std::string& message,
                     std::optional<updater::ReleaseInfo> release = std::nullopt) {
    // The callbacks run on another thread, as with the real worker, and the window takes them over
    // through its event loop. The thread is joined first, so by the time the events are handled
    // both reports are waiting, the status before the end.
    std::thread worker([&] {
      if (status) run.on_status(*status);
      run.on_done(ok, message, release);
    });
    worker.join();
    // A yes to the update question starts a second run in here, which adds to runs_ and may move
    // its elements. The reference run can be stale afterwards and must not be used below this
    // call.
    QApplication::processEvents();
  }

  static UpdateFlow& update_flow(const ConfigApp& app) { return *control<UpdateFlow>(app, "update_flow"); }

  // In order of starting: entry 0 is the check that the button starts, and entry 1, if there is
  // one, is the installation that follows a yes.
  std::vector<UpdateRun> runs_;
};

const updater::ReleaseInfo NEWER{
    .tag = "v9.9.9", .version = "9.9.9", .download_url = "https://x/v9.9.9/a", .asset_name = "a"};
const updater::ReleaseInfo OLDER{
    .tag = "v1.0.2", .version = "1.0.2", .download_url = "https://x/v1.0.2/a", .asset_name = "a"};

TEST_F(ConfigAppUpdateTest, a_development_run_says_so_and_checks_nothing) {
  const auto app = open_packaged();
  // Overrides what open_packaged has set, while its runner stays in place. An empty runs_ then
  // proves that the button stopped before starting any work.
  update_flow(*app).set_build_kind(BuildKind::development);
  control<QPushButton>(*app, "update_btn")->click();
  EXPECT_THAT(runs_, IsEmpty());
  EXPECT_THAT(shown_, ElementsAre(dialogs::Message{dialogs::Kind::information, "Update",
                                                   "Updates apply only to installed packaged builds.\nThis is a "
                                                   "development run."}));
  EXPECT_TRUE(control<QPushButton>(*app, "update_btn")->isEnabled());
}

struct CheckCase {
  std::string name;
  // These three are what the worker reports at the end. When ok is false, message is the error
  // text for the user; when it is true, message is a keyword such as "uptodate" or "available"
  // that selects the outcome.
  bool ok;
  std::string message;
  std::optional<updater::ReleaseInfo> release;
  // The single box that has to follow, and below it the text left in the status line, which is
  // empty when there is nothing lasting to say.
  dialogs::Message dialog;
  std::string status;
};

TEST_F(ConfigAppUpdateTest, the_end_of_a_check_enables_update_and_reports_the_outcome) {
  const std::string current(PROGRAM_VERSION);
  const std::string log_tail = "\n\nSee log: " + paths::log_path().string();
  // The two "uptodate" rows differ in the release only: with one, its version is shown as the
  // latest; without one, the current version is repeated. The failure row gets the log hint added
  // to the worker's text, and the dev row shows a fixed sentence in place of its keyword.
  const std::vector<CheckCase> cases = {
      {"failure",
       false,
       "Cannot download https://x/latest/version.json: timed out.",
       std::nullopt,
       {dialogs::Kind::error, "Update", "Cannot download https://x/latest/version.json: timed out." + log_tail},
       ""},
      {"dev",
       true,
       "dev",
       std::nullopt,
       {dialogs::Kind::information, "Update", "Updates apply only to installed packaged builds."},
       ""},
      {"older latest",
       true,
       "uptodate",
       OLDER,
       {dialogs::Kind::information, "Update", "You are up to date.\nCurrent version: " + current + "\nLatest: 1.0.2"},
       "Up to date"},
      {"no release",
       true,
       "uptodate",
       std::nullopt,
       {dialogs::Kind::information, "Update",
        "You are up to date.\nCurrent version: " + current + "\nLatest: " + current},
       "Up to date"},
      {"declined",
       true,
       "available",
       NEWER,
       {dialogs::Kind::question, "Update",
        "A newer version is available.\n\nCurrent: " + current +
            "\nLatest: 9.9.9\n\nDownload and install now?\nConfig and logs will be kept. The Config app will "
            "restart."},
       "Update 9.9.9 available"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    shown_.clear();
    runs_.clear();
    const auto app = open_packaged();
    // Answers false, so the question in the last row counts as declined. The information and error
    // boxes offer no choice, and the answer makes no difference to the result expected for them.
    app->presenter = [this](QWidget*, const dialogs::Message& message) {
      shown_.push_back(message);
      return false;
    };
    control<QPushButton>(*app, "update_btn")->click();
    ASSERT_EQ(runs_.size(), 1u);
    EXPECT_FALSE(runs_[0].apply);
    // The button is off while a run is going, so a second click cannot start another one. The
    // window writes its own first status before the worker has said anything, and the worker's
    // text then replaces it.
    EXPECT_FALSE(control<QPushButton>(*app, "update_btn")->isEnabled());
    EXPECT_EQ(app->update_status(), "Checking…");
    std::thread([&] { runs_[0].on_status("Checking for updates…"); }).join();
    QApplication::processEvents();
    EXPECT_EQ(app->update_status(), "Checking for updates…");

    report(runs_[0], std::nullopt, c.ok, c.message, c.release);
    EXPECT_THAT(shown_, ElementsAre(c.dialog));
    EXPECT_EQ(app->update_status(), c.status);
    EXPECT_TRUE(control<QPushButton>(*app, "update_btn")->isEnabled());
    EXPECT_EQ(runs_.size(), 1u);  // nothing installed
    EXPECT_TRUE(app->isVisible());
  }
}

TEST_F(ConfigAppUpdateTest, yes_downloads_and_a_failed_installation_leaves_the_window_open) {
  const auto app = open_packaged();
  control<QPushButton>(*app, "update_btn")->click();
  // The recorder answers yes, so this one call both ends the check and starts the installation.
  // The release found by the check has to be handed on to the second run unchanged.
  report(runs_.at(0), "Checking for updates…", true, "available", NEWER);
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].kind, dialogs::Kind::question);

  ASSERT_EQ(runs_.size(), 2u);
  EXPECT_TRUE(runs_[1].apply);
  EXPECT_EQ(runs_[1].release, NEWER);
  EXPECT_FALSE(control<QPushButton>(*app, "update_btn")->isEnabled());
  EXPECT_EQ(app->update_status(), "Downloading 9.9.9…");
  EXPECT_TRUE(control<QPushButton>(*app, "save_btn")->isEnabled());  // Save and Close stay usable during a download
  EXPECT_TRUE(control<QPushButton>(*app, "close_btn")->isEnabled());

  // A failed installation must undo what the start of the download did: the button works again and
  // the status line is cleared. The window stays visible, since nothing was replaced and no
  // restart will follow.
  report(runs_[1], "Downloading 9.9.9…", false, "The signature of tavelo-linux.tar.gz does not match.");
  EXPECT_EQ(shown_.back(), (dialogs::Message{dialogs::Kind::error, "Update",
                                             "Update failed:\nThe signature of tavelo-linux.tar.gz does not match.\n\n"
                                             "See log: " +
                                                 paths::log_path().string()}));
  EXPECT_TRUE(control<QPushButton>(*app, "update_btn")->isEnabled());
  EXPECT_EQ(app->update_status(), "");
  EXPECT_TRUE(app->isVisible());
}

TEST_F(ConfigAppUpdateTest, a_finished_installation_closes_the_window_without_a_dialog) {
  const auto app = open_packaged();
  control<QPushButton>(*app, "update_btn")->click();
  report(runs_.at(0), std::nullopt, true, "available", NEWER);
  ASSERT_EQ(runs_.size(), 2u);
  // The keyword "restart" says that the new version is about to take over. The window closes
  // without another box, and the button stays disabled so that nothing new can begin. Since the
  // form was not edited, there is no question about saving either.
  report(runs_[1], "Downloading 9.9.9…", true, "restart", NEWER);
  EXPECT_EQ(shown_.size(), 1u);  // only the question
  EXPECT_EQ(app->update_status(), "Installing… restarting");
  EXPECT_FALSE(control<QPushButton>(*app, "update_btn")->isEnabled());
  EXPECT_FALSE(app->isVisible());
}

// An update ends the window: edits that were not saved are asked about first, as Close does, and
// the form stays as it is while the release downloads.
TEST_F(ConfigAppUpdateTest, unsaved_edits_are_asked_about_before_an_installation) {
  struct Case {
    std::string name;
    bool save;  // the answer to the save question: Save, or Cancel
    bool installs;
  };
  for (const Case& c : {Case{"save", true, true}, Case{"cancel", false, false}}) {
    SCOPED_TRACE(c.name);
    shown_.clear();
    runs_.clear();
    const auto app = open_packaged();
    app->presenter = [&](QWidget*, const dialogs::Message& message) {
      shown_.push_back(message);
      // A plain bool answers the save question here: true stands for Save and false for Cancel.
      // Every other box gets true, so the update question before it is always accepted.
      return message.title == "Unsaved changes" ? c.save : true;
    };
    screen_rows(*app)[0].name->setText("front");
    control<QPushButton>(*app, "update_btn")->click();
    report(runs_.at(0), std::nullopt, true, "available", NEWER);
    // The update question comes first and the save question second. A further box may follow after
    // a save, hence at least two and not exactly two.
    ASSERT_GE(shown_.size(), 2u);
    EXPECT_EQ(shown_[1].title, "Unsaved changes");
    EXPECT_EQ(shown_[1].text, "Save changes before updating? The Config app will restart.");
    EXPECT_EQ(runs_.size(), c.installs ? 2u : 1u);
    // Reads the file and not the form: after Save it holds the new name, after Cancel it still has
    // cashier. The equality between the comparison and c.save covers both rows in one line.
    EXPECT_EQ(load_config(config_path()).screens.at(0).name == "front", c.save);
    // The fields are disabled while the release downloads, because edits made now would be lost in
    // the restart. Close stays available in both rows.
    EXPECT_EQ(screen_rows(*app)[0].name->isEnabled(), !c.installs);
    EXPECT_TRUE(control<QPushButton>(*app, "close_btn")->isEnabled());
    if (!c.installs) continue;
    report(runs_[1], std::nullopt, false, "The download failed.");
    EXPECT_TRUE(screen_rows(*app)[0].name->isEnabled());  // editable again after a failure
  }
}

TEST_F(ConfigAppUpdateTest, a_report_after_the_window_is_gone_is_dropped) {
  auto app = open_packaged();
  control<QPushButton>(*app, "update_btn")->click();
  // Copied out so that the callbacks are at hand after the window is gone, as they would be in a
  // worker that is still running. Calling them must do nothing: the window they were made for has
  // been destroyed by then.
  const UpdateRun run = runs_.at(0);
  app.reset();
  report(run, "Checking for updates…", true, "uptodate", OLDER);  // must not reach the destroyed window
  EXPECT_THAT(shown_, IsEmpty());
}

TEST_F(ConfigAppTest, main_goes_on_without_its_log_and_needs_a_display) {
  char name[] = "tavelo-config";
  char* argv[] = {name, nullptr};
  // Both display variables are removed, as on a machine without a desktop. QT_QPA_PLATFORM goes
  // too, because it can choose a platform that needs no display and would hide the case.
  ScopedEnv display("DISPLAY", std::nullopt);
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  ScopedEnv platform("QT_QPA_PLATFORM", std::nullopt);

  // A log folder that cannot be created does not stop the program: it says so once and goes on,
  // here as far as the display.
  testing::write_file(dir_ / "blocked", "a file where the log folder should be");
  ::testing::internal::CaptureStderr();
  // The result is 1 because of the missing display, not because of the log; the two sentences on
  // standard error appear in that order. A QApplication already exists in this process, so main
  // has to return before it would create its own.
  EXPECT_EQ(config_app::main(1, argv, {.logs_dir = dir_ / "blocked" / "log"}), 1);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::StartsWith("Cannot write the log " + (dir_ / "blocked" / "log").string() +
                                    ": Not a directory. This run keeps no log file.\nThe config window needs a "
                                    "desktop display"));

  // No display: a sentence on standard error and in the log, exit 1, and Qt never asked.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(config_app::main(1, argv, {.logs_dir = dir_ / "log"}), 1);
  const std::string error = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(error, ::testing::StartsWith("The config window needs a desktop display"));
  // The file name depends on the time, so it is built with the program's own function. The log
  // holds the starting line as well as the error, which shows that logging was ready before the
  // display was looked for.
  const std::string log = testing::read_file(dir_ / "log" / paths::log_file_name(std::chrono::system_clock::now()));
  EXPECT_THAT(log, ::testing::HasSubstr("INFO [config] Config app starting"));
  EXPECT_THAT(log, ::testing::HasSubstr("ERROR [config] The config window needs a desktop display"));
}

}  // namespace
}  // namespace tavelo
