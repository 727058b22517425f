/*
 * Trims, checks, escapes and parses UTF-8 text. Trimming and lowering go through QString, while
 * the escaping code walks the bytes itself, so that it can show each invalid byte instead of
 * losing it to a replacement character. The number parsers trim first, check the whole syntax by
 * hand and only then call from_chars, so its own looser or stricter rules do not decide what is
 * accepted.
 */
#include "core/platform/text.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <system_error>

#include <QString>
#include <QStringDecoder>

namespace tavelo::text {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The number of decimal digits at the start of the text.
std::size_t digits_at(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && is_digit(s[n])) ++n;
  return n;
}

// Whether the text is a decimal number with optional sign, fraction and exponent: "1", "-1.",
// ".5", "+2.5e-3". Scanned by hand: a regular expression would recurse once per character.
bool is_decimal(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  const std::size_t whole = digits_at(s);
  s.remove_prefix(whole);
  std::size_t fraction = 0;
  if (!s.empty() && s.front() == '.') {
    s.remove_prefix(1);
    fraction = digits_at(s);
    s.remove_prefix(fraction);
  }
  // At least one digit is needed on either side of the point, so ".", "-" and "e5" are refused.
  if (whole == 0 && fraction == 0) return false;
  if (!s.empty() && (s.front() == 'e' || s.front() == 'E')) {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
    const std::size_t exponent = digits_at(s);
    if (exponent == 0) return false;
    s.remove_prefix(exponent);
  }
  return s.empty();
}

}  // namespace

std::string trim(std::string_view s) {
  // QChar::isSpace is exactly the Unicode White_Space property (separators and the spacing controls).
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).trimmed().toStdString();
}

// Lowers by Unicode rules, independent of the user's locale. Invalid UTF-8 comes out as
// replacement characters, and the length in bytes may change.
std::string lower(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toLower().toStdString();
}

// The result is a view into the caller's text, valid only as long as that text is.
std::string_view trim_ascii(std::string_view s) {
  constexpr std::string_view space = " \t\n\r\v\f";
  auto begin = s.find_first_not_of(space);
  if (begin == std::string_view::npos) return {};
  auto end = s.find_last_not_of(space);
  return s.substr(begin, end - begin + 1);
}

bool is_valid_utf8(std::string_view s) {
  QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  // The decoder works lazily: the conversion to QString does the decoding, so hasError means
  // something only after it. Stateless makes a sequence cut off at the end an error too.
  QString decoded = decoder.decode(QByteArrayView(s.data(), static_cast<qsizetype>(s.size())));
  return !decoder.hasError();
}

namespace {

// The length of the valid UTF-8 sequence at the start of `s` (1 to 4), or 0 when it is not one:
// overlong forms, surrogates and code points above U+10FFFF are not valid.
std::size_t utf8_length(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto continuation = [&](std::size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII characters.
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!continuation(1) || !continuation(2)) return 0;
    if (lead == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
    if (lead == 0xED && byte(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (lead == 0xF0 && byte(1) < 0x90) return 0;   // overlong
    if (lead == 0xF4 && byte(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// The code point of a valid UTF-8 sequence of three bytes.
char32_t three_byte_code_point(std::string_view sequence) {
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(sequence[i])); };
  // E2 80 AE gives 0x2000 | 0 | 0x2E, which is U+202E.
  return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
}

// U+202A to U+202E (embeddings and overrides) and U+2066 to U+2069 (isolates).
bool is_bidi_control(std::string_view sequence) {
  if (sequence.size() != 3) return false;
  const char32_t c = three_byte_code_point(sequence);
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool is_c1(std::string_view sequence) {
  return sequence.size() == 2 && static_cast<unsigned char>(sequence[0]) == 0xC2 &&
         static_cast<unsigned char>(sequence[1]) >= 0x80 && static_cast<unsigned char>(sequence[1]) < 0xA0;
}

}  // namespace

std::string escape_controls(std::string_view s, LineFeeds line_feeds) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const std::size_t length = utf8_length(s);
    const unsigned char c = static_cast<unsigned char>(s[0]);
    // Only one byte is dropped, so that reading picks up again at the next valid character: E2 82
    // 41 becomes \xE2\x82A.
    if (length == 0) {
      out += fmt::format("\\x{:02X}", c);
      s.remove_prefix(1);
      continue;
    }
    const std::string_view sequence = s.substr(0, length);
    if (c == '\n')
      out += line_feeds == LineFeeds::keep ? "\n" : "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (c < 0x20 || c == 0x7F)
      out += fmt::format("\\x{:02X}", c);
    else if (is_c1(sequence))
      out += fmt::format("\\u{:04X}", static_cast<unsigned char>(sequence[1]));
    else if (is_bidi_control(sequence))
      out += fmt::format("\\u{{{:04X}}}", static_cast<std::uint32_t>(three_byte_code_point(sequence)));
    else
      out += sequence;
    s.remove_prefix(length);
  }
  return out;
}

// Line feeds and tabs count as controls here. Bidi controls and invalid bytes do not, although
// escape_controls escapes them.
bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // C2 is never a continuation byte, so a byte-by-byte scan cannot mistake the middle of a valid
    // character for a C1 control.
    if (c == 0xC2 && i + 1 < s.size() && is_c1(s.substr(i, 2))) return true;
  }
  return false;
}

// A raw line break would end a quoted Lua string with an error, so both kinds are written as
// escapes. Other bytes, UTF-8 included, pass unchanged.
std::string lua_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
  }
  return out + '"';
}

std::optional<double> parse_decimal(std::string_view raw) {
  std::string s = trim(raw);
  // Also keeps out "inf" and "nan", which from_chars would accept, and the empty text, which makes
  // front() below valid.
  if (!is_decimal(s)) return std::nullopt;
  // from_chars takes a minus sign but no plus sign.
  if (s.front() == '+') s.erase(0, 1);
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;  // beyond the range of a double
  return value;
}

std::optional<long long> parse_whole(std::string_view raw) {
  std::string s = trim(raw);
  const std::size_t sign = !s.empty() && (s.front() == '+' || s.front() == '-') ? 1 : 0;
  // Refuses a lone sign and anything but digits after it, so "12.0" fails. "+-5" has to fail here
  // too: once its plus is removed, from_chars would read -5.
  if (s.size() == sign || digits_at(std::string_view(s).substr(sign)) != s.size() - sign) return std::nullopt;
  if (sign && s.front() == '+') s.erase(0, 1);
  long long value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Digits alone can still be too many: 9223372036854775808 is one past the largest long long and
  // gives nullopt.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace tavelo::text
