// The config window: the browser, the ordered screens, how they open, and the buttons that save,
// test-open and update. ConfigApp is the window; ScreenRow is one line of the screens list.
#pragma once

#include <QAbstractSpinBox>
#include <QSize>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/config/config.hpp"
#include "core/launch/launch_context.hpp"
#include "core/placement/monitors.hpp"
#include "core/platform/app_log.hpp"
#include "core/platform/paths.hpp"
#include "core/update/updater.hpp"
#include "ui/dialogs.hpp"

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;

namespace tavelo {

class WheelGuard;
class FitTooltipWatch;
class UpdateRelay;

// The pause field: steps of 0.5 between 0 and 120 with the arrows, any typed text accepted as it is.
class DelaySpinBox : public QAbstractSpinBox {
 public:
  explicit DelaySpinBox(QWidget* parent = nullptr);
  QString text_value() const;
  void set_text_value(const QString& text);

  void stepBy(int steps) override;
  QValidator::State validate(QString& input, int& pos) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  StepEnabled stepEnabled() const override;
};

// One screen of the list. Its controls live in the rows container's grid, on the line that
// ConfigApp::_layout_rows gives them; destroying the row destroys them.
class ScreenRow {
 public:
  using Callback = std::function<void(ScreenRow&)>;

  ScreenRow(QWidget* container, const std::vector<std::string>& monitor_labels, Callback on_remove, Callback on_move_up,
            Callback on_move_down, const ScreenConfig& screen = {});
  ~ScreenRow();
  ScreenRow(const ScreenRow&) = delete;
  ScreenRow& operator=(const ScreenRow&) = delete;

  // Puts the controls on `line` of the container's grid.
  void _place(QGridLayout& grid, int line);
  void set_order(int index, int total);
  // The row's controls in keyboard order, left to right.
  std::vector<QWidget*> focus_chain() const;
  void _select_monitor(int index);
  ScreenConfig to_config() const;

  QLabel* order_label;
  QWidget* arrows;  // holds up_btn and down_btn side by side
  QPushButton* up_btn;
  QPushButton* down_btn;
  QCheckBox* enabled_check;
  QLineEdit* name_edit;
  QLineEdit* url_edit;
  QComboBox* monitor_combo;
  QComboBox* window_mode_combo;
  QComboBox* open_as_combo;
  QPushButton* remove_btn;
};

using MonitorSource = std::function<std::vector<monitors::Monitor>()>;

// An installation that the update helper could not complete: the config program it started again
// shows it.
struct FailedUpdate {
  std::string version;
  std::string reason;
};
// Starts one update run in the background: a check, or with `apply` the installation of the release.
using UpdateRunner = std::function<void(updater::OnStatus on_status, updater::OnDone on_done, bool apply,
                                        std::optional<updater::ReleaseInfo> release)>;

class ConfigApp : public QWidget {
  Q_OBJECT

 public:
  // `config_path` is the file the form is loaded from; `monitor_source` (list_monitors of the
  // launch context when empty) lists the monitors once, while the window is built; `presenter` shows
  // the window's message boxes (the real ones when empty).
  explicit ConfigApp(std::filesystem::path config_path = paths::config_path(), MonitorSource monitor_source = {},
                     dialogs::Presenter presenter = {}, QWidget* parent = nullptr);
  ~ConfigApp() override;

  // The window's operations, for its actions and its tests.
  void _add_screen(const ScreenConfig& screen = {}, bool relayout = true);
  // "Add screen": a row with the defaults, scrolled into view with the cursor in its name.
  void _on_add_screen();
  void _remove_screen(ScreenRow& row);
  void _move_screen_up(ScreenRow& row);
  void _move_screen_down(ScreenRow& row);
  void _clear_rows();
  void _layout_rows();
  void _on_screens_configure();
  void _on_canvas_configure(int width);
  void _center_on_screen();
  void _load_into_form();
  double _parse_open_delay() const;
  AppConfig _form_config() const;

  // Save: validates the form, writes config.json and applies the autostart choice; gives the saved
  // configuration, or nothing when nothing was saved (its dialog has been shown).
  std::optional<AppConfig> _save();
  void _on_save();
  // Saves, then opens the screens at once on this thread, with the wait cursor while they open.
  // When they are open already, asks whether to close them and open them again. The window comes
  // back to the front afterwards.
  void _on_save_and_test();
  void _come_to_front();

  // Update: a check in the background, the question, then the installation and the window's end.
  // The worker's reports reach these on the window's thread.
  void _set_update_busy(bool busy);
  void _on_update();
  void _update_check_finished(bool ok, const std::string& message, const std::optional<updater::ReleaseInfo>& release);
  void _start_apply_update(const updater::ReleaseInfo& release);
  void _apply_finished(bool ok, const std::string& message);
  // "The update to {version} could not be installed: {reason}." with the pointer to the log.
  void _show_failed_update(const FailedUpdate& failed);
  // The worker's progress texts, shown in the update status from the window's thread.
  updater::OnStatus _update_status_reporter();

  // Whether this is a packaged install (updates apply only there), and what runs an update; both
  // are this program's own unless a test replaces them.
  BuildKind _build_kind = paths::build_kind();
  UpdateRunner update_runner;
  // What the test open launches with, and what shows the window's message boxes.
  browser::LaunchContext launch_context;
  dialogs::Presenter presenter;

  const std::filesystem::path& config_file() const { return config_path_; }
  std::string browser_choice() const;
  std::string startup_mode() const;  // "manual" or "startup"
  std::string status() const;
  std::string update_status() const;

  bool _save_warned = false;
  std::vector<monitors::Monitor> _monitors;
  std::vector<std::string> _monitor_labels;
  std::vector<std::unique_ptr<ScreenRow>> _screen_rows;

  QComboBox* browser_combo = nullptr;
  QPushButton* add_screen_btn = nullptr;
  QScrollArea* screens_scroll = nullptr;
  QWidget* rows_container = nullptr;
  QRadioButton* manual_radio = nullptr;
  QRadioButton* startup_radio = nullptr;
  DelaySpinBox* open_delay_spin = nullptr;
  QLabel* status_label = nullptr;
  QLabel* version_label = nullptr;
  QLabel* update_status_label = nullptr;
  QPushButton* update_btn = nullptr;
  QPushButton* save_btn = nullptr;
  QPushButton* save_test_btn = nullptr;
  QPushButton* close_btn = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // With changes that were not saved, asks whether to save them first.
  void closeEvent(QCloseEvent* event) override;

 private:
  void _build();
  void _fill_monitors();
  QWidget* build_browser_row();
  QWidget* build_screens_area();
  QWidget* build_options();
  QWidget* build_bottom();
  std::vector<std::unique_ptr<ScreenRow>>::iterator find_row(const ScreenRow& row);
  // Asks before config.json that could not be read is replaced, and on yes moves it aside; false
  // when nothing may be saved. `kept` is where it went.
  bool keep_unreadable_config(std::filesystem::path& kept);
  // Save, then the "Saved" box; whether it saved.
  bool save_and_confirm();

  std::filesystem::path config_path_;
  MonitorSource monitor_source_;
  QGridLayout* rows_grid_ = nullptr;
  std::shared_ptr<UpdateRelay> update_relay_;
  WheelGuard* wheel_guard_ = nullptr;
  FitTooltipWatch* fit_tooltips_ = nullptr;
  // config.json exists but could not be read: the first save asks before it replaces the file.
  bool config_unreadable_ = false;
  // What the form held when it was loaded or last saved: closing asks only when it differs.
  AppConfig saved_form_;
  // An installed update closes the window at once.
  bool close_without_asking_ = false;
  // After a save whose key only the fallback file holds: the sentence that says so.
  std::string saved_key_note_;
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

// The delay text, trimmed, as a finite number; DEFAULT_OPEN_DELAY_SECONDS for anything else.
double parse_delay_text(const std::string& text);

// What the update helper handed over in the environment after a failed installation, removed from
// the environment so that nothing this program starts inherits it.
std::optional<FailedUpdate> take_failed_update();

// Where an unreadable config.json is kept: "config.json.unreadable-{date}" beside it (the local date
// of `now`, as 2026-12-14), or with "-2", "-3", … after it when an earlier one has that name.
std::filesystem::path kept_unreadable_path(const std::filesystem::path& config,
                                           std::chrono::system_clock::time_point now);

// The program's entry: starts the log (in `log`'s place), shows the window until it closes, gives
// the exit code.
int main(int argc, char** argv, const app_log::LogSetup& log = {});

}  // namespace config_app
}  // namespace tavelo
