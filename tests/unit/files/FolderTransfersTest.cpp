// Folder transfers against a scripted server: item paths that try to leave the target folder, item counts
// and headers the format cannot hold, and the walk of a local tree for an upload.
#include "support/FilesTestSupport.h"

#include "client/CMyTask.h"
#include "files/FolderTransfers.h"
#include "files/Transfers.h"
#include "protocol/Catalogue.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

QByteArray BE16(uint16_t v) {
    return BE32(v).right(2);
}

QByteArray PathOf(const QList<QByteArray>& levels) {
    QByteArray p = BE16(uint16_t(levels.size()));
    for (const QByteArray& name : levels)
        p += BE16(0) + char(uint8_t(name.size())) + name;
    return p;
}

QByteArray Item(bool folder, const QList<QByteArray>& levels) {
    const QByteArray path = PathOf(levels);
    return BE16(uint16_t(2 + path.size())) + BE16(folder ? 1 : 0) + path;
}

// A file item as the server sends it once asked: header, then (the client answering 1) size and stream.
QByteArray FileItem(const QList<QByteArray>& levels, const QByteArray& data) {
    const QByteArray stream = ServerStream(data);
    return Item(false, levels) + BE32(uint32_t(stream.size())) + stream;
}

void Write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QStringList Listing(const QString& root) {
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

// Serves Tran_DownloadFldr with `count` items and reference 91; the peer sends `items` as soon as the
// client's header is in (the client's actions are read, not waited for).
void ServeFolder(FilesSession& s, int64_t count, const QByteArray& items, bool close = true) {
    s.onFileTransaction = [&s, count, items](const STestTransaction& t) {
        if (t.type != Tran_DownloadFldr) return;
        FieldBytes reply;
        reply.AddInt(Field_FolderItemCount, uint32_t(count))
            .AddInt(Field_TransferSize, uint32_t(items.size()))
            .AddInt(Field_RefNum, 91);
        s.server->Reply(t, reply.Bytes());
    };
    s.transfer.onHeader = [items, close](TransferPeer& p) {
        p.Write(items);
        if (close) p.Close();
    };
}

TEST(FolderDownload, HostileItemPathsStayInsideTheTargetFolder) {
    FilesSession s;
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    Write(outside.filePath(QStringLiteral("victim")), "untouched");
    const QString target = s.Downloaded(QStringLiteral("Evil"));
    ASSERT_TRUE(QDir().mkpath(target));
    // Links planted in the target folder beforehand: never written through.
    ASSERT_EQ(::symlink(QFile::encodeName(outside.filePath(QStringLiteral("victim"))).constData(),
                        QFile::encodeName(target + QStringLiteral("/done")).constData()),
              0);
    ASSERT_EQ(::symlink(QFile::encodeName(outside.filePath(QStringLiteral("victim"))).constData(),
                        QFile::encodeName(target + QStringLiteral("/part.vpf")).constData()),
              0);

    const QByteArray items = FileItem({"..", "..", "up"}, "a") + FileItem({"/etc/passwd"}, "b") +
                             FileItem({"", "empty level"}, "c") + FileItem({".", "dot"}, "d") +
                             Item(true, {"a/../../b"}) + FileItem({"done"}, "e");
    ServeFolder(s, 6, items);
    s.App().Files().DoFileDownload("Evil", {}, 0, true, 0, SMyDownloadOptions{{}, false, true, false});
    ASSERT_TRUE(s.WaitEnded());
    ASSERT_TRUE(s.fe.ended[0].ok) << s.fe.ended[0].error.toStdString();
    // The folder opens with its header and the request for the first item, in one piece.
    EXPECT_EQ(s.transfer.received.left(18), "VTXF" + BE32(91) + BE32(0) + BE16(1) + BE16(0) + BE16(3));

    QStringList expected =
        QStringLiteral("--|--/--|--/--/up|-|-/empty level|-etc-passwd|-/dot|a-..-..-b|done|part.vpf")
            .split(QLatin1Char('|'));
    expected.sort();
    EXPECT_EQ(Listing(target), expected);
    QFile victim(outside.filePath(QStringLiteral("victim")));
    ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
    EXPECT_EQ(victim.readAll(), "untouched");
    EXPECT_EQ(Listing(outside.path()), QStringList{QStringLiteral("victim")});
    EXPECT_EQ(Listing(s.downloads.path()).filter(QRegularExpression(QStringLiteral("^[^E]"))), QStringList());
}

TEST(FolderDownload, LinksOnTheWayAreRefusedNotFollowed) {
    // A planted link where the server's path needs a folder, and one where the partial file would go.
    struct Case {
        const char* plant;
        QByteArray items;
    };
    const Case cases[] = {
        {"sub", FileItem({"sub", "x"}, "data")},
        {"sub", Item(true, {"sub"})},
        {"f.vpf", FileItem({"f"}, "data")},
    };
    for (const Case& c : cases) {
        FilesSession s;
        QTemporaryDir outside;
        const QString target = s.Downloaded(QStringLiteral("Evil"));
        ASSERT_TRUE(QDir().mkpath(target));
        ASSERT_EQ(
            ::symlink(QFile::encodeName(outside.path()).constData(),
                      QFile::encodeName(target + QLatin1Char('/') + QLatin1String(c.plant)).constData()),
            0);
        ServeFolder(s, 1, c.items);
        s.App().Files().DoFileDownload("Evil", {}, 0, true, 0, SMyDownloadOptions{{}, false, true, false});
        ASSERT_TRUE(s.WaitEnded()) << c.plant;
        EXPECT_FALSE(s.fe.ended[0].ok) << c.plant;
        EXPECT_TRUE(Listing(outside.path()).isEmpty()) << c.plant;
    }
}

TEST(FolderDownload, ImpossibleCountsAndHeadersFailClearly) {
    struct Case {
        int64_t count;
        QByteArray items;
        const char* error;
    };
    const QByteArray tooLong = BE16(2 + 2049) + BE16(0) + QByteArray(2049, 'x');
    const QByteArray overrun = BE16(2 + 2 + 3 + 1) + BE16(0) + BE16(5) + BE16(0) + char(1) + "a";
    const QByteArray trailing = BE16(2 + 6 + 3) + BE16(0) + PathOf({"a"}) + "zzz";
    const Case cases[] = {
        {-1, {}, "number of folder items"},
        {int64_t(0x80000000), {}, "number of folder items"},
        {1, tooLong, "damaged folder item"},
        {1, overrun, "damaged folder item"},
        {1, trailing, "damaged folder item"},
        {1, Item(false, {}), "damaged folder item"},
        // Fewer items than announced, then the connection closes: lost, not a hang.
        {3, FileItem({"one"}, "1"), "connected"},
    };
    for (const Case& c : cases) {
        FilesSession s;
        ServeFolder(s, c.count, c.items);
        s.App().Files().DoFileDownload("F", {}, 0, true, 0, SMyDownloadOptions{{}, false, true, false});
        ASSERT_TRUE(s.WaitEnded()) << c.error;
        EXPECT_FALSE(s.fe.ended[0].ok);
        EXPECT_TRUE(s.fe.ended[0].error.contains(QLatin1String(c.error), Qt::CaseInsensitive))
            << s.fe.ended[0].error.toStdString();
    }
}

TEST(FolderDownload, AnswersEachItemInTurnWhenTheServerSendsAhead) {
    // The server sends every item at once, as it may after folders and finished files. The client still
    // answers each item in order: "next" for a folder (the last one too), a file it has and a file it
    // finished, "send" for a file it lacks, "resume" for one with a partial file.
    const QByteArray next = BE16(3), send = BE16(1);
    struct Case {
        const char* what;
        int64_t count;
        QByteArray items;
        QByteArray actions; // after the 16-byte header and the opening "next"
        const char* files;  // "path=content" in the target, or "path/" for a folder, split by "|"
    };
    const Case cases[] = {
        {"files between folders", 4,
         Item(true, {"d"}) + FileItem({"d", "a"}, "A") + FileItem({"d", "b"}, "B") + Item(true, {"e"}),
         next + send + next + send + next + next, "d/|d/a=A|d/b=B|e/"},
        {"a name twice in a folder made here: the second is there already", 3,
         Item(true, {"d"}) + FileItem({"d", "x"}, "1") + Item(false, {"d", "x"}), next + send + next + next,
         "d/|d/x=1"},
    };
    for (const Case& c : cases) {
        FilesSession s;
        ServeFolder(s, c.count, c.items, false);
        s.App().Files().DoFileDownload("F", {}, 0, true, 0, SMyDownloadOptions{{}, false, true, false});
        ASSERT_TRUE(s.WaitEnded()) << c.what;
        ASSERT_TRUE(s.fe.ended[0].ok) << c.what << ": " << s.fe.ended[0].error.toStdString();
        const QByteArray expected = "VTXF" + BE32(91) + BE32(0) + BE16(1) + BE16(0) + next + c.actions;
        WaitFor([&] { return s.transfer.received.size() >= expected.size(); });
        EXPECT_EQ(s.transfer.received.toHex(), expected.toHex()) << c.what;
        QStringList found;
        const QString target = s.Downloaded(QStringLiteral("F"));
        for (const QString& path : Listing(target)) {
            QFile f(target + QLatin1Char('/') + path);
            found << (QFileInfo(f).isDir()
                          ? path + QLatin1Char('/')
                          : path + QLatin1Char('=') +
                                QString::fromLatin1(f.open(QIODevice::ReadOnly) ? f.readAll() : "?"));
        }
        EXPECT_EQ(found, QString::fromLatin1(c.files).split(QLatin1Char('|'))) << c.what;
    }
}

TEST(FolderDownload, APartialFileNamedLikeAnEarlierItemIsStillResumed) {
    // "x.vpf" arrives as an item of its own, then "x": in a folder made by this download the client
    // still looks for the partial file of "x", finds that item and asks to resume from it.
    FilesSession s;
    ServeFolder(s, 3, Item(true, {"d"}) + FileItem({"d", "x.vpf"}, "PP") + Item(false, {"d", "x"}), false);
    s.App().Files().DoFileDownload("F", {}, 0, true, 0, SMyDownloadOptions{{}, false, true, false});
    const QByteArray record = UFileSys::MakeResumeRecord(2);
    const QByteArray expected =
        BE16(3) + BE16(1) + BE16(3) + BE16(2) + BE16(uint16_t(record.size())) + record;
    ASSERT_TRUE(WaitFor([&] { return s.transfer.received.size() >= 18 + expected.size(); }))
        << s.transfer.received.toHex().toStdString();
    EXPECT_EQ(s.transfer.received.mid(18).toHex(), expected.toHex());
}

// A listing entry of a file as the server sends it.
QByteArray FileEntry(const QByteArray& name, uint32_t size) {
    return "BINAdosa" + BE32(size) + QByteArray(6, '\0') + BE16(uint16_t(name.size())) + name;
}

QByteArray Pattern(int size) {
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 13 + i / 251) & 0xFF);
    return b;
}

// A server that lies about resuming folder item "x" of folder "F": its listing says `listed` bytes, and
// whatever the client answers it sends `sent` whole as the item, each transfer cut `cutShort` bytes
// before its end. Records the folders whose listings were asked for.
struct FolderLiar {
    QList<QByteArray> listed;
};
void ServeFolderLies(FilesSession& s, FolderLiar& liar, const QByteArray& sent, uint32_t listed,
                     int cutShort) {
    s.onFileTransaction = [&s, &liar, listed](const STestTransaction& t) {
        if (t.type == Tran_GetFileList) {
            liar.listed << FieldOf(t.data, Field_FilePath);
            s.server->Reply(t, FieldBytes().Add(Field_FileNameWithInfo, FileEntry("x", listed)).Bytes());
            return;
        }
        if (t.type != Tran_DownloadFldr) return;
        s.server->Reply(t, FieldBytes()
                               .AddInt(Field_FolderItemCount, 1)
                               .AddInt(Field_TransferSize, uint32_t(100000))
                               .AddInt(Field_RefNum, 91)
                               .Bytes());
    };
    const QByteArray item = FileItem({"x"}, sent);
    s.transfer.onHeader = [item, cutShort](TransferPeer& p) {
        p.Write(item.left(item.size() - cutShort));
        p.Close();
    };
}

TEST(FolderDownload, AResumedItemTheServerDoesNotHonourStartsOverOnceAndNeverCorruptsTheFile) {
    const QByteArray file = Pattern(5000);
    const QByteArray newer = Pattern(1000).replace(0, 5, "NEWER");
    struct Case {
        const char* what;
        QByteArray partial; // F/x.vpf before the download
        QByteArray sent;    // the item's data fork, every time
        uint32_t listed;    // the size the folder's listing gives
    };
    const Case cases[] = {
        {"whole fork again", file.left(1234), file, 5000},
        {"smaller file", file.left(3000), newer, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FilesSession s;
        const QString target = s.Downloaded(QStringLiteral("F"));
        ASSERT_TRUE(QDir().mkpath(target));
        Write(target + QStringLiteral("/x.vpf"), c.partial);
        FolderLiar liar;
        ServeFolderLies(s, liar, c.sent, c.listed, 0);
        s.App().Files().DoFileDownload("F", {}, 0, true, 0, SMyDownloadOptions{{}, false, true, false});
        ASSERT_TRUE(s.WaitEnded(1, 20000));
        ASSERT_TRUE(s.fe.ended[0].ok) << s.fe.ended[0].error.toStdString();
        // The folder was asked for twice: the partial file did not fit the first answer.
        EXPECT_EQ(s.server->Count(Tran_DownloadFldr), 2);
        EXPECT_EQ(liar.listed, QList<QByteArray>{BE16(1) + BE16(0) + '\x01' + 'F'});
        EXPECT_EQ(Listing(target), (QStringList{QStringLiteral("x"), QStringLiteral("x.vpf.untrusted")}));
        QFile done(target + QStringLiteral("/x")), aside(target + QStringLiteral("/x.vpf.untrusted"));
        ASSERT_TRUE(done.open(QIODevice::ReadOnly) && aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(done.readAll(), c.sent);
        EXPECT_EQ(aside.readAll(), c.partial);
        EXPECT_EQ(s.f->frontEnd.Calls(QStringLiteral("Message|Download Started Over")).size(), 1);
    }
}

TEST(FolderDownload, RetriesOfAnItemTheServerRestartsFromZeroDoNotGrowIt) {
    FilesSession s;
    SMyTransferSettings retrying = s.Files().Transfers().Settings();
    retrying.maxAttempts = 6;
    retrying.retryFirstDelayMs = 20;
    s.Files().Transfers().SetSettings(retrying);
    const QByteArray file = Pattern(5000);
    FolderLiar liar;
    ServeFolderLies(s, liar, file, 5000, 1000);
    s.App().Files().DoFileDownload("F", {}, 0, true, 0);
    // The waits before retries run on the session's clock.
    ASSERT_TRUE(WaitFor(
        [&] {
            s.f->clock.Advance(100);
            return !s.fe.ended.empty();
        },
        30000));
    EXPECT_FALSE(s.fe.ended[0].ok);
    EXPECT_TRUE(s.fe.ended[0].error.contains(QStringLiteral("does not fit")))
        << s.fe.ended[0].error.toStdString();
    // From 0, a resume that did not fit, from 0 once more, a second resume that did not fit: the end.
    EXPECT_EQ(s.server->Count(Tran_DownloadFldr), 4);
    const QString target = s.Downloaded(QStringLiteral("F"));
    const QStringList left = Listing(target);
    EXPECT_EQ(left, (QStringList{QStringLiteral("x.vpf.untrusted"), QStringLiteral("x.vpf.untrusted 2")}));
    for (const QString& name : left) {
        QFile f(target + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), file.left(4000)) << name.toStdString();
    }
}

TEST(FolderDownload, NoItemsMakesTheFolderWithoutConnecting) {
    FilesSession s;
    ServeFolder(s, 0, {});
    s.App().Files().DoFileDownload("Void", {}, 0, true, 0);
    ASSERT_TRUE(s.WaitEnded());
    EXPECT_TRUE(s.fe.ended[0].ok);
    EXPECT_TRUE(QFileInfo(s.Downloaded(QStringLiteral("Void"))).isDir());
    EXPECT_EQ(s.transfer.connections, 0);
}

// The walk's path of an item, read forwards from where it was written.
QByteArray Walked(CMyDLFldr& tree, bool& isFolder, int& space, uint16_t& levels, bool& more) {
    static char buffer[FolderWire::kPathBuffer];
    char* pos = buffer + sizeof buffer;
    space = int(sizeof buffer);
    levels = 0;
    more = tree.GetNextItem(pos, space, levels, isFolder) != nullptr;
    return space < 0 ? QByteArray() : QByteArray(pos, int(buffer + sizeof buffer - pos));
}

TEST(FolderWalk, FolderBeforeItsContentsPathsWrittenFromTheTop) {
    QTemporaryDir dir;
    const QString top = dir.filePath(QStringLiteral("T"));
    ASSERT_TRUE(QDir().mkpath(top + QStringLiteral("/a")));
    Write(top + QStringLiteral("/a/f"), "12345");
    Write(top + QStringLiteral("/g"), "");
    // Five levels of 200-byte names below "z": the fifth leaves less room than an item needs, and its
    // file does not fit at all.
    QString deep = top + QStringLiteral("/z");
    for (int i = 0; i < 5; ++i)
        deep += QLatin1Char('/') + QString(200, u'y');
    ASSERT_TRUE(QDir().mkpath(deep));
    Write(deep + QLatin1Char('/') + QString(200, u'w'), "x");

    CMyDLFldr::SWalk walk;
    walk.top = QFile::encodeName(QFileInfo(top).canonicalFilePath());
    CMyDLFldr tree(walk.top, "T", nullptr, true, walk);
    EXPECT_EQ(tree.GetTotalItems(), 1u + 1 + 1 + 1 + 1 + 5 + 1);
    EXPECT_EQ(tree.GetTotalSize(), 6u);

    bool isFolder = false, more = false;
    int space = 0;
    uint16_t levels = 0;
    const auto level = [](const QByteArray& name) { return BE16(0) + char(uint8_t(name.size())) + name; };
    EXPECT_EQ(Walked(tree, isFolder, space, levels, more), level("T"));
    EXPECT_TRUE(isFolder);
    EXPECT_EQ(Walked(tree, isFolder, space, levels, more), level("T") + level("a"));
    EXPECT_TRUE(isFolder);
    EXPECT_EQ(levels, 2);
    EXPECT_EQ(Walked(tree, isFolder, space, levels, more), level("T") + level("a") + level("f"));
    EXPECT_FALSE(isFolder);
    EXPECT_EQ(space, 1024 - 12);
    EXPECT_EQ(Walked(tree, isFolder, space, levels, more), level("T") + level("g"));
    EXPECT_EQ(Walked(tree, isFolder, space, levels, more), level("T") + level("z"));
    int tooLong = 0;
    for (;;) {
        Walked(tree, isFolder, space, levels, more);
        if (!more) break;
        tooLong += space < FolderWire::kMinPathRoom;
    }
    EXPECT_EQ(tooLong, 2);
}

} // namespace
