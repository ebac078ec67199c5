#pragma once
// The Mac Roman character set of every wire and file text, converted to and from Unicode at the
// front-end boundary. Bytes 0x00-0x7F are ASCII; 0x80-0xFF follow Apple's Mac OS Roman table
// (0xDB is the euro sign, 0xF0 the Apple logo U+F8FF). Characters without a Mac Roman byte become '?'.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace MacRoman {

// The Unicode character (BMP) of one Mac Roman byte.
char16_t ToUnicode(uint8_t byte);
// The Mac Roman byte of a Unicode code point, or '?' when it has none.
uint8_t FromUnicode(char32_t codePoint);

QString ToUnicode(const char* bytes, size_t size);
QString ToUnicode(const QByteArray& bytes);
QString ToUnicode(std::string_view bytes);

// A surrogate pair counts as one character (and becomes one '?'); a lone surrogate becomes '?'.
QByteArray FromUnicode(const QString& text);
std::string FromUnicodeStd(const QString& text);

} // namespace MacRoman
