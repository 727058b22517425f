// Puts the fake `hyprctl` of this folder first on PATH for the lifetime of the object, with its
// own state folder and a Hyprland instance signature, and reads back what it was asked.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/hyprland/hyprland.hpp"
#include "core/platform/process.hpp"
#include "support/test_support.hpp"

namespace tavelo::testing {

class FakeHyprctl {
 public:
  FakeHyprctl()
      : path_("PATH", harness_env("TAVELO_TEST_FAKES") + ":" + current_path()),
        state_("FAKE_HYPRCTL_STATE", dir_.path().string()),
        signature_("HYPRLAND_INSTANCE_SIGNATURE", "tavelo-test") {}

  const std::filesystem::path& state() const { return dir_.path(); }

  // The Hyprctl that reaches this fake: the environment it set up, the real runner and clock.
  hyprland::Hyprctl hyprctl() const { return hyprland::system_hyprctl(); }

  // Writes one file of the state folder (for example "monitors.json" or "eval.exit").
  void set(std::string_view file, std::string_view content) const { write_file(dir_ / file, content); }

  // The arguments of every call so far, in order.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> out;
    if (!std::filesystem::exists(dir_ / "calls.jsonl")) return out;
    std::istringstream lines(read_file(dir_ / "calls.jsonl"));
    for (std::string line; std::getline(lines, line);)
      out.push_back(nlohmann::json::parse(line).at("args").get<std::vector<std::string>>());
    return out;
  }

  // The client list as the fake compositor has it now, with each window's "monitor", "fullscreen",
  // "fullscreenClient" and "floating"; reading it is not a call and counts no request.
  nlohmann::json clients_now() const {
    const process::Result r =
        process::run({harness_env("TAVELO_TEST_FAKES") + "/hyprctl", "--fake-clients", dir_.path().string()});
    return nlohmann::json::parse(r.out, nullptr, /*allow_exceptions=*/false);
  }

  // The address of the window that had the focus once the first `calls` calls were answered
  // (empty for none), from the fake's record of focus changes.
  std::string focused_after(std::size_t calls) const {
    std::string focused;
    if (!std::filesystem::exists(dir_ / "focus.jsonl")) return focused;
    std::istringstream lines(read_file(dir_ / "focus.jsonl"));
    for (std::string line; std::getline(lines, line);) {
      const nlohmann::json change = nlohmann::json::parse(line);
      if (change.at("call").get<std::size_t>() >= calls) break;
      focused = change.at("address").is_string() ? change.at("address").get<std::string>() : std::string();
    }
    return focused;
  }

  // The command texts sent with "dispatch" or "eval", in order, each as "<request> <text>".
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const auto& args : calls())
      if (args.size() == 2 && (args[0] == "dispatch" || args[0] == "eval")) out.push_back(args[0] + " " + args[1]);
    return out;
  }

 private:
  static std::string current_path() {
    const char* path = std::getenv("PATH");
    return path ? path : "/usr/bin:/bin";
  }

  TempDir dir_;
  ScopedEnv path_;
  ScopedEnv state_;
  ScopedEnv signature_;
};

}  // namespace tavelo::testing
