#ifdef _WIN32
// The config key as a generic credential in the Windows Credential Manager.
#include <windows.h>
// after windows.h, which it needs
#include <wincred.h>

#include "core/config/secure_store_detail.hpp"
#include "core/platform/text.hpp"
#include "core/platform/win_text.hpp"

namespace tavelo::secure_store::detail {

namespace {

using win_text::narrow;
using win_text::widen;

}  // namespace

// The secret is kept as UTF-16 text, as the Credential Manager's own tools keep passwords.
KeyringEntry _keyring_read() {
  PCREDENTIALW credential = nullptr;
  if (!CredReadW(widen(KEYRING_SERVICE).c_str(), CRED_TYPE_GENERIC, 0, &credential)) return {};
  const std::wstring secret(reinterpret_cast<const wchar_t*>(credential->CredentialBlob),
                            credential->CredentialBlobSize / sizeof(wchar_t));
  CredFree(credential);
  if (secret.empty()) return {};
  return {.key = narrow(secret)};
}

bool _keyring_set(std::string_view key) {
  if (key.empty() || !text::is_valid_utf8(key)) return false;
  std::wstring target = widen(KEYRING_SERVICE);
  std::wstring user = widen(KEYRING_USERNAME);
  std::wstring secret = widen(key);
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target.data();
  credential.UserName = user.data();
  credential.CredentialBlob = reinterpret_cast<LPBYTE>(secret.data());
  credential.CredentialBlobSize = static_cast<DWORD>(secret.size() * sizeof(wchar_t));
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  return CredWriteW(&credential, 0) != FALSE;
}

// The key file lies in the user's own profile folder, which other users cannot read.
bool _open_to_others(const std::filesystem::path&) { return false; }

}  // namespace tavelo::secure_store::detail
#endif
