/*
 * Checks the conversion between Mac Roman bytes and Unicode in both directions, for whole strings
 * and for single characters. The full byte range is sent there and back, sample values pin down
 * the upper half, and characters without a Mac Roman byte must come out as question marks.
 */
#include "base/MacRoman.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <set>

namespace {

TEST(MacRomanTest, EveryByteRoundTrips) {
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString text = MacRoman::ToUnicode(all);
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(MacRoman::FromUnicode(text), all);

    // Distinct bytes give distinct characters, and ASCII is itself.
    std::set<char16_t> seen;
    for (int b = 0; b < 256; ++b)
        seen.insert(text.at(b).unicode());
    EXPECT_EQ(seen.size(), 256u);
    for (int b = 0; b < 128; ++b)
        EXPECT_EQ(text.at(b).unicode(), b);
}

TEST(MacRomanTest, UpperHalfFollowsAppleTable) {
    struct Case {
        uint8_t byte;
        char16_t unicode;
    };
    const Case cases[] = {
        {0x80, 0x00C4}, {0x8E, 0x00E9}, {0xA0, 0x2020}, {0xA5, 0x2022}, {0xAA, 0x2122}, {0xBD, 0x03A9},
        {0xC9, 0x2026}, {0xCA, 0x00A0}, {0xD0, 0x2013}, {0xD2, 0x201C}, {0xD5, 0x2019}, {0xDB, 0x20AC},
        {0xDE, 0xFB01}, {0xE4, 0x2030}, {0xF0, 0xF8FF}, {0xF5, 0x0131}, {0xFF, 0x02C7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MacRoman::ToUnicode(c.byte), c.unicode) << int(c.byte);
        // The cast picks the overload for a single code point, so a result of one byte can be
        // compared.
        EXPECT_EQ(MacRoman::FromUnicode(char32_t(c.unicode)), c.byte) << int(c.byte);
    }
}

TEST(MacRomanTest, UnmappableBecomesQuestionMark) {
    const QString text = QStringLiteral("a\u00A4b\u4E2D") + QString::fromUcs4(U"\U0001F600") + QChar(0xD800) +
                         QStringLiteral("\u00E9");
    // Traced: U+00A4 and U+4E2D give one mark each, the surrogate pair of U+1F600 gives one rather
    // than two, and the lone surrogate 0xD800 gives the third in that row.
    EXPECT_EQ(MacRoman::FromUnicode(text), QByteArray("a?b???\x8E"));
    EXPECT_EQ(MacRoman::FromUnicodeStd(QStringLiteral("caf\u00E9")), std::string("caf\x8E"));
    EXPECT_EQ(MacRoman::ToUnicode(std::string_view("caf\x8E")), QStringLiteral("caf\u00E9"));
    EXPECT_EQ(MacRoman::FromUnicode(char32_t(0x1F600)), '?');
}

} // namespace
