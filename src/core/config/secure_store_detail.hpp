// The key store's insides, shared by its platform halves and its own tests only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/secure_store.hpp"

namespace tavelo::secure_store {

namespace detail {

// What the credential store holds: the key of an unlocked entry, and whether an entry is there
// that stays locked (it is never unlocked through a prompt).
struct KeyringEntry {
  std::optional<std::string> key;
  bool locked = false;
};
// Nothing when there is no store, it fails, does not answer within KEYRING_TIMEOUT, or holds no text.
KeyringEntry _keyring_read();
// The key of _keyring_read.
std::optional<std::string> _keyring_get();
// Stores the key; false on any failure. Never throws.
bool _keyring_set(std::string_view key);
std::filesystem::path _fallback_key_path();
// The file's bytes without surrounding ASCII white space; nothing when it is missing or blank.
std::optional<std::string> _read_fallback_key();
// Replaces the file with the key's bytes, readable by the owner only.
void _write_fallback_key(std::string_view key);
// Whether other users can read the file: it grants them any access, or another user owns it.
// Always false where files have no modes.
bool _open_to_others(const std::filesystem::path& path);

}  // namespace detail

}  // namespace tavelo::secure_store
