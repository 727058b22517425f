// The config window's save flow: Save (check the form, write config.json, apply the autostart
// choice), the question before an unreadable config.json is replaced, and Save & Test Open.
#pragma once

#include <QObject>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/config/config.hpp"
#include "core/launch/launch_context.hpp"
#include "ui/dialogs.hpp"

class QLabel;
class QWidget;

namespace tavelo {

class SaveFlow final : public QObject {
  Q_OBJECT

 public:
  // Saves what `form` reads from `window` to `config_path`, with `window` the parent of its boxes
  // (shown through `presenter`) and `status` the line that says what was saved. A test open
  // launches with `launch_context`. The presenter and the launch context are read at each use.
  SaveFlow(QWidget* window, QLabel* status, std::function<AppConfig()> form, std::filesystem::path config_path,
           const dialogs::Presenter& presenter, const browser::LaunchContext& launch_context);

  // The form as it was loaded, and whether config.json exists but could not be read (the first save
  // then asks before it replaces the file).
  void loaded(const AppConfig& form, bool config_unreadable);
  // Whether `form` differs from what was loaded or last saved.
  bool changed(const AppConfig& form) const;
  // Whether the last save could not apply the autostart choice (its warning has been shown).
  bool warned() const { return warned_; }

  // Validates the form, writes config.json and applies the autostart choice; gives the saved
  // configuration, or nothing when nothing was saved (its dialog has been shown).
  std::optional<AppConfig> save();
  // "Save": saves, then the "Saved" box; whether it saved.
  bool save_and_confirm();
  // "Save & Test Open": saves, then opens the screens at once on this thread, with the wait cursor
  // while they open. When they are open already, asks whether to close them and open them again.
  // The window comes back to the front afterwards.
  void save_and_test_open();

 private:
  // Asks before config.json that could not be read is replaced, and on yes moves it aside; false
  // when nothing may be saved. `kept` is where it went.
  bool keep_unreadable_config(std::filesystem::path& kept);

  QWidget* window_;
  QLabel* status_;
  std::function<AppConfig()> form_;
  std::filesystem::path config_path_;
  const dialogs::Presenter& presenter_;
  const browser::LaunchContext& launch_context_;
  bool config_unreadable_ = false;
  bool warned_ = false;
  // What the form held when it was loaded or last saved.
  AppConfig saved_form_;
  // After a save whose key only the fallback file holds: the sentence that says so.
  std::string saved_key_note_;
};

namespace config_app {

// Where an unreadable config.json is kept: "config.json.unreadable-{date}" beside it (the local date
// of `now`, as 2026-12-14), or with "-2", "-3", … after it when an earlier one has that name.
std::filesystem::path kept_unreadable_path(const std::filesystem::path& config,
                                           std::chrono::system_clock::time_point now);

}  // namespace config_app
}  // namespace tavelo
