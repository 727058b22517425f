// An update's download, signature check and extraction over loopback HTTPS, against `curl -o` of
// the same archive from the same server. Needs the stand-in release bucket:
//   scripts/with-test-services.sh build/bench/update_bench
//   update/MB   download_and_stage of a signed tar.gz of MB megabytes (two executables of random
//               bytes): its throughput and peak resident memory; and, alternating with it on the same
//               archive, `curl -o`: its throughput and the update's speed relative to it (vs_curl)
//   download_verify/MB   the same without the extraction: the download, its hash and the signature
#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "core/platform/process.hpp"
#include "core/update/signature.hpp"
#include "core/update/transfer.hpp"
#include "core/update/updater.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavelo::updater;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Peak resident memory since the last reset, in MB (Linux: VmHWM, reset through clear_refs).
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peak_memory_mb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// A signed release archive of `megabytes` MB in the server's folder, made once per size.
struct Published {
  ReleaseInfo release;
  std::string key_line;
  std::uintmax_t bytes = 0;
};

void add_random_file(archive* a, const char* name, std::size_t size, std::mt19937_64& random) {
  std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
  archive_entry_set_pathname(entry.get(), name);
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), 0755);
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
  archive_write_header(a, entry.get());
  std::vector<std::uint64_t> block(1 << 17);
  for (std::size_t left = size; left > 0;) {
    for (auto& word : block) word = random();
    const std::size_t n = std::min(left, block.size() * sizeof(block[0]));
    archive_write_data(a, block.data(), n);
    left -= n;
  }
}

const Published& publish(int megabytes) {
  static std::map<int, Published> made;
  if (auto found = made.find(megabytes); found != made.end()) return found->second;
  const fs::path folder = fs::path(env("TAVELO_TEST_HTTPS_ROOT")) / ("bench-" + std::to_string(megabytes));
  fs::create_directories(folder / "v9.9.9");
  const fs::path archive_path = folder / "v9.9.9" / "tavelo-linux.tar.gz";
  {
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
    archive_write_set_format_pax_restricted(a.get());
    archive_write_add_filter_gzip(a.get());
    archive_write_set_filter_option(a.get(), "gzip", "compression-level", "1");
    archive_write_open_filename(a.get(), archive_path.c_str());
    std::mt19937_64 random(megabytes);
    const std::size_t half = static_cast<std::size_t>(megabytes) * 500000;
    add_random_file(a.get(), "tavelo/tavelo-config", half, random);
    add_random_file(a.get(), "tavelo/tavelo", half, random);
    archive_write_close(a.get());
  }
  tavelo::process::run(
      {"minisign", "-G", "-f", "-W", "-p", (folder / "key.pub").string(), "-s", (folder / "key.sec").string()});
  tavelo::process::run({"minisign", "-S", "-s", (folder / "key.sec").string(), "-m", archive_path.string(), "-t",
                        "tavelo 9.9.9 tavelo-linux.tar.gz"});
  std::ifstream pub(folder / "key.pub");
  std::string key_line;
  std::getline(pub, key_line);
  std::getline(pub, key_line);
  const std::string url =
      env("TAVELO_TEST_HTTPS_ADDRESS") + "/bench-" + std::to_string(megabytes) + "/v9.9.9/tavelo-linux.tar.gz";
  return made[megabytes] = {{"v9.9.9", "9.9.9", url, "tavelo-linux.tar.gz"}, key_line, fs::file_size(archive_path)};
}

bool has_server(benchmark::State& state) {
  if (!env("TAVELO_TEST_HTTPS_ADDRESS").empty()) return true;
  state.SkipWithError("run it through scripts/with-test-services.sh");
  return false;
}

fs::path fresh_temp_root() {
  std::string pattern = (fs::temp_directory_path() / "tavelo-bench-XXXXXX").string();
  return ::mkdtemp(pattern.data());
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration saves the archive with curl and then runs `step`, so that both see the same
// load; the time is the step's.
template <typename Step>
void against_curl(benchmark::State& state, Step step) {
  if (!has_server(state)) return;
  const Published& published = publish(static_cast<int>(state.range(0)));
  UpdateSettings settings;
  settings.build = tavelo::BuildKind::packaged;
  settings.public_keys = published.key_line;
  settings.http.ca_file = env("TAVELO_TEST_HTTPS_CA");
  double peak = 0, curl_seconds = 0, step_seconds = 0;
  for (auto _ : state) {
    settings.temp_root = fresh_temp_root();
    auto start = std::chrono::steady_clock::now();
    const auto r = tavelo::process::run({"curl", "-sS", "--cacert", env("TAVELO_TEST_HTTPS_CA"), "-o",
                                         (settings.temp_root / "curl").string(), published.release.download_url});
    if (r.exit_status != 0) state.SkipWithError(r.err.c_str());
    curl_seconds += seconds_since(start);
    fs::remove(settings.temp_root / "curl");
    reset_peak_memory();
    start = std::chrono::steady_clock::now();
    step(published, settings);
    const double elapsed = seconds_since(start);
    step_seconds += elapsed;
    state.SetIterationTime(elapsed);
    peak = std::max(peak, peak_memory_mb());
    fs::remove_all(settings.temp_root);
  }
  const double total = static_cast<double>(published.bytes) * static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
  state.counters["archive_MB"] = static_cast<double>(published.bytes) / 1e6;
  state.counters["peak_RSS_MB"] = peak;
  state.counters["curl_MB/s"] = total / curl_seconds / 1e6;
  state.counters["vs_curl"] = curl_seconds / step_seconds;
}

void update(benchmark::State& state) {
  against_curl(state, [](const Published& published, const UpdateSettings& settings) {
    download_and_stage(published.release, settings);
  });
}

void download_verify(benchmark::State& state) {
  against_curl(state, [](const Published& published, const UpdateSettings& settings) {
    const ReleaseInfo& release = published.release;
    const auto keys = parse_public_keys(settings.public_keys);
    const auto signature =
        parse_signature(download_bytes(release.download_url + ".minisig", settings.http), release.asset_name);
    const auto digest = download_to_file(release.download_url, settings.temp_root / "archive", settings.http);
    verify_signature(signature, signing_key(signature, keys, release.asset_name), digest, release);
  });
}

BENCHMARK(update)->Arg(10)->Arg(300)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(download_verify)->Arg(300)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
