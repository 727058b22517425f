// Fernet tokens: any text given as a token is refused with InvalidToken or decrypts; any plaintext
// comes back from its token; and any text given as a key is refused with InvalidKey or works.
#include <cstdint>
#include <string>

#include "core/config/fernet.hpp"
#include "fuzz_support.hpp"

using namespace tavelo;
using tavelo::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The key of the published test vectors, whose tokens are the seeds.
  static const std::string key = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  try {
    (void)fernet::decrypt(key, bytes);
  } catch (const fernet::InvalidToken&) {
  }

  fernet::Iv iv{};
  for (std::size_t i = 0; i < iv.size() && i < size; ++i) iv[i] = data[i];
  const std::string token = fernet::encrypt_at(key, bytes, size * 7919u, iv);
  check(fernet::decrypt(key, token) == bytes, "a token decrypts to its plaintext");

  try {
    check(fernet::decrypt(bytes, fernet::encrypt(bytes, "x")) == "x", "a usable key decrypts its own token");
  } catch (const fernet::InvalidKey&) {
  }
  return 0;
}
