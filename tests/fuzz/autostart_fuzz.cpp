// The autostart block in autostart.lua, on any file text. Blocks are only the stretches from a
// begin marker to an end marker with no marker between them; nothing else is ever removed, so the
// user's text outside our blocks survives every update; and registering twice changes nothing.
#include <cstdint>
#include <optional>
#include <string>

#include "core/startup/startup.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace tavelo;
using tavelo::fuzz::check;

constexpr std::string_view MARKERS[] = {startup::HYPR_BEGIN, startup::HYPR_END, startup::LEGACY_HYPR_BEGIN,
                                        startup::LEGACY_HYPR_END};

std::size_t occurrences(std::string_view text, std::string_view marker) {
  std::size_t count = 0;
  for (std::size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + marker.size()))
    ++count;
  return count;
}

// The stretches found are whole blocks, in order, and removing them is all that happens.
void check_blocks(std::string_view text, std::string_view begin, std::string_view end) {
  const auto spans = startup::_block_spans(text, begin, end);
  std::string kept;
  std::size_t pos = 0;
  for (const auto& [start, stop] : spans) {
    check(start >= pos && stop <= text.size() && start < stop, "blocks are in order and inside the text");
    std::string_view block = text.substr(start, stop - start);
    if (block.ends_with('\n') && !block.ends_with(end)) block.remove_suffix(1);
    check(block.starts_with(begin) && block.ends_with(end) && block.size() >= begin.size() + end.size(),
          "a block runs from a begin marker to an end marker", block);
    const std::string_view inside = block.substr(begin.size(), block.size() - begin.size() - end.size());
    for (std::string_view marker : MARKERS)
      check(inside.find(marker) == std::string_view::npos, "a block holds no other marker", block);
    kept.append(text.substr(pos, start - pos));
    pos = stop;
  }
  kept.append(text.substr(pos));
  const std::string removed = startup::_remove_blocks(text, begin, end);
  check(removed == kept, "only the blocks are removed");
  check(startup::_block_spans(removed, begin, end).empty(), "what is left holds no block");
  // No marker of either kind is made out of the text around a removed block: the markers left are
  // those that were outside the blocks.
  for (std::string_view marker : MARKERS) {
    std::size_t inside = 0;
    for (const auto& [start, stop] : spans) inside += occurrences(text.substr(start, stop - start), marker);
    check(occurrences(removed, marker) + inside == occurrences(text, marker), "no marker is made", marker);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_blocks(text, startup::HYPR_BEGIN, startup::HYPR_END);
  check_blocks(text, startup::LEGACY_HYPR_BEGIN, startup::LEGACY_HYPR_END);

  const std::string inner = size % 2 ? "o.exec_on_start(\"/opt/pos/tavelo\")"
                                     : "hl.on(\"hyprland.start\", function()\n  hl.exec_cmd(\"/opt/pos/tavelo\")\nend)";
  const std::string registered = startup::_replace_hypr_block(text, inner);
  check(startup::_replace_hypr_block(registered, inner) == registered, "registering twice changes nothing");

  // Removing keeps all of the user's text but trailing white space; registering adds only the block.
  const std::string removed = startup::_replace_hypr_block(text, std::nullopt);
  check(startup::_replace_hypr_block(removed, std::nullopt) == removed, "removing twice changes nothing");
  const std::string kept = removed.substr(0, removed.size() - 1);
  check(startup::_remove_blocks(text, startup::HYPR_BEGIN, startup::HYPR_END).starts_with(kept),
        "removing keeps the user's text");
  if (!kept.empty()) {
    check(registered.starts_with(kept) && startup::_replace_hypr_block(registered, std::nullopt) == removed,
          "registering keeps the user's text and removing takes only the block");
  }
  // Turning autostart off (our blocks, then the legacy ones) leaves no block of either kind.
  const std::string off = startup::_remove_blocks(removed, startup::LEGACY_HYPR_BEGIN, startup::LEGACY_HYPR_END);
  check(startup::_block_spans(off, startup::HYPR_BEGIN, startup::HYPR_END).empty() &&
            startup::_block_spans(off, startup::LEGACY_HYPR_BEGIN, startup::LEGACY_HYPR_END).empty(),
        "turning autostart off leaves no block");
  return 0;
}
