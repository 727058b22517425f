#include "core/platform/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tavelo::text {
namespace {

using Bytes = std::basic_string<unsigned char>;

Bytes bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The key and signature readers take only strict base64 of their own alphabet: anything that
// OpenSSL's lenient decoder would also read (white space, the other alphabet, padding elsewhere)
// is refused.
TEST(base64_decode, ReadsOnlyStrictPaddedTextOfTheOneAlphabet) {
  struct Case {
    const char* text;
    Base64 alphabet;
    std::optional<Bytes> expected;
  };
  const Bytes both = bytes("\xfb\xff\xbf");  // "+/+/" in the standard alphabet, "-_-_" in the URL-safe one
  const Case cases[] = {
      {"+/+/", Base64::standard, both},
      {"-_-_", Base64::url_safe, both},
      {"-_-_", Base64::standard, std::nullopt},
      {"+/+/", Base64::url_safe, std::nullopt},
      {"YQ==", Base64::standard, bytes("a")},
      {"YWI=", Base64::url_safe, bytes("ab")},
      {"YWJj", Base64::standard, bytes("abc")},
      {"", Base64::standard, std::nullopt},
      {"YQ", Base64::url_safe, std::nullopt},        // padding missing
      {"Y===", Base64::standard, std::nullopt},      // three of it
      {"YQ==YWJj", Base64::standard, std::nullopt},  // padding in the middle
      {"YW=j", Base64::standard, std::nullopt},
      {"YWJj\n", Base64::standard, std::nullopt},
      {" YWJ", Base64::standard, std::nullopt},
      {"YW%j", Base64::url_safe, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64_decode(c.text, c.alphabet), c.expected);
  }
}

}  // namespace
}  // namespace tavelo::text
