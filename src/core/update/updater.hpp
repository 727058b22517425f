// Self-update: the release manifest on the public download location, the signed download of this
// platform's archive, extraction of the executables into a staging folder, and the helper script
// that replaces them once the config program has ended. The config window drives it through
// run_update_in_background.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/paths.hpp"
#include "core/platform/platform.hpp"
#include "core/platform/version.hpp"

namespace tavelo::updater {

// From the build settings (updater_settings.cpp).
extern const std::string_view USER_AGENT;
// The minisign public keys (the base64 line of a .pub file) that releases are signed with, ";" between.
extern const std::string_view UPDATE_PUBLIC_KEYS;

// What one download or extraction may hold at most: a hostile server or archive fails with a
// clear sentence instead of filling memory or the disk.
inline constexpr std::uint64_t MAX_MANIFEST_BYTES = 1 << 20;
inline constexpr std::uint64_t MAX_SIGNATURE_BYTES = 64 << 10;
inline constexpr std::uint64_t MAX_ARCHIVE_BYTES = std::uint64_t{512} << 20;
inline constexpr std::uint64_t MAX_EXTRACTED_BYTES = std::uint64_t{512} << 20;

// The latest published release.
struct ReleaseInfo {
  std::string tag;           // "v1.0.7"; also the release's folder under the download base
  std::string version;       // "1.0.7", compared with the program version
  std::string download_url;  // this platform's archive
  std::string asset_name;    // its file name
  bool operator==(const ReleaseInfo&) const = default;
};

// The network failed, the server answered with a status outside 200 to 299, a read timed out or a
// response was too large. The message is one sentence naming the address.
class DownloadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The slowest archive download still waited for: the archive deadline gives the largest archive
// allowed this long at 64 KiB a second (8192 seconds, about 2 hours 16 minutes, for 512 MiB).
inline constexpr long ARCHIVE_DEADLINE_SECONDS = static_cast<long>(MAX_ARCHIVE_BYTES / (64 << 10));

// How the requests reach the server. The defaults are the program's own; tests point them at
// their own server.
struct HttpOptions {
  // The only certificate authority trusted instead of the system's; empty: the system's.
  std::filesystem::path ca_file;
  // Limits on connecting and on each single read, in whole seconds.
  long manifest_timeout_seconds = 60;
  long archive_timeout_seconds = 300;
  // Limits on a whole request, however steadily its bytes drip in: the manifest and a signature,
  // and the archive.
  long manifest_deadline_seconds = 60;
  long archive_deadline_seconds = ARCHIVE_DEADLINE_SECONDS;
};

// Everything an update takes from the build and the running program, gathered so that a test can
// run one against its own server, keys and folders. The defaults are this build's.
struct UpdateSettings {
  BuildKind build = paths::build_kind();
  std::string current_version{PROGRAM_VERSION};
  std::string base{R2_PUBLIC_BASE};
  std::string public_keys{UPDATE_PUBLIC_KEYS};
  std::filesystem::path install_dir{};  // empty: paths::app_dir()
  std::filesystem::path temp_root{};    // empty: the system's temporary folder
  HttpOptions http{};
};

// Version texts: "v1.2.3-dev" gives {1, 2, 3}; a text without a leading number gives {0}. A number
// too large for 64 bits counts as the largest one.
std::vector<std::uint64_t> parse_version(std::string_view text);
// Trailing zero parts do not count: 1.0.5.0 is no newer than 1.0.5.
bool is_newer(std::string_view remote, std::string_view current);

// The longest version a manifest may name; it is shown in the update question.
inline constexpr size_t MAX_VERSION_LENGTH = 32;

// Reads "{base}/latest/version.json".
ReleaseInfo fetch_latest_release(const UpdateSettings& settings = {});

// Downloads the release's archive into a new private folder, checks its minisign signature
// ("{download_url}.minisig") against the build's keys and extracts it into "staging" there, which
// it returns. Nothing is extracted unless the signature holds.
std::filesystem::path download_and_stage(const ReleaseInfo& release, const UpdateSettings& settings = {});

// The outcome of a check: "dev" (no release), "uptodate" or "available" (with the latest release).
struct CheckResult {
  std::string outcome;
  std::optional<ReleaseInfo> release;
};
CheckResult check_for_update(const UpdateSettings& settings = {});

// Stages the release and starts the helper that installs it once this program has ended. The
// caller must then end the program promptly. Refused with "An update is already running." while
// another update of the same install folder runs (in this process or another), and with "Cannot
// write {path}: {reason}." when the install folder or one of its files cannot be replaced. From
// the start of a successful call until this program ends, it holds the install folder's update
// lock. Every failure removes the download folder; after a success the helper removes it.
void apply_update(const ReleaseInfo& release, const UpdateSettings& settings = {});

// Called by both programs first thing after the log is set up: when an update's replacement of the
// files was interrupted (a power cut, a killed helper), puts every fully written new file in place
// and removes the record, so that the install is wholly new; new files of a replacement that had
// not begun are removed, so that it stays wholly old; and when a file cannot be put in place, every
// old file goes back, so that it is wholly old again. Only files that this user's update made are
// installed. Does nothing while an update runs. Removes the download and helper folders that
// updates left in the temporary folder (`temp_root`, empty: the system's) and no longer use. Logs
// what it did; never throws (a failure is logged and the record kept for the next start). Gives
// the names of the files that it put in place: a running program among them is now another
// version's, and starts again.
std::vector<std::string> finish_interrupted_update(const std::filesystem::path& install_dir = {},
                                                   const std::filesystem::path& temp_root = {});

// When `replaced` (what finish_interrupted_update put in place) names this program's own file, runs
// that file in its place with the same arguments. Returns when it does not, or cannot (logged).
void restart_if_replaced(const std::vector<std::string>& replaced, int argc, char** argv);

// What the helper hands the config program that it starts again after a failed installation:
// the release's version and the reason, in these environment variables.
inline constexpr const char* FAILED_VERSION_VARIABLE = "TAVELO_UPDATE_FAILED_VERSION";
inline constexpr const char* FAILED_REASON_VARIABLE = "TAVELO_UPDATE_FAILED_REASON";

using OnStatus = std::function<void(const std::string& text)>;
using OnDone = std::function<void(bool ok, const std::string& message, const std::optional<ReleaseInfo>& release)>;

// What a background run does: check for a newer release, or install the release it is given.
enum class Mode { check, install };

// Runs a check (or, with Mode::install, the installation of `release`) on a new background thread
// and returns at once. Both callbacks are called on that thread. The thread does not keep the
// program alive: a program that ends while it runs ends at once with its own exit code.
void run_update_in_background(OnStatus on_status, OnDone on_done, Mode mode = Mode::check,
                              std::optional<ReleaseInfo> release = std::nullopt, UpdateSettings settings = {});

}  // namespace tavelo::updater
