// Fernet tokens: AES-128-CBC with PKCS#7 padding, authenticated with HMAC-SHA256, in URL-safe
// base64. Keys are handled as their 44 characters of URL-safe base64 (32 bytes: signing key, then
// encryption key). Tokens interoperate with every other implementation of the format.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavelo::fernet {

// The token is not valid for the key: made with another key, altered, damaged, or no token at all.
class InvalidToken : public std::runtime_error {
 public:
  InvalidToken() : std::runtime_error("The token is not valid for this key.") {}
};

// The key does not decode from URL-safe base64 to exactly 32 bytes.
class InvalidKey : public std::runtime_error {
 public:
  InvalidKey() : std::runtime_error("Config key is not a valid Fernet key.") {}
};

using Iv = std::array<unsigned char, 16>;

// A new key from the secure random source.
std::string generate_key();

// Whether the key decodes from URL-safe base64 to exactly 32 bytes (a key that encrypt accepts).
bool is_valid_key(std::string_view key);

// A token made now with a fresh random IV. Throws InvalidKey.
std::string encrypt(std::string_view key, std::string_view plaintext);

// A token with the given creation time (seconds since the epoch) and IV. Throws InvalidKey.
std::string encrypt_at(std::string_view key, std::string_view plaintext, std::uint64_t timestamp, const Iv& iv);

// The plaintext of a token; its age plays no part. Throws InvalidKey or InvalidToken.
std::string decrypt(std::string_view key, std::string_view token);

}  // namespace tavelo::fernet
