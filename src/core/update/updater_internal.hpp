// The pieces of the updater, for its platform halves and its tests.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/platform/platform.hpp"
#include "core/update/updater.hpp"

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace tavelo::updater::detail {

std::string_view _asset_name_for_platform(Platform platform = current_platform());
std::array<std::string_view, 2> _binary_names(Platform platform = current_platform());  // config program first
std::string_view _config_binary_name(Platform platform = current_platform());
// The download base without trailing "/".
std::string _r2_base(std::string_view configured = R2_PUBLIC_BASE);
// The release a manifest body describes.
ReleaseInfo _release_from_manifest(std::string_view body, std::string_view manifest_url, std::string_view base,
                                   Platform platform = current_platform());

// The whole body of a successful response; fails beyond `max_bytes`.
std::string _download_bytes(const std::string& url, const HttpOptions& http = {},
                            std::uint64_t max_bytes = MAX_MANIFEST_BYTES);

// The BLAKE2b-512 hash of a file's content.
using Digest = std::array<unsigned char, 64>;

// Streams a successful response's body into `destination` (created only once the server has
// answered with success) and gives the body's hash, taken on the way.
Digest _download(const std::string& url, const std::filesystem::path& destination, const HttpOptions& http = {},
                 std::uint64_t max_bytes = MAX_ARCHIVE_BYTES);

// A minisign public key: "Ed", key id, Ed25519 key.
struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};
// The keys of a ";"-separated setting; fails when there is none or one is malformed.
std::vector<PublicKey> _parse_public_keys(std::string_view setting);

// A minisign signature file whose signature covers the BLAKE2b-512 hash of the signed file.
struct Signature {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};
Signature _parse_signature(std::string_view text, std::string_view asset_name);
// The trusted key that made the signature; fails for any other key.
const PublicKey& _signing_key(const Signature& signature, const std::vector<PublicKey>& keys,
                              std::string_view asset_name);
// Fails unless the signature covers `digest` and its trusted comment is "tavelo {version} {asset}".
void _verify_signature(const Signature& signature, const PublicKey& key, const Digest& digest,
                       const ReleaseInfo& release);
Digest _blake2b512_of_file(const std::filesystem::path& path);

// The record of a replacement under way, in the install folder. The helper writes it only once
// every new file is fully written and durable beside its target as ".{name}.new" (see
// _new_file_name): first as "{record}.tmp", made durable, then renamed to its name and the folder
// made durable. It holds one target file name per line, each line ended by "\n". From then on the
// replacement counts as done: every ".{name}.new" that the record names and that still exists is
// renamed over "{name}", and then the record is removed, by the helper or, after an interruption,
// by finish_interrupted_update at the next start of either program. New files without a record
// belong to a replacement that had not begun and are removed. The same on every platform.
inline constexpr std::string_view PENDING_RECORD_NAME = ".update-pending";
inline constexpr std::uint64_t MAX_PENDING_RECORD_BYTES = 4 << 10;
std::string _new_file_name(std::string_view name);

// Values written into the helper script, as text with the platform's separators.
struct HelperScript {
  long pid = 0;
  std::string version;       // the release installed
  std::string staging;       // the new files
  std::string download_dir;  // the folder that holds the staging folder; removed once the files are copied
  std::string install;
  std::string config_executable;
  std::string script;
  std::string helper_dir;
  bool with_icon = false;
};
std::string _linux_helper_script(const HelperScript& values);
std::string _windows_helper_script(const HelperScript& values);
// The command line that has cmd run the script, whatever characters its path holds.
std::string _windows_helper_command_line(std::string_view cmd, std::string_view script);

// Writes the helper script that installs `version` from the staged files into a new private folder
// and starts it.
void _spawn_helper_and_exit(const std::filesystem::path& staging, std::string_view version,
                            const UpdateSettings& settings = {});

// Fails with "Cannot write {path}: {reason}." unless the install folder takes new files and none
// of the files an update replaces is in the way (a folder, say).
void _check_replaceable(const std::filesystem::path& install, Platform platform = current_platform());

// Sets up the HTTPS client of the process; called before any request (and more than once is fine).
void _initialise_transfers();

// A BLAKE2b-512 hash taken piece by piece.
class Blake2b512 {
 public:
  Blake2b512();
  ~Blake2b512();
  Blake2b512(const Blake2b512&) = delete;
  Blake2b512& operator=(const Blake2b512&) = delete;
  void update(std::string_view piece);
  Digest digest();

 private:
  evp_md_ctx_st* context_;
};

// Whether an update worker is still running; the exit guard asks.
bool _worker_running();

// The platform halves.

// The update lock of one install folder: held while this object lives, and released by the
// system when the process ends, however it ends, so that a crash cannot leave it held.
class InstallLock {
 public:
  InstallLock() = default;
  explicit InstallLock(std::intptr_t handle) : handle_(handle) {}
  InstallLock(InstallLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  InstallLock& operator=(InstallLock&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
  }
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;
  ~InstallLock() { release(); }
  bool held() const { return handle_ != -1; }
  void release();

 private:
  std::intptr_t handle_ = -1;
};
// Takes the lock without waiting; gives a lock that is not held when another holds it (in this
// process or another). On POSIX it is a flock() on the install folder itself, which the Linux
// helper takes too. A folder that cannot be opened gives std::filesystem::filesystem_error.
InstallLock _try_lock_install(const std::filesystem::path& install);

// A new folder "{prefix}XXXXXX" under `root` that only the user may read.
std::filesystem::path _make_private_dir(const std::filesystem::path& root, std::string_view prefix);
long _current_process_id();
// Starts the written helper script on its own, with the install folder as working directory.
void _start_helper(const std::filesystem::path& script, const std::filesystem::path& install_dir);
// From now on, a program that exits while a worker runs ends at once, with its exit code, instead
// of tearing down the log and the HTTPS client under the worker. Called once, after both are set up.
void _install_exit_guard();

}  // namespace tavelo::updater::detail
