// The config window: the browser, the ordered screens, how they open, and the buttons that save,
// test-open and update. ConfigApp is the window and its layout (config_window.cpp); its parts are
// the screen rows (screen_row.hpp), the fields and wheel guard (form_fields.hpp, wheel_guard.hpp),
// the save flow (save_flow.hpp) and the update flow (update_flow.hpp); config_app.cpp wires them.
#pragma once

#include <QSize>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/config/config.hpp"
#include "core/launch/launch_context.hpp"
#include "core/placement/monitors.hpp"
#include "core/platform/app_log.hpp"
#include "core/platform/paths.hpp"
#include "ui/dialogs.hpp"

class QCloseEvent;
class QComboBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QRadioButton;
class QScrollArea;

namespace tavelo {

class DelaySpinBox;
class FitTooltipWatch;
class SaveFlow;
class ScreenRow;
class UpdateFlow;
class WheelGuard;
struct FailedUpdate;

using MonitorSource = std::function<std::vector<monitors::Monitor>()>;
// Whether the browser of a kind ("edge", "chrome", "brave") is installed on this station.
using BrowserCheck = std::function<bool(std::string_view kind)>;

class ConfigApp : public QWidget {
  Q_OBJECT

 public:
  // `config_path` is the file the form is loaded from; `monitor_source` (list_monitors of the
  // launch context when empty) lists the monitors once, while the window is built; `presenter` shows
  // the window's message boxes (the real ones when empty); `browser_installed` (the browser search of
  // the launch context when empty) tells which browsers the Browser choice marks as not installed, and
  // which one a new configuration starts with. The controls carry object names ("save_btn",
  // "name_edit", …), and the save and update flows are the children "save_flow" and "update_flow".
  explicit ConfigApp(std::filesystem::path config_path = paths::config_path(), MonitorSource monitor_source = {},
                     dialogs::Presenter presenter = {}, BrowserCheck browser_installed = {}, QWidget* parent = nullptr);
  ~ConfigApp() override;

  // What the test open launches with, and what shows the window's message boxes.
  browser::LaunchContext launch_context;
  dialogs::Presenter presenter;

  const std::filesystem::path& config_file() const { return config_path_; }
  std::string browser_choice() const;
  std::string startup_mode() const;  // "manual" or "startup"
  std::string status() const;
  void set_status(const std::string& text);
  std::string update_status() const;
  // The settings as the form shows them now.
  AppConfig form_config() const;

  // Sizes the window and puts it in the middle of the primary monitor (see centered_placement); under
  // Hyprland the compositor is asked to float it there. Done once the window has been shown.
  void center_on_screen();
  // Shows an installation that the update helper could not complete.
  void show_failed_update(const FailedUpdate& failed);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // With changes that were not saved, asks whether to save them first.
  void closeEvent(QCloseEvent* event) override;

 private:
  // The layout (config_window.cpp).
  void build();
  void fill_monitors();
  QWidget* build_browser_row();
  void mark_missing_browsers();
  QWidget* build_screens_area();
  QWidget* build_options();
  QWidget* build_bottom();
  void load_into_form();

  // The screen list (config_window.cpp).
  void add_screen(const ScreenConfig& screen = {}, bool relayout = true);
  // "Add screen": a row with the defaults, scrolled into view with the cursor in its name.
  void on_add_screen();
  void remove_screen(ScreenRow& row);
  void move_screen_up(ScreenRow& row);
  void move_screen_down(ScreenRow& row);
  void layout_rows();
  std::vector<std::unique_ptr<ScreenRow>>::iterator find_row(const ScreenRow& row);
  // The rows container as wide as the list's viewport, or as `width`, and never narrower than its rows.
  void fit_rows_to_viewport();
  void fit_rows_to_width(int width);

  // Before an update installs: with changes that were not saved, asks whether to save them first
  // (Cancel keeps the window as it is and installs nothing); then keeps the form from changing.
  bool settle_edits_before_update();
  void set_form_editable(bool editable);

  std::filesystem::path config_path_;
  MonitorSource monitor_source_;
  BrowserCheck browser_installed_;
  std::vector<monitors::Monitor> monitors_;
  std::vector<std::string> monitor_labels_;
  std::vector<std::unique_ptr<ScreenRow>> screen_rows_;

  QComboBox* browser_combo_ = nullptr;
  QLabel* browser_note_ = nullptr;
  QPushButton* add_screen_btn_ = nullptr;
  QScrollArea* screens_scroll_ = nullptr;
  QWidget* rows_container_ = nullptr;
  QGridLayout* rows_grid_ = nullptr;
  QRadioButton* manual_radio_ = nullptr;
  QRadioButton* startup_radio_ = nullptr;
  DelaySpinBox* open_delay_spin_ = nullptr;
  QLabel* status_label_ = nullptr;
  QLabel* version_label_ = nullptr;
  QLabel* update_status_label_ = nullptr;
  QPushButton* update_btn_ = nullptr;
  QPushButton* save_btn_ = nullptr;
  QPushButton* save_test_btn_ = nullptr;
  QPushButton* close_btn_ = nullptr;

  WheelGuard* wheel_guard_ = nullptr;
  FitTooltipWatch* fit_tooltips_ = nullptr;
  SaveFlow* save_flow_ = nullptr;
  UpdateFlow* update_flow_ = nullptr;
  // An installed update closes the window at once.
  bool close_without_asking_ = false;
};

namespace config_app {

// Where the window goes: at least 960 by 520, in the middle of the primary monitor (else the first),
// never above or left of its top left corner; without monitors in the middle of the whole screen.
struct Placement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  std::string monitor_name;  // the target monitor's name; empty without a target
  bool operator==(const Placement&) const = default;
};

inline constexpr int MIN_WIDTH = 960;
inline constexpr int MIN_HEIGHT = 520;

Placement centered_placement(QSize current, QSize requested, const std::vector<monitors::Monitor>& monitor_list,
                             QSize whole_screen);

// The browser that a new configuration starts with: `configured` when it is installed, else the first
// installed one of ALLOWED_BROWSERS, else `configured`.
std::string starting_browser(const std::string& configured, const BrowserCheck& installed);

// The program's entry: starts the log (in `log`'s place), shows the window until it closes, gives
// the exit code.
int main(int argc, char** argv, const app_log::LogSetup& log = {});

}  // namespace config_app
}  // namespace tavelo
