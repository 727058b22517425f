// What hyprctl answers, read as every part of the program reads it: the version banner, the
// status, the monitors and the clients. Any answer ends in a value or a sentence, never a crash.
#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>

#include "core/hyprland/hyprland.hpp"
#include "core/platform/text.hpp"
#include "fuzz_support.hpp"

using namespace tavelo;
using tavelo::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);

  const auto [major, minor, patch] = hyprland::parse_version(reply);
  check(major >= 0 && minor >= 0 && patch >= 0, "version numbers are never negative");
  (void)hyprland::parse_config_provider(reply);

  try {
    const std::vector<monitors::Monitor> monitors = hyprland::parse_monitors(reply);
    check(std::is_sorted(
              monitors.begin(), monitors.end(),
              [](const auto& a, const auto& b) { return std::tie(a.x, a.y, a.name) < std::tie(b.x, b.y, b.name); }),
          "monitors are sorted left to right");
    check(monitors.empty() || std::any_of(monitors.begin(), monitors.end(), [](const auto& m) { return m.is_primary; }),
          "one monitor is primary");
    for (std::size_t i = 0; i < monitors.size(); ++i)
      check(monitors[i].index == static_cast<int>(i), "monitors are numbered from the left");
  } catch (const std::exception&) {
    // not JSON, not an array, or a member that is no whole number: reported to the caller
  }

  for (const hyprland::Client& client : hyprland::parse_clients(reply)) {
    check(client.address == text::trim(client.address), "addresses are trimmed");
    try {
      (void)hyprland::client_pid(client);
      (void)hyprland::window_selector(client);
    } catch (const std::runtime_error&) {
      // a "pid" that is no whole number
    }
  }
  return 0;
}
