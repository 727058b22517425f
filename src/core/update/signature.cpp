// minisign signatures of release archives, checked with OpenSSL's Ed25519 and BLAKE2b-512.
//   public key line:  base64 of "Ed" + key id (8 bytes) + Ed25519 key (32 bytes)
//   signature file:   "untrusted comment: ..." / base64 of "ED" + key id + signature (64 bytes) over the
//                     file's BLAKE2b-512 hash / "trusted comment: " + text / base64 of a signature over
//                     the first signature's 64 bytes followed by the trusted comment text
#include "core/update/signature.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "core/platform/base64.hpp"
#include "core/platform/text.hpp"

namespace tavelo::updater {

namespace fs = std::filesystem;

namespace {

using Bytes = std::basic_string<unsigned char>;

// Both prefixes end with the space, so what follows the prefix is exactly the comment text.
constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

// Does no bounds check: the caller must already know that `bytes` holds at least `offset` + N
// bytes.
template <size_t N>
std::array<unsigned char, N> take(const Bytes& bytes, size_t offset) {
  std::array<unsigned char, N> out{};
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
  return out;
}

// Splits at "\n" and drops one "\r" before it, so files with Windows line ends parse too. The
// views point into `text` and are valid only as long as its characters are.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // The last line may have no "\n"; then `end` + 1 would be past the end, which remove_prefix
    // does not allow.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

// `signature` must point to 64 bytes. A failure inside OpenSSL gives false just like a signature
// that does not match, so callers refuse in both cases.
bool ed25519_verify(const PublicKey& key, const unsigned char* signature, const unsigned char* message, size_t length) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing and takes the message in one call.
  if (!pkey || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return false;
  // Compared with 1 because OpenSSL may also return a negative value for an error, which would
  // count as true.
  return EVP_DigestVerify(context.get(), signature, 64, message, length) == 1;
}

// `what` completes the sentence. Since this never returns, code after a failed check may rely on
// what was checked.
[[noreturn]] void fail(std::string_view asset_name, std::string_view what) {
  throw std::runtime_error(fmt::format("The signature of {} {}", asset_name, what));
}

}  // namespace

std::vector<PublicKey> parse_public_keys(std::string_view setting) {
  std::vector<PublicKey> keys;
  while (!setting.empty()) {
    const size_t end = std::min(setting.find(';'), setting.size());
    const std::string_view entry = text::trim_ascii(setting.substr(0, end));
    setting.remove_prefix(std::min(end + 1, setting.size()));
    // Empty entries are skipped, so a trailing ";" does no harm.
    if (entry.empty()) continue;
    const std::optional<Bytes> bytes = text::base64_decode(entry, text::Base64::standard);
    // 42 bytes are 2 for "Ed", 8 for the key id and 32 for the key, hence the offsets 2 and 10
    // below. One malformed entry rejects the whole setting.
    if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
      throw std::runtime_error(fmt::format("The update key \"{}\" of this build is not a minisign public key.", entry));
    keys.push_back({take<8>(*bytes, 2), take<32>(*bytes, 10)});
  }
  if (keys.empty()) throw std::runtime_error("This build cannot verify updates.");
  return keys;
}

// Only takes the file apart; nothing in the result is proven until verify_signature has accepted
// it. The text of the untrusted comment is not kept, as no signature covers it.
Signature parse_signature(std::string_view text, std::string_view asset_name) {
  std::vector<std::string_view> lines = lines_of(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) || !lines[2].starts_with(TRUSTED_PREFIX))
    fail(asset_name, "is malformed.");
  const std::optional<Bytes> first = text::base64_decode(lines[1], text::Base64::standard);
  const std::optional<Bytes> global = text::base64_decode(lines[3], text::Base64::standard);
  if (!first || first->size() != 2 + 8 + 64 || !global || global->size() != 64) fail(asset_name, "is malformed.");
  // "ED" signs the file's BLAKE2b-512 hash; the older "Ed" signs the whole file and is refused.
  if ((*first)[0] != 'E' || (*first)[1] != 'D')
    fail(asset_name, "is not of the kind this program accepts (Ed25519 over the BLAKE2b-512 hash).");
  Signature signature;
  signature.key_id = take<8>(*first, 2);
  signature.signature = take<64>(*first, 10);
  // Kept byte for byte, without trimming, because the global signature is checked over exactly
  // this text.
  signature.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
  signature.global_signature = take<64>(*global, 0);
  return signature;
}

// The key id only selects the key and proves nothing by itself. The result refers into `keys`,
// which must outlive it.
const PublicKey& signing_key(const Signature& signature, const std::vector<PublicKey>& keys,
                             std::string_view asset_name) {
  auto found =
      std::find_if(keys.begin(), keys.end(), [&](const PublicKey& key) { return key.key_id == signature.key_id; });
  if (found == keys.end()) fail(asset_name, "is from a key this build does not trust.");
  return *found;
}

// Three checks, each needed: the first ties the signature to the archive's hash, the second ties
// the trusted comment to that signature, and the third ties the comment to the release asked for.
void verify_signature(const Signature& signature, const PublicKey& key, const Digest& digest,
                      const ReleaseInfo& release) {
  if (!ed25519_verify(key, signature.signature.data(), digest.data(), digest.size()))
    fail(release.asset_name, "does not match the downloaded archive.");
  // The signed message is the 64 signature bytes followed by the comment, so a comment taken from
  // another signature file does not pass.
  Bytes signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.append(signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verify(key, signature.global_signature.data(), signed_comment.data(), signed_comment.size()))
    fail(release.asset_name, "has a trusted comment that its key did not sign.");
  // Must match exactly, for example "tavelo 1.2.0 tavelo-linux.tar.gz". A correctly signed archive
  // of another version or platform is refused here.
  const std::string expected = fmt::format("tavelo {} {}", release.version, release.asset_name);
  if (signature.trusted_comment != expected)
    fail(release.asset_name,
         fmt::format("is for another release: \"{}\" instead of \"{}\".", signature.trusted_comment, expected));
}

Blake2b512::Blake2b512() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(context_, EVP_blake2b512(), nullptr) != 1) {
    // The destructor does not run when a constructor throws, so the context is freed by hand;
    // freeing null does nothing.
    EVP_MD_CTX_free(context_);
    throw std::runtime_error("The BLAKE2b-512 hash is not available.");
  }
}

Blake2b512::~Blake2b512() { EVP_MD_CTX_free(context_); }

// The pieces must come in file order; how the content is divided among the calls does not change
// the hash.
void Blake2b512::update(std::string_view piece) {
  if (EVP_DigestUpdate(context_, piece.data(), piece.size()) != 1)
    throw std::runtime_error("The BLAKE2b-512 hash failed.");
}

// Ends the hash: call it once, after the last update, since the context takes no more data
// afterwards.
Digest Blake2b512::digest() {
  Digest out{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_, out.data(), &length) != 1 || length != out.size())
    throw std::runtime_error("The BLAKE2b-512 hash failed.");
  return out;
}

}  // namespace tavelo::updater
