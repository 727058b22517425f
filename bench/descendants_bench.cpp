// One scan for the process ids descending from a started program (here a shell with two children,
// like a browser with its helpers), with a few hundred unrelated processes running. The waits for
// a browser window repeat this scan every 0.15 s.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/platform/process.hpp"

namespace {

// Extra processes (children of the benchmark) that live while the scans run.
class ExtraProcesses {
 public:
  explicit ExtraProcesses(int count) {
    for (int i = 0; i < count; ++i) pids_.push_back(tavelo::process::spawn({"sleep", "600"}));
  }
  ~ExtraProcesses() {
    for (long pid : pids_) ::kill(static_cast<pid_t>(pid), SIGKILL);
    for (long pid : pids_) ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
  }
  ExtraProcesses(const ExtraProcesses&) = delete;
  ExtraProcesses& operator=(const ExtraProcesses&) = delete;

 private:
  std::vector<long> pids_;
};

std::size_t process_count() {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    n += name.find_first_not_of("0123456789") == std::string::npos;
  }
  return n;
}

// For comparison: the plain fixed-point scan that rereads every status file on each pass.
std::set<long> descendants_by_passes(long root) {
  std::set<long> found{root};
  for (bool added = true; added;) {
    added = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const long pid = std::stol(name);
      if (found.count(pid)) continue;
      std::ifstream status(entry.path() / "status");
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("PPid:", 0) != 0) continue;
        if (found.count(std::stol(line.substr(5)))) added = found.insert(pid).second || added;
        break;
      }
    }
  }
  return found;
}

template <class Scan>
void run_scan(benchmark::State& state, Scan scan) {
  ExtraProcesses extra(static_cast<int>(state.range(0)));
  const long root = tavelo::process::spawn({"sh", "-c", "sleep 600 & sleep 600 & wait"});
  while (tavelo::process::descendants(root).size() < 3) ::usleep(1000);
  std::size_t found = 0;
  for (auto _ : state) {
    auto pids = scan(root);
    found = pids.size();
    benchmark::DoNotOptimize(pids);
  }
  state.counters["processes"] = static_cast<double>(process_count());
  state.counters["found"] = static_cast<double>(found);
  for (long pid : tavelo::process::descendants(root)) ::kill(static_cast<pid_t>(pid), SIGKILL);
  ::waitpid(static_cast<pid_t>(root), nullptr, 0);
}

void BM_descendant_pids(benchmark::State& state) { run_scan(state, tavelo::process::descendants); }
void BM_descendants_by_passes(benchmark::State& state) { run_scan(state, descendants_by_passes); }

BENCHMARK(BM_descendant_pids)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_descendants_by_passes)->Arg(300)->Unit(benchmark::kMillisecond);

}  // namespace
