// The encrypted envelope of config.json and the config key: the key lives in the user's credential
// store (the Secret Service, or the Windows Credential Manager), or in the fallback key file
// config.key in the profiles directory when the store cannot be used. Only saving creates a key.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/config_file.hpp"
#include "core/platform/paths.hpp"

namespace tavelo::secure_store {

inline constexpr std::string_view KEYRING_SERVICE = APP_NAME;
inline constexpr std::string_view KEYRING_USERNAME = "config-key";
inline constexpr std::string_view KEYRING_LABEL = "Quenrick config key";
inline constexpr int ENVELOPE_VERSION = 1;
// How long one request to the credential store may take before it counts as failed.
inline constexpr std::chrono::seconds KEYRING_TIMEOUT{3};

// {"encrypted": true, "version": 1, "data": token} of the document as compact UTF-8 JSON; may
// create and store the config key. `key_file` as for get_or_create_key.
Json encrypt_payload(const Json& document, std::filesystem::path* key_file = nullptr);
// Whether "encrypted" is true (as a JSON truth value) and there is a "data" member.
bool is_encrypted_envelope(const Json& object);
// The plain document of an envelope; throws ConfigSecurityError. A stored key that is not a valid
// Fernet key counts as a key that does not match.
Json decrypt_envelope(const Json& envelope);

// The key for encryption: from the store, else from the fallback file (promoted to the store, and
// the file removed once the store gives it back), else a new one kept in the store or, failing that,
// in the fallback file. A stored key that is not a valid Fernet key is replaced. Asks the store
// afresh on every call. Sets `key_file` to the fallback file when the key is kept only there, and
// empties it otherwise.
std::string get_or_create_key(std::filesystem::path* key_file = nullptr);
// The key for decryption, from the store or the fallback file; never creates or stores one.
std::string load_key();

}  // namespace tavelo::secure_store
