#include "core/update/install_helper.hpp"

#include <fmt/format.h>

#include "core/platform/app_log.hpp"
#include "core/platform/paths.hpp"
#include "core/platform/regular_file.hpp"
#include "core/update/manifest.hpp"
#include "core/update/system.hpp"

namespace tavelo::updater {

namespace fs = std::filesystem;

namespace {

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

}  // namespace

fs::path install_dir(const UpdateSettings& settings) {
  return settings.install_dir.empty() ? paths::app_dir() : settings.install_dir;
}

fs::path temp_root(const UpdateSettings& settings) {
  return settings.temp_root.empty() ? fs::temp_directory_path() : settings.temp_root;
}

std::vector<std::string_view> staged_names(Platform platform, bool with_icon) {
  const auto executables = binary_names(platform);
  std::vector<std::string_view> names(executables.begin(), executables.end());
  if (with_icon) names.push_back(ICON_NAME);
  return names;
}

std::string new_file_name(std::string_view name) { return fmt::format(".{}.new", name); }
std::string old_file_name(std::string_view name) { return fmt::format(".{}.old", name); }

fs::perms new_file_mode(std::string_view name) {
  return name == ICON_NAME ? static_cast<fs::perms>(0644) : static_cast<fs::perms>(0755);
}

// The helper marks its folders in use, holds the install folder's update lock (so it waits for the
// config program, and for an update of another program of this install, to end; both waits
// bounded), writes every new file beside its target and makes them durable, gives every old file
// a second name, writes the record of the replacement, renames the new files over the old ones and
// removes the record and the old files' second names. Every step's error goes to today's log; a
// failure before the record removes the new files and starts the old config program again with
// the reason (see FAILED_REASON_VARIABLE); a failure after it puts the old files back first (or,
// when even that fails, leaves the record for the next start to finish).
std::string linux_helper_script(const HelperScript& v) {
  const std::vector<std::string_view> names = staged_names(Platform::other, v.with_icon);
  const auto in_install = [&](std::string_view name) { return bash_quoted(fmt::format("{}/{}", v.install, name)); };
  const std::string install = bash_quoted(v.install);
  const std::string record = in_install(PENDING_RECORD_NAME);
  const std::string record_tmp = in_install(fmt::format("{}.tmp", PENDING_RECORD_NAME));
  const std::string record_draft = bash_quoted(fmt::format("{}/record", v.helper_dir));
  std::string fresh_files, old_files, plain_names;
  for (std::string_view name : names) {
    fresh_files += " " + in_install(new_file_name(name));
    old_files += " " + in_install(old_file_name(name));
    plain_names += fmt::format(" {}", name);
  }
  const std::string version = bash_quoted(v.version);
  const std::string config = bash_quoted(v.config_executable);
  const std::string download_dir = bash_quoted(v.download_dir);
  const std::string helper_dir = bash_quoted(v.helper_dir);

  std::string s = "#!/usr/bin/env bash\nset -euo pipefail\n";
  // Lines of today's log: a line that cannot be written (no log folder, a full disk) is lost, and
  // so is one whose file is not a regular file of its own (a link leads out of the install folder).
  s += fmt::format(
      "log() {{\n"
      "  local file\n"
      "  file={}/log/$(date +%Y%d%m).log\n"
      "  if [ ! -L \"$file\" ] && {{ [ ! -e \"$file\" ] || [ -f \"$file\" ]; }}; then\n"
      "    printf '%s %s [update] %s\\n' \"$(date '+%Y-%m-%d %H:%M:%S')\" \"$1\" \"$2\" 2>/dev/null >>\"$file\" || "
      "true\n"
      "  fi\n"
      "}}\n",
      install);
  s += fmt::format("version={}\ncommitted=0\n", version);
  s += fmt::format("remove_new_files() {{ if [ \"$committed\" = 0 ]; then rm -f{}{} {} 2>/dev/null || true; fi; }}\n",
                   fresh_files, old_files, record_tmp);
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
      "  exec 9<&- 8<&- 7<&-\n"
      "  {}=\"$version\" {}=\"$reason\" {} &\n"
      "  rm -rf {}\n"
      "  exit 1\n"
      "}}\n",
      download_dir, FAILED_VERSION_VARIABLE, FAILED_REASON_VARIABLE, config, helper_dir);
  // After the record: each file already replaced gets its old file back, and the record goes; when
  // that fails too, the record stays for the next start.
  std::string restore;
  for (std::string_view name : names)
    restore += fmt::format("  if [ ! -e {0} ] && [ -e {1} ]; then mv -T -f {1} {2} || restored=0; fi\n",
                           in_install(new_file_name(name)), in_install(old_file_name(name)), in_install(name));
  s += fmt::format(
      "roll_back() {{\n"
      "  set +e\n"
      "  local restored=1\n"
      "{}"
      "  if [ \"$restored\" = 1 ] && sync {} && rm -f {}; then committed=0; fi\n"
      "  fail \"$1\"\n"
      "}}\n",
      restore, install, record);
  s += "run() {\n  local out\n  out=$(\"$@\" 2>&1) && return\n  out=${out:-$1 failed}\n"
       "  if [ \"$committed\" = 1 ]; then roll_back \"$out\"; else fail \"$out\"; fi\n}\n";
  // Whether the process runs: a process that has ended but is not yet waited for (a zombie) has not.
  s += "running() {\n  local stat\n  kill -0 \"$1\" 2>/dev/null || return 1\n"
       "  { read -r stat </proc/\"$1\"/stat; } 2>/dev/null || return 0\n"
       "  stat=${stat##*) }\n  [ \"${stat%% *}\" != Z ]\n}\n";
  s += fmt::format("write_record() {{ printf '%s\\n' \"$@\" >{}; }}\n", record_draft);
  // The download and this folder are in use while the helper runs: a start in between leaves them.
  s += fmt::format("{{ exec 8<{} && flock -s -n 8; }} 2>/dev/null || true\n", download_dir);
  s += fmt::format("{{ exec 7<{} && flock -s -n 7; }} 2>/dev/null || true\n", helper_dir);
  s += fmt::format("exec 9<{} || fail \"Cannot open the install folder\"\n", install);
  s += fmt::format("if running {} || ! flock -n 9; then\n", v.pid);
  s += fmt::format("  log INFO \"Waiting for the config program (pid {}) to end\"\n", v.pid);
  s += fmt::format("  flock -w {} 9 || fail \"The install folder stayed locked by another update for {} seconds\"\n",
                   HELPER_WAIT_SECONDS, HELPER_WAIT_SECONDS);
  s += "  waited=0\n";
  s += fmt::format("  while running {}; do\n", v.pid);
  s += fmt::format("    [ \"$waited\" -lt {} ] || fail \"The config program (pid {}) did not end within {} seconds\"\n",
                   HELPER_WAIT_SECONDS * 2, v.pid, HELPER_WAIT_SECONDS);
  s += "    sleep 0.5\n    waited=$((waited + 1))\n  done\n  sleep 0.5\nfi\n";
  s += fmt::format("log INFO \"Installing $version into \"{}\n", install);
  for (std::string_view name : names)
    s += fmt::format("run install -T -m {:o} {} {}\n", static_cast<unsigned>(new_file_mode(name)),
                     bash_quoted(fmt::format("{}/{}", v.staging, name)), in_install(new_file_name(name)));
  s += fmt::format("run sync{}\n", fresh_files);
  for (std::string_view name : names)
    s += fmt::format("if [ -e {0} ] || [ -L {0} ]; then run ln -f -T -P {0} {1}; fi\n", in_install(name),
                     in_install(old_file_name(name)));
  s += fmt::format("run write_record{}\n", plain_names);
  s += fmt::format("run install -T -m 600 {} {}\n", record_draft, record_tmp);
  s += fmt::format("run sync {}\n", record_tmp);
  s += fmt::format("run mv -T -f {} {}\n", record_tmp, record);
  s += fmt::format("run sync {}\n", install);
  s += "committed=1\n";
  for (std::string_view name : names)
    s += fmt::format("run mv -T -f {} {}\n", in_install(new_file_name(name)), in_install(name));
  s += fmt::format("run sync {}\n", install);
  s += fmt::format("run rm -f {}\n", record);
  s += fmt::format("rm -f{} 2>/dev/null || true\n", old_files);
  s += "log INFO \"Installed $version\"\n";
  s += fmt::format("rm -rf {}\n", download_dir);
  s += "exec 9<&- 8<&- 7<&-\n";
  s += fmt::format("{} &\n", config);
  s += fmt::format("rm -rf {}\n", helper_dir);
  return s;
}

std::string windows_helper_script(const HelperScript& v) {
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

std::string windows_helper_command_line(std::string_view cmd, std::string_view script) {
  // With /s, cmd drops only the outermost pair of quotes after /c and runs the rest as written, so
  // the quoted path keeps spaces, "&", "(" or "^" that a user's folder name may hold.
  return fmt::format("\"{}\" /s /c \"\"{}\"\"", cmd, script);
}

void start_install_helper(const fs::path& staging, std::string_view version, const UpdateSettings& settings) {
  const Platform platform = current_platform();
  const fs::path install = install_dir(settings);
  const fs::path helper_dir = make_private_dir(temp_root(settings), "tavelo-update-");
  InstallLock in_use = mark_in_use(helper_dir);
  try {
    const fs::path script = helper_dir / (platform == Platform::windows ? "apply_update.bat" : "apply_update.sh");
    std::error_code ec;
    const HelperScript values{
        .pid = current_process_id(),
        .version = std::string(version),
        .staging = utf8(staging),
        .download_dir = utf8(staging.parent_path()),
        .install = utf8(install),
        .config_executable = utf8(install / std::string(config_binary_name(platform))),
        .script = utf8(script),
        .helper_dir = utf8(helper_dir),
        .with_icon = fs::is_regular_file(fs::symlink_status(staging / std::string(ICON_NAME), ec)),
    };
    const std::string text =
        platform == Platform::windows ? windows_helper_script(values) : linux_helper_script(values);
    try {
      regular_file::write_atomically(script, text, regular_file::Access::owner_only);
    } catch (const fs::filesystem_error& e) {
      throw fs::filesystem_error("Cannot write the update helper", script, e.code());
    }
    app_log::get_logger()->info("Starting update helper {}", utf8(script));
    start_helper(script, install);
    hold_until_exit(std::move(in_use));  // the helper marks it too before this program ends
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(helper_dir, ignored);
    throw;
  }
}

}  // namespace tavelo::updater
