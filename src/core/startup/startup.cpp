#include "core/startup/startup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <span>
#include <stdexcept>

#include "core/hyprland/hyprland.hpp"
#include "core/platform/app_log.hpp"
#include "core/platform/paths.hpp"
#include "core/platform/regular_file.hpp"
#include "core/platform/text.hpp"

namespace tavelo::startup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view HYPR_FILE_NAME = "autostart.lua";
// autostart.lua holds a few KB of the user's own lines.
constexpr std::size_t MAX_AUTOSTART_FILE_BYTES = 4 * 1024 * 1024;
constexpr std::string_view DEFAULT_HEADER = "-- Extra autostart processes.\n-- o.launch_on_start(\"my-service\")\n";

bool env_set(const Context& ctx, std::string_view name) {
  auto value = env_get(ctx.env, name, ctx.platform);
  return value && !value->empty();
}

// White space as a script language sees it: ASCII white space, the ASCII separators and the
// Unicode space characters (encoded in UTF-8).
constexpr std::string_view ASCII_SPACES = " \t\n\r\v\f\x1C\x1D\x1E\x1F";
constexpr std::string_view UNICODE_SPACES[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

enum class End { front, back };

// The length of the space character at that end of the text; 0 when there is none.
std::size_t space_at(std::string_view text, End end) {
  if (text.empty()) return 0;
  const bool at_end = end == End::back;
  if (ASCII_SPACES.find(at_end ? text.back() : text.front()) != std::string_view::npos) return 1;
  for (std::string_view space : UNICODE_SPACES)
    if (at_end ? text.ends_with(space) : text.starts_with(space)) return space.size();
  return 0;
}

std::string_view rstrip(std::string_view text) {
  while (const std::size_t n = space_at(text, End::back)) text.remove_suffix(n);
  return text;
}

}  // namespace

std::string_view _strip_spaces(std::string_view text) {
  text = rstrip(text);
  while (const std::size_t n = space_at(text, End::front)) text.remove_prefix(n);
  return text;
}

namespace {

void create_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw std::runtime_error(fmt::format("Could not create the folder {}: {}.", utf8(dir), ec.message()));
}

// A file that exists or is a symbolic link (a dangling one included).
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// A file that exists, reached through symbolic links: a dangling link counts as no file.
bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

void remove_file(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) throw std::runtime_error(fmt::format("Could not remove {}: {}.", utf8(path), ec.message()));
}

std::string read_utf8(const fs::path& path) {
  std::string text;
  try {
    // Only a regular file, without blocking on opening (a FIFO) and without reading without end (a device).
    text = regular_file::read(path, MAX_AUTOSTART_FILE_BYTES);
  } catch (const fs::filesystem_error&) {
    throw std::runtime_error(fmt::format("Could not read {}.", utf8(path)));
  }
  if (!text::is_valid_utf8(text))
    throw std::runtime_error(fmt::format("Could not read {}: it is not valid UTF-8 text.", utf8(path)));
  return text;
}

// Replaces the file's content through a temporary file beside it, so that a crash or a full disk
// never leaves it half-written. An existing file keeps its permissions; a symbolic link stays a
// link and its target is replaced.
void write_atomically(const fs::path& path, std::string_view content) {
  try {
    regular_file::write_atomically(path, content, regular_file::Access::usual, regular_file::Links::follow);
  } catch (const fs::filesystem_error& error) {
    throw std::runtime_error(fmt::format("Could not write {}: {}.", utf8(path), error.code().message()));
  }
}

std::string desktop_entry_exec(const Context& ctx, const fs::path& program) {
  std::string exec = _desktop_quote(utf8(program));
  if (_which(ctx, "uwsm-app")) exec = "uwsm-app -- " + exec;
  return exec;
}

fs::path desktop_entry_program(const fs::path& target) { return fs::weakly_canonical(fs::absolute(target)); }

// GLib (and so GNOME's autostart) looks the Exec program up before it turns each "%%" back into
// "%", so it finds no program at a path with a percent sign and drops the entry; no spelling of
// the path passes both steps. Started through uwsm-app, the program it looks up is uwsm-app.
void check_desktop_entry_startable(const Context& ctx, const fs::path& target) {
  const std::string program = utf8(desktop_entry_program(target));
  if (program.find('%') == std::string::npos || _which(ctx, "uwsm-app")) return;
  throw std::runtime_error(fmt::format(
      "The login entry for {} was written, but desktops that start programs through GLib (GNOME among them) cannot "
      "start it because its path holds a percent sign; move the install folder to a path without one.",
      program));
}

}  // namespace

// ----- the running program -----

Context process_context() {
  Context ctx;
  ctx.platform = current_platform();
  ctx.env = current_environment();
  ctx.home = home_dir(ctx.platform, ctx.env);
  ctx.target = paths::launcher_path();
  return ctx;
}

void apply(bool open_on_startup) { apply(process_context(), open_on_startup); }
fs::path enable() { return enable(process_context()); }
void disable() { disable(process_context()); }

// ----- operations -----

void apply(const Context& ctx, bool open_on_startup) {
  try {
    if (open_on_startup)
      enable(ctx);
    else
      disable(ctx);
  } catch (const std::exception& error) {
    app_log::log_exception("Autostart update failed", error);
    throw;
  }
}

fs::path enable(const Context& ctx) {
  auto log = app_log::get_logger();
  log->info("Enabling autostart for {}", utf8(ctx.target));
  if (ctx.platform == Platform::windows) {
    fs::path lnk = _enable_windows(ctx, ctx.target);
    log->info("Autostart shortcut written: {}", utf8(lnk));
    return lnk;
  }
  fs::path entry = _enable_linux_xdg(ctx, ctx.target);
  log->info("Autostart desktop entry written: {}", utf8(entry));
  std::error_code ec;
  if (fs::is_directory(_hypr_dir(ctx.home), ec) || env_set(ctx, "HYPRLAND_INSTANCE_SIGNATURE")) {
    fs::path lua = _enable_hyprland(ctx, ctx.target);
    log->info("Hyprland autostart block updated: {}", utf8(lua));
  }
  check_desktop_entry_startable(ctx, ctx.target);
  return entry;
}

void disable(const Context& ctx) {
  auto log = app_log::get_logger();
  log->info("Disabling autostart");
  if (ctx.platform == Platform::windows) {
    for (std::string_view name : {WIN_LNK_NAME, LEGACY_LNK_NAME}) {
      const fs::path lnk = _startup_folder(ctx.home) / name;
      if (!present(lnk)) continue;
      remove_file(lnk);
      log->info("Removed Startup shortcut: {}", utf8(lnk));
    }
    return;
  }
  for (std::string_view name : {LINUX_DESKTOP_NAME, LEGACY_DESKTOP_NAME}) {
    const fs::path entry = _autostart_dir(ctx.home) / name;
    if (!present(entry)) continue;
    remove_file(entry);
    log->info("Removed desktop autostart: {}", utf8(entry));
  }
  _disable_hyprland(ctx);
}

fs::path _autostart_dir(const fs::path& home) { return home / ".config" / "autostart"; }

fs::path _startup_folder(const fs::path& home) {
  return home / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Startup";
}

fs::path _hypr_dir(const fs::path& home) { return home / ".config" / "hypr"; }

std::optional<fs::path> _which(const Context& ctx, std::string_view program) {
  return process::which(program, ctx.env, ctx.platform);
}

// ----- desktop entry -----

fs::path _enable_linux_xdg(const Context& ctx, const fs::path& target) {
  const fs::path dir = _autostart_dir(ctx.home);
  create_dirs(dir);
  const fs::path program = desktop_entry_program(target);
  const fs::path entry = dir / LINUX_DESKTOP_NAME;
  write_atomically(entry, _desktop_entry_text(desktop_entry_exec(ctx, program), utf8(program.parent_path())));
  std::error_code ec;
  fs::permissions(entry, fs::perms(0644), ec);
  if (ec) throw std::runtime_error(fmt::format("Could not set the permissions of {}: {}.", utf8(entry), ec.message()));
  return entry;
}

std::string _desktop_quote(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + '"';
}

std::string _desktop_escape(std::string_view value) {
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

std::string _desktop_entry_text(std::string_view exec, std::string_view directory) {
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
      _desktop_escape(exec), _desktop_escape(directory));
}

// ----- Windows Startup shortcut -----

fs::path _enable_windows(const Context& ctx, const fs::path& target) {
  const fs::path folder = _startup_folder(ctx.home);
  create_dirs(folder);
  const fs::path lnk = folder / WIN_LNK_NAME;
  std::error_code ec;
  const fs::path resolved = fs::exists(target, ec) ? fs::canonical(fs::absolute(target)) : target;
  const fs::path workdir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const process::Result result = ctx.run(_ps_command(_ps_script(utf8(lnk), utf8(resolved), utf8(workdir))));
  if (result.exit_status != 0) {
    const std::string& detail = result.err.empty() ? result.out : result.err;
    throw std::runtime_error("Could not create Windows Startup shortcut.\n" + text::trim(detail));
  }
  // PowerShell can end with status 0 without having saved anything (a stub, a blocked COM object).
  std::error_code missing;
  if (!fs::is_regular_file(lnk, missing))
    throw std::runtime_error("Could not create Windows Startup shortcut.\n" + utf8(lnk) + " was not written.");
  return lnk;
}

std::string _ps_quote(std::string_view value) {
  // PowerShell ends a single-quoted string at the apostrophe and at each of the typographic single
  // quotes (U+2018 to U+201B) alike; each is doubled to stand for itself.
  static constexpr std::string_view typographic[] = {"\u2018", "\u2019", "\u201A", "\u201B"};
  std::string out = "'";
  while (!value.empty()) {
    std::string_view quote = value.substr(0, 1);
    for (std::string_view q : typographic)
      if (value.starts_with(q)) quote = q;
    out += quote;
    if (quote == "'" || quote.size() > 1) out += quote;
    value.remove_prefix(quote.size());
  }
  return out + '\'';
}

std::string _ps_script(std::string_view lnk, std::string_view target, std::string_view workdir) {
  return fmt::format(
      "$WshShell = New-Object -ComObject WScript.Shell\n"
      "$Shortcut = $WshShell.CreateShortcut({})\n"
      "$Shortcut.TargetPath = {}\n"
      "$Shortcut.WorkingDirectory = {}\n"
      "$Shortcut.WindowStyle = 1\n"
      "$Shortcut.Description = \"Tavelo \u2014 open dual-screen POS browsers\"\n"
      "$Shortcut.Save()\n",
      _ps_quote(lnk), _ps_quote(target), _ps_quote(workdir));
}

std::vector<std::string> _ps_command(const std::string& script) {
  return {"powershell", "-NoProfile", "-NonInteractive", "-Command", script};
}

// ----- Hyprland autostart block -----

std::string _shell_quote(std::string_view value) {
  if (value.empty()) return "''";
  auto safe = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("@%+=:,./-_").find(c) != std::string_view::npos;
  };
  if (std::all_of(value.begin(), value.end(), safe)) return std::string(value);
  std::string out = "'";
  for (char c : value) {
    if (c == '\'')
      out += "'\"'\"'";
    else
      out += c;
  }
  return out + '\'';
}

bool _uses_omarchy(const Context& ctx) {
  std::error_code ec;
  return fs::is_directory(ctx.omarchy_share, ec) || _which(ctx, "omarchy").has_value();
}

std::string _hypr_exec_line(const Context& ctx, const fs::path& target) {
  std::string command = _shell_quote(utf8(fs::weakly_canonical(fs::absolute(target))));
  if (_which(ctx, "uwsm-app")) command = "uwsm-app -- " + command;
  const std::string lua = text::lua_quoted(command);
  if (_uses_omarchy(ctx)) return "o.exec_on_start(" + lua + ")";
  return "hl.on(\"hyprland.start\", function()\n  hl.exec_cmd(" + lua + ")\nend)";
}

namespace {

// The markers of both kinds: ours and the legacy ones. Blocks of one kind are judged with the
// markers of the other in view, so that removing blocks of one kind never changes which stretches
// count as blocks of the other.
constexpr std::string_view ALL_MARKERS[] = {HYPR_BEGIN, HYPR_END, LEGACY_HYPR_BEGIN, LEGACY_HYPR_END};

struct Marker {
  std::size_t at = 0;    // where its line starts
  std::size_t stop = 0;  // where its line ends, after its line feed when it has one
  std::string_view text;
};

// The marker that the line is, of the texts given: a whole line that is the marker once white
// space around it is trimmed (a file saved with CRLF line ends included), as the file's trailing
// white space is, so that trimming the file never turns a line into a marker. Marker text inside another
// line, such as a note about the markers or the launcher's path in the block's start command, is
// not a marker.
std::optional<std::string_view> marker_of_line(std::string_view line, std::span<const std::string_view> kinds) {
  const std::string_view trimmed = _strip_spaces(line);
  for (std::string_view kind : kinds)
    if (trimmed == kind) return kind;
  return std::nullopt;
}

// Every marker line of the texts given, in text order.
std::vector<Marker> markers_in(std::string_view text, std::span<const std::string_view> kinds) {
  std::vector<Marker> markers;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t line_feed = text.find('\n', at);
    const std::size_t end = line_feed == std::string_view::npos ? text.size() : line_feed;
    const std::size_t stop = line_feed == std::string_view::npos ? text.size() : line_feed + 1;
    if (auto kind = marker_of_line(text.substr(at, end - at), kinds)) markers.push_back({at, stop, *kind});
    at = stop;
  }
  return markers;
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> _block_spans(std::string_view text, std::string_view begin,
                                                              std::string_view end) {
  std::vector<std::string_view> kinds(std::begin(ALL_MARKERS), std::end(ALL_MARKERS));
  for (std::string_view kind : {begin, end})
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
  const std::vector<Marker> markers = markers_in(text, kinds);
  // Pair the markers of each kind like brackets: an end marker closes the nearest begin marker of
  // its kind still open.
  std::vector<std::optional<std::size_t>> partner(markers.size());
  std::map<std::string_view, std::vector<std::size_t>> open;  // end marker -> its begin markers still open
  const auto end_of = [](std::string_view begin_marker) -> std::string_view {
    for (std::size_t k = 0; k + 1 < std::size(ALL_MARKERS); k += 2)
      if (ALL_MARKERS[k] == begin_marker) return ALL_MARKERS[k + 1];
    return {};
  };
  for (std::size_t i = 0; i < markers.size(); ++i) {
    const std::string_view closes = markers[i].text == begin ? end : end_of(markers[i].text);
    if (!closes.empty()) {
      open[closes].push_back(i);
    } else if (auto& waiting = open[markers[i].text]; !waiting.empty()) {
      partner[i] = waiting.back();
      partner[waiting.back()] = i;
      waiting.pop_back();
    }
  }
  // A pair around other markers, or inside another pair, is the user's text (for example our block
  // copied around their own lines): removing what is inside it would leave its markers to pair
  // around the user's lines.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  int around = 0;  // pairs that have begun and not ended
  for (std::size_t i = 0; i < markers.size(); ++i) {
    if (!partner[i]) continue;
    if (*partner[i] < i) {
      --around;
      continue;
    }
    if (around++ == 0 && *partner[i] == i + 1 && markers[i].text == begin)
      spans.emplace_back(markers[i].at, markers[i + 1].stop);
  }
  return spans;
}

std::string _remove_blocks(std::string_view text, std::string_view begin, std::string_view end) {
  std::string out;
  std::size_t pos = 0;
  for (const auto& [start, stop] : _block_spans(text, begin, end)) {
    out.append(text.substr(pos, start - pos));
    pos = stop;
  }
  out.append(text.substr(pos));
  return out;
}

std::string _replace_hypr_block(std::string_view existing, std::optional<std::string_view> inner) {
  std::string rest = std::string(rstrip(_remove_blocks(existing, HYPR_BEGIN, HYPR_END))) + "\n";
  if (!inner) return rest;
  const std::string block = fmt::format("{}\n{}\n{}\n", HYPR_BEGIN, rstrip(*inner), HYPR_END);
  if (rstrip(rest).empty()) rest = DEFAULT_HEADER;
  return std::string(rstrip(rest)) + "\n\n" + block;
}

fs::path _enable_hyprland(const Context& ctx, const fs::path& target) {
  const fs::path dir = _hypr_dir(ctx.home);
  create_dirs(dir);
  const fs::path file = dir / HYPR_FILE_NAME;
  const std::string text = file_exists(file) ? read_utf8(file) : std::string();
  write_atomically(file, _replace_hypr_block(text, _hypr_exec_line(ctx, target)));
  _reload_hyprland(ctx);
  return file;
}

void _disable_hyprland(const Context& ctx) {
  const fs::path file = _hypr_dir(ctx.home) / HYPR_FILE_NAME;
  if (!file_exists(file)) return;
  const std::string text = read_utf8(file);
  constexpr std::string_view begin_markers[] = {HYPR_BEGIN, LEGACY_HYPR_BEGIN};
  if (markers_in(text, begin_markers).empty()) return;
  const std::string updated =
      _remove_blocks(_replace_hypr_block(text, std::nullopt), LEGACY_HYPR_BEGIN, LEGACY_HYPR_END);
  write_atomically(file, updated);
  _reload_hyprland(ctx);
}

void _reload_hyprland(const Context& ctx) {
  if (!env_set(ctx, "HYPRLAND_INSTANCE_SIGNATURE") || !_which(ctx, "hyprctl")) return;
  std::string errors;
  try {
    const hyprland::Hyprctl hyprctl = hyprland::system_hyprctl();
    hyprland::reload(hyprctl);
    errors = hyprland::config_errors(hyprctl);
  } catch (const std::exception&) {
    return;
  }
  if (!errors.empty() && text::lower(errors).find("no errors") == std::string::npos)
    throw std::runtime_error("Hyprland rejected autostart.lua:\n" + errors);
}

}  // namespace tavelo::startup
