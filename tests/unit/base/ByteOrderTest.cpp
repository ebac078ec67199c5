/*
 * Checks the byte-level building blocks for wire data against fixed byte sequences. ByteWriter
 * appends numbers to a byte array and ByteReader takes them back in the same order, while PString
 * and FourCC read and write themselves through the two. Much of it concerns limits: reads past the
 * end, strings over 255 bytes, and null or zero-sized buffers.
 */
#include "base/ByteOrder.h"
#include "base/FourCC.h"
#include "base/PString.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <initializer_list>

namespace {

// Takes ints so that values above 127 can be listed without a narrowing error.
QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out.append(char(uint8_t(v)));
    return out;
}

TEST(ByteOrder, WriterProducesBigEndianLayout) {
    QByteArray out;
    ByteWriter(out)
        .U8(0xAB)
        .U16(0x1234)
        .U32(0xDEADBEEF)
        .U64(0x0102030405060708ull)
        .U16LE(0x1234)
        .U32LE(0x11223344);
    // The plain calls put the high byte first; the last two values, written with the LE calls, are
    // reversed, so 0x1234 ends up as 34 12.
    EXPECT_EQ(out, Bytes({0xAB, 0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF, 1,    2,    3,   4,
                          5,    6,    7,    8,    0x34, 0x12, 0x44, 0x33, 0x22, 0x11}));
}

TEST(ByteOrder, ReaderReadsGoldenBytes) {
    const QByteArray in =
        Bytes({0xAB, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFE, 1, 2, 3, 4, 5, 6, 7, 8, 0x34, 0x12, 'x'});
    ByteReader r(in);
    EXPECT_EQ(r.ReadU8(), 0xAB);
    EXPECT_EQ(r.ReadU16(), 0x1234);
    // FF FF FF FE is -2 when read as a signed number.
    EXPECT_EQ(r.ReadS32(), -2);
    EXPECT_EQ(r.ReadU64(), 0x0102030405060708ull);
    EXPECT_EQ(r.ReadU16LE(), 0x1234);
    EXPECT_EQ(r.Remaining(), 1u);
    EXPECT_EQ(r.ReadByteArray(1), QByteArray("x"));
    EXPECT_TRUE(r.AtEnd());
}

TEST(ByteOrder, UnderrunFailsOrReportsWithoutMoving) {
    const QByteArray in = Bytes({0x01, 0x02, 0x03});
    ByteReader r(in);
    // 77 is a marker: a failed Try call must leave the output variable as it was.
    uint32_t v32 = 77;
    EXPECT_FALSE(r.TryReadU32(v32));
    EXPECT_EQ(v32, 77u);
    EXPECT_EQ(r.Position(), 0u);
    uint16_t v16 = 0;
    EXPECT_TRUE(r.TryReadU16(v16));
    EXPECT_EQ(v16, 0x0102);
    EXPECT_FALSE(r.TrySkip(2));
    char buf[2];
    EXPECT_FALSE(r.TryReadBytes(buf, 2));
    EXPECT_EQ(r.Position(), 2u);

    try {
        r.ReadU16();
        FAIL() << "underrun not reported";
    } catch (const SError& e) {
        EXPECT_EQ(e.errClass, 1);
        EXPECT_EQ(e.code, 9);
    }
    // The throwing reads also leave the position alone, so the last byte can still be read below.
    EXPECT_EQ(r.Position(), 2u);
    EXPECT_THROW(r.ReadByteArray(2), SError);
    // The largest size_t would wrap if added to the position, 2 + SIZE_MAX being 1, and so slip
    // past a simple end check.
    EXPECT_THROW(r.Skip(size_t(-1)), SError);
    EXPECT_EQ(r.ReadU8(), 0x03);
    EXPECT_THROW(r.ReadU8(), SError);

    // A null buffer counts as empty whatever length is claimed.
    ByteReader empty(nullptr, 10);
    EXPECT_EQ(empty.Size(), 0u);
    EXPECT_THROW(empty.ReadU8(), SError);
}

TEST(PStringTest, LengthLimitAndWireForm) {
    PString s("hello");
    EXPECT_EQ(s.Length(), 5u);
    EXPECT_EQ(s.Ptr()[0], 5);
    EXPECT_EQ(s.View(), "hello");

    const std::string long300(300, 'z');
    PString cut;
    EXPECT_FALSE(cut.Assign(long300.data(), long300.size()));
    EXPECT_EQ(cut.Length(), 255u);
    // Appending nothing to a full string loses nothing, so it succeeds; one more character does
    // not fit and fails.
    EXPECT_TRUE(cut.Append("", 0));
    EXPECT_FALSE(cut.Append("a"));
    EXPECT_EQ(cut.Length(), 255u);

    PString partly(std::string(250, 'y'));
    // Five places are left, so 01234 is kept and the rest dropped; false reports the cut.
    EXPECT_FALSE(partly.Append("0123456789"));
    EXPECT_EQ(partly.View().substr(248), "yy01234");

    QByteArray wire;
    ByteWriter w(wire);
    s.Write(w);
    // An empty string still writes its length byte, the final 0 below.
    PString().Write(w);
    EXPECT_EQ(wire, Bytes({5, 'h', 'e', 'l', 'l', 'o', 0}));
    ByteReader r(wire);
    EXPECT_EQ(PString::Read(r), s);
    EXPECT_TRUE(PString::Read(r).IsEmpty());
    EXPECT_TRUE(r.AtEnd());

    // A length byte promising more than was received.
    const QByteArray bad = Bytes({9, 'a', 'b'});
    ByteReader rb(bad);
    EXPECT_THROW(PString::Read(rb), SError);
}

TEST(PStringTest, RawBufferHelpers) {
    unsigned char buf[4];
    // The length byte takes one of the four bytes, which leaves room for three characters.
    EXPECT_EQ(PStrSet(buf, sizeof buf, "abcdef", 6), 3u);
    EXPECT_EQ(PStrLength(buf), 3u);
    EXPECT_EQ(PString::FromPStr(buf).View(), "abc");
    EXPECT_EQ(PStrLength(nullptr), 0u);
    EXPECT_TRUE(PString::FromPStr(nullptr).IsEmpty());
    // With no room even for the length byte, nothing may be written.
    EXPECT_EQ(PStrSet(buf, 0, "x", 1), 0u);
}

TEST(FourCCTest, KeepsWireOrder) {
    constexpr FourCC filp("FILP");
    EXPECT_EQ(filp.ToU32(), 0x46494C50u);
    EXPECT_EQ(filp.ToByteArray(), QByteArray("FILP"));
    EXPECT_EQ(FourCC::FromU32(0x494E464Fu), FourCC("INFO"));
    // Exactly four bytes are taken; the trailing xx is ignored.
    EXPECT_EQ(FourCC::FromBytes("DATAxx"), FourCC("DATA"));
    EXPECT_NE(FourCC("DATA"), FourCC("ATAD"));
    EXPECT_TRUE(FourCC().IsZero());

    QByteArray wire;
    ByteWriter w(wire);
    filp.Write(w);
    EXPECT_EQ(wire, Bytes({0x46, 0x49, 0x4C, 0x50}));
    ByteReader r(wire);
    EXPECT_EQ(FourCC::Read(r), filp);
    // The first read used up all four bytes, so the second runs out of data.
    EXPECT_THROW(FourCC::Read(r), SError);
}

} // namespace
