#include "core/startup/desktop_entry.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <vector>

#include "core/platform/app_log.hpp"
#include "core/platform/text.hpp"
#include "core/startup/autostart_files.hpp"

namespace tavelo::startup::desktop_entry {

namespace fs = std::filesystem;

namespace {

std::string exec_line(const Context& ctx, const fs::path& program) {
  std::string exec = quote(utf8(program));
  if (files::which(ctx, "uwsm-app")) exec = "uwsm-app -- " + exec;
  return exec;
}

fs::path program_path(const fs::path& target) { return fs::weakly_canonical(fs::absolute(target)); }

}  // namespace

fs::path autostart_dir(const Context& ctx) { return autostart_dirs(ctx).front(); }

std::vector<fs::path> autostart_dirs(const Context& ctx) {
  const fs::path home_dir = ctx.home / ".config" / "autostart";
  const fs::path config_home = fs::u8path(env_get(ctx.env, "XDG_CONFIG_HOME", Platform::other).value_or(""));
  // A relative value is ignored, as the XDG base directory rules ask: it would name a folder under
  // whatever the working folder happens to be.
  if (!config_home.is_absolute()) return {home_dir};
  const fs::path xdg_dir = config_home / "autostart";
  if (xdg_dir.lexically_normal() == home_dir.lexically_normal()) return {xdg_dir};
  return {xdg_dir, home_dir};
}

fs::path write(const Context& ctx, const fs::path& target) {
  const fs::path dir = autostart_dir(ctx);
  files::create_dirs(dir);
  const fs::path program = program_path(target);
  const fs::path entry = dir / FILE_NAME;
  files::write_atomically(entry, text(exec_line(ctx, program), utf8(program.parent_path())));
  std::error_code ec;
  fs::permissions(entry, fs::perms(0644), ec);
  if (ec) throw std::runtime_error(fmt::format("Could not set the permissions of {}: {}.", utf8(entry), ec.message()));
  return entry;
}

void remove(const Context& ctx) {
  for (const fs::path& dir : autostart_dirs(ctx)) {
    for (std::string_view name : {FILE_NAME, LEGACY_FILE_NAME}) {
      const fs::path entry = dir / name;
      if (!files::present(entry)) continue;
      files::remove_file(entry);
      app_log::get_logger()->info("Removed desktop autostart: {}", utf8(entry));
    }
  }
}

// GLib looks the Exec program up before it turns each "%%" back into "%", so it finds no program
// at a path with a percent sign and drops the entry; no spelling of the path passes both steps.
// Started through uwsm-app, the program it looks up is uwsm-app.
void check_startable(const Context& ctx, const fs::path& target) {
  const std::string program = utf8(program_path(target));
  if (program.find('%') == std::string::npos || files::which(ctx, "uwsm-app")) return;
  throw std::runtime_error(fmt::format(
      "The login entry for {} was written, but desktops that start programs through GLib (GNOME among them) cannot "
      "start it because its path holds a percent sign; move the install folder to a path without one.",
      program));
}

std::string quote(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + '"';
}

std::string escape(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string text(std::string_view exec, std::string_view directory) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name=Tavelo\n"
      "Comment=Open dual-screen POS browsers\n"
      "Exec={}\n"
      "Path={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n"
      "X-Hyprland-Autostart=true\n",
      escape(exec), escape(directory));
}

}  // namespace tavelo::startup::desktop_entry
