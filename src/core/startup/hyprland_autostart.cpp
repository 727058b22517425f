#include "core/startup/hyprland_autostart.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <span>
#include <stdexcept>

#include "core/hyprland/hyprland.hpp"
#include "core/platform/text.hpp"
#include "core/startup/autostart_files.hpp"

namespace tavelo::startup::hyprland_autostart {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view FILE_NAME = "autostart.lua";
// autostart.lua holds a few KB of the user's own lines.
constexpr std::size_t MAX_FILE_BYTES = 4 * 1024 * 1024;
constexpr std::string_view DEFAULT_HEADER = "-- Extra autostart processes.\n-- o.launch_on_start(\"my-service\")\n";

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

// Has a running Hyprland reload its configuration; fails with the errors it then reports.
void reload(const Context& ctx) {
  if (!files::env_set(ctx, "HYPRLAND_INSTANCE_SIGNATURE") || !files::which(ctx, "hyprctl")) return;
  std::string errors;
  try {
    const hyprland::Hyprctl hyprctl = ctx.hyprctl();
    hyprland::reload(hyprctl);
    errors = hyprland::config_errors(hyprctl);
  } catch (const std::exception&) {
    return;
  }
  if (!errors.empty() && text::lower(errors).find("no errors") == std::string::npos)
    throw std::runtime_error("Hyprland rejected autostart.lua:\n" + errors);
}

}  // namespace

std::string_view strip_spaces(std::string_view text) {
  text = rstrip(text);
  while (const std::size_t n = space_at(text, End::front)) text.remove_prefix(n);
  return text;
}

fs::path config_dir(const fs::path& home) { return home / ".config" / "hypr"; }

bool in_use(const Context& ctx) {
  std::error_code ec;
  return fs::is_directory(config_dir(ctx.home), ec) || files::env_set(ctx, "HYPRLAND_INSTANCE_SIGNATURE");
}

std::string shell_quote(std::string_view value) {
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

bool uses_omarchy(const Context& ctx) {
  std::error_code ec;
  return fs::is_directory(ctx.omarchy_share, ec) || files::which(ctx, "omarchy").has_value();
}

std::string exec_line(const Context& ctx, const fs::path& target) {
  std::string command = shell_quote(utf8(fs::weakly_canonical(fs::absolute(target))));
  if (files::which(ctx, "uwsm-app")) command = "uwsm-app -- " + command;
  const std::string lua = text::lua_quoted(command);
  if (uses_omarchy(ctx)) return "o.exec_on_start(" + lua + ")";
  return "hl.on(\"hyprland.start\", function()\n  hl.exec_cmd(" + lua + ")\nend)";
}

namespace {

// The markers of both kinds: ours and the legacy ones. Blocks of one kind are judged with the
// markers of the other in view, so that removing blocks of one kind never changes which stretches
// count as blocks of the other.
constexpr std::string_view ALL_MARKERS[] = {BEGIN, END, LEGACY_BEGIN, LEGACY_END};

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
  const std::string_view trimmed = strip_spaces(line);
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

std::vector<std::pair<std::size_t, std::size_t>> block_spans(std::string_view text, std::string_view begin,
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

std::string remove_blocks(std::string_view text, std::string_view begin, std::string_view end) {
  std::string out;
  std::size_t pos = 0;
  for (const auto& [start, stop] : block_spans(text, begin, end)) {
    out.append(text.substr(pos, start - pos));
    pos = stop;
  }
  out.append(text.substr(pos));
  return out;
}

std::string replace_block(std::string_view existing, std::optional<std::string_view> inner) {
  std::string rest = std::string(rstrip(remove_blocks(existing, BEGIN, END))) + "\n";
  if (!inner) return rest;
  const std::string block = fmt::format("{}\n{}\n{}\n", BEGIN, rstrip(*inner), END);
  if (rstrip(rest).empty()) rest = DEFAULT_HEADER;
  return std::string(rstrip(rest)) + "\n\n" + block;
}

fs::path write(const Context& ctx, const fs::path& target) {
  const fs::path dir = config_dir(ctx.home);
  files::create_dirs(dir);
  const fs::path file = dir / FILE_NAME;
  const std::string text = files::file_exists(file) ? files::read_utf8(file, MAX_FILE_BYTES) : std::string();
  files::write_atomically(file, replace_block(text, exec_line(ctx, target)));
  reload(ctx);
  return file;
}

void remove(const Context& ctx) {
  const fs::path file = config_dir(ctx.home) / FILE_NAME;
  if (!files::file_exists(file)) return;
  const std::string text = files::read_utf8(file, MAX_FILE_BYTES);
  constexpr std::string_view begin_markers[] = {BEGIN, LEGACY_BEGIN};
  if (markers_in(text, begin_markers).empty()) return;
  const std::string updated = remove_blocks(replace_block(text, std::nullopt), LEGACY_BEGIN, LEGACY_END);
  files::write_atomically(file, updated);
  reload(ctx);
}

}  // namespace tavelo::startup::hyprland_autostart
