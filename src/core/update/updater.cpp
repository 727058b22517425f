#include "core/update/updater.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <atomic>
#include <charconv>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "core/config/config_file.hpp"
#include "core/platform/app_log.hpp"
#include "core/platform/json_read.hpp"
#include "core/platform/paths.hpp"
#include "core/platform/regular_file.hpp"
#include "core/platform/text.hpp"
#include "core/update/updater_internal.hpp"

namespace tavelo::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view ICON_NAME = "icon.png";

bool starts_with_v(std::string_view text) { return !text.empty() && (text[0] == 'v' || text[0] == 'V'); }

// A member as text: missing or false as empty, a string unchanged, anything else as its JSON text;
// then trimmed.
std::string member_text(const Json& object, std::string_view key) {
  const Json* found = json_read::member(object, key);
  return found ? text::trim(json_text(*found)) : std::string();
}

fs::path install_dir(const UpdateSettings& settings) {
  return settings.install_dir.empty() ? paths::app_dir() : settings.install_dir;
}

fs::path temp_root(const UpdateSettings& settings) {
  return settings.temp_root.empty() ? fs::temp_directory_path() : settings.temp_root;
}

detail::Signature fetch_signature(const ReleaseInfo& release, const HttpOptions& http) {
  std::string text;
  try {
    text = detail::_download_bytes(release.download_url + ".minisig", http, MAX_SIGNATURE_BYTES);
  } catch (const DownloadError&) {
    std::throw_with_nested(
        std::runtime_error(fmt::format("The signature of {} could not be downloaded.", release.asset_name)));
  }
  return detail::_parse_signature(text, release.asset_name);
}

// What bash still expands between double quotes is escaped with a backslash.
std::string bash_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '$' || c == '`' || c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// cmd expands "%" even between double quotes; in a batch file "%%" is one "%". Windows paths hold
// no double quotes.
std::string cmd_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) out += c == '%' ? std::string("%%") : std::string(1, c);
  return out + "\"";
}

std::vector<std::string_view> staged_names(Platform platform, bool with_icon) {
  const auto executables = detail::_binary_names(platform);
  std::vector<std::string_view> names(executables.begin(), executables.end());
  if (with_icon) names.push_back(ICON_NAME);
  return names;
}

// Workers still running; a constant-initialised atomic has no destructor to race with at exit.
constinit std::atomic<int> running_workers{0};

struct WorkerRun {
  OnStatus on_status;
  OnDone on_done;
  bool apply = false;
  std::optional<ReleaseInfo> release;
  UpdateSettings settings;
};

// One run: a status text, the action, then one report of its end.
void worker(const WorkerRun& run) {
  bool ok = false;
  std::string message;
  std::optional<ReleaseInfo> release;
  try {
    if (run.apply) {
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
    detail::_initialise_transfers();
    detail::_install_exit_guard();
  });
}

}  // namespace

std::vector<std::uint64_t> parse_version(std::string_view text) {
  const std::string trimmed = text::trim(text);
  std::string_view rest = trimmed;
  if (starts_with_v(rest)) rest.remove_prefix(1);
  for (char separator : {'-', '+', '_'}) {
    if (const size_t at = rest.find(separator); at != std::string_view::npos) {
      rest = rest.substr(0, at);
      break;
    }
  }
  std::vector<std::uint64_t> numbers;
  for (;;) {
    const size_t dot = std::min(rest.find('.'), rest.size());
    const std::string_view piece = rest.substr(0, dot);
    std::uint64_t value = 0;
    if (piece.empty() || !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) break;
    if (std::from_chars(piece.data(), piece.data() + piece.size(), value).ec != std::errc())
      value = std::numeric_limits<std::uint64_t>::max();
    numbers.push_back(value);
    if (dot == rest.size()) break;
    rest.remove_prefix(dot + 1);
  }
  if (numbers.empty()) numbers.push_back(0);
  return numbers;
}

namespace {

// 1.0.5.0 and 1.0.5 name the same release.
std::vector<std::uint64_t> without_trailing_zeros(std::vector<std::uint64_t> parts) {
  while (parts.size() > 1 && parts.back() == 0) parts.pop_back();
  return parts;
}

// At most MAX_VERSION_LENGTH characters, digits and dots after an optional leading "v".
bool is_valid_version(std::string_view version) {
  if (version.empty() || version.size() > MAX_VERSION_LENGTH) return false;
  if (starts_with_v(version)) version.remove_prefix(1);
  return !version.empty() &&
         std::all_of(version.begin(), version.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

}  // namespace

bool is_newer(std::string_view remote, std::string_view current) {
  return without_trailing_zeros(parse_version(current)) < without_trailing_zeros(parse_version(remote));
}

namespace detail {

std::string_view _asset_name_for_platform(Platform platform) {
  return platform == Platform::windows ? "tavelo-windows.zip" : "tavelo-linux.tar.gz";
}

std::array<std::string_view, 2> _binary_names(Platform platform) {
  if (platform == Platform::windows) return {"tavelo-config.exe", "tavelo.exe"};
  return {"tavelo-config", "tavelo"};
}

std::string_view _config_binary_name(Platform platform) { return _binary_names(platform)[0]; }

std::string _r2_base(std::string_view configured) {
  while (configured.ends_with('/')) configured.remove_suffix(1);
  if (configured.empty()) throw std::runtime_error("R2_PUBLIC_BASE is not set in src/version");
  return std::string(configured);
}

ReleaseInfo _release_from_manifest(std::string_view body, std::string_view manifest_url, std::string_view base,
                                   Platform platform) {
  if (!text::is_valid_utf8(body))
    throw std::runtime_error(fmt::format("version.json at {} is not valid UTF-8.", manifest_url));
  Json manifest;
  try {
    manifest = parse_json(body);
  } catch (const JsonSyntaxError&) {
    std::throw_with_nested(std::runtime_error(fmt::format("Invalid version.json at {}", manifest_url)));
  }
  if (!manifest.is_object()) throw std::runtime_error("version.json must be a JSON object");
  std::string tag = member_text(manifest, "tag");
  std::string version = member_text(manifest, "version");
  if (version.empty() && !tag.empty()) version = starts_with_v(tag) ? tag.substr(1) : tag;
  if (tag.empty() && !version.empty()) tag = starts_with_v(version) ? version : "v" + version;
  if (tag.empty() || version.empty()) throw std::runtime_error("version.json missing tag/version");
  if (!is_valid_version(version))
    throw std::runtime_error(fmt::format("version.json at {} has an invalid version.", manifest_url));

  const std::string asset(_asset_name_for_platform(platform));
  std::string url;
  if (const Json* assets = json_read::member(manifest, "assets")) url = member_text(*assets, asset);
  if (url.empty()) url = fmt::format("{}/{}/{}", base, tag, asset);
  return {std::move(tag), std::move(version), std::move(url), asset};
}

std::string _new_file_name(std::string_view name) { return fmt::format(".{}.new", name); }

// The helper holds the install folder's update lock from the start (so it waits for an update of
// another program of this install to end), writes every new file beside its target and makes them
// durable, writes the record of the replacement, renames the new files over the old ones and
// removes the record. Every step's error goes to today's log; a failure before the record removes
// the new files and starts the old config program again with the reason (see
// FAILED_REASON_VARIABLE); a failure after it leaves the record for the next start to finish.
std::string _linux_helper_script(const HelperScript& v) {
  const std::vector<std::string_view> names = staged_names(Platform::other, v.with_icon);
  const auto in_install = [&](std::string_view name) { return bash_quoted(fmt::format("{}/{}", v.install, name)); };
  const std::string record = in_install(PENDING_RECORD_NAME);
  const std::string record_tmp = in_install(fmt::format("{}.tmp", PENDING_RECORD_NAME));
  std::string fresh_files, plain_names;
  for (std::string_view name : names) {
    fresh_files += " " + in_install(_new_file_name(name));
    plain_names += fmt::format(" {}", name);
  }
  const std::string version = bash_quoted(v.version);
  const std::string config = bash_quoted(v.config_executable);

  std::string s = "#!/usr/bin/env bash\nset -euo pipefail\n";
  // Lines of today's log: a line that cannot be written (no log folder, a full disk) is lost.
  s += fmt::format(
      "log() {{\n"
      "  local file\n"
      "  file={}/log/$(date +%Y%d%m).log\n"
      "  if [ ! -e \"$file\" ] || [ -f \"$file\" ]; then\n"
      "    printf '%s %s [update] %s\\n' \"$(date '+%Y-%m-%d %H:%M:%S')\" \"$1\" \"$2\" 2>/dev/null >>\"$file\" || "
      "true\n"
      "  fi\n"
      "}}\n",
      bash_quoted(v.install));
  s += fmt::format("version={}\ncommitted=0\n", version);
  s += fmt::format("remove_new_files() {{ if [ \"$committed\" = 0 ]; then rm -f{} {} 2>/dev/null || true; fi; }}\n",
                   fresh_files, record_tmp);
  s += "trap remove_new_files EXIT\n";
  s += fmt::format(
      "fail() {{\n"
      "  set +e\n"
      "  local reason\n"
      "  reason=$(printf '%s\\n' \"$1\" | tail -n 1 | tr -d '\\000-\\037' | cut -c 1-300)\n"
      "  reason=${{reason%.}}\n"
      "  log ERROR \"The update to $version could not be installed: $reason\"\n"
      "  remove_new_files\n"
      "  rm -rf {}\n"
      "  exec 9<&-\n"
      "  {}=\"$version\" {}=\"$reason\" {} &\n"
      "  rm -f {}\n"
      "  rmdir {} 2>/dev/null || true\n"
      "  exit 1\n"
      "}}\n",
      bash_quoted(v.download_dir), FAILED_VERSION_VARIABLE, FAILED_REASON_VARIABLE, config, bash_quoted(v.script),
      bash_quoted(v.helper_dir));
  s += "run() {\n  local out\n  out=$(\"$@\" 2>&1) || fail \"${out:-$1 failed}\"\n}\n";
  s += fmt::format("write_record() {{ printf '%s\\n' \"$@\" >{}; }}\n", record_tmp);
  s += fmt::format("exec 9<{} || fail \"Cannot open the install folder\"\n", bash_quoted(v.install));
  s += "flock 9 || fail \"Cannot lock the install folder\"\n";
  s += fmt::format("while kill -0 {} 2>/dev/null; do sleep 0.5; done\nsleep 0.5\n", v.pid);
  s += fmt::format("log INFO \"Installing $version into \"{}\n", bash_quoted(v.install));
  for (std::string_view name : names)
    s += fmt::format("run install -T -m {} {} {}\n", name == ICON_NAME ? "644" : "755",
                     bash_quoted(fmt::format("{}/{}", v.staging, name)), in_install(_new_file_name(name)));
  s += fmt::format("run sync{}\n", fresh_files);
  s += fmt::format("run write_record{}\n", plain_names);
  s += fmt::format("run sync {}\n", record_tmp);
  s += fmt::format("run mv -T -f {} {}\n", record_tmp, record);
  s += fmt::format("run sync {}\n", bash_quoted(v.install));
  s += "committed=1\n";
  for (std::string_view name : names)
    s += fmt::format("run mv -T -f {} {}\n", in_install(_new_file_name(name)), in_install(name));
  s += fmt::format("run sync {}\n", bash_quoted(v.install));
  s += fmt::format("run rm -f {}\n", record);
  s += "log INFO \"Installed $version\"\n";
  s += fmt::format("rm -rf {}\n", bash_quoted(v.download_dir));
  s += "exec 9<&-\n";
  s += fmt::format("{} &\n", config);
  s += fmt::format("rm -f {}\n", bash_quoted(v.script));
  s += fmt::format("rmdir {} 2>/dev/null || true\n", bash_quoted(v.helper_dir));
  return s;
}

std::string _windows_helper_script(const HelperScript& v) {
  std::vector<std::string> lines = {
      "@echo off",
      // The script is UTF-8; without this, cmd would read its paths in the console's code page.
      "chcp 65001 >NUL",
      ":waitloop",
      fmt::format("tasklist /FI \"PID eq {0}\" 2>NUL | find \"{0}\" >NUL", v.pid),
      "if not errorlevel 1 (",
      "  timeout /t 1 /nobreak >NUL",
      "  goto waitloop",
      ")",
  };
  // All or nothing: every new file is copied beside its target first, and only when all are
  // whole are the old files set aside (renamed, which Windows allows even for a running program)
  // and the new ones moved in. The first failure puts every old file back and removes the new
  // copies; the config program in the install folder is started either way, and the download removed.
  // Each step is judged by the files it leaves, not by "||": cmd does not reset the error level
  // after every successful built-in command.
  const std::vector<std::string_view> names = staged_names(Platform::windows, v.with_icon);
  auto in_install = [&](std::string_view name, std::string_view suffix) {
    return cmd_quoted(fmt::format("{}\\{}{}", v.install, name, suffix));
  };
  auto each = [&](auto step) {
    for (std::string_view name : names) step(name);
  };
  each([&](std::string_view name) {
    lines.push_back(fmt::format("copy /Y {} {} >NUL", cmd_quoted(fmt::format("{}\\{}", v.staging, name)),
                                in_install(name, ".new")));
    lines.push_back("if errorlevel 1 goto failed");
    lines.push_back(fmt::format("if not exist {} goto failed", in_install(name, ".new")));
  });
  // An old file set aside by an earlier update (still running then) must not be taken for this one's.
  each([&](std::string_view name) {
    lines.push_back(fmt::format("del /F /Q {} 2>NUL", in_install(name, ".old")));
    lines.push_back(fmt::format("if exist {} goto failed", in_install(name, ".old")));
  });
  each([&](std::string_view name) {
    lines.push_back(fmt::format("if exist {0} move /Y {0} {1} >NUL", in_install(name, ""), in_install(name, ".old")));
    lines.push_back(fmt::format("if exist {} goto restore", in_install(name, "")));
  });
  each([&](std::string_view name) {
    lines.push_back(fmt::format("move /Y {} {} >NUL", in_install(name, ".new"), in_install(name, "")));
    lines.push_back(fmt::format("if exist {} goto restore", in_install(name, ".new")));
  });
  each([&](std::string_view name) { lines.push_back(fmt::format("del /F /Q {} 2>NUL", in_install(name, ".old"))); });
  lines.push_back(fmt::format("start \"\" {}", cmd_quoted(v.config_executable)));
  lines.push_back("goto end");
  lines.push_back(":restore");
  each([&](std::string_view name) {
    lines.push_back(fmt::format("if exist {0} move /Y {0} {1} >NUL", in_install(name, ".old"), in_install(name, "")));
  });
  lines.push_back(":failed");
  each([&](std::string_view name) { lines.push_back(fmt::format("del /F /Q {} 2>NUL", in_install(name, ".new"))); });
  lines.push_back(fmt::format("start \"\" {}", cmd_quoted(v.config_executable)));
  lines.push_back(":end");
  // The download goes either way: nothing of it is needed once the files are in place or refused.
  lines.push_back(fmt::format("rmdir /S /Q {}", cmd_quoted(v.download_dir.empty() ? v.staging : v.download_dir)));
  // The script's own folder goes last, from a cmd of its own that tries until this script has ended
  // and let go of its file.
  const std::string helper_dir = cmd_quoted(v.helper_dir);
  lines.push_back(fmt::format("start \"\" /B cmd /D /C for /L %%i in (1,1,200) do @if exist {0} rmdir /S /Q {0} 2^>NUL",
                              helper_dir));
  std::string s;
  for (const std::string& line : lines) s += line + "\r\n";
  return s;
}

std::string _windows_helper_command_line(std::string_view cmd, std::string_view script) {
  // With /s, cmd drops only the outermost pair of quotes after /c and runs the rest as written, so
  // the quoted path keeps spaces, "&", "(" or "^" that a user's folder name may hold.
  return fmt::format("\"{}\" /s /c \"\"{}\"\"", cmd, script);
}

void _spawn_helper_and_exit(const fs::path& staging, std::string_view version, const UpdateSettings& settings) {
  const Platform platform = current_platform();
  const fs::path install = install_dir(settings);
  const fs::path helper_dir = _make_private_dir(temp_root(settings), "tavelo-update-");
  try {
    const fs::path script = helper_dir / (platform == Platform::windows ? "apply_update.bat" : "apply_update.sh");
    std::error_code ec;
    const HelperScript values{
        .pid = _current_process_id(),
        .version = std::string(version),
        .staging = utf8(staging),
        .download_dir = utf8(staging.parent_path()),
        .install = utf8(install),
        .config_executable = utf8(install / std::string(_config_binary_name(platform))),
        .script = utf8(script),
        .helper_dir = utf8(helper_dir),
        .with_icon = fs::is_regular_file(fs::symlink_status(staging / std::string(ICON_NAME), ec)),
    };
    const std::string text =
        platform == Platform::windows ? _windows_helper_script(values) : _linux_helper_script(values);
    {
      std::ofstream out(script, std::ios::binary | std::ios::trunc);
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      out.close();
      if (!out)
        throw fs::filesystem_error("Cannot write the update helper", script, std::make_error_code(std::errc::io_error));
    }
    app_log::get_logger()->info("Starting update helper {}", utf8(script));
    _start_helper(script, install);
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(helper_dir, ignored);
    throw;
  }
}

void _check_replaceable(const fs::path& install, Platform platform) {
  auto fail = [](const fs::path& path, std::error_code error) {
    throw std::runtime_error(fmt::format("Cannot write {}: {}.", utf8(path), error.message()));
  };
  // A new folder proves that new files can be made there, and that renaming within it is allowed.
  try {
    std::error_code ignored;
    fs::remove(_make_private_dir(install, ".tavelo-write-check-"), ignored);
  } catch (const fs::filesystem_error& e) {
    fail(install, e.code());
  }
  for (std::string_view name : staged_names(platform, true)) {
    for (const std::string& file : {std::string(name), _new_file_name(name)}) {
      std::error_code ec;
      const fs::path path = install / fs::u8path(file);
      if (fs::is_directory(fs::symlink_status(path, ec))) fail(path, std::make_error_code(std::errc::is_a_directory));
    }
  }
}

bool _worker_running() { return running_workers.load() > 0; }

}  // namespace detail

ReleaseInfo fetch_latest_release(const UpdateSettings& settings) {
  const std::string base = detail::_r2_base(settings.base);
  const std::string manifest_url = base + "/latest/version.json";
  const std::string body = detail::_download_bytes(manifest_url, settings.http);
  return detail::_release_from_manifest(body, manifest_url, base);
}

namespace {

fs::path stage_into(const fs::path& download_dir, const ReleaseInfo& release, const UpdateSettings& settings,
                    const std::vector<detail::PublicKey>& keys) {
  app_log::get_logger()->info("Downloading {} from {}", release.asset_name, release.download_url);
  // The signature first: a release without a good one is refused before its archive is fetched.
  const detail::Signature signature = fetch_signature(release, settings.http);
  const detail::PublicKey& key = detail::_signing_key(signature, keys, release.asset_name);
  const fs::path archive = download_dir / fs::u8path(release.asset_name);
  const detail::Digest digest = detail::_download(release.download_url, archive, settings.http);
  detail::_verify_signature(signature, key, digest, release);
  const fs::path staging = download_dir / "staging";
  extract_binaries(archive, staging);
  return staging;
}

}  // namespace

fs::path download_and_stage(const ReleaseInfo& release, const UpdateSettings& settings) {
  const std::vector<detail::PublicKey> keys = detail::_parse_public_keys(settings.public_keys);
  const fs::path download_dir = detail::_make_private_dir(temp_root(settings), "tavelo-dl-");
  try {
    return stage_into(download_dir, release, settings, keys);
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
  detail::InstallLock lock = detail::_try_lock_install(install);
  if (!lock.held()) throw std::runtime_error("An update is already running.");
  // Before anything is downloaded, and so before the window closes: a folder that cannot take the
  // new files is said at once instead of by a helper that nobody watches.
  detail::_check_replaceable(install);
  const fs::path staging = download_and_stage(release, settings);
  try {
    detail::_spawn_helper_and_exit(staging, release.version, settings);
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(staging.parent_path(), ignored);
    throw;
  }
  // Held until this program ends; the helper takes it over then.
  new detail::InstallLock(std::move(lock));  // released by the system at exit
}

void finish_interrupted_update(const fs::path& install_dir_setting) {
  const auto log = app_log::get_logger();
  try {
    const fs::path install = install_dir_setting.empty() ? paths::app_dir() : install_dir_setting;
    const fs::path record = install / detail::PENDING_RECORD_NAME;
    const fs::path record_tmp = install / fmt::format("{}.tmp", detail::PENDING_RECORD_NAME);
    const std::vector<std::string_view> names = staged_names(current_platform(), true);
    auto present = [](const fs::path& path) {
      std::error_code ec;
      return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
    };
    auto new_file = [&](std::string_view name) { return install / fs::u8path(detail::_new_file_name(name)); };
    const bool anything = present(record) || present(record_tmp) ||
                          std::any_of(names.begin(), names.end(), [&](auto name) { return present(new_file(name)); });
    if (!anything) return;
    const detail::InstallLock lock = detail::_try_lock_install(install);
    if (!lock.held()) return;  // an update runs; its helper finishes it

    if (!present(record)) {
      // The replacement had not begun: the new files may be incomplete, the old ones are whole.
      for (const fs::path& path : {new_file(names[0]), new_file(names[1]), new_file(names[2]), record_tmp}) {
        if (!present(path) || fs::is_directory(fs::symlink_status(path))) continue;
        fs::remove(path);
        log->info("Removed {}, left by an update that had not begun to replace the files", utf8(path));
      }
      return;
    }
    const std::string text = regular_file::read(record, detail::MAX_PENDING_RECORD_BYTES);
    std::vector<std::string> moved;
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
      end = std::min(text.find('\n', start), text.size());
      const std::string line = text.substr(start, end - start);
      if (std::find(names.begin(), names.end(), line) == names.end()) continue;  // only the files an update replaces
      const fs::path fresh = new_file(line);
      if (!fs::is_regular_file(fs::symlink_status(fresh))) continue;  // already in place
      fs::rename(fresh, install / fs::u8path(line));
      moved.push_back(line);
    }
    fs::remove(record);
    log->info("Finished an interrupted update in {}: {}", utf8(install),
              moved.empty() ? std::string("every file was in place") : fmt::format("{}", fmt::join(moved, ", ")));
  } catch (const std::exception& e) {
    app_log::log_exception("Cannot finish an interrupted update", e);
  }
}

void run_update_in_background(OnStatus on_status, OnDone on_done, bool apply, std::optional<ReleaseInfo> release,
                              UpdateSettings settings) {
  prepare_for_workers();
  auto run = std::make_unique<WorkerRun>(
      WorkerRun{std::move(on_status), std::move(on_done), apply, std::move(release), std::move(settings)});
  ++running_workers;
  try {
    std::thread(worker_thread, std::move(run)).detach();
  } catch (...) {
    --running_workers;
    throw;
  }
}

}  // namespace tavelo::updater
