// What the Windows test program links instead of the units that need OpenSSL, curl or libarchive:
// a config key from the system's random numbers, and transfers, signatures and archives that
// refuse. The tests here never reach the refusals.
#include <windows.h>
// after windows.h
#include <bcrypt.h>

#include <stdexcept>

#include "core/config/fernet.hpp"
#include "core/update/archive.hpp"
#include "core/update/signature.hpp"
#include "core/update/transfer.hpp"

namespace tavelo {

namespace {

[[noreturn]] void not_here(const char* what) {
  throw std::runtime_error(std::string(what) + " is not part of the Windows test program.");
}

}  // namespace

namespace fernet {

// 32 random bytes in URL-safe base64, as a real Fernet key.
std::string generate_key() {
  unsigned char bytes[33] = {};
  if (BCryptGenRandom(nullptr, bytes, 32, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) not_here("A random key");
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string key;
  for (int i = 0; i < 33; i += 3) {
    const unsigned value = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) key += alphabet[(value >> shift) & 63];
  }
  key.resize(43);
  return key + "=";
}

// The shape of a key: 32 bytes in URL-safe base64 (43 characters and "=").
bool is_valid_key(std::string_view key) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  return key.size() == 44 && key.back() == '=' &&
         key.substr(0, 43).find_first_not_of(alphabet) == std::string_view::npos;
}

std::string encrypt(std::string_view, std::string_view) { not_here("Fernet"); }
std::string encrypt_at(std::string_view, std::string_view, std::uint64_t, const Iv&) { not_here("Fernet"); }
std::string decrypt(std::string_view, std::string_view) { not_here("Fernet"); }

}  // namespace fernet

}  // namespace tavelo

namespace tavelo::updater {

std::vector<std::filesystem::path> extract_binaries(const std::filesystem::path&, const std::filesystem::path&,
                                                    Platform, std::uint64_t) {
  not_here("Unpacking an archive");
}

void initialise_transfers() {}
std::string download_bytes(const std::string&, const HttpOptions&, std::uint64_t) { not_here("Downloading"); }
Digest download_to_file(const std::string&, const std::filesystem::path&, const HttpOptions&, std::uint64_t) {
  not_here("Downloading");
}
std::vector<PublicKey> parse_public_keys(std::string_view) { not_here("Checking a signature"); }
Signature parse_signature(std::string_view, std::string_view) { not_here("Checking a signature"); }
const PublicKey& signing_key(const Signature&, const std::vector<PublicKey>&, std::string_view) {
  not_here("Checking a signature");
}
void verify_signature(const Signature&, const PublicKey&, const Digest&, const ReleaseInfo&) {
  not_here("Checking a signature");
}

}  // namespace tavelo::updater
