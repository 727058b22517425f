// Reads back what the fake browser (tests/fakes/browser) recorded in its state folder: one start
// per line of launches.jsonl.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

namespace tavelo::testing {

// One start of the fake browser: its process, its arguments after the program name, and the number
// of calls the fake hyprctl had recorded when it began.
struct BrowserStart {
  long pid = 0;
  std::vector<std::string> args{};
  std::size_t hyprctl_calls = 0;

  // The value of the first argument that begins with `option`, or "(none)".
  std::string value_of(std::string_view option) const {
    for (const std::string& a : args)
      if (a.rfind(option, 0) == 0) return a.substr(option.size());
    return "(none)";
  }
};

// The starts recorded so far; a line still being written ends the list.
inline std::vector<BrowserStart> recorded_starts(const std::filesystem::path& state) {
  std::vector<BrowserStart> out;
  if (!std::filesystem::exists(state / "launches.jsonl")) return out;
  std::istringstream lines(read_file(state / "launches.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.back() != '}') break;
    const nlohmann::json start = nlohmann::json::parse(line);
    out.push_back({start.at("pid").get<long>(), start.at("args").get<std::vector<std::string>>(),
                   start.at("hyprctl_calls").get<std::size_t>()});
  }
  return out;
}

// The starts recorded once at least `expected` are there (browsers start on their own time, and a
// tab's browser may still be starting when the launch returns), or after about ten seconds.
inline std::vector<BrowserStart> wait_for_starts(const std::filesystem::path& state, std::size_t expected) {
  std::vector<BrowserStart> out = recorded_starts(state);
  for (int i = 0; i < 200 && out.size() < expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    out = recorded_starts(state);
  }
  return out;
}

// The start that opened `url` (the last argument, or an app window's "--app=" value); browsers
// record their starts in the order they get to it. A test failure when there is none.
inline BrowserStart start_of(const std::vector<BrowserStart>& starts, const std::string& url) {
  for (const BrowserStart& s : starts)
    if (!s.args.empty() && (s.args.back() == url || s.args.back() == "--app=" + url)) return s;
  ADD_FAILURE() << "no browser was started for " << url;
  return {};
}

}  // namespace tavelo::testing
