/*
 * Runs an update in two rounds of the same shape: a runner works in the background, its closures
 * post to the Relay, and the Relay queues the call to the flow's thread. start() begins the check,
 * check_finished() reports or asks, start_apply() begins the installation, and apply_finished()
 * ends it or gives the form back. The button is disabled during a run, so a click can't start a
 * second one. take_failed_update() stands apart: it reads what a failed installation left in the
 * environment.
 */
#include "ui/update_flow.hpp"

#include <fmt/format.h>

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <mutex>

#include "core/platform/app_log.hpp"
#include "core/platform/text.hpp"
#include "core/platform/version.hpp"
#include "ui/form_fields.hpp"

namespace tavelo {

namespace {

using form_fields::qs;

// What a finished check found.
enum class CheckOutcome {
  failed,       // the check itself failed; its message says why
  development,  // not a packaged install: nothing to update
  up_to_date,
  available,  // a newer release, given with the report
  unknown,    // a report this window does not know
};

// The outcome of the worker's report of a check.
CheckOutcome check_outcome(bool ok, const std::string& message, const std::optional<updater::ReleaseInfo>& release) {
  if (!ok) return CheckOutcome::failed;
  if (message == "dev") return CheckOutcome::development;
  if (message == "uptodate") return CheckOutcome::up_to_date;
  // The word alone is not enough: without a release the report counts as unknown, which lets
  // check_finished() dereference the release in its `available` case.
  if (message == "available" && release) return CheckOutcome::available;
  return CheckOutcome::unknown;
}

}  // namespace

// Hands the update worker's reports over to the flow's thread, and drops them once the flow is
// gone: the worker may still report while the program ends.
class UpdateFlow::Relay {
 public:
  explicit Relay(UpdateFlow* flow) : flow_(flow) {}

  void post(std::function<void(UpdateFlow&)> call) {
    // The lock spans both the test and the queuing, so the flow can't go away between them: its
    // destructor waits in detach(). Qt discards calls still queued for a destroyed object, so
    // `flow` is valid whenever the call runs.
    std::lock_guard lock(mutex_);
    if (!flow_) return;
    QMetaObject::invokeMethod(
        flow_, [flow = flow_, call = std::move(call)] { call(*flow); }, Qt::QueuedConnection);
  }
  void detach() {
    std::lock_guard lock(mutex_);
    flow_ = nullptr;
  }

 private:
  std::mutex mutex_;
  UpdateFlow* flow_;
};

UpdateFlow::UpdateFlow(QWidget* window, QPushButton* button, QLabel* status, const dialogs::Presenter& presenter,
                       WindowSteps steps)
    : QObject(window),
      window_(window),
      button_(button),
      status_(status),
      presenter_(presenter),
      steps_(std::move(steps)),
      relay_(std::make_shared<Relay>(this)) {
  setObjectName("update_flow");
  runner_ = [](updater::OnStatus on_status, updater::OnDone on_done, updater::Mode mode,
               std::optional<updater::ReleaseInfo> release) {
    updater::run_update_in_background(std::move(on_status), std::move(on_done), mode, std::move(release));
  };
  connect(button_, &QPushButton::clicked, this, &UpdateFlow::start);
}

UpdateFlow::~UpdateFlow() { relay_->detach(); }

void UpdateFlow::set_busy(bool busy) { button_->setEnabled(!busy); }

updater::OnStatus UpdateFlow::status_reporter() {
  // The worker holds the relay through this shared copy, not the flow itself. The text is copied
  // for the queued call, which may run after the worker's string is gone.
  return [relay = relay_](const std::string& text) {
    relay->post([text](UpdateFlow& flow) { flow.status_->setText(qs(text)); });
  };
}

void UpdateFlow::start() {
  if (build_kind_ != BuildKind::packaged) {
    dialogs::show_info(presenter_, window_, "Update",
                       "Updates apply only to installed packaged builds.\nThis is a development run.");
    return;
  }
  set_busy(true);
  status_->setText(QStringLiteral("Checking…"));
  // A runner may even report before it returns: the relay queues the call, so check_finished()
  // runs from the event loop, after start() has ended.
  runner_(
      status_reporter(),
      [relay = relay_](bool ok, const std::string& message, const std::optional<updater::ReleaseInfo>& release) {
        relay->post([ok, message, release](UpdateFlow& flow) { flow.check_finished(ok, message, release); });
      },
      updater::Mode::check, std::nullopt);
}

void UpdateFlow::check_finished(bool ok, const std::string& message,
                                const std::optional<updater::ReleaseInfo>& release) {
  // Comes before the boxes: busy covers the worker's run, not the time taken to answer a question.
  set_busy(false);
  switch (check_outcome(ok, message, release)) {
    case CheckOutcome::failed:
      status_->clear();
      dialogs::show_error(presenter_, window_, "Update", app_log::with_log_tail(message));
      return;
    case CheckOutcome::development:
      status_->clear();
      dialogs::show_info(presenter_, window_, "Update", "Updates apply only to installed packaged builds.");
      return;
    case CheckOutcome::up_to_date:
      status_->setText(QStringLiteral("Up to date"));
      // A report without a release shows the running version as the latest.
      dialogs::show_info(presenter_, window_, "Update",
                         fmt::format("You are up to date.\nCurrent version: {}\nLatest: {}", PROGRAM_VERSION,
                                     release ? release->version : std::string(PROGRAM_VERSION)));
      return;
    case CheckOutcome::available: {
      status_->setText(qs(fmt::format("Update {} available", release->version)));
      const bool yes = dialogs::ask_yes_no(
          presenter_, window_, "Update",
          fmt::format("A newer version is available.\n\nCurrent: {}\nLatest: {}\n\nDownload and install now?\nConfig "
                      "and logs will be kept. The Config app will restart.",
                      PROGRAM_VERSION, release->version));
      // before_install() runs only after a yes, and if it answers false no installation starts.
      if (yes && steps_.before_install()) start_apply(*release);
      return;
    }
    case CheckOutcome::unknown:
      status_->clear();
      return;
  }
}

void UpdateFlow::start_apply(const updater::ReleaseInfo& release) {
  set_busy(true);
  status_->setText(qs(fmt::format("Downloading {}…", release.version)));
  // The release in the final report is ignored; the runner was given the one to install.
  runner_(
      status_reporter(),
      [relay = relay_](bool ok, const std::string& message, const std::optional<updater::ReleaseInfo>&) {
        relay->post([ok, message](UpdateFlow& flow) { flow.apply_finished(ok, message); });
      },
      updater::Mode::install, release);
}

void UpdateFlow::show_failed_update(const FailedUpdate& failed) {
  dialogs::show_error(presenter_, window_, "Update",
                      app_log::with_log_tail(
                          fmt::format("The update to {} could not be installed: {}.", failed.version, failed.reason)));
}

// After a failure the button and the form are released before the box opens. After a success the
// button stays disabled, as on_installed() is there to end the program.
void UpdateFlow::apply_finished(bool ok, const std::string& message) {
  if (!ok) {
    set_busy(false);
    steps_.after_failed_install();
    status_->clear();
    dialogs::show_error(presenter_, window_, "Update", app_log::with_log_tail("Update failed:\n" + message));
    return;
  }
  // The helper replaces the executables once this program has ended, and starts it again.
  status_->setText(QStringLiteral("Installing… restarting"));
  steps_.on_installed();
}

// Taking clears both variables, so a second call returns nothing.
std::optional<FailedUpdate> config_app::take_failed_update() {
  std::optional<FailedUpdate> failed;
  // The version variable alone marks a failure; a reason that is unset reads as empty. Both length
  // limits count bytes before the escaping.
  if (qEnvironmentVariableIsSet(updater::FAILED_VERSION_VARIABLE)) {
    const std::string version = qgetenv(updater::FAILED_VERSION_VARIABLE).toStdString();
    const std::string reason = qgetenv(updater::FAILED_REASON_VARIABLE).toStdString();
    // The helper bounds both; they are bounded again here, and kept to one line each, for the box.
    failed = FailedUpdate{text::escape_controls(std::string_view(version).substr(0, updater::MAX_VERSION_LENGTH)),
                          text::escape_controls(std::string_view(reason).substr(0, 300))};
  }
  // Not handed on to the browsers that a test open starts.
  qunsetenv(updater::FAILED_VERSION_VARIABLE);
  qunsetenv(updater::FAILED_REASON_VARIABLE);
  return failed;
}

}  // namespace tavelo
