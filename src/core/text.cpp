/*
 * Trims, lower-cases and validates UTF-8 text, going through Qt's UTF-16 strings except in
 * trim_ascii, which works on the bytes and returns a view into its argument.
 */
#include "core/text.hpp"

#include <QString>
#include <QStringDecoder>

namespace tavelo::text {

std::string trim(std::string_view s) {
  // QChar::isSpace is exactly the Unicode White_Space property (separators and the spacing controls).
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).trimmed().toStdString();
}

// Malformed bytes come back as U+FFFD.
std::string lower(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toLower().toStdString();
}

std::string_view trim_ascii(std::string_view s) {
  constexpr std::string_view space = " \t\n\r\v\f";
  auto begin = s.find_first_not_of(space);
  if (begin == std::string_view::npos) return {};
  auto end = s.find_last_not_of(space);
  // For "  ab ", begin is 2 and end is 3, giving length 2.
  return s.substr(begin, end - begin + 1);
}

bool is_valid_utf8(std::string_view s) {
  QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  // Decoding happens on conversion to QString, so hasError depends on this variable.
  QString decoded = decoder.decode(QByteArrayView(s.data(), static_cast<qsizetype>(s.size())));
  return !decoder.hasError();
}

}  // namespace tavelo::text
