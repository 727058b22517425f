#include "core/config/secure_store.hpp"

#include <fmt/format.h>

#include <exception>

#include "core/config/fernet.hpp"
#include "core/platform/app_log.hpp"
#include "core/platform/json_read.hpp"
#include "core/platform/regular_file.hpp"
#include "core/platform/text.hpp"

namespace tavelo::secure_store {

namespace fs = std::filesystem;

namespace {

constexpr const char* MISSING_KEY =
    "Encrypted config found, but no decryption key is available for this user. Open the Config app on this machine "
    "(same user account) and Save again, or restore the key from the OS credential store / config.key backup.";
constexpr const char* KEY_MISMATCH =
    "Could not decrypt config.json. The key does not match this file (wrong user/machine, or a different key). Run "
    "Config and Save again on this account, or restore the matching key.";

void log_key_source(std::string_view source) { app_log::get_logger()->info("Config key source: {}", source); }

// The member's value as text for a message: strings as they are, everything else as JSON.
std::string value_text(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

void check_version(const Json& envelope) {
  const Json* member = json_read::member(envelope, "version");
  const Json version = member ? *member : Json(ENVELOPE_VERSION);
  if (!version.is_number() || version.get<double>() != ENVELOPE_VERSION)
    throw ConfigSecurityError(fmt::format("Unsupported encrypted config version: {}.", value_text(version)));
}

std::string ciphertext_of(const Json& envelope) {
  const Json* data = json_read::member(envelope, "data");
  if (!data || !data->is_string() || text::trim(data->get_ref<const std::string&>()).empty())
    throw ConfigSecurityError("Encrypted config is missing ciphertext.");
  return data->get<std::string>();
}

// The plaintext with the fallback file's key, when that file holds a key other than `tried`.
std::optional<std::string> decrypt_with_fallback_file(const std::string& tried, const std::string& token) {
  const std::optional<std::string> key = detail::_read_fallback_key();
  if (!key || *key == tried) return std::nullopt;
  try {
    std::string plaintext = fernet::decrypt(*key, token);
    log_key_source("fallback-file (keyring key does not match)");
    return plaintext;
  } catch (const fernet::InvalidToken&) {
  } catch (const fernet::InvalidKey&) {
  }
  return std::nullopt;
}

// A key saved while the credential store could not be reached went to the fallback file, and the
// store may still hold an older key: the file's key is tried before the file counts as unreadable.
std::string decrypt_token(const std::string& key, const std::string& token) {
  try {
    return fernet::decrypt(key, token);
  } catch (const fernet::InvalidToken&) {
    if (std::optional<std::string> plaintext = decrypt_with_fallback_file(key, token)) return std::move(*plaintext);
    app_log::get_logger()->error("Config decrypt failed: key does not match file");
    std::throw_with_nested(ConfigSecurityError(KEY_MISMATCH));
  }
}

[[noreturn]] void plaintext_not_json(const char* cause) {
  try {
    throw std::runtime_error(cause);
  } catch (const std::runtime_error&) {
    std::throw_with_nested(ConfigSecurityError("Decrypted config is not valid JSON."));
  }
}

Json parse_plaintext(const std::string& plaintext) {
  if (!text::is_valid_utf8(plaintext)) plaintext_not_json("The decrypted text is not UTF-8.");
  try {
    return parse_json(plaintext);
  } catch (const JsonSyntaxError&) {
    // Not passed on: the parser's message quotes the text, and causes are logged.
  }
  plaintext_not_json("The decrypted text is not JSON.");
}

}  // namespace

Json encrypt_payload(const Json& document) {
  const std::string key = get_or_create_key();
  Json envelope = Json::object();
  envelope["encrypted"] = true;
  envelope["version"] = ENVELOPE_VERSION;
  envelope["data"] = fernet::encrypt(key, document.dump());
  return envelope;
}

bool is_encrypted_envelope(const Json& object) {
  const Json* encrypted = json_read::member(object, "encrypted");
  return encrypted && json_read::truth(*encrypted) && json_read::member(object, "data");
}

Json decrypt_envelope(const Json& envelope) {
  check_version(envelope);
  const std::string token = ciphertext_of(envelope);
  const std::string key = load_key();
  Json document = parse_plaintext(decrypt_token(key, token));
  if (!document.is_object()) throw ConfigSecurityError("Decrypted config must be a JSON object.");
  app_log::get_logger()->info("Config decrypted successfully");
  return document;
}

std::string get_or_create_key() {
  if (auto key = detail::_keyring_get()) {
    log_key_source("keyring");
    return *key;
  }
  if (auto key = detail::_read_fallback_key()) {
    const bool promoted = detail::_keyring_set(*key);
    log_key_source(promoted ? "fallback-file (promoted to keyring)" : "fallback-file");
    return *key;
  }
  std::string key = fernet::generate_key();
  if (detail::_keyring_set(key)) {
    log_key_source("created-in-keyring");
  } else {
    detail::_write_fallback_key(key);
    log_key_source("created-in-fallback-file");
  }
  return key;
}

std::string load_key() {
  if (auto key = detail::_keyring_get()) {
    log_key_source("keyring");
    return *key;
  }
  if (auto key = detail::_read_fallback_key()) {
    log_key_source("fallback-file");
    return *key;
  }
  app_log::get_logger()->error("Config key source: missing");
  throw ConfigSecurityError(MISSING_KEY);
}

namespace detail {

fs::path _fallback_key_path() { return paths::profiles_dir() / "config.key"; }

std::optional<std::string> _read_fallback_key() {
  const fs::path path = _fallback_key_path();
  if (!fs::is_regular_file(path)) return std::nullopt;
  const std::string bytes = regular_file::read(path, MAX_CONFIG_FILE_BYTES);
  const std::string_view key = text::trim_ascii(bytes);
  if (key.empty()) return std::nullopt;
  return std::string(key);
}

void _write_fallback_key(std::string_view key) {
  const fs::path path = _fallback_key_path();
  fs::create_directories(path.parent_path());
  regular_file::write_atomically(path, key, regular_file::Access::owner_only);
}

}  // namespace detail
}  // namespace tavelo::secure_store
