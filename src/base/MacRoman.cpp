/*
 * Converts with two constant tables: kUpper is indexed directly by the byte, and kReverse holds
 * the same pairs ordered for searching. ASCII bypasses both. The string overloads run the
 * single-character conversions over their input, one byte to one UTF-16 unit in one direction and
 * at most one byte per unit in the other.
 */
#include "base/MacRoman.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

// Unicode of Mac Roman bytes 0x80-0xFF.
constexpr char16_t kUpper[128] = {
    // 0x80
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, //
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8, //
    // 0x90
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, //
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, //
    // 0xA0
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF, //
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, //
    // 0xB0
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, //
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, //
    // 0xC0
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, //
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, //
    // 0xD0
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, //
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, //
    // 0xE0
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, //
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, //
    // 0xF0
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC, //
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7, //
};

struct Reverse {
    char16_t unicode;
    uint8_t byte;
};

// The upper half sorted by Unicode, for bisection.
constexpr auto kReverse = [] {
    std::array<Reverse, 128> table{};
    // The index plus 0x80 is the byte: entry 0x5B holds U+20AC, so the euro sign is paired with
    // 0xDB.
    for (size_t i = 0; i < 128; ++i)
        table[i] = {kUpper[i], uint8_t(0x80 + i)};
    // The bisection in FromUnicode needs this order. Sorting happens at compile time, so there is
    // no table to set up before the first call.
    std::sort(table.begin(), table.end(),
              [](const Reverse& a, const Reverse& b) { return a.unicode < b.unicode; });
    return table;
}();

} // namespace

namespace MacRoman {

char16_t ToUnicode(uint8_t byte) {
    return byte < 0x80 ? char16_t(byte) : kUpper[byte - 0x80];
}

uint8_t FromUnicode(char32_t codePoint) {
    if (codePoint < 0x80) return uint8_t(codePoint);
    // Keeps the narrowing to char16_t below lossless.
    if (codePoint > 0xFFFF) return '?';
    auto it = std::lower_bound(kReverse.begin(), kReverse.end(), char16_t(codePoint),
                               [](const Reverse& e, char16_t u) { return e.unicode < u; });
    // lower_bound yields the first entry not below the character, which may be a neighbour: U+0100
    // lands on U+0131, fails the comparison and becomes '?'. Above U+FB02 it yields the end, which
    // must not be dereferenced.
    return (it != kReverse.end() && it->unicode == codePoint) ? it->byte : uint8_t('?');
}

QString ToUnicode(const char* bytes, size_t size) {
    // The storage starts uninitialized, and the loop has to fill every element. The length is
    // exact because each table value fits one UTF-16 unit.
    QString out(qsizetype(size), Qt::Uninitialized);
    QChar* dst = out.data();
    for (size_t i = 0; i < size; ++i)
        dst[i] = QChar(ToUnicode(uint8_t(bytes[i])));
    return out;
}

QString ToUnicode(const QByteArray& bytes) {
    // Passes the size along, so zero bytes inside the text are converted like others instead of
    // ending it.
    return ToUnicode(bytes.constData(), size_t(bytes.size()));
}

QString ToUnicode(std::string_view bytes) {
    return ToUnicode(bytes.data(), bytes.size());
}

QByteArray FromUnicode(const QString& text) {
    QByteArray out;
    // An upper bound: a unit gives one byte, and a surrogate pair gives one byte for two units.
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        // The test of i + 1 comes before the look ahead; a high surrogate at the very end falls to
        // the next branch as a lone one.
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            ++i; // no Mac Roman character lies outside the basic plane
            out.append('?');
        } else if (QChar::isSurrogate(c)) {
            out.append('?');
        } else {
            out.append(char(FromUnicode(char32_t(c))));
        }
    }
    return out;
}

std::string FromUnicodeStd(const QString& text) {
    return FromUnicode(text).toStdString();
}

} // namespace MacRoman
