// minisign signatures of release archives: the build's public keys, the signature file, and the
// check that a signature covers the downloaded archive and names this release.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/update/updater.hpp"

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace tavelo::updater {

// The BLAKE2b-512 hash of a file's content, which a signature covers.
using Digest = std::array<unsigned char, 64>;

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

// A minisign public key: "Ed", key id, Ed25519 key.
struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};
// The keys of a ";"-separated setting; fails when there is none or one is malformed.
std::vector<PublicKey> parse_public_keys(std::string_view setting);

// A minisign signature file whose signature covers the BLAKE2b-512 hash of the signed file.
struct Signature {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};
Signature parse_signature(std::string_view text, std::string_view asset_name);
// The trusted key that made the signature; fails for any other key.
const PublicKey& signing_key(const Signature& signature, const std::vector<PublicKey>& keys,
                             std::string_view asset_name);
// Fails unless the signature covers `digest` and its trusted comment is "tavelo {version} {asset}".
void verify_signature(const Signature& signature, const PublicKey& key, const Digest& digest,
                      const ReleaseInfo& release);

}  // namespace tavelo::updater
