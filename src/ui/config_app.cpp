// ConfigApp's wiring: the window, its save and update flows, the buttons that start them, the close
// that asks; and the config program's entry.
#include "ui/config_app.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTimer>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <string_view>

#include "core/launch/browser.hpp"
#include "core/platform/text.hpp"
#include "core/platform/version.hpp"
#include "core/update/updater.hpp"
#include "ui/app_icon.hpp"
#include "ui/desktop.hpp"
#include "ui/error_box.hpp"
#include "ui/form_fields.hpp"
#include "ui/save_flow.hpp"
#include "ui/screen_row.hpp"
#include "ui/update_flow.hpp"

namespace tavelo {

namespace fs = std::filesystem;

namespace {

// Only the "not found" error counts as absent; any other exception passes through to the caller.
bool installed_here(const browser::LaunchContext& ctx, std::string_view kind) {
  try {
    browser::find_browser(ctx, kind);
    return true;
  } catch (const browser::BrowserNotFoundError&) {
    return false;
  }
}

}  // namespace

// An empty monitor_source or browser_installed is replaced by the real lookup. Those lambdas reach
// launch_context through this at each call, so they must not outlive the window.
ConfigApp::ConfigApp(fs::path config_path, MonitorSource monitor_source, dialogs::Presenter presenter_for_boxes,
                     BrowserCheck browser_installed, QWidget* parent)
    : QWidget(parent),
      launch_context(desktop::launch_context()),
      presenter(std::move(presenter_for_boxes)),
      config_path_(std::move(config_path)),
      monitor_source_(monitor_source ? std::move(monitor_source)
                                     : MonitorSource([this] { return monitors::list_monitors(launch_context); })),
      browser_installed_(browser_installed ? std::move(browser_installed) : BrowserCheck([this](std::string_view kind) {
        return installed_here(launch_context, kind);
      })) {
  setWindowTitle(QStringLiteral("Tavelo Config"));
  setMinimumSize(config_app::MIN_WIDTH, config_app::MIN_HEIGHT);
  // Must come before the flows and the connections below, which take pointers to the form's
  // widgets.
  build();
  save_flow_ = new SaveFlow(
      this, status_label_, [this] { return form_config(); }, config_path_, presenter, launch_context);
  // The hooks follow an install in order: the first may refuse it by giving false and otherwise
  // leaves the form locked, the second unlocks the form after a failure, the third closes the
  // window.
  update_flow_ = new UpdateFlow(this, update_btn_, update_status_label_, presenter,
                                {.before_install = [this] { return settle_edits_before_update(); },
                                 .after_failed_install = [this] { set_form_editable(true); },
                                 .on_installed =
                                     [this] {
                                       // Set before close(), because closeEvent reads it:
                                       // discarded edits still differ from what was saved, and
                                       // without the flag the same question would come a second
                                       // time.
                                       close_without_asking_ = true;
                                       close();
                                     }});
  connect(save_btn_, &QPushButton::clicked, save_flow_, [flow = save_flow_] { flow->save_and_confirm(); });
  connect(save_test_btn_, &QPushButton::clicked, save_flow_, &SaveFlow::save_and_test_open);
  connect(close_btn_, &QPushButton::clicked, this, &QWidget::close);
  load_into_form();
  // The window opens with the cursor where a wheel turn changes nothing.
  screen_rows_.front()->name_field()->setFocus(Qt::OtherFocusReason);
  QTimer::singleShot(50, this, &ConfigApp::center_on_screen);
}

// The update flow goes first, while the widgets and members it works with still exist.
ConfigApp::~ConfigApp() {
  // No report of a running update reaches the window from here on.
  delete update_flow_;
  // Both filters are removed before the rows are cleared, so that events caused by taking the
  // widgets down do not call back into a half-destroyed window.
  rows_container_->removeEventFilter(this);
  screens_scroll_->viewport()->removeEventFilter(this);
  screen_rows_.clear();
}

// The close goes ahead at once when nothing changed or an update was installed. Otherwise the
// answer decides, and a save that fails keeps the window open with its edits.
void ConfigApp::closeEvent(QCloseEvent* event) {
  if (close_without_asking_ || !save_flow_->changed(form_config())) {
    event->accept();
    return;
  }
  switch (dialogs::ask_save_discard_cancel(presenter, this, "Unsaved changes", "Save changes before closing?")) {
    case dialogs::Choice::save:
      if (save_flow_->save_and_confirm())
        event->accept();
      else
        event->ignore();  // its dialog has said why
      return;
    case dialogs::Choice::discard:
      event->accept();
      return;
    default:
      event->ignore();
  }
}

// Gives true when the install may go on. A cancel or a failed save returns false before the form
// is locked, so it stays editable.
bool ConfigApp::settle_edits_before_update() {
  if (save_flow_->changed(form_config())) {
    switch (dialogs::ask_save_discard_cancel(presenter, this, "Unsaved changes",
                                             "Save changes before updating? The Config app will restart.")) {
      case dialogs::Choice::save:
        if (!save_flow_->save_and_confirm()) return false;  // its dialog has said why
        break;
      // Nothing is written and the form is not reset, so the edits are still in it if the install
      // fails.
      case dialogs::Choice::discard:
        break;
      default:
        return false;
    }
  }
  // What the form shows now is what the update keeps: nothing may change it while it downloads.
  set_form_editable(false);
  return true;
}

void ConfigApp::set_form_editable(bool editable) {
  // The list needs its explicit type because the pointers are of different widget classes.
  // Disabling rows_container_ also disables every widget inside it.
  for (QWidget* control : std::initializer_list<QWidget*>{browser_combo_, add_screen_btn_, rows_container_,
                                                          manual_radio_, startup_radio_, open_delay_spin_})
    control->setEnabled(editable);
}

void ConfigApp::show_failed_update(const FailedUpdate& failed) { update_flow_->show_failed_update(failed); }

namespace {

constexpr std::string_view NO_DISPLAY_SENTENCE =
    "The config window needs a desktop display, and none can be opened (DISPLAY or WAYLAND_DISPLAY is not set or "
    "does not work).";

// Holds the handler that display_lost stands in for: other messages are passed on to it, and it is
// put back once the application exists.
QtMessageHandler handler_before_display = nullptr;

// Qt ends the process (an abort) when its platform plugin cannot connect after all: the display went
// away after the check (an X server that reset between two clients, say). Said as the check says it,
// with exit code 1.
void display_lost(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (handler_before_display)
      handler_before_display(type, context, message);
    else
      std::cerr << text::escape_controls(qFormatLogMessage(type, context, message).toStdString(), text::LineFeeds::keep)
                << '\n';
    return;
  }
  const auto log = app_log::get_logger();
  log->error("{} (Qt: {})", NO_DISPLAY_SENTENCE, message.toStdString());
  // Flushed by hand, as is standard error by std::endl, because _Exit runs no destructors or exit
  // handlers that would do it. Returning instead would let Qt abort the process.
  log->flush();
  std::cerr << NO_DISPLAY_SENTENCE << std::endl;
  std::_Exit(1);
}

int run_config_program(int argc, char** argv, const std::string& no_log) {
  updater::restart_if_replaced(updater::finish_interrupted_update(), argc, argv);
  // Taken once here and kept until the window is up, since there is nothing yet to show it on.
  const std::optional<FailedUpdate> failed_update = config_app::take_failed_update();
  const auto log = app_log::get_logger();
  log->info("Config app starting (version {})", reported_version());
  // Checked before QApplication is constructed, because Qt ends the process itself when it finds
  // no display.
  if (!desktop::display_usable()) {
    log->error("{}", NO_DISPLAY_SENTENCE);
    std::cerr << NO_DISPLAY_SENTENCE << '\n';
    return 1;
  }
  // display_lost takes every fatal message for a lost display, so it is in place only while
  // QApplication is being constructed.
  handler_before_display = qInstallMessageHandler(display_lost);
  QApplication application(argc, argv);
  qInstallMessageHandler(handler_before_display);
  app_icon::install_window_icon();
  {
    // The inner block destroys the window before the closing log line is written and while the
    // application still exists, as widgets require.
    ConfigApp window;
    if (!no_log.empty()) window.set_status(no_log);
    window.show();
    // A zero timer fires only once exec() runs, so the report appears after the window is shown.
    // The reference to failed_update holds because it outlives the window.
    if (failed_update) QTimer::singleShot(0, &window, [&] { window.show_failed_update(*failed_update); });
    application.exec();
  }
  log->info("Config app closed");
  return 0;
}

}  // namespace

int config_app::main(int argc, char** argv, const app_log::LogSetup& log_setup) {
  std::string no_log;
  try {
    // A text given back here does not stop the program: it becomes the window's first status. Only
    // an exception ends it, with 1 and before any window.
    no_log = app_log::setup_logging_or_continue("config", log_setup);
  } catch (const std::exception& error) {
    std::cerr << text::escape_controls(error.what(), text::LineFeeds::keep) << '\n';
    return 1;
  }
  // Whatever goes wrong is said, never left to end the program without a word.
  return error_box::run_saying_errors("Config app failed", "The config program failed for an unknown reason.",
                                      [&] { return run_config_program(argc, argv, no_log); });
}

}  // namespace tavelo
