/*
 * Takes the form through validation, the question about an unreadable file, the write and the
 * autostart choice, in that order; a failure up to the write ends the save. Once the file is
 * written the save counts as done, and an autostart failure only adds a warning. Between calls the
 * object remembers the form last loaded or saved, whether the file was unreadable, whether the
 * last save warned and where the key went. Both buttons go through the same save and continue only
 * if it gave a configuration.
 */
#include "ui/save_flow.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QWidget>
#include <stdexcept>
#include <vector>

#include "core/config/config_file.hpp"
#include "core/hyprland/hyprland.hpp"
#include "core/launch/browser.hpp"
#include "core/launch/launch_guard.hpp"
#include "core/platform/app_log.hpp"
#include "core/platform/paths.hpp"
#include "core/startup/startup.hpp"
#include "ui/form_fields.hpp"

namespace tavelo {

namespace fs = std::filesystem;

namespace {

using form_fields::qs;

// The wait cursor over the whole program while it lives (a test open blocks the window).
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  // Qt keeps override cursors on a stack, so each one set needs exactly one restore; a copy would
  // restore once too often.
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

void come_to_front(QWidget* window, const browser::LaunchContext& launch_context) {
  window->raise();
  window->activateWindow();
  // A window manager may keep an application from taking the focus itself; it is asked as a pager
  // would (X11), or the compositor is told (Hyprland).
  try {
    // Hyprland is given the process id, other desktops the native window id. Without a desktop to
    // ask, Qt's two calls above are all that happens.
    if (hyprland::available(launch_context.hyprctl)) {
      hyprland::focus_window(launch_context.hyprctl, static_cast<long>(QCoreApplication::applicationPid()));
    } else if (const auto desktop = launch_context.open_desktop ? launch_context.open_desktop() : nullptr) {
      // window() gives the top-level window, the one a window manager knows, even if an inner
      // widget was passed in.
      desktop->activate(static_cast<window_placement::WindowId>(window->window()->winId()));
    }
  } catch (...) {  // NOLINT(bugprone-empty-catch): the window is still there, only not in front
  }
}

}  // namespace

// The presenter and the launch context are held by reference and must outlive this object. The
// window is its QObject parent and deletes it.
SaveFlow::SaveFlow(QWidget* window, QLabel* status, std::function<AppConfig()> form, fs::path config_path,
                   const dialogs::Presenter& presenter, const browser::LaunchContext& launch_context)
    : QObject(window),
      window_(window),
      status_(status),
      form_(std::move(form)),
      config_path_(std::move(config_path)),
      presenter_(presenter),
      launch_context_(launch_context) {
  setObjectName("save_flow");
}

// Until the first call, changed compares against a default AppConfig.
void SaveFlow::loaded(const AppConfig& form, bool config_unreadable) {
  saved_form_ = form;
  config_unreadable_ = config_unreadable;
}

bool SaveFlow::changed(const AppConfig& form) const { return !(form == saved_form_); }

std::optional<AppConfig> SaveFlow::save() {
  // Read once, so that the settings checked, written, remembered and returned are the same.
  const AppConfig config = form_();
  if (const std::vector<std::string> errors = config.validate(Check::before_save); !errors.empty()) {
    app_log::get_logger()->error("Cannot save: {}", fmt::join(errors, "; "));
    dialogs::show_error(presenter_, window_, "Cannot save", fmt::format("{}", fmt::join(errors, "\n")));
    return std::nullopt;
  }
  fs::path kept;
  // `kept` is filled in only when the old file was really moved, which tells the failure path
  // below whether there is something to bring back.
  if (config_unreadable_ && !keep_unreadable_config(kept)) return std::nullopt;
  fs::path saved;
  fs::path key_file;
  try {
    saved = save_config(config, config_path_, &key_file);
  } catch (const std::exception& error) {
    // A file-system failure or a key that cannot be kept: nothing was written, and a file moved aside comes back.
    std::error_code ignored;
    // A rename could replace a file that is there, so the old one returns only to a free path.
    // symlink_status looks at the path itself, so a dangling link counts as taken too. Errors here
    // are dropped so that the user hears of the failure that came first.
    if (!kept.empty() && !fs::exists(fs::symlink_status(config_path_, ignored)))
      fs::rename(kept, config_path_, ignored);
    app_log::log_exception("Cannot save config", error);
    dialogs::show_error(presenter_, window_, "Cannot save", app_log::with_log_tail(error.what()));
    return std::nullopt;
  }
  // Cleared only after the write: following a failed save the flag still stands and the next save
  // asks again.
  config_unreadable_ = false;
  // Set before autostart is applied, so a startup failure does not leave the saved form counted as
  // changed.
  saved_form_ = config;
  // A key that only the fallback file holds is a secret on disk: the user hears where it went.
  saved_key_note_ =
      key_file.empty() ? "" : fmt::format("The key is in {}: the credential store did not answer.", utf8(key_file));
  const std::string key_note = saved_key_note_.empty() ? "" : ". " + saved_key_note_;
  try {
    startup::apply(config.open_on_startup ? startup::Autostart::on : startup::Autostart::off);
  } catch (const std::exception& error) {
    // Already logged by the autostart code; the configuration itself has been saved.
    std::string text =
        fmt::format("Config was saved to:\n{}\n\nStartup setting failed:\n{}", utf8(saved), error.what());
    if (!saved_key_note_.empty()) text += "\n\n" + saved_key_note_;
    dialogs::show_warning(presenter_, window_, "Saved with a warning", app_log::with_log_tail(text));
    status_->setText(qs(fmt::format("Saved {} (startup warning){}", utf8(saved), key_note)));
    // Tells save_and_confirm that the user has already seen a box for this save. The configuration
    // is still returned, because it was written.
    warned_ = true;
    return config;
  }
  warned_ = false;
  status_->setText(qs(fmt::format("Saved {}{}", utf8(saved), key_note)));
  return config;
}

bool SaveFlow::keep_unreadable_config(fs::path& kept) {
  // Chosen before the question, so that the box can name the file the old one will become.
  const fs::path target = config_app::kept_unreadable_path(config_path_, std::chrono::system_clock::now());
  const std::string question =
      fmt::format("{} could not be read. Replace it with these settings? The old file is kept as {}.",
                  utf8(config_path_.filename()), utf8(target.filename()));
  if (!dialogs::ask_yes_no(presenter_, window_, "Replace config.json", question)) {
    app_log::get_logger()->info("Nothing saved: {} could not be read and stays as it is", utf8(config_path_));
    return false;
  }
  std::error_code error;
  // The error_code form reports a failure here instead of throwing; save calls this function
  // outside its try block, so an exception would leave save without a dialog.
  fs::rename(config_path_, target, error);
  if (error) {
    const std::string message =
        fmt::format("Could not keep {} as {}: {}.", utf8(config_path_), utf8(target.filename()), error.message());
    app_log::get_logger()->error("Cannot save config: {}", message);
    dialogs::show_error(presenter_, window_, "Cannot save", app_log::with_log_tail(message));
    return false;
  }
  app_log::get_logger()->info("Unreadable config kept as {}", utf8(target));
  kept = target;
  return true;
}

bool SaveFlow::save_and_confirm() {
  const std::optional<AppConfig> saved = save();
  if (!saved) return false;
  // The warning box has already said where the file went, so the "Saved" box is left out.
  if (warned_) return true;
  std::string text =
      fmt::format("Settings saved to:\n{}\n\n{}", utf8(config_path_),
                  saved->open_on_startup ? "The screens open at login." : "They open only when started by hand.");
  if (!saved_key_note_.empty()) text += "\n\n" + saved_key_note_;
  dialogs::show_info(presenter_, window_, "Saved", text);
  return true;
}

void SaveFlow::save_and_test_open() {
  const std::optional<AppConfig> config = save();
  if (!config) return;
  try {
    // Held in an optional so that it can end early for the question and start again after it. If
    // something throws, it is destroyed before the handlers run, and their boxes appear with the
    // normal cursor.
    std::optional<WaitCursor> busy(std::in_place);
    // One launch at a time: a launch that runs (the launcher at login, say) ends first.
    const auto lock = browser::lock_launches(launch_context_, browser::launch_time_bound(*config));
    if (!lock) throw std::runtime_error(browser::STILL_LAUNCHING_MESSAGE);
    if (const std::optional<long> running = browser::running_browser(launch_context_)) {
      busy.reset();
      // The lock stays held while this box is open, so another launch that takes the same lock
      // waits for the answer.
      const bool again = dialogs::ask_yes_no(presenter_, window_, "Screens are open",
                                             "The screens are open. Close them and open them again?");
      // The settings have already been saved at this point; a no only leaves the open screens as
      // they are.
      if (!again) {
        app_log::get_logger()->info("Screens are already open; the test open opens nothing");
        return;
      }
      busy.emplace();
      browser::close_browser(launch_context_, *running);
    }
    browser::launch_screens(launch_context_, *config);
  } catch (const browser::BrowserNotFoundError& error) {
    app_log::log_exception("Browser not found during test open", error);
    dialogs::show_error(presenter_, window_, "Browser not found", app_log::with_log_tail(error.what()));
  } catch (const std::exception& error) {
    app_log::log_exception("Could not open browsers during test", error);
    dialogs::show_error(presenter_, window_, "Could not open browsers", app_log::with_log_tail(error.what()));
  }
  // Reached after a launch and after a failure shown above alike.
  come_to_front(window_, launch_context_);
}

fs::path config_app::kept_unreadable_path(const fs::path& config, std::chrono::system_clock::time_point now) {
  const std::string base = fmt::format("{}.unreadable-{:%Y-%m-%d}", utf8(config.filename()),
                                       fmt::localtime(std::chrono::system_clock::to_time_t(now)));
  fs::path candidate = config.parent_path() / base;
  std::error_code ignored;
  // With config.json.unreadable-2026-12-14 and the same name ending in -2 both present, the loop
  // stops at -3. Nothing is created here, the caller does the rename.
  for (int n = 2; fs::exists(fs::symlink_status(candidate, ignored)); ++n)
    candidate = config.parent_path() / fmt::format("{}-{}", base, n);
  return candidate;
}

}  // namespace tavelo
