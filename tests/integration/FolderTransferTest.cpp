// Folder transfers end to end: vantrel-cli's getdir and putdir against vantrel-testserver serving a
// folder: large trees both ways byte for byte, a transfer cut in the middle and gone on with (complete
// files kept as they are, the partial one continued, the rest new), empty folders and empty files, and
// symbolic links in an uploaded tree.

#include "ProcessSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace ProcessSupport;

struct Stamp {
    ino_t inode = 0;
    int64_t mtimeNs = 0;
    bool operator==(const Stamp& o) const { return inode == o.inode && mtimeNs == o.mtimeNs; }
};

Stamp StampOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return {st.st_ino, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Every file and folder below `root`, relative, with the contents of the files ("/" for a folder).
std::map<QString, QByteArray> Tree(const QString& root) {
    std::map<QString, QByteArray> out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString relative = QDir(root).relativeFilePath(path);
        if (info.isDir()) {
            out[relative] = "/";
        } else {
            QFile f(path);
            out[relative] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
        }
    }
    return out;
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray Pattern(int seed, int size) {
    QByteArray b(size, '\0');
    uint32_t x = uint32_t(seed) * 2654435761u + 1;
    for (char& c : b) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    return b;
}

// `files` files spread over `folders` folders (some of them nested), sizes from 0 to a few KiB.
void MakeTree(const QString& root, int folders, int files) {
    QDir().mkpath(root);
    for (int i = 0; i < files; ++i) {
        const int folder = i % folders;
        const QString dir =
            folder % 5 == 4 ? QStringLiteral("d%1/inner%1").arg(folder) : QStringLiteral("d%1").arg(folder);
        WriteFile(QStringLiteral("%1/%2/file %3.bin").arg(root, dir).arg(i), Pattern(i, (i * 37) % 5000));
    }
}

class FolderTransferTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(tmp.isValid());
        area = tmp.filePath(QStringLiteral("area"));
        home = tmp.filePath(QStringLiteral("home"));
        QDir().mkpath(area);
        QDir().mkpath(home);
        accounts = tmp.filePath(QStringLiteral("accounts"));
        WriteFile(accounts, "admin:pw:Admin:all\n");
        // These tests look at what one cut leaves behind: the client does not try again by itself.
        WriteFile(home + QStringLiteral("/Data/Transfer Options"), R"({"format":1,"maxAttempts":1})");
    }
    bool StartServer(const QStringList& extra = {}) {
        return server.Start(
            QStringList{QStringLiteral("--root"), area, QStringLiteral("--accounts"), accounts} + extra);
    }
    // Runs vantrel-cli with `commands`; its exit code, output in `out` and `err`.
    int Cli(const QString& commands, int ms = 240000) {
        QProcess p;
        p.start(CliPath(), {QStringLiteral("--home"), home, QStringLiteral("--agree"),
                            QStringLiteral("--login"), QStringLiteral("admin"), QStringLiteral("--password"),
                            QStringLiteral("pw"), QStringLiteral("-c"), commands, server.Address()});
        if (!p.waitForFinished(ms)) {
            p.kill();
            p.waitForFinished(3000);
            return -1;
        }
        out = QString::fromUtf8(p.readAllStandardOutput());
        err = QString::fromUtf8(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    QString Downloads(const QString& relative = {}) const {
        return QDir(home).filePath(QStringLiteral("Downloads/") + relative);
    }

    QTemporaryDir tmp;
    QString area, home, accounts, out, err;
    TestServer server;
};

TEST_F(FolderTransferTest, ThousandFilesInFiftyFoldersBothWaysByteIdentical) {
    MakeTree(area + QStringLiteral("/Big"), 50, 1000);
    const QString local = tmp.filePath(QStringLiteral("local/Sent"));
    MakeTree(local, 50, 1000);
    ASSERT_TRUE(StartServer());
    ASSERT_EQ(Cli(QStringLiteral("getdir Big; putdir \"%1\" /").arg(local)), 0) << err.toStdString();

    const auto served = Tree(area + QStringLiteral("/Big"));
    EXPECT_EQ(served.size(), 1000u + 50u + 10u);
    EXPECT_TRUE(Tree(Downloads(QStringLiteral("Big"))) == served);
    EXPECT_TRUE(Tree(area + QStringLiteral("/Sent")) == Tree(local));
    EXPECT_TRUE(out.contains(QStringLiteral("Downloaded folder /Big to"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Uploaded folder \u201CSent\u201D to /."))) << out.toStdString();
}

TEST_F(FolderTransferTest, DownloadFromAServerThatWaitsForEveryAnswer) {
    // The server announces nothing before the client's "next": the client's answers go out one by one.
    MakeTree(area + QStringLiteral("/Big"), 20, 300);
    ASSERT_TRUE(StartServer({QStringLiteral("--wait-for-answers")}));
    ASSERT_EQ(Cli(QStringLiteral("getdir Big")), 0) << err.toStdString();
    const auto served = Tree(area + QStringLiteral("/Big"));
    EXPECT_EQ(served.size(), 300u + 20u + 4u);
    EXPECT_TRUE(Tree(Downloads(QStringLiteral("Big"))) == served);
}

// Files large enough that a cut at a fraction of the stream lands inside one of them.
void MakeResumeTree(const QString& root) {
    // Names that sort in the order of their numbers, which is the order the items travel in.
    for (int i = 0; i < 12; ++i)
        WriteFile(QStringLiteral("%1/%2/part%3.bin")
                      .arg(root, i < 6 ? QStringLiteral("one") : QStringLiteral("two"))
                      .arg(i, 2, 10, QLatin1Char('0')),
                  Pattern(100 + i, 40000 + i * 1000));
}

// A cut in the middle of a file chosen at random from the third to the tenth of that tree: the bytes of
// the files before it, half of it, and a little more (headers of a few hundred bytes an item fall well
// within the half file).
QString RandomCut() {
    const int file = QRandomGenerator::global()->bounded(2, 10);
    int bytes = 0;
    for (int i = 0; i < file; ++i)
        bytes += 40000 + i * 1000;
    return QString::number(bytes + (40000 + file * 1000) / 2 + QRandomGenerator::global()->bounded(0, 5000));
}

TEST_F(FolderTransferTest, DownloadCutMidwayGoesOnSkippingCompleteResumingPartial) {
    MakeResumeTree(area + QStringLiteral("/Res"));
    const QString cut = RandomCut();
    SCOPED_TRACE("cut after " + cut.toStdString());
    ASSERT_TRUE(StartServer({QStringLiteral("--cut-after"), cut}));
    EXPECT_NE(Cli(QStringLiteral("getdir Res")), 0);
    const QString local = Downloads(QStringLiteral("Res"));

    // What the cut left: some complete files, one partial one, the rest not there yet.
    std::map<QString, Stamp> complete;
    QString partial;
    Stamp partialStamp;
    int missing = 0;
    for (const auto& [path, bytes] : Tree(area + QStringLiteral("/Res"))) {
        if (bytes == "/") continue;
        const QString at = local + QLatin1Char('/') + path;
        if (QFileInfo::exists(at)) {
            QFile f(at);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), bytes) << path.toStdString();
            complete[at] = StampOf(at);
        } else if (QFileInfo(at + QStringLiteral(".vpf")).size() > 0) {
            EXPECT_TRUE(partial.isEmpty());
            partial = at;
            partialStamp = StampOf(at + QStringLiteral(".vpf"));
        } else {
            ++missing;
        }
    }
    ASSERT_GE(complete.size(), 2u);
    ASSERT_FALSE(partial.isEmpty());
    ASSERT_GE(missing, 2);

    ASSERT_EQ(Cli(QStringLiteral("getdir Res")), 0) << err.toStdString();
    EXPECT_TRUE(Tree(local) == Tree(area + QStringLiteral("/Res")));
    for (const auto& [path, stamp] : complete)
        EXPECT_TRUE(StampOf(path) == stamp) << "rewritten: " << path.toStdString();
    // The partial file was continued and renamed, not started anew.
    EXPECT_EQ(StampOf(partial).inode, partialStamp.inode);
}

TEST_F(FolderTransferTest, UploadCutMidwayGoesOnSkippingCompleteResumingPartial) {
    const QString local = tmp.filePath(QStringLiteral("local/Res"));
    MakeResumeTree(local);
    const QString cut = RandomCut();
    SCOPED_TRACE("cut after " + cut.toStdString());
    ASSERT_TRUE(StartServer({QStringLiteral("--cut-after"), cut}));
    EXPECT_NE(Cli(QStringLiteral("putdir \"%1\"").arg(local)), 0);
    const QString remote = area + QStringLiteral("/Res");
    std::map<QString, Stamp> complete;
    QString partial;
    for (const auto& [path, bytes] : Tree(local)) {
        if (bytes == "/") continue;
        const QString at = remote + QLatin1Char('/') + path;
        if (QFileInfo::exists(at))
            complete[at] = StampOf(at);
        else if (QFileInfo(at + QStringLiteral(".vpf")).size() > 0)
            partial = at;
    }
    ASSERT_GE(complete.size(), 2u);
    ASSERT_FALSE(partial.isEmpty());
    const ino_t partialInode = StampOf(partial + QStringLiteral(".vpf")).inode;

    ASSERT_EQ(Cli(QStringLiteral("putdir \"%1\"").arg(local)), 0) << err.toStdString();
    EXPECT_TRUE(Tree(remote) == Tree(local));
    for (const auto& [path, stamp] : complete)
        EXPECT_TRUE(StampOf(path) == stamp) << "sent again: " << path.toStdString();
    EXPECT_EQ(StampOf(partial).inode, partialInode);
}

// A folder upload asks the server to go on with what it holds (Field_FileTransferOptions = 1) only when
// the destination's listing shows a folder of that name there.
TEST_F(FolderTransferTest, FolderUploadAsksToGoOnOnlyWhenTheFolderIsThere) {
    const QString local = tmp.filePath(QStringLiteral("local/Up"));
    WriteFile(local + QStringLiteral("/a.txt"), "first");
    const QString log = tmp.filePath(QStringLiteral("requests"));
    ASSERT_TRUE(StartServer({QStringLiteral("--log-requests"), log}));
    // The options field of each folder upload request, "-" when absent.
    const auto folderUploadOptions = [&] {
        QStringList options;
        QFile file(log);
        if (!file.open(QIODevice::ReadOnly)) return options;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> words = line.split(' ');
            if (words.value(0) != "213") continue;
            QString value = QStringLiteral("-");
            for (const QByteArray& word : words)
                if (word.startsWith("204=")) value = QString::fromLatin1(word.mid(4));
            options << value;
        }
        return options;
    };

    ASSERT_EQ(Cli(QStringLiteral("putdir \"%1\"").arg(local)), 0) << err.toStdString();
    EXPECT_EQ(folderUploadOptions(), QStringList{QStringLiteral("-")});
    WriteFile(local + QStringLiteral("/b.txt"), "second");
    ASSERT_EQ(Cli(QStringLiteral("putdir \"%1\"").arg(local)), 0) << err.toStdString();
    EXPECT_EQ(folderUploadOptions(), (QStringList{QStringLiteral("-"), QStringLiteral("0001")}));
    EXPECT_TRUE(Tree(area + QStringLiteral("/Up")) == Tree(local));
}

TEST_F(FolderTransferTest, EmptyFoldersAndEmptyFiles) {
    QDir().mkpath(area + QStringLiteral("/Nothing"));
    QDir().mkpath(area + QStringLiteral("/Hollow/inner/deeper"));
    for (int i = 0; i < 5; ++i)
        WriteFile(area + QStringLiteral("/Zeros/z%1").arg(i), {});
    const QString local = tmp.filePath(QStringLiteral("local"));
    QDir().mkpath(local + QStringLiteral("/UpNothing"));
    for (int i = 0; i < 5; ++i)
        WriteFile(local + QStringLiteral("/UpZeros/sub/z%1").arg(i), {});
    ASSERT_TRUE(StartServer());
    ASSERT_EQ(Cli(QStringLiteral("getdir Nothing; getdir Hollow; getdir Zeros; putdir \"%1/UpNothing\"; "
                                 "putdir \"%1/UpZeros\"")
                      .arg(local)),
              0)
        << err.toStdString();
    EXPECT_TRUE(QFileInfo(Downloads(QStringLiteral("Nothing"))).isDir());
    EXPECT_TRUE(Tree(Downloads(QStringLiteral("Nothing"))).empty());
    EXPECT_TRUE(Tree(Downloads(QStringLiteral("Hollow"))) == Tree(area + QStringLiteral("/Hollow")));
    EXPECT_TRUE(Tree(Downloads(QStringLiteral("Zeros"))) == Tree(area + QStringLiteral("/Zeros")));
    EXPECT_EQ(Tree(Downloads(QStringLiteral("Zeros"))).size(), 5u);
    EXPECT_TRUE(QFileInfo(area + QStringLiteral("/UpNothing")).isDir());
    EXPECT_TRUE(Tree(area + QStringLiteral("/UpNothing")).empty());
    EXPECT_TRUE(Tree(area + QStringLiteral("/UpZeros")) == Tree(local + QStringLiteral("/UpZeros")));
}

TEST_F(FolderTransferTest, UploadFollowsLinksInsideTheTreeOnlyAndSaysWhatItSkipped) {
    const QString local = tmp.filePath(QStringLiteral("local/Linked"));
    WriteFile(local + QStringLiteral("/real/data.txt"), "inside");
    WriteFile(tmp.filePath(QStringLiteral("secret.txt")), "outside");
    auto link = [&](const char* target, const QString& at) {
        ASSERT_EQ(::symlink(target, QFile::encodeName(local + at).constData()), 0);
    };
    link("real/data.txt", QStringLiteral("/copy.txt"));    // a file inside: sent as a file
    link("real", QStringLiteral("/alias"));                // a folder inside, not on its way: sent
    link("..", QStringLiteral("/real/up"));                // the folder above: a loop
    link(".", QStringLiteral("/self"));                    // the uploaded folder itself: a loop
    link("../../secret.txt", QStringLiteral("/leak.txt")); // outside the tree
    link("/", QStringLiteral("/root"));                    // outside the tree
    link("missing", QStringLiteral("/dangling"));
    ASSERT_TRUE(StartServer());
    ASSERT_EQ(Cli(QStringLiteral("putdir \"%1\"").arg(local)), 0) << err.toStdString();

    const QString remote = area + QStringLiteral("/Linked");
    std::map<QString, QByteArray> expected{{QStringLiteral("real"), "/"},
                                           {QStringLiteral("real/data.txt"), "inside"},
                                           {QStringLiteral("alias"), "/"},
                                           {QStringLiteral("alias/data.txt"), "inside"},
                                           {QStringLiteral("copy.txt"), "inside"}};
    EXPECT_TRUE(Tree(remote) == expected);
    for (const char* name : {"real/up", "self", "leak.txt", "root", "dangling"})
        EXPECT_TRUE(err.contains(QStringLiteral("Skipped ") + QLatin1String(name))) << name << "\n"
                                                                                    << err.toStdString();
}

} // namespace

TEST_F(FolderTransferTest, ResumedItemsALyingServerDoesNotHonourNeverCorruptTheFolder) {
    // The server sends every resumed item whole from its start again. "sub/a.bin" holds 1234 right bytes,
    // "sub/b.bin" more bytes than the file has now; "c.bin" is new.
    const QByteArray a = Pattern(1, 5000), b = Pattern(2, 1000), c = Pattern(3, 700);
    WriteFile(area + QStringLiteral("/F/sub/a.bin"), a);
    WriteFile(area + QStringLiteral("/F/sub/b.bin"), b);
    WriteFile(area + QStringLiteral("/F/c.bin"), c);
    const QString local = Downloads(QStringLiteral("F"));
    WriteFile(local + QStringLiteral("/sub/a.bin.vpf"), a.left(1234));
    WriteFile(local + QStringLiteral("/sub/b.bin.vpf"), Pattern(4, 3000));
    ASSERT_TRUE(StartServer({QStringLiteral("--ignore-resume")}));
    // Each item starts over once, from its beginning.
    ASSERT_EQ(Cli(QStringLiteral("getdir F")), 0) << err.toStdString();
    EXPECT_EQ(out.count(QStringLiteral("starts over from the beginning")), 2) << out.toStdString();
    std::map<QString, QByteArray> expected{{QStringLiteral("sub"), "/"},
                                           {QStringLiteral("sub/a.bin"), a},
                                           {QStringLiteral("sub/a.bin.vpf.untrusted"), a.left(1234)},
                                           {QStringLiteral("sub/b.bin"), b},
                                           {QStringLiteral("sub/b.bin.vpf.untrusted"), Pattern(4, 3000)},
                                           {QStringLiteral("c.bin"), c}};
    EXPECT_TRUE(Tree(local) == expected);
}
