/*
 * Checks UFieldData's blocks and the UMemory handles that store them, mostly by comparing exact
 * bytes. A block is a two-byte big-endian count followed by fields, each a two-byte id, a two-byte
 * size and the data. Tests either append to a new block or build one from raw bytes with Received.
 * They then look at it through the getters, which show what a reader sees, and through
 * HandleBytes, which shows everything the handle holds. Refused calls must throw an SError with a
 * given class and code, which ExpectError checks, and several tests then confirm that the block
 * did not change.
 */
#include "protocol/UFieldData.h"
#include "protocol/UMemory.h"

#include "base/ByteOrder.h"
#include "base/SError.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <vector>

namespace {

// Takes ints so that rows can mix numbers such as 0xFF with character literals. Going through
// uint8_t keeps the low eight bits whether or not char is signed.
QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out.append(char(uint8_t(v)));
    return out;
}

// Callers pass temporaries that are gone by the next statement, so these tests rely on the block
// not needing the array afterwards.
TFieldDataPtr Received(const QByteArray& bytes) {
    return TFieldDataPtr(
        UFieldData::NewFromBytes(bytes.constData(), static_cast<unsigned long>(bytes.size())));
}

// The exact bytes held by the block's handle (what the transaction engine sends).
QByteArray HandleBytes(TFieldDataObj* block) {
    // The handle still belongs to the block and must not be disposed of here. Its bytes are copied
    // out while the lock is held, and they include anything stored before the block's offset.
    THdlObj* h = UFieldData::GetDataHandle(block);
    StHandleLocker lock(h);
    return QByteArray(reinterpret_cast<const char*>(lock.Ptr()), qsizetype(UMemory::GetSize(h)));
}

// Fails when op returns normally, as well as when the class or code differs. Exceptions of other
// types are not caught and end the test as a failure.
void ExpectError(const std::function<void()>& op, int16_t cls, int16_t code) {
    try {
        op();
        ADD_FAILURE() << "expected error " << cls << "/" << code;
    } catch (const SError& e) {
        EXPECT_EQ(e.errClass, cls);
        EXPECT_EQ(e.code, code);
    }
}

TEST(FieldData, NewBlockAndAppendedFieldsHaveWireLayout) {
    TFieldDataPtr b(UFieldData::New());
    EXPECT_EQ(UFieldData::GetBytes(b.get()), Bytes({0, 0}));
    EXPECT_EQ(UFieldData::GetFieldCount(b.get()), 0);

    UFieldData::AddField(b.get(), 101, "hi", 2);
    // Count 1, id 101 (0x65), size 2, then "hi". The next append rewrites the count in place and
    // adds its field at the end, with no terminator stored for the C string.
    EXPECT_EQ(HandleBytes(b.get()), Bytes({0x00, 0x01, 0x00, 0x65, 0x00, 0x02, 0x68, 0x69}));

    UFieldData::AddCString(b.get(), 0x0102, "xyz");
    EXPECT_EQ(HandleBytes(b.get()), Bytes({0x00, 0x02, 0x00, 0x65, 0x00, 0x02, 0x68, 0x69, //
                                           0x01, 0x02, 0x00, 0x03, 'x', 'y', 'z'}));
    EXPECT_EQ(UFieldData::GetFieldCount(b.get()), 2);
}

TEST(FieldData, GetDataHandleOfEmptyBlockIsKeptAndAppendedTo) {
    TFieldDataPtr b(UFieldData::New());
    THdlObj* h = UFieldData::GetDataHandle(b.get());
    EXPECT_EQ(UMemory::GetSize(h), 2u);
    // Asking twice must give the same handle, not a fresh copy, since the block goes on owning and
    // appending to it.
    EXPECT_EQ(UFieldData::GetDataHandle(b.get()), h);
    UFieldData::AddInteger(b.get(), 103, 7);
    EXPECT_EQ(HandleBytes(b.get()), Bytes({0, 1, 0, 103, 0, 2, 0, 7}));
}

// Adding nothing is neither an error nor an empty field: no header is written and the count stays
// 0. This holds for a zero size, an empty string and a null string alike.
TEST(FieldData, EmptyAddsLeaveBlockUnchanged) {
    TFieldDataPtr b(UFieldData::New());
    const unsigned char emptyP[] = {0};
    UFieldData::AddField(b.get(), 101, "x", 0);
    UFieldData::AddPString(b.get(), 101, emptyP);
    UFieldData::AddPString(b.get(), 101, nullptr);
    UFieldData::AddCString(b.get(), 101, "");
    UFieldData::AddCString(b.get(), 101, nullptr);
    EXPECT_EQ(UFieldData::GetFieldCount(b.get()), 0);
    EXPECT_EQ(HandleBytes(b.get()), Bytes({0, 0}));

    // The first byte is the length, so three characters are taken and the 'Z' after them is left
    // out.
    const unsigned char p[] = {3, 'a', 'b', 'c', 'Z'};
    UFieldData::AddPString(b.get(), 102, p);
    EXPECT_EQ(HandleBytes(b.get()), Bytes({0, 1, 0, 102, 0, 3, 'a', 'b', 'c'}));
}

// Values from 0 to 65535 take two bytes and all others take four. -1 needs the wide form because
// two bytes FF FF read back as 65535.
TEST(FieldData, IntegersChooseWidthAndReadBack) {
    struct Case {
        long value;
        QByteArray data;
        long readBack;
    };
    const Case cases[] = {
        {0, Bytes({0x00, 0x00}), 0},
        {1, Bytes({0x00, 0x01}), 1},
        {65535, Bytes({0xFF, 0xFF}), 65535},
        {65536, Bytes({0x00, 0x01, 0x00, 0x00}), 65536},
        {-1, Bytes({0xFF, 0xFF, 0xFF, 0xFF}), -1},
        {-65536, Bytes({0xFF, 0xFF, 0x00, 0x00}), -65536},
        {0x7FFFFFFF, Bytes({0x7F, 0xFF, 0xFF, 0xFF}), 0x7FFFFFFF},
        {-2147483647L - 1, Bytes({0x80, 0x00, 0x00, 0x00}), -2147483647L - 1},
    };
    for (const Case& c : cases) {
        TFieldDataPtr b(UFieldData::New());
        UFieldData::AddInteger(b.get(), 107, c.value);
        EXPECT_EQ(UFieldData::GetFieldData(b.get(), 107), c.data) << c.value;
        EXPECT_EQ(UFieldData::GetInteger(b.get(), 107), c.readBack) << c.value;
    }
}

// Reading goes by the stored size: one or two bytes are unsigned, three give 0, and four or more
// are a signed number made from the first four. So 80 00 00 01 followed by other bytes gives
// -2147483647.
TEST(FieldData, GetIntegerDecidesByBytesRead) {
    struct Case {
        QByteArray data;
        long value;
    };
    const Case cases[] = {
        {Bytes({0x80}), 128},
        {Bytes({0xFF, 0xFF}), 65535},
        {Bytes({0x12, 0x34, 0x56}), 0},
        {Bytes({0xFF, 0xFF, 0xFF, 0xFE}), -2},
        {Bytes({0x80, 0x00, 0x00, 0x01, 0x11, 0x22, 0x33, 0x44}), -2147483647L},
    };
    for (const Case& c : cases) {
        TFieldDataPtr b(UFieldData::New());
        UFieldData::AddField(b.get(), 200, c.data);
        EXPECT_EQ(UFieldData::GetInteger(b.get(), 200), c.value) << c.data.toHex().constData();
    }
    TFieldDataPtr b(UFieldData::New());
    // A missing field and a null block both read as 0, the same as a stored zero. HasField is the
    // call that tells absence apart.
    EXPECT_EQ(UFieldData::GetInteger(b.get(), 200), 0);
    EXPECT_EQ(UFieldData::GetInteger(nullptr, 200), 0);
}

// The size is stored in two bytes, so 65535 is the largest field. One byte more is refused before
// anything is written, both on an empty block and on one that already holds a field.
TEST(FieldData, FieldSizeLimit) {
    std::vector<char> big(65536, 'q');
    TFieldDataPtr b(UFieldData::New());
    ExpectError([&] { UFieldData::AddField(b.get(), 101, big.data(), 65536); }, 1, 10);
    EXPECT_EQ(UFieldData::GetBytes(b.get()), Bytes({0, 0}));

    UFieldData::AddField(b.get(), 101, big.data(), 65535);
    EXPECT_EQ(UFieldData::GetFieldSize(b.get(), 101), 65535u);
    const QByteArray before = HandleBytes(b.get());
    ExpectError([&] { UFieldData::AddField(b.get(), 102, big.data(), 65536); }, 1, 10);
    EXPECT_EQ(HandleBytes(b.get()), before);
    EXPECT_EQ(UFieldData::GetFieldCount(b.get()), 1);
}

TEST(FieldData, FullCountIsNotWrapped) {
    // A block already declaring 65535 fields cannot take one more: the count would wrap to 0.
    TFieldDataPtr b = Received(Bytes({0xFF, 0xFF}));
    ExpectError([&] { UFieldData::AddInteger(b.get(), 101, 1); }, 1, 10);
    // The check has to come before any write, so the count is still FF FF and no field bytes
    // follow it.
    EXPECT_EQ(UFieldData::GetBytes(b.get()), Bytes({0xFF, 0xFF}));
}

// Calls that change or hand out a block throw 1/2 for a null block, a null handle or field id 0.
// The plain getters further down accept a null block and answer with zero or an empty string.
TEST(FieldData, BadArguments) {
    TFieldDataPtr b(UFieldData::New());
    ExpectError([] { UFieldData::AddField(nullptr, 101, "a", 1); }, 1, 2);
    ExpectError([&] { UFieldData::AddField(b.get(), 0, "a", 1); }, 1, 2);
    ExpectError([&] { UFieldData::AddInteger(b.get(), 0, 5); }, 1, 2);
    ExpectError([] { UFieldData::DeleteAllFields(nullptr); }, 1, 2);
    ExpectError([] { UFieldData::GetDataHandle(nullptr); }, 1, 2);
    ExpectError([] { UFieldData::DetachDataHandle(nullptr); }, 1, 2);
    ExpectError([&] { UFieldData::SetDataHandle(b.get(), nullptr, 0); }, 1, 2);
    THdlPtr h(UMemory::NewHandleClear(2));
    // The refused call must not take the handle: h still owns it and frees it at the end of the
    // test.
    ExpectError([&] { UFieldData::SetDataHandle(nullptr, h.get(), 0); }, 1, 2);
    EXPECT_EQ(UFieldData::GetFieldCount(b.get()), 0);

    // Reading a null block is not an error.
    char buf[4] = {'x', 'x', 'x', 'x'};
    // Starts non-zero, as buf does, so the zero found later proves that the getter wrote an empty
    // string and did not just return.
    unsigned char pbuf[8] = {5};
    EXPECT_EQ(UFieldData::GetFieldCount(nullptr), 0);
    EXPECT_EQ(UFieldData::GetFieldID(nullptr, 1), 0);
    EXPECT_EQ(UFieldData::GetFieldSize(nullptr, 101), 0u);
    EXPECT_EQ(UFieldData::GetField(nullptr, 101, buf, sizeof buf), 0u);
    UFieldData::GetPString(nullptr, 101, pbuf, sizeof pbuf);
    EXPECT_EQ(pbuf[0], 0);
    UFieldData::GetCString(nullptr, 101, buf, sizeof buf);
    EXPECT_EQ(buf[0], '\0');
    UFieldData::Dispose(nullptr);
}

// The visible count is the smaller of the declared count and the number of complete fields.
// Parsing stops at the first field whose header or data is cut off, so nothing after it is seen.
TEST(FieldData, ReceivedBlocksShowOnlyCompleteFields) {
    struct Case {
        const char* what;
        QByteArray bytes;
        unsigned short count;
    };
    const QByteArray f1 = Bytes({0, 101, 0, 1, 'a'});
    const QByteArray f2 = Bytes({0, 102, 0, 2, 'b', 'c'});
    // In the fifth row the count says 5, but the third field claims 9 bytes and only 2 are there,
    // leaving 2 fields. A received field of size zero does count, although AddField would not
    // create one.
    const Case cases[] = {
        {"no bytes", QByteArray(), 0},
        {"one byte", Bytes({0}), 0},
        {"count only", Bytes({0, 3}), 0},
        {"exact", Bytes({0, 2}) + f1 + f2, 2},
        {"third field's data runs past the end", Bytes({0, 5}) + f1 + f2 + Bytes({0, 103, 0, 9, 'x', 'y'}),
         2},
        {"third field's header cut", Bytes({0, 5}) + f1 + f2 + Bytes({0, 103, 0}), 2},
        {"fields beyond the declared count unseen", Bytes({0, 1}) + f1 + f2, 1},
        {"trailing bytes ignored", Bytes({0, 2}) + f1 + f2 + Bytes({9, 9, 9}), 2},
        {"zero-size field kept", Bytes({0, 2, 0, 104, 0, 0}) + f1, 2},
    };
    for (const Case& c : cases) {
        TFieldDataPtr b = Received(c.bytes);
        EXPECT_EQ(UFieldData::GetFieldCount(b.get()), c.count) << c.what;
        // One position past the last visible field must give id 0, so a loop over positions ends
        // there.
        EXPECT_EQ(UFieldData::GetFieldID(b.get(), c.count + 1), 0) << c.what;
    }

    TFieldDataPtr b = Received(Bytes({0, 5}) + f1 + f2 + Bytes({0, 103, 0, 9, 'x', 'y'}));
    EXPECT_EQ(UFieldData::GetFieldID(b.get(), 1), 101);
    EXPECT_EQ(UFieldData::GetFieldID(b.get(), 2), 102);
    EXPECT_EQ(UFieldData::GetFieldData(b.get(), 102), QByteArray("bc"));
    // The header of 103 is in the bytes, but its data is cut short, so a lookup by id must not
    // find it either.
    EXPECT_EQ(UFieldData::GetFieldSize(b.get(), 103), 0u);
}

TEST(FieldData, BlockStartingAtOffset) {
    // Bytes before the offset belong to whoever built the handle and are left alone.
    const QByteArray bytes = Bytes({0xAA, 0xBB, 0xCC, 0, 1, 0, 101, 0, 1, 'z'});
    // The block starts at byte 3, so its count is in bytes 3 and 4. New takes over the handle,
    // which is why no owner is kept for it here.
    TFieldDataPtr b(UFieldData::New(UMemory::NewHandle(bytes.constData(), 10), 3));
    EXPECT_EQ(UFieldData::GetFieldCount(b.get()), 1);
    EXPECT_EQ(UFieldData::GetFieldData(b.get(), 101), QByteArray("z"));
    UFieldData::AddField(b.get(), 102, "k", 1);
    // Only the count and the tail change: byte 4 goes from 1 to 2 and seven bytes for field 102
    // are added.
    EXPECT_EQ(HandleBytes(b.get()), Bytes({0xAA, 0xBB, 0xCC, 0, 2, 0, 101, 0, 1, 'z', 0, 102, 0, 1, 'k'}));

    // With no handle given, one is made on demand with the two bytes before the offset set to
    // zero. The count then sits in bytes 2 and 3.
    TFieldDataPtr fresh(UFieldData::New(nullptr, 2));
    UFieldData::AddField(fresh.get(), 101, "q", 1);
    EXPECT_EQ(HandleBytes(fresh.get()), Bytes({0, 0, 0, 1, 0, 101, 0, 1, 'q'}));
    EXPECT_EQ(UFieldData::GetFieldData(fresh.get(), 101), QByteArray("q"));
}

TEST(FieldData, ReadingWithOffsetsAndLimits) {
    TFieldDataPtr b(UFieldData::New());
    UFieldData::AddField(b.get(), 101, "abcdef", 6);
    char buf[8] = {};
    struct Case {
        unsigned long offset, max, copied;
        const char* expected;
    };
    // The number copied is the smaller of max and what is left after offset. For the six bytes
    // "abcdef", offset 2 with max 3 gives "cde", and an offset of 6 or more gives nothing.
    const Case cases[] = {
        {0, 8, 6, "abcdef"}, {2, 8, 4, "cdef"}, {2, 3, 3, "cde"}, {5, 8, 1, "f"},
        {6, 8, 0, ""},       {7, 8, 0, ""},     {0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        // Reads copy raw bytes and add no terminator. Zeroing the buffer supplies one for the
        // string comparison and removes what the previous row left.
        std::memset(buf, 0, sizeof buf);
        EXPECT_EQ(UFieldData::ReadField(b.get(), 101, c.offset, buf, c.max), c.copied) << c.offset;
        EXPECT_STREQ(buf, c.expected);
        std::memset(buf, 0, sizeof buf);
        EXPECT_EQ(UFieldData::ReadFieldByIndex(b.get(), 1, c.offset, buf, c.max), c.copied) << c.offset;
        EXPECT_STREQ(buf, c.expected);
    }
    EXPECT_EQ(UFieldData::ReadField(b.get(), 999, 0, buf, 8), 0u);
    EXPECT_EQ(UFieldData::ReadFieldByIndex(b.get(), 2, 0, buf, 8), 0u);
}

TEST(FieldData, StringsAreCutToTheBuffer) {
    // Longer than a length-prefixed string can hold. 'L' at index 254 is the last character that
    // fits and 'X' at 255 the first one cut, so an error of one in either direction shows.
    QByteArray text(300, 'm');
    text[254] = 'L';
    text[255] = 'X';
    TFieldDataPtr b(UFieldData::New());
    UFieldData::AddField(b.get(), 101, text);

    // One length byte and 255 characters fill this buffer exactly. The four-byte one below has
    // room for three characters.
    unsigned char pstr[256];
    UFieldData::GetPString(b.get(), 101, pstr, sizeof pstr);
    EXPECT_EQ(pstr[0], 255);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(pstr + 1), 255), text.left(255));

    unsigned char small[4];
    UFieldData::GetPString(b.get(), 101, small, sizeof small);
    EXPECT_EQ(small[0], 3);
    UFieldData::GetPString(b.get(), 555, pstr, sizeof pstr);
    EXPECT_EQ(pstr[0], 0);

    // Room for four characters and the terminator, so the text is cut to "mmmm".
    char cstr[5];
    UFieldData::GetCString(b.get(), 101, cstr, sizeof cstr);
    EXPECT_STREQ(cstr, "mmmm");
    UFieldData::GetCString(b.get(), 555, cstr, sizeof cstr);
    EXPECT_STREQ(cstr, "");
}

// The higher id is added first, so positions that followed sorted ids instead of the order of
// adding would fail. Position 0 and positions past the end give id 0 and size 0.
TEST(FieldData, PositionsCountFromOne) {
    TFieldDataPtr b(UFieldData::New());
    UFieldData::AddField(b.get(), 300, "a", 1);
    UFieldData::AddField(b.get(), 100, "bb", 2);
    EXPECT_EQ(UFieldData::GetFieldID(b.get(), 0), 0);
    EXPECT_EQ(UFieldData::GetFieldID(b.get(), 1), 300);
    EXPECT_EQ(UFieldData::GetFieldID(b.get(), 2), 100);
    EXPECT_EQ(UFieldData::GetFieldID(b.get(), 3), 0);
    EXPECT_EQ(UFieldData::GetFieldSizeByIndex(b.get(), 0), 0u);
    EXPECT_EQ(UFieldData::GetFieldSizeByIndex(b.get(), 2), 2u);
    EXPECT_EQ(UFieldData::GetFieldSizeByIndex(b.get(), 3), 0u);
    char buf[2];
    EXPECT_EQ(UFieldData::GetFieldByIndex(b.get(), 2, buf, 2), 2u);
    EXPECT_EQ(QByteArray(buf, 2), QByteArray("bb"));
}

TEST(FieldData, LookupsFindEveryIdAfterEachChange) {
    // Ids added out of order with repeats; every lookup must see the latest bytes, so the index has to
    // be rebuilt after each append and the one-entry cache must not survive a change.
    TFieldDataPtr b(UFieldData::New());
    std::vector<unsigned short> ids;
    // Ids fall between 1 and 997 in scattered order: i = 0, 1, 2 give 1, 941, 884. That range is
    // what makes 0, 998 and 65535 certain to be absent further down.
    for (unsigned i = 0; i < 500; ++i)
        ids.push_back(static_cast<unsigned short>(1 + (i * 7919) % 997));
    for (size_t i = 0; i < ids.size(); ++i) {
        // Each value encodes the position of its field: i = 2 gives 70006, and (70006 - 70000) / 3
        // is 2 again. Starting at 70000 also puts every value above 65535, so all are stored in
        // four bytes.
        const long value = long(i) * 3 + 70000;
        UFieldData::AddInteger(b.get(), ids[i], value);
        // Reading right after each append finds the field just added (or an earlier one of the same id).
        EXPECT_NE(UFieldData::GetFieldSize(b.get(), ids[i]), 0u);
    }
    ASSERT_EQ(UFieldData::GetFieldCount(b.get()), 500);
    for (unsigned short i = 1; i <= 500; ++i) {
        EXPECT_EQ(UFieldData::GetFieldID(b.get(), i), ids[i - 1]);
        EXPECT_EQ(UFieldData::GetInteger(b.get(), UFieldData::GetFieldID(b.get(), i)) % 3, 70000 % 3);
    }
    // Each distinct id's lookup yields one of its own values.
    for (size_t i = 0; i < ids.size(); ++i) {
        long v = UFieldData::GetInteger(b.get(), ids[i]);
        // A failed lookup returns 0, which makes the difference negative and turns it into a huge
        // size_t. The fatal check on the next line then stops the test before ids is indexed with
        // it.
        size_t at = size_t((v - 70000) / 3);
        ASSERT_LT(at, ids.size());
        EXPECT_EQ(ids[at], ids[i]);
    }
    for (unsigned short absent : {0, 998, 65535})
        EXPECT_FALSE(UFieldData::HasField(b.get(), absent)) << absent;

    // Cached id, then different bytes under the same block.
    EXPECT_GE(UFieldData::GetInteger(b.get(), ids[0]), 70000);
    // Count 1, a blank id, size 1 and the single data byte 42. The id is filled in at offset 2,
    // right after the count.
    QByteArray other = Bytes({0, 1, 0, 0, 0, 1, 42});
    PutU16BE(other.data() + 2, ids[0]);
    // The same id now lies in a different handle. An answer of 70000 or more afterwards would mean
    // that the index or the cached entry still described the old bytes.
    UFieldData::SetDataHandle(b.get(), UMemory::NewHandle(other.constData(), 7), 0);
    EXPECT_EQ(UFieldData::GetInteger(b.get(), ids[0]), 42);
    EXPECT_EQ(UFieldData::GetFieldCount(b.get()), 1);
}

TEST(FieldData, DetachAndReuse) {
    TFieldDataPtr b(UFieldData::New());
    UFieldData::AddField(b.get(), 101, "hi", 2);
    // Detaching passes ownership to the caller and leaves the block empty but usable. The eight
    // bytes are count, id and size at two each, plus "hi".
    THdlPtr detached(UFieldData::DetachDataHandle(b.get()));
    EXPECT_EQ(UMemory::GetSize(detached.get()), 8u);
    EXPECT_EQ(UFieldData::GetFieldCount(b.get()), 0);
    EXPECT_EQ(UFieldData::GetBytes(b.get()), Bytes({0, 0}));

    UFieldData::AddField(b.get(), 102, "k", 1);
    EXPECT_EQ(HandleBytes(b.get()), Bytes({0, 1, 0, 102, 0, 1, 'k'}));
    // The detached handle is still alive here, so a different handle proves that the block made
    // its own and no longer writes into the old one.
    EXPECT_NE(UFieldData::GetDataHandle(b.get()), detached.get());
    {
        StHandleLocker lock(detached.get());
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(lock.Ptr()), 8),
                  Bytes({0, 1, 0, 101, 0, 2, 'h', 'i'}));
    }

    // Detaching an empty block hands out an empty block's bytes.
    TFieldDataPtr empty(UFieldData::New());
    THdlPtr none(UFieldData::DetachDataHandle(empty.get()));
    EXPECT_EQ(UMemory::GetSize(none.get()), 2u);
    EXPECT_EQ(UMemory::ReadWord(none.get(), 0), 0);

    // The block stays usable after this: the next append starts again with a count of 1, and field
    // 102 is gone from the bytes as well as from the lookups.
    UFieldData::DeleteAllFields(b.get());
    EXPECT_EQ(UFieldData::GetFieldCount(b.get()), 0);
    EXPECT_EQ(UFieldData::GetFieldSize(b.get(), 102), 0u);
    UFieldData::AddField(b.get(), 103, "z", 1);
    EXPECT_EQ(HandleBytes(b.get()), Bytes({0, 1, 0, 103, 0, 1, 'z'}));

    // Handing the block its own handle again must not free it.
    UFieldData::SetDataHandle(b.get(), UFieldData::GetDataHandle(b.get()), 0);
    EXPECT_EQ(UFieldData::GetFieldData(b.get(), 103), QByteArray("z"));
}

TEST(FieldData, AppendingToShortReceivedHandle) {
    // A received handle too short to hold a count is treated as an empty block, never written past.
    TFieldDataPtr b = Received(Bytes({7}));
    UFieldData::AddField(b.get(), 101, "a", 1);
    // The stray byte 7 does not survive: bytes 0 and 1 are now the count, and the field follows as
    // in a new block.
    EXPECT_EQ(HandleBytes(b.get()), Bytes({0, 1, 0, 101, 0, 1, 'a'}));
}

TEST(Memory, SizesAndContents) {
    THdlPtr h(UMemory::NewHandleClear(4));
    EXPECT_EQ(UMemory::GetSize(h.get()), 4u);
    EXPECT_EQ(UMemory::ReadWord(h.get(), 2), 0);
    {
        StHandleLocker lock(h.get());
        EXPECT_TRUE(UMemory::IsLocked(h.get()));
        std::memcpy(lock.Ptr(), "\x01\x02\x03\x04", 4);
    }
    EXPECT_FALSE(UMemory::IsLocked(h.get()));
    // ReadWord gives the two bytes in the machine's own order, not big-endian, so the expected
    // value is built by copying them the same way. On a little-endian machine it is 0x0403.
    const uint16_t expected = [] {
        uint16_t v;
        std::memcpy(&v, "\x03\x04", 2);
        return v;
    }();
    EXPECT_EQ(UMemory::ReadWord(h.get(), 2), expected);
    // Both bytes must lie inside the handle. Offset 3 of 4 leaves only one, so the result is 0, as
    // it is for an offset far past the end.
    EXPECT_EQ(UMemory::ReadWord(h.get(), 3), 0);
    EXPECT_EQ(UMemory::ReadWord(h.get(), 100), 0);

    // Growing keeps the old bytes and fills the new ones with zeros. The pointer is fetched again
    // under a new lock, since a resize may move the memory.
    UMemory::SetSize(h.get(), 1000);
    {
        StHandleLocker lock(h.get());
        EXPECT_EQ(std::memcmp(lock.Ptr(), "\x01\x02\x03\x04", 4), 0);
        EXPECT_TRUE(std::all_of(lock.Ptr() + 4, lock.Ptr() + 1000, [](uint8_t c) { return c == 0; }));
    }
    UMemory::SetSize(h.get(), 1);
    EXPECT_EQ(UMemory::GetSize(h.get()), 1u);
    // After shrinking to one byte a word no longer fits, so 0 comes back even though the first
    // byte is 1.
    EXPECT_EQ(UMemory::ReadWord(h.get(), 0), 0);

    THdlPtr copy(UMemory::NewHandle("abc", 3));
    EXPECT_EQ(UMemory::GetSize(copy.get()), 3u);
}

// Size queries, reads, Dispose and Unlock accept a null handle, while SetSize and Lock throw 1/2.
// Asking for more than kMaxSize throws 3/101, so callers can tell exhaustion from a bad argument.
TEST(Memory, NullHandlesAndExhaustion) {
    EXPECT_EQ(UMemory::GetSize(nullptr), 0u);
    EXPECT_EQ(UMemory::ReadWord(nullptr, 0), 0);
    UMemory::Dispose(nullptr);
    UMemory::Unlock(nullptr);
    ExpectError([] { UMemory::SetSize(nullptr, 4); }, 1, 2);
    ExpectError([] { UMemory::Lock(nullptr); }, 1, 2);

    ExpectError([] { UMemory::NewHandle(UMemory::kMaxSize + 1); }, 3, 101);
    THdlPtr h(UMemory::NewHandleClear(2));
    ExpectError([&] { UMemory::SetSize(h.get(), UMemory::kMaxSize + 1); }, 3, 101);
    // A refused resize leaves the handle as it was, so its owner can go on using it.
    EXPECT_EQ(UMemory::GetSize(h.get()), 2u);
}

} // namespace
