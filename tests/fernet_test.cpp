/*
 * Checks Fernet encryption, decryption and key generation in three ways: against JSON vectors with
 * known results, by round trips under fresh keys, and against a Python implementation run as a
 * separate process. The vector tests find their files through TAVELO_TEST_DATA and the Python test
 * finds its script through TAVELO_TEST_FAKES. Each test makes or loads its own keys, so none
 * depends on another having run.
 */
#include "core/config/fernet.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <set>

#include "core/config/config_file.hpp"
#include "core/platform/process.hpp"
#include "support/test_support.hpp"

namespace tavelo::fernet {
namespace {

using tavelo::testing::harness_env;
using tavelo::testing::read_file;

// The loops below range over the returned value itself, which lives until the loop ends. Ranging
// over a part of it would leave a dangling reference before C++23.
Json vectors(const char* name) {
  return Json::parse(read_file(std::filesystem::path(harness_env("TAVELO_TEST_DATA")) / "fernet" / name));
}

// "1985-10-26T01:20:00-07:00" as seconds since the epoch.
std::uint64_t epoch_seconds(const std::string& iso) {
  std::tm tm{};
  int off_h = 0, off_m = 0;
  char sign = '+';
  // EXPECT rather than ASSERT, because ASSERT needs a function returning void. The sign is read as
  // a character of its own, so "-07:00" gives '-', 7 and 0.
  EXPECT_EQ(std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d%c%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                        &tm.tm_min, &tm.tm_sec, &sign, &off_h, &off_m),
            9)
      << iso;
  // std::tm counts years from 1900 and months from zero: 1985 becomes 85 and October becomes 9.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // The sign covers hours and minutes together. "-07:00" gives -25200, and subtracting that turns
  // 01:20 local time into 08:20 UTC.
  const long offset = (sign == '-' ? -1 : 1) * (off_h * 3600L + off_m * 60L);
  // timegm reads the fields as UTC; mktime would make the result depend on the machine's time
  // zone.
  return static_cast<std::uint64_t>(timegm(&tm) - offset);
}

std::string hex(std::string_view bytes) {
  std::string out;
  // Through a signed char, a byte such as 0xC3 would be formatted as a negative number instead of
  // "c3".
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// The Fernet implementation of python3-cryptography (Debian's package, for the system's python3).
process::Result python_fernet(const std::string& action, const std::string& key, const std::string& value) {
  const std::string tool = harness_env("TAVELO_TEST_FAKES") + "/fernet_tool.py";
  return process::run({"/usr/bin/python3", tool, action, key, value});
}

// With time and IV both given, the token is fully determined and can be compared whole.
TEST(encrypt_at, MatchesThePublishedTokens) {
  for (const Json& v : vectors("generate.json")) {
    Iv iv{};
    for (size_t i = 0; i < iv.size(); ++i) iv[i] = v["iv"][i].get<unsigned char>();
    EXPECT_EQ(encrypt_at(v["secret"].get<std::string>(), v["src"].get<std::string>(),
                         epoch_seconds(v["now"].get<std::string>()), iv),
              v["token"].get<std::string>());
  }
}

TEST(decrypt, GivesThePublishedPlaintexts) {
  for (const Json& v : vectors("verify.json"))
    EXPECT_EQ(decrypt(v["secret"].get<std::string>(), v["token"].get<std::string>()), v["src"].get<std::string>());
}

TEST(decrypt, RejectsThePublishedInvalidTokensExceptThoseOnlyTooOld) {
  // Without an age limit, the tokens that fail elsewhere only because of their time are valid.
  const std::set<std::string> time_only{"far-future TS (unacceptable clock skew)", "expired TTL"};
  for (const Json& v : vectors("invalid.json")) {
    const auto desc = v["desc"].get<std::string>();
    const auto secret = v["secret"].get<std::string>();
    const auto token = v["token"].get<std::string>();
    // Matched by exact description: a reworded one would land in the branch that expects
    // InvalidToken.
    if (time_only.contains(desc))
      EXPECT_EQ(decrypt(secret, token), "") << desc;
    else
      EXPECT_THROW(decrypt(secret, token), InvalidToken) << desc;
  }
}

TEST(decrypt, RejectsTokensOfAnotherKeyAndDamagedText) {
  const std::string key = generate_key();
  const std::string token = encrypt(key, "hello");
  EXPECT_THROW(decrypt(generate_key(), token), InvalidToken);
  std::string flipped = token;
  // Character 40 starts at byte 30, inside the ciphertext, which follows 25 bytes of version, time
  // and IV. Choosing between 'A' and 'B' guarantees a real change.
  flipped[40] = flipped[40] == 'A' ? 'B' : 'A';
  // This token is 73 bytes, or 100 characters. Cutting four leaves well-formed base64 of 72 bytes,
  // so the signature is one byte short.
  for (const std::string& bad :
       {flipped, token.substr(0, token.size() - 4), " " + token, std::string(), std::string("not a token")})
    EXPECT_THROW(decrypt(key, bad), InvalidToken) << bad;
}

TEST(encrypt, GivesFreshTokensThatDecryptToTheSameText) {
  const std::string key = generate_key();
  const std::string text = "{\"name\":\"Kasse Süd ☕\"}";
  const std::string a = encrypt(key, text), b = encrypt(key, text);
  // Both tokens may carry the same second, so the difference has to come from the IV.
  EXPECT_NE(a, b);
  EXPECT_EQ(decrypt(key, a), text);
  EXPECT_EQ(decrypt(key, b), text);
  EXPECT_EQ(decrypt(key, encrypt(key, "")), "");
}

TEST(generate_key, GivesFortyFourCharactersOfUrlSafeBase64) {
  const std::string key = generate_key();
  // 32 bytes are ten groups of three and two left over: 40 characters, then three more and one
  // '='.
  EXPECT_EQ(key.size(), 44u);
  EXPECT_EQ(key.back(), '=');
  EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_="),
            std::string::npos);
  EXPECT_NE(generate_key(), key);
}

TEST(decrypt, RejectsKeysThatAreNotThirtyTwoBytes) {
  const std::string good = generate_key();
  // The token is valid under a good key, so a refusal below is down to the key alone.
  const std::string token = encrypt(good, "x");
  const std::string bad_keys[] = {
      "",
      good.substr(0, 43),                                  // padding missing
      good.substr(0, 40),                                  // too short
      "c2hvcnQ=",                                          // 5 bytes
      "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=AAAA",  // 35 bytes
      "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=\n",    // line end
      "cw/0x689RpI+jtRR7oE8h/eQsKImvJapLeSbXpwF4e4=",      // standard alphabet
      "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4%",      // not base64
  };
  for (const std::string& key : bad_keys) {
    EXPECT_THROW(decrypt(key, token), InvalidKey) << key;
    EXPECT_THROW(encrypt(key, "x"), InvalidKey) << key;
  }
  // The loop above already shows that this key throws; here only the message matters.
  try {
    encrypt("c2hvcnQ=", "x");
  } catch (const InvalidKey& e) {
    EXPECT_STREQ(e.what(), "Config key is not a valid Fernet key.");
  }
}

TEST(decrypt, ReadsTokensOfAnotherImplementationAndTheirsReadOurs) {
  const std::string key = generate_key();
  // A hex escape runs on through any hex digits after it. It ends here because 't' is not one.
  const std::string text = "{\"browser\":\"edge\",\"name\":\"Caisse \xC3\xA9t\xC3\xA9\"}";
  const process::Result theirs = python_fernet("encrypt", key, hex(text));
  ASSERT_EQ(theirs.exit_status, 0) << theirs.err;
  // Drops the line end after the token; without one, find gives npos and substr keeps everything.
  EXPECT_EQ(decrypt(key, theirs.out.substr(0, theirs.out.find('\n'))), text);

  const process::Result ours = python_fernet("decrypt", key, encrypt(key, text));
  ASSERT_EQ(ours.exit_status, 0) << ours.err;
  EXPECT_EQ(ours.out, hex(text) + "\n");
  // A wrong key must give exactly 2, whereas an uncaught Python exception would exit with 1.
  EXPECT_EQ(python_fernet("decrypt", generate_key(), encrypt(key, text)).exit_status, 2);
}

}  // namespace
}  // namespace tavelo::fernet
