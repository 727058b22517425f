#include "core/text.hpp"

#include <QString>
#include <QStringDecoder>

namespace tavelo::text {

namespace {

bool is_unicode_space(char32_t c) {
  // The Unicode White_Space property.
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::string trim(std::string_view s) {
  const std::u32string wide = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toStdU32String();
  size_t begin = 0, end = wide.size();
  while (begin < end && is_unicode_space(wide[begin])) ++begin;
  while (end > begin && is_unicode_space(wide[end - 1])) --end;
  if (begin == 0 && end == wide.size()) return std::string(s);
  return QString::fromStdU32String(wide.substr(begin, end - begin)).toStdString();
}

std::string lower(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toLower().toStdString();
}

std::string_view trim_ascii(std::string_view s) {
  constexpr std::string_view space = " \t\n\r\v\f";
  auto begin = s.find_first_not_of(space);
  if (begin == std::string_view::npos) return {};
  auto end = s.find_last_not_of(space);
  return s.substr(begin, end - begin + 1);
}

bool is_valid_utf8(std::string_view s) {
  QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  QString decoded = decoder.decode(QByteArrayView(s.data(), static_cast<qsizetype>(s.size())));
  return !decoder.hasError();
}

}  // namespace tavelo::text
