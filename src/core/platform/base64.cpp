#include "core/platform/base64.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

namespace tavelo::text {

std::optional<std::basic_string<unsigned char>> base64_decode(std::string_view text, Base64 alphabet) {
  const char plus = alphabet == Base64::standard ? '+' : '-';
  const char slash = alphabet == Base64::standard ? '/' : '_';
  const auto in_alphabet = [&](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == plus || c == slash;
  };
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  const std::size_t body = text.find_last_not_of('=') + 1;
  if (text.size() - body > 2 || !std::all_of(text.begin(), text.begin() + body, in_alphabet)) return std::nullopt;
  // OpenSSL's decoder reads the standard alphabet; it also skips white space, which is refused above.
  std::string standard(text);
  std::replace(standard.begin(), standard.end(), '-', '+');
  std::replace(standard.begin(), standard.end(), '_', '/');
  std::basic_string<unsigned char> out(standard.size() / 4 * 3, 0);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(standard.data()),
                                static_cast<int>(standard.size()));
  OPENSSL_cleanse(standard.data(), standard.size());
  if (n < 0) {
    OPENSSL_cleanse(out.data(), out.size());
    return std::nullopt;
  }
  // The bytes that the padding stood for are zeros; dropping them leaves nothing to wipe.
  out.resize(static_cast<std::size_t>(n) - (text.size() - body));
  return out;
}

}  // namespace tavelo::text
