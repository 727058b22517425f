// The autostart block in autostart.lua, on any file text and any install path. A marker is a whole
// line; blocks are only the stretches from a begin marker line to an end marker line with no marker
// line between them; nothing else is ever removed, so the user's text outside our blocks survives
// every update; and registering twice changes nothing, whatever the launcher's path holds.
//
// An input with a NUL byte is a file text (before the first NUL) and an install path (up to 200
// bytes of the rest, NULs left out); any other input is a file text, registered with a plain path.
#include <cstdint>
#include <optional>
#include <string>

#include "core/startup/hyprland_autostart.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace tavelo;
using tavelo::fuzz::check;
namespace autostart = startup::hyprland_autostart;

constexpr std::string_view MARKERS[] = {autostart::BEGIN, autostart::END, autostart::LEGACY_BEGIN,
                                        autostart::LEGACY_END};

std::optional<std::string_view> marker_of(std::string_view line) {
  const std::string_view trimmed = autostart::strip_spaces(line);
  for (std::string_view marker : MARKERS)
    if (trimmed == marker) return marker;
  return std::nullopt;
}

// The lines of the text, each without its line feed.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

std::size_t marker_lines(std::string_view text, std::string_view marker) {
  std::size_t count = 0;
  for (std::string_view line : lines_of(text)) count += marker_of(line) == marker;
  return count;
}

bool at_line_start(std::string_view text, std::size_t at) { return at == 0 || text[at - 1] == '\n'; }

// The stretches found are whole blocks of whole lines, in order, and removing them is all that happens.
void check_blocks(std::string_view text, std::string_view begin, std::string_view end) {
  const auto spans = autostart::block_spans(text, begin, end);
  std::string kept;
  std::size_t pos = 0;
  for (const auto& [start, stop] : spans) {
    check(start >= pos && stop <= text.size() && start < stop, "blocks are in order and inside the text");
    check(at_line_start(text, start) && (stop == text.size() || at_line_start(text, stop)), "a block is whole lines");
    const std::vector<std::string_view> lines = lines_of(text.substr(start, stop - start));
    check(lines.size() >= 2 && marker_of(lines.front()) == begin && marker_of(lines.back()) == end,
          "a block runs from a begin marker line to an end marker line", text.substr(start, stop - start));
    for (std::size_t i = 1; i + 1 < lines.size(); ++i)
      check(!marker_of(lines[i]), "a block holds no other marker line", text.substr(start, stop - start));
    kept.append(text.substr(pos, start - pos));
    pos = stop;
  }
  kept.append(text.substr(pos));
  const std::string removed = autostart::remove_blocks(text, begin, end);
  check(removed == kept, "only the blocks are removed");
  check(autostart::block_spans(removed, begin, end).empty(), "what is left holds no block");
  // No marker line of either kind is made out of the text around a removed block: the marker lines
  // left are those that were outside the blocks.
  for (std::string_view marker : MARKERS) {
    std::size_t inside = 0;
    for (const auto& [start, stop] : spans) inside += marker_lines(text.substr(start, stop - start), marker);
    check(marker_lines(removed, marker) + inside == marker_lines(text, marker), "no marker is made", marker);
  }
}

// The start statement for a launcher at `path`, in the Omarchy form or the plain Hyprland form,
// without uwsm-app (an empty PATH finds nothing).
std::string start_statement(const std::string& path, bool omarchy) {
  startup::Context ctx;
  ctx.env = {{"PATH", ""}};
  ctx.omarchy_share = omarchy ? "/" : "/nonexistent-tavelo-fuzz";
  return autostart::exec_line(ctx, "/" + path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view text = input.substr(0, nul);
  std::string path = "opt/pos/tavelo";
  if (nul != std::string_view::npos) {
    // Short enough that no part of it is longer than a file name may be.
    path.clear();
    for (char c : input.substr(nul + 1, 200))
      if (c != '\0') path += c;
  }
  check_blocks(text, autostart::BEGIN, autostart::END);
  check_blocks(text, autostart::LEGACY_BEGIN, autostart::LEGACY_END);

  // Registering adds our block at the end; a second time changes nothing, whatever the path holds.
  const std::string inner = start_statement(path, size % 2 == 1);
  const std::string registered = autostart::replace_block(text, inner);
  check(autostart::replace_block(registered, inner) == registered, "registering twice changes nothing", inner);
  const auto spans = autostart::block_spans(registered, autostart::BEGIN, autostart::END);
  const std::string block = std::string(autostart::BEGIN) + "\n" + inner + "\n" + std::string(autostart::END) + "\n";
  check(!spans.empty() && spans.back().first + block.size() == registered.size() && registered.ends_with(block),
        "the block registered is found as a block", inner);

  // Removing keeps all of the user's text but trailing white space; registering adds only the block.
  const std::string removed = autostart::replace_block(text, std::nullopt);
  check(autostart::replace_block(removed, std::nullopt) == removed, "removing twice changes nothing");
  const std::string kept = removed.substr(0, removed.size() - 1);
  check(autostart::remove_blocks(text, autostart::BEGIN, autostart::END).starts_with(kept),
        "removing keeps the user's text");
  if (!kept.empty()) {
    check(registered.starts_with(kept) && autostart::replace_block(registered, std::nullopt) == removed,
          "registering keeps the user's text and removing takes only the block");
  }
  // Turning autostart off (our blocks, then the legacy ones) leaves no block of either kind.
  const std::string off = autostart::remove_blocks(removed, autostart::LEGACY_BEGIN, autostart::LEGACY_END);
  check(autostart::block_spans(off, autostart::BEGIN, autostart::END).empty() &&
            autostart::block_spans(off, autostart::LEGACY_BEGIN, autostart::LEGACY_END).empty(),
        "turning autostart off leaves no block");
  return 0;
}
