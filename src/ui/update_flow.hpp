// The config window's update flow: Update checks in the background, asks about a newer release,
// installs it and then ends the window; the worker's reports reach the window's thread.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/platform/paths.hpp"
#include "core/update/updater.hpp"
#include "ui/dialogs.hpp"

class QLabel;
class QPushButton;
class QWidget;

namespace tavelo {

// An installation that the update helper could not complete: the config program it started again
// shows it.
struct FailedUpdate {
  std::string version;
  std::string reason;
};

// Starts one update run in the background: a check, or the installation of the release.
using UpdateRunner = std::function<void(updater::OnStatus on_status, updater::OnDone on_done, updater::Mode mode,
                                        std::optional<updater::ReleaseInfo> release)>;

class UpdateFlow final : public QObject {
  Q_OBJECT

 public:
  // What the window does around an installation: before it (answers whether to go on; it settles
  // the edits that were not saved and keeps the form from changing), after a failed one (the form
  // may change again), and once it has been handed to the helper (ends the program).
  struct WindowSteps {
    std::function<bool()> before_install;
    std::function<void()> after_failed_install;
    std::function<void()> on_installed;
  };

  // Runs on `button`'s clicks, disabling it while a run goes on; `status` shows the progress, the
  // boxes go through `presenter` (read at each use) with `window` as their parent.
  UpdateFlow(QWidget* window, QPushButton* button, QLabel* status, const dialogs::Presenter& presenter,
             WindowSteps steps);
  ~UpdateFlow() override;

  // Whether this is a packaged install (updates apply only there), and what runs an update; both
  // are this program's own unless a test replaces them.
  void set_build_kind(BuildKind kind) { build_kind_ = kind; }
  void set_runner(UpdateRunner runner) { runner_ = std::move(runner); }

  // "Update": a check in the background, the question, then the installation.
  void start();
  // "The update to {version} could not be installed: {reason}." with the pointer to the log.
  void show_failed_update(const FailedUpdate& failed);

 private:
  // Hands the worker's reports over to the flow's thread.
  class Relay;

  void set_busy(bool busy);
  void check_finished(bool ok, const std::string& message, const std::optional<updater::ReleaseInfo>& release);
  void start_apply(const updater::ReleaseInfo& release);
  void apply_finished(bool ok, const std::string& message);
  // The worker's progress texts, shown in the status from the window's thread.
  updater::OnStatus status_reporter();

  QWidget* window_;
  QPushButton* button_;
  QLabel* status_;
  const dialogs::Presenter& presenter_;
  WindowSteps steps_;
  BuildKind build_kind_ = paths::build_kind();
  UpdateRunner runner_;
  std::shared_ptr<Relay> relay_;
};

namespace config_app {

// What the update helper handed over in the environment after a failed installation, removed from
// the environment so that nothing this program starts inherits it.
std::optional<FailedUpdate> take_failed_update();

}  // namespace config_app
}  // namespace tavelo
