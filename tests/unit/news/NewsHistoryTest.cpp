// The "News History" file: its bytes checked against the layout written out by hand here, so that a
// mistake shared by the writer and the reader cannot hide.

#include "news/NewsHistory.h"
#include "base/ByteOrder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

constexpr int kBitmapAt = 512 + 438 * 32; // block 439

QByteArray Guid(uint32_t n) {
    QByteArray g(16, '\0');
    g[0] = 'G';
    PutU32BE(g.data() + 12, n);
    return g;
}

uint32_t U32At(const QByteArray& b, int at) {
    return GetU32BE(b.constData() + at);
}

QByteArray Be32(std::initializer_list<uint32_t> values) {
    QByteArray out;
    for (uint32_t v : values) {
        char b[4];
        PutU32BE(b, v);
        out.append(b, 4);
    }
    return out;
}

// The file of a new install, written out from the layout.
QByteArray ExpectedNewFile() {
    QByteArray b(14592, '\0');
    const QByteArray header = QByteArray("nzht") + Be32({2, 32, 439, 2, 56, 1, 500, 0, 1});
    b.replace(0, header.size(), header);
    b.replace(kBitmapAt, 55, QByteArray(55, char(0xFF)));
    return b;
}

struct History {
    QTemporaryDir dir;
    QString Path() const { return dir.filePath(QStringLiteral("Data/News History")); }
    QByteArray Bytes() const {
        QFile f(Path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void Write(const QByteArray& bytes) const {
        QDir().mkpath(dir.filePath(QStringLiteral("Data")));
        QFile f(Path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
};

void MarkRead(CMyNewsReadHistory& h, const QByteArray& guid, uint32_t first, uint32_t count) {
    std::shared_ptr<CNZReadList> list = h.GetReadList(guid);
    ASSERT_TRUE(list);
    for (uint32_t id = first; id < first + count; ++id)
        list->SetRead(id, true);
}

} // namespace

TEST(NewsHistory, ANewInstallWritesTheEmptyLayout) {
    History t;
    { CMyNewsReadHistory h(t.Path()); }
    EXPECT_EQ(t.Bytes(), ExpectedNewFile());
    EXPECT_EQ(NewNewsHistoryBytes(), ExpectedNewFile());
}

TEST(NewsHistory, ReadListsTakeWholeBlocksFromTheSearchHint) {
    // 7 ids and the count fill one 32-byte block; an eighth id needs a second.
    struct Case {
        uint32_t ids;
        int blocks;
        char bitmapByte;
    } cases[] = {{7, 1, char(0x80)}, {8, 2, char(0xC0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ids);
        History t;
        {
            CMyNewsReadHistory h(t.Path());
            MarkRead(h, Guid(7), 100, c.ids);
        }
        QByteArray expected = ExpectedNewFile();
        // The search starts at bitmap byte 56: block 449 is the first one looked at.
        expected[kBitmapAt + 56] = c.bitmapByte;
        expected.replace(32, 8, Be32({1, 2})); // one category; next use stamp 2
        const QByteArray record = Guid(7) + Be32({449, 1, 0});
        expected.replace(512, record.size(), record);
        QByteArray list = Be32({c.ids});
        for (uint32_t id = 100; id < 100 + c.ids; ++id)
            list += Be32({id});
        list.append(QByteArray(c.blocks * 32 - list.size(), '\0'));
        expected.append(QByteArray(512 + 448 * 32 - expected.size(), '\0'));
        expected.append(list);
        EXPECT_EQ(t.Bytes().toHex(), expected.toHex());

        // Read back by a new run.
        CMyNewsReadHistory again(t.Path());
        std::shared_ptr<CNZReadList> read = again.GetReadList(Guid(7));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->Ids().size(), c.ids);
        EXPECT_TRUE(read->IsRead(100 + c.ids - 1));
        EXPECT_FALSE(read->IsRead(100 + c.ids));
    }
}

TEST(NewsHistory, The501stCategoryEvictsTheFifteenLeastRecentlyUsed) {
    History t;
    {
        CMyNewsReadHistory h(t.Path());
        for (uint32_t n = 1; n <= 500; ++n)
            ASSERT_TRUE(h.GetReadList(Guid(n)));
        // Two of the oldest hold stored lists, whose blocks must come free.
        MarkRead(h, Guid(1), 1, 3);
        MarkRead(h, Guid(2), 1, 3);
        h.PurgeToDisk();
        EXPECT_EQ(U32At(t.Bytes(), 32), 500u);
        EXPECT_EQ(t.Bytes()[kBitmapAt + 56], char(0xC0));
        // Category 3 is used again: it is now more recent than 16..500, so 1, 2 and 4..16 go.
        ASSERT_TRUE(h.GetReadList(Guid(3)));
        h.PurgeToDisk();
        ASSERT_TRUE(h.GetReadList(Guid(501)));
        EXPECT_EQ(h.CategoryCount(), 486u);
        h.PurgeToDisk();
    }
    const QByteArray b = t.Bytes();
    EXPECT_EQ(U32At(b, 32), 486u);
    EXPECT_EQ(b[kBitmapAt + 56], char(0x00)); // the evicted lists' blocks are free again
    EXPECT_EQ(b.mid(512, 16), Guid(3));
    EXPECT_EQ(b.mid(512 + 28, 16), Guid(17));
    EXPECT_EQ(b.mid(512 + 485 * 28, 16), Guid(501));
    EXPECT_EQ(b.mid(512 + 486 * 28, 28), QByteArray(28, '\0'));
}

TEST(NewsHistory, AListTooLongForTheBitmapMovesItOneBlockLarger) {
    History t;
    {
        CMyNewsReadHistory h(t.Path());
        // 580 ids take 73 blocks; only 72 are free among the 512 the first bitmap describes.
        MarkRead(h, Guid(1), 1, 580);
    }
    const QByteArray b = t.Bytes();
    EXPECT_EQ(U32At(b, 12), 513u); // the bitmap now starts just past the blocks it could describe
    EXPECT_EQ(U32At(b, 16), 3u);
    const int bitmap = 512 + 512 * 32;
    EXPECT_EQ(b[bitmap + 54], char(0xFC)); // its old blocks 439 and 440 are free
    EXPECT_EQ(b[bitmap + 56], char(0x00));
    EXPECT_EQ(b[bitmap + 64], char(0xFF)); // blocks 513..515 (bitmap) and 516.. (the list)
    EXPECT_EQ(b[bitmap + 73], char(0xF0)); // the list ends at block 588
    EXPECT_EQ(U32At(b, 512 + 16), 516u);
    EXPECT_EQ(b.size(), 512 + 588 * 32);
    CMyNewsReadHistory again(t.Path());
    EXPECT_EQ(again.GetReadList(Guid(1))->Ids().size(), 580u);
}

TEST(NewsHistory, ListsShrinkInPlaceAndForgetArticlesThatLeftTheServer) {
    History t;
    {
        CMyNewsReadHistory h(t.Path());
        MarkRead(h, Guid(1), 1, 8);
    }
    {
        CMyNewsReadHistory h(t.Path());
        std::shared_ptr<CNZReadList> list = h.GetReadList(Guid(1));
        // A listing that no longer holds articles 1..6.
        list->SetArticleCount(3);
        EXPECT_FALSE(list->CheckRead(9));
        EXPECT_TRUE(list->CheckRead(7));
        EXPECT_TRUE(list->CheckRead(8));
        list->PurgeUnchecked();
        EXPECT_EQ(list->Ids(), (std::vector<uint32_t>{7, 8}));
    }
    const QByteArray b = t.Bytes();
    EXPECT_EQ(U32At(b, 512 + 16), 449u);
    EXPECT_EQ(b[kBitmapAt + 56], char(0x80)); // the surplus second block was freed
    EXPECT_EQ(b.mid(512 + 448 * 32, 12), Be32({2, 7, 8}));
}

TEST(NewsHistory, AddSerialsTellWhetherACategoryHasNewArticles) {
    History t;
    {
        CMyNewsReadHistory h(t.Path());
        EXPECT_FALSE(h.IsNewAddSN(QByteArray(16, '\0'), 5));
        EXPECT_TRUE(h.IsNewAddSN(Guid(1), 5)); // never seen
        std::shared_ptr<CNZReadList> list = h.GetReadList(Guid(1));
        list->SetArticleCount(3);
        list->SetRead(1, true);
        EXPECT_TRUE(h.IsNewAddSN(Guid(1), 5));
        for (uint32_t id : {1, 2, 3})
            list->SetRead(id, true);
        EXPECT_FALSE(h.IsNewAddSN(Guid(1), 5));
    }
    CMyNewsReadHistory h(t.Path());
    EXPECT_FALSE(h.IsNewAddSN(Guid(1), 5));
    EXPECT_TRUE(h.IsNewAddSN(Guid(1), 6));
}

TEST(NewsHistory, ADamagedFileIsSetAsideAndANewOneStarted) {
    QByteArray hugeList = ExpectedNewFile();
    hugeList.replace(32, 4, Be32({1}));
    hugeList.replace(512, 28, Guid(1) + Be32({449, 1, 0}));
    hugeList.append(QByteArray(512 + 448 * 32 - hugeList.size(), '\0'));
    hugeList.append(Be32({0x40000000})); // a count whose size would overflow 32 bits, and the file
    QByteArray tooMany = ExpectedNewFile();
    tooMany.replace(32, 4, Be32({501}));
    QByteArray bitmapOutside = ExpectedNewFile();
    bitmapOutside.replace(12, 4, Be32({100000}));
    struct Case {
        const char* name;
        QByteArray bytes;
        bool atOpen;
    } cases[] = {
        {"foreign", QByteArray("not a history at all, but long enough to hold a header......"), true},
        {"short", QByteArray("nzht"), true},
        {"another version", QByteArray("nzht") + Be32({3}) + ExpectedNewFile().mid(8), true},
        {"more categories than the table", tooMany, true},
        {"bitmap past the end", bitmapOutside, true},
        {"read list past the end", hugeList, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        History t;
        t.Write(c.bytes);
        CMyNewsReadHistory h(t.Path());
        if (!c.atOpen) {
            EXPECT_TRUE(h.TakeProblem().isEmpty());
            std::shared_ptr<CNZReadList> list = h.GetReadList(Guid(1));
            ASSERT_TRUE(list);
            EXPECT_TRUE(list->Ids().empty());
        }
        EXPECT_FALSE(h.TakeProblem().isEmpty());
        EXPECT_EQ(t.Bytes(), ExpectedNewFile());
        const QStringList aside = QDir(t.dir.filePath(QStringLiteral("Data")))
                                      .entryList({QStringLiteral("News History.damaged-*")});
        ASSERT_EQ(aside.size(), 1);
        QFile kept(t.dir.filePath(QStringLiteral("Data/") + aside[0]));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), c.bytes);
    }
}

TEST(NewsHistory, ListsLoadedAfterTheFileIsRewrittenComeFromTheNewFile) {
    History t;
    {
        CMyNewsReadHistory h(t.Path());
        MarkRead(h, Guid(1), 1, 4);
        MarkRead(h, Guid(2), 100, 4);
    }
    CMyNewsReadHistory h(t.Path());
    ASSERT_EQ(h.GetReadList(Guid(2))->Ids().size(), 4u);
    // The first list grows past its block and moves; the lists are written and unloaded.
    MarkRead(h, Guid(1), 1, 40);
    h.PurgeToDisk();
    EXPECT_EQ(h.GetReadList(Guid(1))->Ids().size(), 40u);
    EXPECT_EQ(h.GetReadList(Guid(2))->Ids(), (std::vector<uint32_t>{100, 101, 102, 103}));
    EXPECT_TRUE(h.TakeProblem().isEmpty());
}
