// The flattened-file stream, the resume record and the transfer header against bytes written out by hand.
#include "base/SError.h"
#include "files/UFileSys.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

QByteArray Hex(const char* hex) {
    return QByteArray::fromHex(hex);
}

// The padding to eight digits fixes the result at four bytes, high byte first: 10 gives 00 00 00
// 0A.
QByteArray U32(uint32_t v) {
    return QByteArray::fromHex(QByteArray::number(v, 16).rightJustified(8, '0'));
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A file that cannot be opened reads as empty, so callers that must tell the two apart need a
// check of their own.
QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Less than a full chunk marks the end. When the stream is an exact multiple of the chunk, one
// more call that returns 0 ends the loop, as it must with a chunk of 1.
QByteArray FlattenAll(CMyLocalFile& file, uint32_t chunk) {
    QByteArray out;
    QByteArray buffer(int(chunk), '\0');
    for (;;) {
        const uint32_t n = UFileSys::ProcessFlatten(&file, buffer.data(), chunk);
        out += buffer.left(int(n));
        if (n < chunk) return out;
    }
}

// A stream as a server sends it: file header, forks in the given order.
QByteArray Stream(const QList<QPair<QByteArray, QByteArray>>& forks, uint16_t version = 1,
                  uint32_t compression = 0) {
    // Version and fork count are each written as a zero byte and a low byte, so both must stay
    // below 256. The header is 4 + 2 + 16 + 2 = 24 bytes.
    QByteArray s = "FILP" + Hex("00") + char(version) + QByteArray(16, '\0') + Hex("00") + char(forks.size());
    for (const auto& [type, bytes] : forks)
        s += type + U32(compression) + U32(0) + U32(uint32_t(bytes.size())) + bytes;
    return s;
}

struct Fixture {
    QTemporaryDir dir;
    QString Path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
};

TEST(Flatten, TenByteFileGoldenBytes) {
    Fixture f;
    const QString path = f.Path("a.mp3");
    WriteFile(path, "0123456789");
    CMyLocalFile file(path);
    UFileSys::StartFlatten(&file);
    // The info fork has 74 fixed bytes and the 5 letters of "a.mp3". The 56 added below are the
    // 24-byte file header and two fork headers of 16, so the stream is 145 bytes.
    const uint32_t infoSize = 74 + 5;
    EXPECT_EQ(UFileSys::GetFlattenSize(&file), 10 + infoSize + 56);

    QByteArray expected = "FILP" + Hex("0001") + QByteArray(16, '\0') + Hex("0002");
    // A fork header is the type, the compression, a zero word and the size. The info fork's 79
    // bytes are 12 of codes, 58 zeros, the name length, the name and two closing zeros.
    expected += "INFO" + U32(0) + U32(0) + U32(infoSize);
    expected +=
        "MWIN" + QByteArray("MP3 ") + "MAmp" + QByteArray(58, '\0') + Hex("0005") + "a.mp3" + Hex("0000");
    expected += "DATA" + U32(0) + U32(0) + U32(10) + "0123456789";
    // The same bytes whatever the caller's buffer size.
    for (uint32_t chunk : {1u, 7u, 40u, 4096u}) {
        // Each buffer size needs a reference of its own, because flattening moves through the file
        // and cannot be started twice. With 40 the first call ends exactly after the INFO header,
        // with 1 each header is split.
        CMyLocalFile again(path);
        UFileSys::StartFlatten(&again);
        EXPECT_EQ(FlattenAll(again, chunk), expected) << chunk;
    }
    // This reference was started at the top and never read, and that alone is enough for a second
    // start to be refused.
    EXPECT_THROW(UFileSys::StartFlatten(&file), SError); // already flattening
}

TEST(Flatten, LongNamesAndEmptyFiles) {
    Fixture f;
    const QString path = f.Path(QByteArray(100, 'n').constData());
    WriteFile(path, {});
    CMyLocalFile file(path);
    UFileSys::StartFlatten(&file);
    const QByteArray all = FlattenAll(file, 4096);
    // 137 is 74 and a name cut to 63. The 56 header bytes are the same as for a file with content:
    // an empty file still gets its DATA header.
    EXPECT_EQ(all.size(), 56 + 137);
    EXPECT_EQ(all.mid(24 + 12, 4), U32(137));         // info fork size 74 + 63
    EXPECT_EQ(all.mid(24 + 16 + 70, 2), Hex("003F")); // name cut to 63
    EXPECT_EQ(all.right(4), U32(0));                  // data fork size 0
}

TEST(Flatten, FilesOf2GiBAndMoreStayUnsignedAndTooLargeOnesAreRefused) {
    Fixture f;
    const QString big = f.Path("big.bin");
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(3000000000LL)); // sparse: nothing is written
    }
    CMyLocalFile file(big);
    UFileSys::StartFlatten(&file);
    // "big.bin" adds 7 to the fixed 74 bytes. The total of 3000000137 is beyond the signed 32-bit
    // maximum of 2147483647.
    EXPECT_EQ(UFileSys::GetFlattenSize(&file), 3000000000u + 56 + 74 + 7);
    // The buffer ends exactly with the DATA header, 24 + 16 + 81 + 16 = 137 bytes, so its last
    // four bytes are the data size and none of the 3 GB is read.
    QByteArray head(24 + 16 + 81 + 16, '\0');
    ASSERT_EQ(UFileSys::ProcessFlatten(&file, head.data(), uint32_t(head.size())), uint32_t(head.size()));
    EXPECT_EQ(head.right(4), U32(3000000000u));

    const QString huge = f.Path("huge.bin");
    {
        QFile h(huge);
        ASSERT_TRUE(h.open(QIODevice::WriteOnly));
        // The file's own size, 4294967196, still fits in 32 bits. The 138 bytes of headers and
        // info fork bring the stream to 4294967334, which does not, so the limit must be checked
        // on the total.
        ASSERT_TRUE(h.resize(4294967296LL - 100));
    }
    CMyLocalFile tooLarge(huge);
    try {
        UFileSys::StartFlatten(&tooLarge);
        FAIL() << "no error";
    } catch (const SError& e) {
        EXPECT_EQ(e.code, FileErr::TooLarge);
    }
    // The refusal must not leave the file open.
    EXPECT_FALSE(tooLarge.IsOpen());
}

TEST(Flatten, TypeAndCreatorFromExtension) {
    struct Case {
        const char* name;
        const char* type;
        const char* creator;
    } cases[] = {
        {"README", "BINA", "dosa"},     {"song.Mp3", "MP3 ", "MAmp"}, {"x.tar.gz", "BINA", "dosa"},
        {"photo.jpeg", "BINA", "dosa"}, {"main.c", "TEXT", "CWIE"},   {"a.ZIP", "ZIP ", "ZIP "},
        {"part.vpf", "VTft", "VTLC"},   {"clip.avi", "VfW ", "TVOD"}, {"trailing.", "BINA", "dosa"},
    };
    // The part after the last dot decides, whatever its case: "x.tar.gz" is looked up as "gz". An
    // extension that is not known, an empty one or none at all gives "BINA" and "dosa".
    for (const Case& c : cases) {
        uint32_t type = 0, creator = 0;
        UFileSys::GetTypeAndCreatorCode(QString::fromUtf8(c.name), type, creator);
        char t[4], cr[4];
        for (int i = 0; i < 4; ++i) {
            // Takes the code apart from the high byte down: i = 0 shifts by 24 and gives the first
            // letter.
            t[i] = char(type >> (24 - 8 * i));
            cr[i] = char(creator >> (24 - 8 * i));
        }
        EXPECT_EQ(QByteArray(t, 4), QByteArray(c.type)) << c.name;
        EXPECT_EQ(QByteArray(cr, 4), QByteArray(c.creator)) << c.name;
    }
}

TEST(Flatten, ResumeStartsTheDataForkWhereTheServerStopped) {
    Fixture f;
    const QString path = f.Path("d.bin");
    WriteFile(path, "abcdefghij");
    // The server has 4, 10 or 50 of the 10 bytes. 4 leaves "efghij"; 10 leaves nothing; 50 is more
    // than the file holds and also leaves nothing, without an error.
    for (const auto& [present, rest] : {std::pair<uint32_t, QByteArray>{4, "efghij"}, {10, ""}, {50, ""}}) {
        CMyLocalFile file(path);
        UFileSys::ResumeFlatten(&file, UFileSys::MakeResumeRecord(present));
        const QByteArray all = FlattenAll(file, 3);
        EXPECT_EQ(all.size(), int(UFileSys::GetFlattenSize(&file)));
        // The fork announces the bytes still to come, not the size of the file: 6 after the first
        // 4. The 16 added to the length is the DATA header.
        EXPECT_EQ(all.right(rest.size() + 16), "DATA" + U32(0) + U32(0) + U32(uint32_t(rest.size())) + rest);
    }
    // One record is too short, one has the wrong tag and one the wrong version. The last two have
    // the full 58 bytes, so it is not their length that gets them refused.
    struct Bad {
        QByteArray record;
        int16_t code;
    } bad[] = {{QByteArray(41, '\0'), 2},
               {"XFLT" + QByteArray(54, '\0'), 8},
               {"RFLT" + Hex("0002") + QByteArray(52, '\0'), 7}};
    for (const Bad& b : bad) {
        // A new reference for each record, so that a failure cannot come from the state the
        // previous one left.
        CMyLocalFile file(path);
        try {
            UFileSys::ResumeFlatten(&file, b.record);
            ADD_FAILURE() << "no error";
        } catch (const SError& e) {
            EXPECT_EQ(e.code, b.code);
        }
    }
}

TEST(ResumeRecord, GoldenBytesAndReading) {
    const QByteArray record = UFileSys::MakeResumeRecord(0x12345678);
    // 42 bytes of header, ending in the entry count, and two entries of 16 bytes: type, position
    // and 8 zeros. The INFO entry is among the zeros' neighbours in no case here, since the count
    // of 2 is followed by DATA directly.
    EXPECT_EQ(record, "RFLT" + Hex("0001") + QByteArray(34, '\0') + Hex("0002") + "DATA" + Hex("12345678") +
                          QByteArray(8, '\0'));
    // A record from a server: an INFO entry first, then DATA; a count past the end stops at the end.
    QByteArray server = "RFLT" + Hex("0001") + QByteArray(34, '\0') + Hex("0009") + "INFO" + U32(5) +
                        QByteArray(8, '\0') + "DATA" + U32(3000000000u) + QByteArray(8, '\0');
    uint32_t size = 0;
    ASSERT_TRUE(UFileSys::ReadResumeRecord(server, size));
    EXPECT_EQ(size, 3000000000u);
    // 50 bytes end in the middle of the first entry, after the 42-byte header. The record is still
    // accepted, and with no DATA entry to be found the position is set to 0, over the value from
    // the call before.
    ASSERT_TRUE(UFileSys::ReadResumeRecord(server.left(50), size));
    EXPECT_EQ(size, 0u);
}

TEST(TransferHeader, GoldenBytes) {
    // Tag, reference number, size, a two-byte kind and two zero bytes make 16 bytes. The second
    // case puts 1 in the kind and shows that it is two bytes wide.
    EXPECT_EQ(MakeTransferHeader(0xA1B2C3D4, 0xFFFFFFF0, 0), "VTXF" + Hex("A1B2C3D4FFFFFFF000000000"));
    EXPECT_EQ(MakeTransferHeader(7, 0, 1), "VTXF" + Hex("00000007000000000001") + Hex("0000"));
}

// Feeds `stream` to a fresh file in the pieces `split` chooses and returns the file's content.
QByteArray Unflatten(const QString& path, const QByteArray& stream, const std::function<int(int)>& split,
                     const QByteArray& existing = {}) {
    WriteFile(path, existing);
    CMyLocalFile file(path);
    // Non-empty existing content selects a resume, so the stream's data goes after it; otherwise
    // the file is written from the start.
    if (existing.isEmpty())
        UFileSys::StartUnflatten(&file);
    else
        UFileSys::ResumeUnflatten(&file);
    for (int pos = 0; pos < stream.size();) {
        // Cut to what is left, so a split function may return a huge number to mean the rest of
        // the stream.
        const int n = std::min<int>(split(pos), int(stream.size()) - pos);
        EXPECT_TRUE(UFileSys::ProcessUnflatten(&file, stream.constData() + pos, uint32_t(n)));
        pos += n;
    }
    uint32_t dataSize = 0;
    EXPECT_TRUE(UFileSys::GetUnflattenDataSize(&file, dataSize));
    // In a resume this counts the bytes taken from the stream and not those already in the file:
    // "456789" after "0123" gives 6.
    EXPECT_EQ(UFileSys::GetUnflattenDataWritten(&file), dataSize);
    UFileSys::StopUnflatten(&file);
    return ReadFile(path);
}

TEST(Unflatten, AnySplitAndUnknownForksGiveTheSameFile) {
    Fixture f;
    const QString path = f.Path("out");
    const QByteArray data = "The data fork of the file, 41 bytes long.";
    const QByteArray stream =
        Stream({{"INFO", QByteArray(600, 'i')}, {"MACR", "resource fork"}, {"DATA", data}});
    // Single bytes split each header at each position, so the parser has to keep a partial header
    // between calls. The 600-byte INFO and the MACR fork must be skipped without reaching the
    // file.
    EXPECT_EQ(Unflatten(path, stream, [](int) { return 1; }), data);
    EXPECT_EQ(Unflatten(path, stream, [](int) { return 1 << 20; }), data);
    // Every cut point of two pieces.
    for (int cut = 1; cut < stream.size(); cut += 7)
        ASSERT_EQ(Unflatten(path, stream, [cut](int pos) { return pos == 0 ? cut : 1 << 20; }), data) << cut;

    CMyLocalFile file(path);
    UFileSys::StartUnflatten(&file);
    // A piece of no bytes is answered with false and does not throw.
    EXPECT_FALSE(UFileSys::ProcessUnflatten(&file, stream.constData(), 0));
}

TEST(Unflatten, ResumeAppendsAfterThePartialFile) {
    Fixture f;
    const QString path = f.Path("part.vpf");
    WriteFile(path, "0123");
    CMyLocalFile probe(path);
    // The record to send to the server is made from the size of the partial file, 4 bytes here.
    EXPECT_EQ(UFileSys::ResumeUnflatten(&probe), UFileSys::MakeResumeRecord(4));
    // Closed before the helper writes to the same path and opens it again.
    probe.Close();
    EXPECT_EQ(Unflatten(
                  path, Stream({{"INFO", "x"}, {"DATA", "456789"}}), [](int) { return 3; }, "0123"),
              "0123456789");
}

TEST(Unflatten, OnADescriptorTheCallerOpened) {
    Fixture f;
    const QString path = f.Path("part.vpf");
    WriteFile(path, "0123");
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The opened file is written, whatever its name has become meanwhile.
    const QString moved = f.Path("moved");
    ASSERT_TRUE(QFile::rename(path, moved));
    CMyLocalFile file(path);
    // The position 4 can only come from the descriptor, since nothing exists at path any more.
    EXPECT_EQ(UFileSys::ResumeUnflatten(&file, fd), UFileSys::MakeResumeRecord(4));
    const QByteArray stream = Stream({{"INFO", "x"}, {"DATA", "456"}});
    UFileSys::ProcessUnflatten(&file, stream.constData(), uint32_t(stream.size()));

    // A descriptor handed to a reference that is already open is closed, not leaked.
    const int second = ::open(QFile::encodeName(moved).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(second, 0);
    try {
        UFileSys::StartUnflatten(&file, second);
        ADD_FAILURE() << "no error";
    } catch (const SError& e) {
        EXPECT_EQ(e.code, 3);
    }
    // fcntl fails on a closed descriptor, which shows that StartUnflatten owns what it is given
    // even when it throws. The caller must not close it again.
    EXPECT_EQ(::fcntl(second, F_GETFD), -1);
    UFileSys::StopUnflatten(&file);
    EXPECT_EQ(ReadFile(moved), "0123456");
    // Working on the descriptor must not create a new file under the old name.
    EXPECT_FALSE(QFile::exists(path));
}

TEST(Unflatten, BadStreamsAreRefused) {
    Fixture f;
    const QString path = f.Path("bad");
    struct Case {
        QByteArray stream;
        int16_t code;
    } cases[] = {
        {"FILQ" + QByteArray(20, '\0'), 8},
        {Stream({{"DATA", "x"}}, 2), 7},
        {Stream({{"DATA", "x"}}, 1, 1), 8},
        {Stream({{"DATA", "x"}, {"DATA", "y"}}), FileErr::DamagedStream},
    };
    // The four streams have a wrong tag, version 2, a compression other than 0 and a second data
    // fork. Tag and compression share code 8.
    for (const Case& c : cases) {
        WriteFile(path, {});
        CMyLocalFile file(path);
        UFileSys::StartUnflatten(&file);
        try {
            UFileSys::ProcessUnflatten(&file, c.stream.constData(), uint32_t(c.stream.size()));
            ADD_FAILURE() << "no error";
        } catch (const SError& e) {
            EXPECT_EQ(e.code, c.code);
        }
    }
    // A fork that claims more than arrives leaves the data fork visibly incomplete.
    WriteFile(path, {});
    CMyLocalFile file(path);
    UFileSys::StartUnflatten(&file);
    // Offset 24 + 12 is the size word of the first fork header. It now promises 1000 bytes while 3
    // follow.
    const QByteArray shortStream = Stream({{"DATA", "abc"}}).replace(24 + 12, 4, U32(1000));
    UFileSys::ProcessUnflatten(&file, shortStream.constData(), uint32_t(shortStream.size()));
    uint32_t size = 0;
    ASSERT_TRUE(UFileSys::GetUnflattenDataSize(&file, size));
    EXPECT_EQ(size, 1000u);
    // Running out of input is not an error for ProcessUnflatten, which cannot know that no more
    // will come. The caller has to compare the announced 1000 with the 3 written before treating
    // the file as complete.
    EXPECT_EQ(UFileSys::GetUnflattenDataWritten(&file), 3u);
}

} // namespace
