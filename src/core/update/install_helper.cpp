#include "core/update/install_helper.hpp"

#include <fmt/format.h>

#include <fstream>

#include "core/platform/app_log.hpp"
#include "core/platform/paths.hpp"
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

// The helper holds the install folder's update lock from the start (so it waits for an update of
// another program of this install to end), writes every new file beside its target and makes them
// durable, writes the record of the replacement, renames the new files over the old ones and
// removes the record. Every step's error goes to today's log; a failure before the record removes
// the new files and starts the old config program again with the reason (see
// FAILED_REASON_VARIABLE); a failure after it leaves the record for the next start to finish.
std::string linux_helper_script(const HelperScript& v) {
  const std::vector<std::string_view> names = staged_names(Platform::other, v.with_icon);
  const auto in_install = [&](std::string_view name) { return bash_quoted(fmt::format("{}/{}", v.install, name)); };
  const std::string record = in_install(PENDING_RECORD_NAME);
  const std::string record_tmp = in_install(fmt::format("{}.tmp", PENDING_RECORD_NAME));
  std::string fresh_files, plain_names;
  for (std::string_view name : names) {
    fresh_files += " " + in_install(new_file_name(name));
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
                     bash_quoted(fmt::format("{}/{}", v.staging, name)), in_install(new_file_name(name)));
  s += fmt::format("run sync{}\n", fresh_files);
  s += fmt::format("run write_record{}\n", plain_names);
  s += fmt::format("run sync {}\n", record_tmp);
  s += fmt::format("run mv -T -f {} {}\n", record_tmp, record);
  s += fmt::format("run sync {}\n", bash_quoted(v.install));
  s += "committed=1\n";
  for (std::string_view name : names)
    s += fmt::format("run mv -T -f {} {}\n", in_install(new_file_name(name)), in_install(name));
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
    {
      std::ofstream out(script, std::ios::binary | std::ios::trunc);
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      out.close();
      if (!out)
        throw fs::filesystem_error("Cannot write the update helper", script, std::make_error_code(std::errc::io_error));
    }
    app_log::get_logger()->info("Starting update helper {}", utf8(script));
    start_helper(script, install);
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(helper_dir, ignored);
    throw;
  }
}

}  // namespace tavelo::updater
