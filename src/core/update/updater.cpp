#include "core/update/updater.hpp"

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/platform/app_log.hpp"
#include "core/update/archive.hpp"
#include "core/update/install_helper.hpp"
#include "core/update/manifest.hpp"
#include "core/update/signature.hpp"
#include "core/update/system.hpp"
#include "core/update/transfer.hpp"

namespace tavelo::updater {

namespace fs = std::filesystem;

namespace {

Signature fetch_signature(const ReleaseInfo& release, const HttpOptions& http) {
  std::string text;
  try {
    text = download_bytes(release.download_url + ".minisig", http, MAX_SIGNATURE_BYTES);
  } catch (const DownloadError&) {
    std::throw_with_nested(
        std::runtime_error(fmt::format("The signature of {} could not be downloaded.", release.asset_name)));
  }
  return parse_signature(text, release.asset_name);
}

// Fails with "Cannot write {path}: {reason}." unless the install folder takes new files and each
// file an update writes or replaces can be: none is a folder, marked immutable, or another user's
// in a folder where only a file's owner may rename it.
void check_replaceable(const fs::path& install, Platform platform = current_platform()) {
  auto fail = [](const fs::path& path, std::error_code error) {
    throw std::runtime_error(fmt::format("Cannot write {}: {}.", utf8(path), error.message()));
  };
  // A new folder proves that new files can be made there, and that renaming within it is allowed.
  try {
    std::error_code ignored;
    fs::remove(make_private_dir(install, ".tavelo-write-check-"), ignored);
  } catch (const fs::filesystem_error& e) {
    fail(install, e.code());
  }
  for (std::string_view name : staged_names(platform, true)) {
    for (const std::string& file : {std::string(name), new_file_name(name), old_file_name(name)}) {
      std::error_code ec;
      const fs::path path = install / fs::u8path(file);
      if (fs::is_directory(fs::symlink_status(path, ec))) fail(path, std::make_error_code(std::errc::is_a_directory));
      if (const std::error_code why = why_not_replaceable(path)) fail(path, why);
    }
  }
}

// Workers still running; a constant-initialised atomic has no destructor to race with at exit.
constinit std::atomic<int> running_workers{0};

struct WorkerRun {
  OnStatus on_status;
  OnDone on_done;
  Mode mode = Mode::check;
  std::optional<ReleaseInfo> release;
  UpdateSettings settings;
};

// One run: a status text, the action, then one report of its end.
void worker(const WorkerRun& run) {
  bool ok = false;
  std::string message;
  std::optional<ReleaseInfo> release;
  try {
    if (run.mode == Mode::install) {
      if (!run.release) throw std::runtime_error("No release to apply");
      run.on_status(fmt::format("Downloading {}…", run.release->version));
      apply_update(*run.release, run.settings);
      ok = true;
      message = "restart";
      release = run.release;
    } else {
      run.on_status("Checking for updates…");
      CheckResult check = check_for_update(run.settings);
      ok = true;
      message = std::move(check.outcome);
      release = std::move(check.release);
    }
  } catch (const std::exception& e) {
    app_log::log_exception("Update failed", e);
    message = e.what();
  } catch (...) {
    app_log::get_logger()->error("Update failed: an error of unknown type");
    message = "The update failed for an unknown reason.";
  }
  run.on_done(ok, message, release);
}

// The thread's body. What the run owns (the callbacks above all) is gone before the run stops
// counting as running, so that nothing of it is left to destroy while the program exits.
void worker_thread(std::unique_ptr<WorkerRun> run) {
  try {
    worker(*run);
  } catch (const std::exception& e) {
    app_log::log_exception("Update failed", e);  // thrown by a callback; the program goes on
  } catch (...) {
    app_log::get_logger()->error("Update failed: an error of unknown type");
  }
  run.reset();
  --running_workers;
}

// The log and the HTTPS client exist before the exit guard is registered, so that their own
// clean-up at exit runs after it.
void prepare_for_workers() {
  static std::once_flag once;
  std::call_once(once, [] {
    app_log::get_logger();
    initialise_transfers();
    install_exit_guard();
  });
}

fs::path stage_into(const fs::path& download_dir, const ReleaseInfo& release, const UpdateSettings& settings,
                    const std::vector<PublicKey>& keys) {
  app_log::get_logger()->info("Downloading {} from {}", release.asset_name, release.download_url);
  // The signature first: a release without a good one is refused before its archive is fetched.
  const Signature signature = fetch_signature(release, settings.http);
  const PublicKey& key = signing_key(signature, keys, release.asset_name);
  const fs::path archive = download_dir / fs::u8path(release.asset_name);
  const Digest digest = download_to_file(release.download_url, archive, settings.http);
  verify_signature(signature, key, digest, release);
  const fs::path staging = download_dir / "staging";
  extract_binaries(archive, staging);
  return staging;
}

}  // namespace

bool worker_running() { return running_workers.load() > 0; }

void hold_until_exit(InstallLock lock) {
  static std::mutex mutex;
  // Never destroyed: what it holds is released by the system when the process ends.
  static auto* const held = new std::vector<InstallLock>;
  std::lock_guard guard(mutex);
  held->push_back(std::move(lock));
}

fs::path download_and_stage(const ReleaseInfo& release, const UpdateSettings& settings) {
  const std::vector<PublicKey> keys = parse_public_keys(settings.public_keys);
  const fs::path download_dir = make_private_dir(temp_root(settings), "tavelo-dl-");
  // In use until this program ends (the helper marks it too): a later start removes it only when
  // neither runs any more.
  InstallLock in_use = mark_in_use(download_dir);
  try {
    fs::path staging = stage_into(download_dir, release, settings, keys);
    hold_until_exit(std::move(in_use));
    return staging;
  } catch (...) {
    // A refused or failed download leaves nothing behind: the temporary folder must not fill up.
    std::error_code ignored;
    fs::remove_all(download_dir, ignored);
    throw;
  }
}

CheckResult check_for_update(const UpdateSettings& settings) {
  if (settings.build != BuildKind::packaged) return {"dev", std::nullopt};
  ReleaseInfo release;
  try {
    release = fetch_latest_release(settings);
  } catch (const DownloadError& e) {
    app_log::log_exception("Update check failed", e);
    throw;
  } catch (const std::system_error& e) {
    app_log::log_exception("Update check failed", e);
    throw;
  }
  const bool newer = is_newer(release.version, settings.current_version);
  return {newer ? "available" : "uptodate", std::move(release)};
}

void apply_update(const ReleaseInfo& release, const UpdateSettings& settings) {
  if (settings.build != BuildKind::packaged) throw std::runtime_error("Updates only apply to packaged installs");
  const fs::path install = install_dir(settings);
  InstallLock lock = try_lock_install(install);
  if (!lock.held()) throw std::runtime_error("An update is already running.");
  // Before anything is downloaded, and so before the window closes: a folder that cannot take the
  // new files is said at once instead of by a helper that nobody watches.
  check_replaceable(install);
  const fs::path staging = download_and_stage(release, settings);
  try {
    start_install_helper(staging, release.version, settings);
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(staging.parent_path(), ignored);
    throw;
  }
  // Held until this program ends; the helper takes it over then.
  hold_until_exit(std::move(lock));
}

void run_update_in_background(OnStatus on_status, OnDone on_done, Mode mode, std::optional<ReleaseInfo> release,
                              UpdateSettings settings) {
  prepare_for_workers();
  auto run = std::make_unique<WorkerRun>(
      WorkerRun{std::move(on_status), std::move(on_done), mode, std::move(release), std::move(settings)});
  ++running_workers;
  try {
    std::thread(worker_thread, std::move(run)).detach();
  } catch (...) {
    --running_workers;
    throw;
  }
}

}  // namespace tavelo::updater
