#include "core/config/secure_store_detail.hpp"
#include "core/platform/paths.hpp"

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

constexpr const char* LOCKED_STORE =
    "The credential store that holds the config key is locked: unlock it and try again (a station that logs in "
    "without a password keeps its login keyring locked unless that keyring has no password of its own).";

// The plaintext, or nothing when the token is not valid for the key (`failure` then says why). A key
// that is not a valid Fernet key cannot have made any token, so it counts as one that does not match.
std::optional<std::string> try_decrypt(const std::string& key, const std::string& token,
                                       std::exception_ptr* failure = nullptr) {
  try {
    return fernet::decrypt(key, token);
  } catch (const std::exception&) {
    if (failure) *failure = std::current_exception();
  }
  return std::nullopt;
}

[[noreturn]] void key_does_not_match(const std::exception_ptr& failure, const char* message = KEY_MISMATCH) {
  app_log::get_logger()->error("Config decrypt failed: key does not match file");
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception&) {
    std::throw_with_nested(ConfigSecurityError(message));
  }
}

// The fallback file's key. One that other users can read is used all the same, with a line in the
// log; the next save makes the file private.
std::optional<std::string> read_fallback_key_noting_access() {
  std::optional<std::string> key = detail::_read_fallback_key();
  if (key && detail::_open_to_others(detail::_fallback_key_path()))
    app_log::get_logger()->error(
        "Config key file {} can be read by other users; Save in the Config app makes it private",
        utf8(detail::_fallback_key_path()));
  return key;
}

// A key saved while the credential store could not be reached went to the fallback file, and the
// store may still hold an older key (or one of the wrong form): the file's key is tried before the
// file counts as unreadable.
std::string decrypt_token(const std::string& token) {
  const detail::KeyringEntry stored = detail::_keyring_read();
  std::exception_ptr failure;
  if (stored.key) {
    log_key_source("keyring");
    if (std::optional<std::string> plaintext = try_decrypt(*stored.key, token, &failure)) return std::move(*plaintext);
    const std::optional<std::string> file_key = read_fallback_key_noting_access();
    if (file_key && *file_key != *stored.key) {
      if (std::optional<std::string> plaintext = try_decrypt(*file_key, token)) {
        log_key_source("fallback-file (keyring key does not match)");
        return std::move(*plaintext);
      }
    }
    key_does_not_match(failure);
  }
  const std::optional<std::string> file_key = read_fallback_key_noting_access();
  if (!file_key) {
    app_log::get_logger()->error("Config key source: missing");
    throw ConfigSecurityError(stored.locked ? LOCKED_STORE : MISSING_KEY);
  }
  log_key_source("fallback-file");
  if (std::optional<std::string> plaintext = try_decrypt(*file_key, token, &failure)) return std::move(*plaintext);
  // The file's key may be an outdated one, and the store's locked entry the right one.
  key_does_not_match(failure, stored.locked ? LOCKED_STORE : KEY_MISMATCH);
}

void remove_key_file(std::string_view why) {
  std::error_code error;
  if (fs::remove(detail::_fallback_key_path(), error))
    app_log::get_logger()->info("Config key file {} removed: {}", utf8(detail::_fallback_key_path()), why);
  else if (error)
    app_log::get_logger()->error("Config key file {} could not be removed: {}", utf8(detail::_fallback_key_path()),
                                 error.message());
}

// Other users must not read the key file; one that another user owns is replaced by a file of our own.
void make_key_file_private(const std::string& key) {
  if (!detail::_open_to_others(detail::_fallback_key_path())) return;
  detail::_write_fallback_key(key);
  app_log::get_logger()->info("Config key file {} made private", utf8(detail::_fallback_key_path()));
}

// The file's copy of the key that the store holds is a secret in the clear for no reason; a file
// with another key stays (it may open a file saved while the store did not answer), made private.
void tidy_key_file(const std::string& stored_key) {
  try {
    const std::optional<std::string> file_key = detail::_read_fallback_key();
    if (file_key == stored_key)
      remove_key_file("the keyring holds its key");
    else if (file_key && fernet::is_valid_key(*file_key))
      make_key_file_private(*file_key);
  } catch (const std::exception& error) {
    app_log::get_logger()->error("Config key file {} could not be read: {}", utf8(detail::_fallback_key_path()),
                                 error.what());
  }
}

// The key that a save encrypts with; `only_in_file` when the store does not hold it.
std::string key_for_saving(bool& only_in_file) {
  const std::optional<std::string> stored = detail::_keyring_get();
  if (stored && fernet::is_valid_key(*stored)) {
    log_key_source("keyring");
    tidy_key_file(*stored);
    only_in_file = false;
    return *stored;
  }
  // A stored key of the wrong form cannot have encrypted anything: it is replaced.
  if (stored) app_log::get_logger()->info("Config key in the keyring is not a valid Fernet key; it is replaced");
  const std::optional<std::string> file_key = detail::_read_fallback_key();
  if (file_key && fernet::is_valid_key(*file_key)) {
    const bool promoted = detail::_keyring_set(*file_key);
    log_key_source(promoted ? "fallback-file (promoted to keyring)" : "fallback-file");
    if (promoted && detail::_keyring_get() == file_key) {
      remove_key_file("the keyring holds its key");
      only_in_file = false;
    } else {
      make_key_file_private(*file_key);
      only_in_file = true;
    }
    return *file_key;
  }
  if (file_key)
    app_log::get_logger()->info("Config key file {} does not hold a valid Fernet key; it is replaced",
                                utf8(detail::_fallback_key_path()));
  std::string key = fernet::generate_key();
  if (detail::_keyring_set(key)) {
    log_key_source("created-in-keyring");
    only_in_file = false;
  } else {
    detail::_write_fallback_key(key);
    log_key_source("created-in-fallback-file");
    only_in_file = true;
  }
  return key;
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

Json encrypt_payload(const Json& document, fs::path* key_file) {
  const std::string key = get_or_create_key(key_file);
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
  Json document = parse_plaintext(decrypt_token(ciphertext_of(envelope)));
  if (!document.is_object()) throw ConfigSecurityError("Decrypted config must be a JSON object.");
  app_log::get_logger()->info("Config decrypted successfully");
  return document;
}

std::string get_or_create_key(fs::path* key_file) {
  bool only_in_file = false;
  std::string key = key_for_saving(only_in_file);
  if (key_file) *key_file = only_in_file ? detail::_fallback_key_path() : fs::path();
  return key;
}

std::string load_key() {
  const detail::KeyringEntry stored = detail::_keyring_read();
  if (stored.key) {
    log_key_source("keyring");
    return *stored.key;
  }
  if (auto key = read_fallback_key_noting_access()) {
    log_key_source("fallback-file");
    return *key;
  }
  app_log::get_logger()->error("Config key source: missing");
  throw ConfigSecurityError(stored.locked ? LOCKED_STORE : MISSING_KEY);
}

namespace detail {

std::optional<std::string> _keyring_get() { return _keyring_read().key; }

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
  paths::create_data_folder(path.parent_path());
  regular_file::write_atomically(path, key, regular_file::Access::owner_only);
}

}  // namespace detail
}  // namespace tavelo::secure_store
