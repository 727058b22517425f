#include "core/update/updater.hpp"

#include <fmt/format.h>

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

bool is_newer(std::string_view remote, std::string_view current) {
  return parse_version(current) < parse_version(remote);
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

  const std::string asset(_asset_name_for_platform(platform));
  std::string url;
  if (const Json* assets = json_read::member(manifest, "assets")) url = member_text(*assets, asset);
  if (url.empty()) url = fmt::format("{}/{}/{}", base, tag, asset);
  return {std::move(tag), std::move(version), std::move(url), asset};
}

std::string _linux_helper_script(const HelperScript& v) {
  const std::string install = v.install;
  const std::vector<std::string_view> names = staged_names(Platform::other, v.with_icon);
  // Each file is copied under a temporary name beside its target and then renamed over it, so that
  // the install folder never holds a part-written file, and a copy that fails leaves every old file.
  auto fresh = [&](std::string_view name) { return bash_quoted(fmt::format("{}/.{}.new", install, name)); };
  auto target = [&](std::string_view name) { return bash_quoted(fmt::format("{}/{}", install, name)); };
  std::string fresh_files;
  for (std::string_view name : names) fresh_files += " " + fresh(name);

  std::string s = "#!/usr/bin/env bash\nset -euo pipefail\n";
  s += fmt::format("remove_new_files() {{ rm -f{}; }}\ntrap remove_new_files EXIT\n", fresh_files);
  s += fmt::format("while kill -0 {} 2>/dev/null; do sleep 0.5; done\nsleep 0.5\n", v.pid);
  for (std::string_view name : names)
    s += fmt::format("install -m {} {} {}\n", name == ICON_NAME ? "644" : "755",
                     bash_quoted(fmt::format("{}/{}", v.staging, name)), fresh(name));
  s += fmt::format("sync{}\n", fresh_files);
  for (std::string_view name : names) s += fmt::format("mv -f {} {}\n", fresh(name), target(name));
  s += fmt::format("{} &\n", bash_quoted(v.config_executable));
  s += fmt::format("rm -rf {}\n", bash_quoted(v.staging));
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
  // and the new ones moved in. The first failure puts every old file back, removes the new copies
  // and keeps the staged files; the config program in the install folder is started either way.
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
  lines.push_back(fmt::format("rmdir /S /Q {}", cmd_quoted(v.staging)));
  lines.push_back("goto end");
  lines.push_back(":restore");
  each([&](std::string_view name) {
    lines.push_back(fmt::format("if exist {0} move /Y {0} {1} >NUL", in_install(name, ".old"), in_install(name, "")));
  });
  lines.push_back(":failed");
  each([&](std::string_view name) { lines.push_back(fmt::format("del /F /Q {} 2>NUL", in_install(name, ".new"))); });
  lines.push_back(fmt::format("start \"\" {}", cmd_quoted(v.config_executable)));
  lines.push_back(":end");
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

void _spawn_helper_and_exit(const fs::path& staging, const UpdateSettings& settings) {
  const Platform platform = current_platform();
  const fs::path install = install_dir(settings);
  const fs::path helper_dir = _make_private_dir(temp_root(settings), "tavelo-update-");
  const fs::path script = helper_dir / (platform == Platform::windows ? "apply_update.bat" : "apply_update.sh");
  std::error_code ec;
  const HelperScript values{
      .pid = _current_process_id(),
      .staging = utf8(staging),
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
}

bool _worker_running() { return running_workers.load() > 0; }

}  // namespace detail

ReleaseInfo fetch_latest_release(const UpdateSettings& settings) {
  const std::string base = detail::_r2_base(settings.base);
  const std::string manifest_url = base + "/latest/version.json";
  const std::string body = detail::_download_bytes(manifest_url, settings.http);
  return detail::_release_from_manifest(body, manifest_url, base);
}

fs::path download_and_stage(const ReleaseInfo& release, const UpdateSettings& settings) {
  const std::vector<detail::PublicKey> keys = detail::_parse_public_keys(settings.public_keys);
  const fs::path download_dir = detail::_make_private_dir(temp_root(settings), "tavelo-dl-");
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
  const fs::path staging = download_and_stage(release, settings);
  detail::_spawn_helper_and_exit(staging, settings);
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
