// The pieces of the updater, for its platform halves and its tests.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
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

// Values written into the helper script, as text with the platform's separators.
struct HelperScript {
  long pid = 0;
  std::string staging;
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

// Writes the helper script for the staged files into a new private folder and starts it.
void _spawn_helper_and_exit(const std::filesystem::path& staging, const UpdateSettings& settings = {});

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

// A new folder "{prefix}XXXXXX" under `root` that only the user may read.
std::filesystem::path _make_private_dir(const std::filesystem::path& root, std::string_view prefix);
long _current_process_id();
// Starts the written helper script on its own, with the install folder as working directory.
void _start_helper(const std::filesystem::path& script, const std::filesystem::path& install_dir);
// From now on, a program that exits while a worker runs ends at once, with its exit code, instead
// of tearing down the log and the HTTPS client under the worker. Called once, after both are set up.
void _install_exit_guard();

}  // namespace tavelo::updater::detail
