// A whole launch of 1, 4 and 16 window screens under Hyprland, with the fake hyprctl and a fake
// browser whose window appears at once (tests/fakes). The fixed pauses of a launch (0.15 s after
// focusing each monitor, 0.1 s between the two placements, the pause between screens set to 0)
// are left out; what remains is the launch's own work plus the hyprctl runs and the window waits.
//   launch_screens/N     in this process: wall time, and this process's own CPU time per screen
//                        (the hyprctl runs and the browsers are other processes and not counted)
//   launcher_program/N   the packaged launcher program run as a whole (build/packaged/tavelo),
//                        wall time with the fixed pauses subtracted
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/config/config_file.hpp"
#include "core/launch/browser.hpp"
#include "core/platform/paths.hpp"
#include "core/platform/process.hpp"
#include "tavelo/build_settings.hpp"

namespace {

namespace fs = std::filesystem;
using tavelo::AppConfig;
using tavelo::ScreenConfig;

constexpr double FIXED_PAUSES_PER_WINDOW = 0.15 + 0.1;

void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A throw-away machine: home and data root, the fake browser as Chrome and the fake hyprctl first
// on PATH, one monitor, and the browser's window shown without delay.
class FakeMachine {
 public:
  FakeMachine() {
    std::string pattern = (fs::temp_directory_path() / "tavelo-bench-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    const fs::path fakes = fs::path(std::string(tavelo::build::source_root)) / "tests" / "fakes";
    for (const char* dir : {"bin", "home", "hypr", "browser"}) fs::create_directories(root_ / dir);
    fs::create_symlink(fakes / "browser", root_ / "bin" / "google-chrome-stable");
    fs::create_symlink(fakes / "hyprctl", root_ / "bin" / "hyprctl");
    write(root_ / "hypr" / "version.txt", "Hyprland 0.54.2 built from branch main\n");
    write(root_ / "hypr" / "monitors.json",
          R"([{"name": "DP-1", "x": 0, "y": 0, "width": 1920, "height": 1080, "focused": true}])");
    write(root_ / "browser" / "browser.delay", "0");
    write(root_ / "browser" / "browser.lifetime", "0");
    set("PATH", (root_ / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
    set("HOME", (root_ / "home").string());
    set("XDG_DATA_HOME", (root_ / "home" / "data").string());
    set("FAKE_HYPRCTL_STATE", (root_ / "hypr").string());
    set("FAKE_BROWSER_STATE", (root_ / "browser").string());
    set("HYPRLAND_INSTANCE_SIGNATURE", "tavelo-bench");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("XDG_SESSION_TYPE");
  }
  ~FakeMachine() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  FakeMachine(const FakeMachine&) = delete;
  FakeMachine& operator=(const FakeMachine&) = delete;

  const fs::path& root() const { return root_; }

  // The hyprctl runs of the last launch.
  std::size_t hyprctl_runs() const {
    std::ifstream calls(root_ / "hypr" / "calls.jsonl");
    std::size_t n = 0;
    for (std::string line; std::getline(calls, line);) ++n;
    return n;
  }

  // Forgets the windows and the calls of the last launch, so every launch starts alike.
  void reset() const {
    std::error_code ec;
    fs::remove_all(root_ / "hypr" / "clients.d", ec);
    for (const char* file : {"calls.jsonl", "clients.count", "focus.jsonl"}) fs::remove(root_ / "hypr" / file, ec);
    fs::remove(root_ / "browser" / "launches.jsonl", ec);
  }

 private:
  static void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
  fs::path root_;
};

AppConfig windows(int count) {
  AppConfig cfg{.browser = "chrome", .open_delay_seconds = 0.0, .screens = {}};
  for (int i = 0; i < count; ++i)
    cfg.screens.push_back(
        ScreenConfig{.name = "screen " + std::to_string(i), .url = "https://pos.example/" + std::to_string(i)});
  return cfg;
}

void launch_screens(benchmark::State& state) {
  const int screens = static_cast<int>(state.range(0));
  FakeMachine machine;
  const AppConfig cfg = windows(screens);
  double prescribed = 0;
  tavelo::browser::LaunchContext ctx = tavelo::browser::process_launch_context();
  ctx.clock.sleep = [&prescribed](double seconds) { prescribed += seconds; };
  double cpu = 0;
  std::size_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    runs += machine.hyprctl_runs();
    machine.reset();
    state.ResumeTiming();
    const double cpu_before = cpu_seconds();
    tavelo::browser::launch_screens(ctx, cfg);
    cpu += cpu_seconds() - cpu_before;
  }
  runs += machine.hyprctl_runs();
  const double launches = static_cast<double>(state.iterations());
  state.counters["cpu_ms_per_screen"] = 1000.0 * cpu / (launches * screens);
  state.counters["pauses_left_out_s"] = prescribed / launches;
  state.counters["hyprctl_runs_per_screen"] = static_cast<double>(runs) / (launches * screens);
}
BENCHMARK(launch_screens)->Arg(1)->Arg(4)->Arg(16)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void launcher_program(benchmark::State& state) {
  const int screens = static_cast<int>(state.range(0));
  const fs::path program = tavelo::paths::executable_dir().parent_path() / "packaged" / "tavelo";
  if (!fs::exists(program)) return state.SkipWithError("build/packaged/tavelo has not been built (tests are off)");
  FakeMachine machine;
  const fs::path app = machine.root() / "app";
  fs::create_directories(app);
  fs::copy_file(program, app / "tavelo");
  write(app / "config.json", tavelo::to_dict(windows(screens)).dump());
  for (auto _ : state) {
    machine.reset();
    const auto start = std::chrono::steady_clock::now();
    const int status = tavelo::process::run({(app / "tavelo").string()}).exit_status;
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    if (status != 0) return state.SkipWithError("the launcher failed; see its log in the install folder");
    state.SetIterationTime(wall.count() - FIXED_PAUSES_PER_WINDOW * screens);
  }
}
BENCHMARK(launcher_program)->Arg(1)->Arg(4)->Arg(16)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
