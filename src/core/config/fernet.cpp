/*
 * Makes and opens encrypted, authenticated text tokens. Both directions first decode the key into
 * KeyBytes, whose first half signs and whose second half encrypts. Encryption builds header,
 * ciphertext and MAC in that order and encodes the whole as base64. Decryption checks the shape,
 * then the MAC, and only then decrypts.
 */
#include "core/config/fernet.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "core/platform/base64.hpp"

namespace tavelo::fernet {

namespace {

constexpr unsigned char VERSION = 0x80;
constexpr size_t KEY_BYTES = 32;
constexpr size_t HALF_KEY = 16;
constexpr size_t BLOCK = 16;
constexpr size_t MAC_BYTES = 32;
// 25 bytes: the version at offset 0, the time at 1 to 8, the IV at 9 to 24; the ciphertext starts
// at 25.
constexpr size_t HEADER_BYTES = 1 + 8 + BLOCK;  // version, time, IV

using Bytes = std::basic_string<unsigned char>;

// The 32 key bytes, wiped when they go out of use.
struct KeyBytes {
  Bytes bytes;
  ~KeyBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  const unsigned char* signing() const { return bytes.data(); }
  const unsigned char* encryption() const { return bytes.data() + HALF_KEY; }
};

std::string base64url_encode(const Bytes& data) {
  // EVP_EncodeBlock also writes a terminating NUL, hence the extra byte: 32 key bytes need 45, and
  // the resize leaves 44 characters, "=" padding included.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  std::replace(out.begin(), out.end(), '+', '-');
  std::replace(out.begin(), out.end(), '/', '_');
  return out;
}

KeyBytes decode_key(std::string_view key) {
  auto bytes = text::base64_decode(key, text::Base64::url_safe);
  if (!bytes || bytes->size() != KEY_BYTES) {
    // No KeyBytes owns these bytes yet, so a result of the wrong length is wiped here before the
    // throw.
    if (bytes) OPENSSL_cleanse(bytes->data(), bytes->size());
    throw InvalidKey();
  }
  return KeyBytes{std::move(*bytes)};
}

// Only the first `length` bytes are signed, which lets decrypt pass a whole token and leave out
// the MAC at its end.
Bytes hmac_sha256(const unsigned char* key, const Bytes& data, size_t length) {
  Bytes mac(MAC_BYTES, 0);
  size_t written = 0;
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key, HALF_KEY, data.data(), length, mac.data(),
                 mac.size(), &written) ||
      written != MAC_BYTES)
    throw std::runtime_error("The HMAC-SHA256 computation failed.");
  return mac;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext new_context() {
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) throw std::runtime_error("The AES cipher could not be set up.");
  return ctx;
}

Bytes aes_cbc_encrypt(const KeyBytes& key, const Iv& iv, std::string_view plaintext) {
  auto ctx = new_context();
  // Padding adds 1 to 16 bytes, so one spare block is enough: 20 bytes of plaintext become 32, and
  // 16 become 32 as well.
  Bytes out(plaintext.size() + BLOCK, 0);
  int n1 = 0, n2 = 0;
  if (!EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.encryption(), iv.data()) ||
      !EVP_EncryptUpdate(ctx.get(), out.data(), &n1, reinterpret_cast<const unsigned char*>(plaintext.data()),
                         static_cast<int>(plaintext.size())) ||
      !EVP_EncryptFinal_ex(ctx.get(), out.data() + n1, &n2))
    throw std::runtime_error("AES encryption failed.");
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

// Decrypts and removes the padding; a padding error makes the token invalid.
std::string aes_cbc_decrypt(const KeyBytes& key, const unsigned char* iv, const unsigned char* data, size_t size) {
  auto ctx = new_context();
  std::string out(size + BLOCK, '\0');
  auto* dest = reinterpret_cast<unsigned char*>(out.data());
  // The last block is held back until its padding is checked: for 32 bytes holding 20 of
  // plaintext, the update gives 16 and the final call 4.
  int n1 = 0, n2 = 0;
  if (!EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.encryption(), iv) ||
      !EVP_DecryptUpdate(ctx.get(), dest, &n1, data, static_cast<int>(size)) ||
      !EVP_DecryptFinal_ex(ctx.get(), dest + n1, &n2))
    throw InvalidToken();
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

Iv random_iv() {
  Iv iv{};
  if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1)
    throw std::runtime_error("The secure random source failed.");
  return iv;
}

}  // namespace

std::string generate_key() {
  Bytes key(KEY_BYTES, 0);
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
    throw std::runtime_error("The secure random source failed.");
  std::string text = base64url_encode(key);
  OPENSSL_cleanse(key.data(), key.size());
  return text;
}

std::string encrypt_at(std::string_view key, std::string_view plaintext, std::uint64_t timestamp, const Iv& iv) {
  const KeyBytes k = decode_key(key);
  Bytes token{VERSION};
  // Most significant byte first: a timestamp of 258 gives six zero bytes, then 1 and 2.
  for (int shift = 56; shift >= 0; shift -= 8) token.push_back(static_cast<unsigned char>(timestamp >> shift));
  token.append(iv.begin(), iv.end());
  token += aes_cbc_encrypt(k, iv, plaintext);
  // The MAC comes last because it covers everything before it: version, time, IV and ciphertext.
  token += hmac_sha256(k.signing(), token, token.size());
  return base64url_encode(token);
}

// Goes through the same decoding as encrypt and decrypt, so the answers cannot differ; errors
// other than InvalidKey reach the caller.
bool is_valid_key(std::string_view key) {
  try {
    decode_key(key);
    return true;
  } catch (const InvalidKey&) {
    return false;
  }
}

std::string encrypt(std::string_view key, std::string_view plaintext) {
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return encrypt_at(key, plaintext, static_cast<std::uint64_t>(now.count()), random_iv());
}

std::string decrypt(std::string_view key, std::string_view token) {
  const KeyBytes k = decode_key(key);
  // The smallest token is 25 + 16 + 32 = 73 bytes, that of an empty plaintext. The minimum is
  // tested before the block count, as the unsigned subtraction would wrap on shorter data.
  const auto data = text::base64_decode(token, text::Base64::url_safe);
  // At least one cipher block, and whole blocks only.
  if (!data || data->size() < HEADER_BYTES + BLOCK + MAC_BYTES ||
      (data->size() - HEADER_BYTES - MAC_BYTES) % BLOCK != 0 || (*data)[0] != VERSION)
    throw InvalidToken();
  const size_t signed_size = data->size() - MAC_BYTES;
  const Bytes mac = hmac_sha256(k.signing(), *data, signed_size);
  // The comparison takes the same time wherever the bytes differ. It must come before decryption,
  // so that altered data never reaches the padding check.
  if (CRYPTO_memcmp(mac.data(), data->data() + signed_size, MAC_BYTES) != 0) throw InvalidToken();
  // The IV starts at 9, after version and time. For a 73-byte token signed_size is 41, which
  // leaves 16 bytes of ciphertext.
  return aes_cbc_decrypt(k, data->data() + 9, data->data() + HEADER_BYTES, signed_size - HEADER_BYTES);
}

}  // namespace tavelo::fernet
