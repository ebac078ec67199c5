// End-to-end: the file commands of vantrel-cli against vantrel-testserver --root over 127.0.0.1, both
// started as programs.
//
// VANTREL_TEST_TRANSFER_MIB sets the size of the big transfer (default 32; 1024 for a full gigabyte).

#include "ProcessSupport.h"
#include "files/UFileSys.h"
#include "protocol/Catalogue.h"
#include "support/PeerClient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace ProcessSupport;

QByteArray Random(qsizetype n, quint32 seed) {
    QByteArray out(n, '\0');
    QRandomGenerator generator(seed);
    for (qsizetype i = 0; i < n; ++i)
        out[i] = char(generator.generate() & 0xFF);
    return out;
}

bool WriteFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A big file that is quick to make: sparse, with distinct random blocks spread over it and at its end,
// so that a misplaced or lost piece shows.
bool MakeBigFile(const QString& path, qint64 size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size)) return false;
    const qint64 step = std::max<qint64>(size / 64, 8192);
    for (qint64 at = 0; at < size; at += step) {
        const qint64 n = std::min<qint64>(4096, size - at);
        if (!file.seek(at) || file.write(Random(n, quint32(at / step + 1))) != n) return false;
    }
    return file.seek(size - 100) && file.write(Random(100, 99)) == 100;
}

// Whether two files hold the same bytes (read in pieces: they may be big).
::testing::AssertionResult SameFile(const QString& a, const QString& b) {
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly))
        return ::testing::AssertionFailure() << "cannot open " << a.toStdString();
    if (!fb.open(QIODevice::ReadOnly))
        return ::testing::AssertionFailure() << "cannot open " << b.toStdString();
    if (fa.size() != fb.size())
        return ::testing::AssertionFailure() << "sizes " << fa.size() << " and " << fb.size();
    for (qint64 at = 0; at < fa.size();) {
        const QByteArray x = fa.read(1 << 20), y = fb.read(1 << 20);
        if (x != y) return ::testing::AssertionFailure() << "they differ in the MiB at " << at;
        at += x.size();
        if (x.isEmpty()) break;
    }
    return ::testing::AssertionSuccess();
}

// Established connections on this machine whose far end is 127.0.0.1:`port`.
int ConnectionsTo(uint16_t port) {
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly)) return -1;
    const QByteArray far = "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    int count = 0;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> columns = line.simplified().split(' ');
        if (columns.size() > 3 && columns[2] == far && columns[3] == "01") ++count;
    }
    return count;
}

struct CliResult {
    int exitCode = -1;
    QString out;
    QString err;
};

// A -c command list as the splitter reads it: the text quoted, with its quotes and backslashes escaped.
QString Quote(const QString& text) {
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

class FileCommandsTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(dir.isValid());
        for (const char* sub : {"root", "home", "dl", "local"})
            ASSERT_TRUE(QDir(dir.path()).mkpath(QLatin1String(sub)));
        ASSERT_TRUE(WriteFile(At("accounts"), "admin:pw:Admin:all\n"
                                              "none:pw:Nobody:none\n"
                                              "getter:pw:Getter:1,2\n"));
        QFile::setPermissions(At("accounts"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // These tests look at what one cut leaves behind: the client does not try again by itself.
        ASSERT_TRUE(QDir(At("home")).mkpath(QStringLiteral("Data")));
        ASSERT_TRUE(WriteFile(At("home/Data/Transfer Options"), R"({"format":1,"maxAttempts":1})"));
    }

    QString At(const QString& name) const { return dir.filePath(name); }
    QString At(const char* name) const { return At(QString::fromUtf8(name)); }
    QString Root(const QString& name = {}) const { return At(QStringLiteral("root/") + name); }
    QString Dl(const QString& name = {}) const { return At(QStringLiteral("dl/") + name); }

    bool StartServer(const QStringList& extra = {}) {
        return server->Start(
            QStringList{QStringLiteral("--root"), Root(), QStringLiteral("--accounts"), At("accounts")} +
            extra);
    }

    QStringList Args(const QString& login, const QStringList& extra) const {
        return QStringList{QStringLiteral("--home"),      At("home"),
                           QStringLiteral("--downloads"), Dl(),
                           QStringLiteral("--login"),     login,
                           QStringLiteral("--password"),  QStringLiteral("pw")} +
               extra;
    }

    void Prepare(QProcess& process) const {
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(At("local"));
    }

    // vantrel-cli -c `commands` run to its end.
    CliResult RunCli(const QString& login, const QString& commands, const QStringList& extra = {},
                     int ms = 60000) {
        QProcess process;
        Prepare(process);
        process.start(CliPath(), Args(login, extra) + QStringList{QStringLiteral("-c"), commands, Address()});
        process.closeWriteChannel();
        CliResult run;
        if (!process.waitForFinished(ms)) {
            process.kill();
            process.waitForFinished(2000);
            run.err = QStringLiteral("<timed out>");
        }
        run.exitCode = process.exitCode();
        run.out += QString::fromUtf8(process.readAllStandardOutput());
        run.err += QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    // vantrel-cli reading its commands from standard input; logged in when this returns true.
    bool StartShell(QProcess& process, QByteArray& out, const QString& login = QStringLiteral("admin")) {
        Prepare(process);
        process.start(CliPath(), Args(login, {}) + QStringList{Address()});
        return WaitForOutput(process, out, "Connected to");
    }

    virtual QString Address() const { return server->Address(); }

    QTemporaryDir dir;
    std::unique_ptr<TestServer> server = std::make_unique<TestServer>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
};

// Sends lines ("; " between them) to a shell and collects its output until it holds `until`.
bool Say(QProcess& shell, QByteArray& out, QByteArray lines, const char* until) {
    shell.write(lines.replace("; ", "\n") + '\n');
    return WaitForOutput(shell, out, until);
}

} // namespace

TEST_F(FileCommandsTest, ListsFoldersFromTheRootAndServesTheCacheUntilAChangeMarksIt) {
    ASSERT_TRUE(QDir().mkpath(Root(QStringLiteral("Music/Old"))));
    ASSERT_TRUE(WriteFile(Root(QStringLiteral("readme.txt")), "hello\n"));
    ASSERT_TRUE(WriteFile(Root(QStringLiteral("Music/song.mp3")), Random(5000, 1)));
    ASSERT_TRUE(StartServer());

    const CliResult run =
        RunCli(QStringLiteral("admin"),
               QStringLiteral("ls; ls Music; cd Music; pwd; ls; ls ..; cd Old; pwd; cd /; pwd; ls nowhere"));
    EXPECT_EQ(run.exitCode, 3) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("folder\t2\tfldr/-\tMusic\n"
                                                "file\t6\tTEXT/ttxt\treadme.txt\n"
                                                "folder\t0\tfldr/-\tOld\n"
                                                "file\t5000\tMP3 /")))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("\n/Music\nfolder\t0\tfldr/-\tOld\nfile\t5000\t")));
    EXPECT_TRUE(run.out.contains(QStringLiteral("\n/Music/Old\n/\n")));
    EXPECT_TRUE(run.err.contains(QStringLiteral("not found"))) << run.err.toStdString();

    // In one session: a listing is kept; a change the client makes marks it, the next ls asks again.
    QProcess shell;
    QByteArray out;
    ASSERT_TRUE(StartShell(shell, out));
    ASSERT_TRUE(Say(shell, out, "ls; pwd", "\n/\n"));
    ASSERT_TRUE(WriteFile(Root(QStringLiteral("late.txt")), "late"));
    out.clear();
    ASSERT_TRUE(Say(shell, out, "ls; pwd", "\n/\n"));
    EXPECT_FALSE(out.contains("late.txt")) << "the cached listing was not used";
    out.clear();
    ASSERT_TRUE(Say(shell, out, "mkdir New; ls; pwd", "\n/\n"));
    EXPECT_TRUE(out.contains("late.txt")) << out.constData();
    EXPECT_TRUE(out.contains("folder\t0\tfldr/-\tNew")) << out.constData();
    // A folder the client did not change keeps its cached listing.
    ASSERT_TRUE(WriteFile(Root(QStringLiteral("Music/late.mp3")), "x"));
    out.clear();
    ASSERT_TRUE(Say(shell, out, "ls Music; pwd", "\n/\n"));
    EXPECT_TRUE(out.contains("late.mp3")) << "listed the first time in this session";
    ASSERT_TRUE(WriteFile(Root(QStringLiteral("Music/later.mp3")), "y"));
    out.clear();
    ASSERT_TRUE(Say(shell, out, "ls Music; pwd", "\n/\n"));
    EXPECT_FALSE(out.contains("later.mp3"));
    shell.closeWriteChannel();
    EXPECT_TRUE(shell.waitForFinished(20000));
    EXPECT_EQ(shell.exitCode(), 0);
}

TEST_F(FileCommandsTest, EachOperationWorksWithItsPrivilegeAndIsRefusedWithout) {
    ASSERT_TRUE(QDir().mkpath(Root(QStringLiteral("Docs"))));
    ASSERT_TRUE(QDir().mkpath(Root(QStringLiteral("Gone"))));
    ASSERT_TRUE(WriteFile(Root(QStringLiteral("a.txt")), "aaa"));
    ASSERT_TRUE(WriteFile(Root(QStringLiteral("b.txt")), "bbb"));
    ASSERT_TRUE(WriteFile(Root(QStringLiteral("c.txt")), "ccc"));
    ASSERT_TRUE(WriteFile(At("local/up.txt"), "up"));
    ASSERT_TRUE(StartServer());

    // Without the privileges: every command fails with the reason, and nothing changes.
    struct Case {
        const char* command;
        const char* reason;
    };
    const Case refused[] = {
        {"get a.txt", "not allowed to download"},
        {"put up.txt", "not allowed to upload"},
        {"mkdir X", "not allowed to create folders"},
        {"rm a.txt", "not allowed to delete files"},
        {"rm Gone", "not allowed to delete folders"},
        {"setinfo a.txt --comment hi", "not allowed set comments for files"},
        {"setinfo Docs --name Papers", "not allowed set comments for folders"},
        {"mv b.txt Docs", "not allowed to move"},
        {"alias c.txt Docs", "not allowed to make aliases"},
    };
    QProcess shell;
    QByteArray out;
    ASSERT_TRUE(StartShell(shell, out, QStringLiteral("none")));
    QByteArray err;
    for (const Case& c : refused) {
        shell.write(QByteArray(c.command) + "\npwd\n");
        ASSERT_TRUE(WaitForOutput(shell, out, "/\n")) << c.command;
        out.clear();
        err += shell.readAllStandardError();
    }
    shell.closeWriteChannel();
    ASSERT_TRUE(shell.waitForFinished(20000));
    err += shell.readAllStandardError();
    for (const Case& c : refused)
        EXPECT_TRUE(err.contains(c.reason)) << c.command << ": " << err.constData();
    EXPECT_EQ(QDir(Root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 5);
    EXPECT_FALSE(QFileInfo::exists(Dl(QStringLiteral("a.txt"))));

    // -c ends at the first failure with status 3.
    const CliResult failed = RunCli(QStringLiteral("none"), QStringLiteral("rm a.txt; mkdir X"));
    EXPECT_EQ(failed.exitCode, 3);
    EXPECT_TRUE(failed.err.contains(QStringLiteral("not allowed to delete files")));
    EXPECT_FALSE(failed.err.contains(QStringLiteral("create folders")));

    // With them: each does what it says.
    const CliResult run =
        RunCli(QStringLiteral("admin"),
               QStringLiteral("mkdir Docs/New; setinfo a.txt --comment \"first letter\"; stat a.txt; "
                              "setinfo Docs --name Papers; mv b.txt Papers; alias c.txt Papers; "
                              "rm Gone; put up.txt Papers/New; get Papers/b.txt; ls Papers"));
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("Comment:\tfirst letter"))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("Size:\t3 bytes")));
    EXPECT_TRUE(QFileInfo(Root(QStringLiteral("Papers/New"))).isDir());
    EXPECT_FALSE(QFileInfo::exists(Root(QStringLiteral("Docs"))));
    EXPECT_FALSE(QFileInfo::exists(Root(QStringLiteral("b.txt"))));
    EXPECT_EQ(ReadFile(Root(QStringLiteral("Papers/b.txt"))), "bbb");
    EXPECT_TRUE(QFileInfo(Root(QStringLiteral("Papers/c.txt"))).isSymLink());
    EXPECT_EQ(ReadFile(Root(QStringLiteral("c.txt"))), "ccc");
    EXPECT_FALSE(QFileInfo::exists(Root(QStringLiteral("Gone"))));
    EXPECT_EQ(ReadFile(Root(QStringLiteral("Papers/New/up.txt"))), "up");
    EXPECT_EQ(ReadFile(Dl(QStringLiteral("b.txt"))), "bbb");
    EXPECT_TRUE(run.out.contains(QStringLiteral("alias\t-\t"))) << run.out.toStdString();

    // Mistakes the client catches itself.
    const CliResult wrong = RunCli(QStringLiteral("admin"), QStringLiteral("mv Papers Papers/New"));
    EXPECT_EQ(wrong.exitCode, 3);
    EXPECT_TRUE(wrong.err.contains(QStringLiteral("cannot go into itself"))) << wrong.err.toStdString();
    const CliResult alias = RunCli(QStringLiteral("admin"), QStringLiteral("get Papers/c.txt"));
    EXPECT_EQ(alias.exitCode, 3);
    EXPECT_TRUE(alias.err.contains(QStringLiteral("is an alias and cannot be downloaded")))
        << alias.err.toStdString();
}

TEST_F(FileCommandsTest, BigDownloadAndUploadAreByteIdentical) {
    const qint64 mib = qEnvironmentVariableIsSet("VANTREL_TEST_TRANSFER_MIB")
                           ? qEnvironmentVariableIntValue("VANTREL_TEST_TRANSFER_MIB")
                           : 32;
    ASSERT_GT(mib, 0);
    ASSERT_TRUE(QDir().mkpath(Root(QStringLiteral("Uploads"))));
    ASSERT_TRUE(MakeBigFile(Root(QStringLiteral("big.bin")), mib << 20));
    ASSERT_TRUE(StartServer());
    const CliResult run =
        RunCli(QStringLiteral("admin"),
               QStringLiteral("get big.bin; put %1 Uploads").arg(Quote(Dl(QStringLiteral("big.bin")))), {},
               int(std::max<qint64>(120000, mib * 2000)));
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(SameFile(Root(QStringLiteral("big.bin")), Dl(QStringLiteral("big.bin"))));
    EXPECT_TRUE(SameFile(Root(QStringLiteral("big.bin")), Root(QStringLiteral("Uploads/big.bin"))));
    EXPECT_FALSE(QFileInfo::exists(Dl(QStringLiteral("big.bin.vpf"))));
    EXPECT_FALSE(QFileInfo::exists(Root(QStringLiteral("Uploads/big.bin.vpf"))));
    // Without a terminal the progress comes as plain lines.
    EXPECT_TRUE(run.out.contains(QRegularExpression(QStringLiteral("\nbig.bin: [1-9]0% \\("))))
        << run.out.toStdString();
    EXPECT_FALSE(run.out.contains(QLatin1Char('\r')));
}

TEST_F(FileCommandsTest, DownloadAndUploadResumeAfterTheServerCutTheConnection) {
    const qint64 size = 1'000'003;
    const QByteArray content = Random(size, 7);
    ASSERT_TRUE(WriteFile(Root(QStringLiteral("data.bin")), content));
    ASSERT_TRUE(QDir().mkpath(Root(QStringLiteral("Uploads"))));
    ASSERT_TRUE(WriteFile(At("local/sent.bin"), content));
    const QString partial = Dl(QStringLiteral("data.bin.vpf"));
    auto failsAfterCut = [&](const QString& command, qint64 cut) {
        const CliResult run = RunCli(QStringLiteral("getter"), command);
        EXPECT_EQ(run.exitCode, 3) << command.toStdString() << " cut at " << cut << ": "
                                   << run.out.toStdString();
        EXPECT_FALSE(run.err.isEmpty());
    };

    // Each number cuts one transfer connection after what a download sent: inside the file header, inside
    // the information fork, in the data.
    ASSERT_TRUE(StartServer({QStringLiteral("--cut-after"), QStringLiteral("20,76,400000")}));
    for (qint64 cut : {20, 76, 400000})
        failsAfterCut(QStringLiteral("get data.bin"), cut);
    EXPECT_FALSE(QFileInfo::exists(Dl(QStringLiteral("data.bin"))));
    const qint64 kept = QFileInfo(partial).size();
    ASSERT_GT(kept, 300'000);
    ASSERT_EQ(ReadFile(partial), content.left(kept));
    const qint64 overhead = 400'000 - kept; // what comes before the data on the transfer connection

    // The resumed download is cut one byte short of its end; the next one completes it (a number too big
    // to be reached leaves its connection alone). Then uploads, where the 16-byte header the client sends
    // counts: inside the headers and in the data.
    server = std::make_unique<TestServer>();
    const qint64 oneShort = overhead + (size - kept) - 1;
    ASSERT_TRUE(StartServer(
        {QStringLiteral("--cut-after"), QStringLiteral("%1,4000000000,4000000000,46,500016").arg(oneShort)}));
    failsAfterCut(QStringLiteral("get data.bin"), oneShort);
    EXPECT_FALSE(QFileInfo::exists(Dl(QStringLiteral("data.bin"))));
    EXPECT_EQ(QFileInfo(partial).size(), size - 1);
    const CliResult done = RunCli(QStringLiteral("getter"), QStringLiteral("get data.bin"));
    EXPECT_EQ(done.exitCode, 0) << done.err.toStdString();
    EXPECT_EQ(ReadFile(Dl(QStringLiteral("data.bin"))), content);
    EXPECT_FALSE(QFileInfo::exists(partial));
    // Downloaded again, the file takes the next free name instead of replacing the first.
    ASSERT_TRUE(WriteFile(Dl(QStringLiteral("data.bin")), "mine"));
    const CliResult again = RunCli(QStringLiteral("getter"), QStringLiteral("get data.bin"));
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_EQ(ReadFile(Dl(QStringLiteral("data.bin"))), "mine");
    EXPECT_EQ(ReadFile(Dl(QStringLiteral("data.bin 2"))), content);

    for (qint64 cut : {46, 500016}) {
        failsAfterCut(QStringLiteral("put sent.bin Uploads"), cut);
        EXPECT_FALSE(QFileInfo::exists(Root(QStringLiteral("Uploads/sent.bin"))));
    }
    const CliResult sent = RunCli(QStringLiteral("getter"), QStringLiteral("put sent.bin Uploads"));
    EXPECT_EQ(sent.exitCode, 0) << sent.err.toStdString();
    EXPECT_EQ(ReadFile(Root(QStringLiteral("Uploads/sent.bin"))), content);

    // --replace starts over: a partial file that is not the server's data is thrown away.
    ASSERT_TRUE(WriteFile(Dl(QStringLiteral("fresh.bin.vpf")), QByteArray(5000, 'x')));
    ASSERT_TRUE(WriteFile(Root(QStringLiteral("fresh.bin")), content));
    const CliResult replaced = RunCli(QStringLiteral("getter"), QStringLiteral("get --replace fresh.bin"));
    EXPECT_EQ(replaced.exitCode, 0) << replaced.err.toStdString();
    EXPECT_EQ(ReadFile(Dl(QStringLiteral("fresh.bin"))), content);
}

// A drop box shows nothing to an account without "Can View Drop Boxes" (or refuses its listing): the
// upload still goes in, and only what the transfer itself shows decides how it went.
TEST_F(FileCommandsTest, UploadIntoADropBoxSucceedsWhetherItsListingIsEmptyOrRefused) {
    ASSERT_TRUE(QDir().mkpath(Root(QStringLiteral("Drop Box"))));
    const QByteArray content = Random(300'007, 11);
    ASSERT_TRUE(WriteFile(At("local/up.txt"), content));
    const QString stored = Root(QStringLiteral("Drop Box/up.txt"));
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "listing refused" : "listing empty");
        const QStringList refusal =
            refused ? QStringList{QStringLiteral("--refuse-drop-box-listing")} : QStringList{};
        server = std::make_unique<TestServer>();
        ASSERT_TRUE(StartServer(refusal));
        QFile::remove(stored);
        const CliResult run = RunCli(QStringLiteral("getter"), QStringLiteral("put up.txt \"Drop Box\""));
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString() << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(QStringLiteral("Uploaded \u201Cup.txt\u201D to /Drop Box.")))
            << run.out.toStdString();
        // The look for a partial upload is no part of what the command reports.
        EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
        EXPECT_FALSE(run.out.contains(QStringLiteral("not allowed"))) << run.out.toStdString();
        EXPECT_EQ(ReadFile(stored), content);

        // Cut in its data, the upload fails, with the transfer's cause, and nothing is stored.
        server = std::make_unique<TestServer>();
        ASSERT_TRUE(
            StartServer(refusal + QStringList{QStringLiteral("--cut-after"), QStringLiteral("100016")}));
        QFile::remove(stored);
        const CliResult cut = RunCli(QStringLiteral("getter"), QStringLiteral("put up.txt \"Drop Box\""));
        EXPECT_EQ(cut.exitCode, 3) << cut.out.toStdString();
        EXPECT_FALSE(cut.err.contains(QStringLiteral("not allowed"))) << cut.err.toStdString();
        EXPECT_FALSE(cut.out.contains(QStringLiteral("Uploaded"))) << cut.out.toStdString();
        EXPECT_FALSE(QFileInfo::exists(stored));
    }
}

// --retries bounds how often a cut transfer is tried again in this run, without changing the kept
// transfer options.
TEST_F(FileCommandsTest, RetriesOptionBoundsTheAttemptsAfterACut) {
    const QByteArray content = Random(300'001, 12);
    ASSERT_TRUE(WriteFile(Root(QStringLiteral("data.bin")), content));
    const QByteArray options = R"({"format":1,"retryFirstDelayMs":200})";
    ASSERT_TRUE(WriteFile(At("home/Data/Transfer Options"), options));
    const auto get = [&](const QString& cuts, const QString& retries) {
        server = std::make_unique<TestServer>();
        EXPECT_TRUE(StartServer({QStringLiteral("--cut-after"), cuts}));
        return RunCli(QStringLiteral("getter"), QStringLiteral("get data.bin"),
                      {QStringLiteral("--retries"), retries});
    };
    // One cut, no retry: it fails although a second attempt would have gone through.
    const CliResult none = get(QStringLiteral("5000"), QStringLiteral("0"));
    EXPECT_EQ(none.exitCode, 3) << none.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Dl(QStringLiteral("data.bin"))));
    // Two cuts, one retry: the second cut ends it.
    const CliResult short1 = get(QStringLiteral("5000,5000"), QStringLiteral("1"));
    EXPECT_EQ(short1.exitCode, 3) << short1.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Dl(QStringLiteral("data.bin"))));
    // Two cuts, two retries: the third attempt completes the file.
    const CliResult enough = get(QStringLiteral("5000,5000"), QStringLiteral("2"));
    EXPECT_EQ(enough.exitCode, 0) << enough.err.toStdString();
    EXPECT_EQ(ReadFile(Dl(QStringLiteral("data.bin"))), content);
    EXPECT_EQ(ReadFile(At("home/Data/Transfer Options")), options);

    for (const char* bad : {"8", "-1", "many"}) {
        const CliResult usage = RunCli(QStringLiteral("getter"), QStringLiteral("pwd"),
                                       {QStringLiteral("--retries"), QString::fromLatin1(bad)});
        EXPECT_EQ(usage.exitCode, 2) << bad;
        EXPECT_TRUE(usage.err.contains(QStringLiteral("--retries needs a number from 0 to 7"))) << bad;
    }
}

// Transfers kept from an earlier run that go on by themselves at login keep to the command line's
// --limit-rate and --downloads from the start, before any file command ran.
TEST_F(FileCommandsTest, KeptTransferResumingAtLoginKeepsToTheCommandLineOptions) {
    const QByteArray content = Random(400'009, 13);
    ASSERT_TRUE(WriteFile(Root(QStringLiteral("kept.bin")), content));
    ASSERT_TRUE(StartServer({QStringLiteral("--cut-after"), QStringLiteral("2000")}));
    // The first run is cut and keeps the transfer.
    const CliResult first = RunCli(QStringLiteral("getter"), QStringLiteral("get kept.bin"));
    ASSERT_EQ(first.exitCode, 3) << first.out.toStdString();
    ASSERT_TRUE(QFileInfo::exists(Dl(QStringLiteral("kept.bin.vpf"))));
    // This server and login resume their kept transfers without asking.
    ASSERT_TRUE(WriteFile(At("home/Data/Transfer Options"),
                          QStringLiteral(R"({"format":1,"maxAttempts":1,"alwaysResume":["getter@%1"]})")
                              .arg(Address())
                              .toUtf8()));

    // The shell runs no command meanwhile: the transfer goes on by itself.
    QProcess shell;
    Prepare(shell);
    shell.start(CliPath(),
                Args(QStringLiteral("getter"), {QStringLiteral("--limit-rate"), QStringLiteral("100")}) +
                    QStringList{Address()});
    QByteArray out;
    ASSERT_TRUE(WaitForOutput(shell, out, "Connected to")) << out.constData();
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(Dl(QStringLiteral("kept.bin"))); }, 60000));
    const qint64 ms = clock.elapsed();
    EXPECT_TRUE(Say(shell, out, "quit", "Downloaded \u201Ckept.bin\u201D")) << out.constData();
    shell.closeWriteChannel();
    EXPECT_TRUE(shell.waitForFinished(20000));
    EXPECT_EQ(ReadFile(Dl(QStringLiteral("kept.bin"))), content);
    // About 400 KB at 100 KB a second: four seconds at the least, however fast the machine.
    EXPECT_GE(ms, 3000);
}

TEST_F(FileCommandsTest, DownloadResumesAfterTheClientWasKilled) {
    ASSERT_TRUE(MakeBigFile(Root(QStringLiteral("big.bin")), 64 << 20));
    ASSERT_TRUE(StartServer());
    QProcess first;
    Prepare(first);
    first.start(CliPath(), Args(QStringLiteral("getter"), {}) +
                               QStringList{QStringLiteral("-c"), QStringLiteral("get big.bin"), Address()});
    const QString partial = Dl(QStringLiteral("big.bin.vpf"));
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo(partial).size() > (256 << 10); }, 60000));
    ProcessSupport::Signal(first, SIGKILL);
    ASSERT_TRUE(first.waitForFinished(5000));
    const qint64 kept = QFileInfo(partial).size();
    ASSERT_LT(kept, 64 << 20) << "the download ended before it could be killed";
    // Marks the first byte kept: a resumed download keeps it, one that starts over does not.
    {
        QFile file(partial);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.write("#");
    }

    const CliResult run = RunCli(QStringLiteral("getter"), QStringLiteral("get big.bin"));
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    QFile got(Dl(QStringLiteral("big.bin")));
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_EQ(got.read(1), "#");
    got.close();
    // Apart from the mark, byte-identical.
    ASSERT_TRUE(got.open(QIODevice::ReadWrite));
    got.write(ReadFile(Root(QStringLiteral("big.bin"))).left(1));
    got.close();
    EXPECT_TRUE(SameFile(Root(QStringLiteral("big.bin")), Dl(QStringLiteral("big.bin"))));
}

TEST_F(FileCommandsTest, ServerQueueTellsPositionsConnectsAtItsTurnAndForgetsACancelledDownload) {
    ASSERT_TRUE(MakeBigFile(Root(QStringLiteral("big.bin")), 64 << 20));
    const QByteArray small = Random(20000, 3);
    ASSERT_TRUE(WriteFile(Root(QStringLiteral("small.bin")), small));
    ASSERT_TRUE(StartServer({QStringLiteral("--download-slots"), QStringLiteral("1")}));
    const uint16_t transferPort = uint16_t(server->Port() + 1);

    // A client that takes the only slot and reads slowly.
    PeerClient::Client holder(server->Port());
    ASSERT_TRUE(holder.Join("admin", "pw", "Holder"));
    const PeerClient::Reply granted =
        holder.Request(Tran_DownloadFile, PeerClient::Fields().Add(Field_FileName, "big.bin"));
    ASSERT_EQ(granted.error, 0u);
    auto slot = std::make_unique<QTcpSocket>();
    slot->setReadBufferSize(4096);
    slot->connectToHost(QHostAddress::LocalHost, transferPort);
    ASSERT_TRUE(slot->waitForConnected(5000));
    slot->write(MakeTransferHeader(uint32_t(granted.fields.GetInt(Field_RefNum)), 0, 0));
    ASSERT_TRUE(WaitUntil([&] { return slot->bytesAvailable() > 0; }));
    ASSERT_EQ(ConnectionsTo(transferPort), 1);

    QProcess first, second;
    QByteArray firstOut, secondOut;
    ASSERT_TRUE(StartShell(first, firstOut));
    ASSERT_TRUE(StartShell(second, secondOut));
    first.write("get small.bin first.bin\n");
    ASSERT_TRUE(WaitForOutput(first, firstOut, "is number 1 in the server queue")) << firstOut.constData();
    second.write("get small.bin second.bin\n");
    ASSERT_TRUE(WaitForOutput(second, secondOut, "is number 2 in the server queue")) << secondOut.constData();
    // Waiting in the queue holds no transfer connection.
    EXPECT_EQ(ConnectionsTo(transferPort), 1);

    // Ctrl-C on the first: the server is told, and the second moves up.
    ProcessSupport::Signal(first, SIGINT);
    QByteArray firstErr;
    ASSERT_TRUE(WaitUntil([&] {
        first.waitForReadyRead(50);
        firstErr += first.readAllStandardError();
        return firstErr.contains("Cancelled.");
    }));
    EXPECT_TRUE(WaitForOutput(second, secondOut, "is number 1 in the server queue")) << secondOut.constData();
    EXPECT_EQ(ConnectionsTo(transferPort), 1);

    slot.reset(); // the slot is free: the second's turn
    EXPECT_TRUE(WaitForOutput(second, secondOut, "Downloaded")) << secondOut.constData();
    EXPECT_EQ(ReadFile(At("local/second.bin")), small);
    EXPECT_FALSE(QFileInfo::exists(At("local/first.bin")));
    EXPECT_FALSE(QFileInfo::exists(At("local/first.bin.vpf")));
    for (QProcess* shell : {&first, &second}) {
        shell->closeWriteChannel();
        EXPECT_TRUE(shell->waitForFinished(20000));
        EXPECT_EQ(shell->exitCode(), 0);
    }
}

TEST_F(FileCommandsTest, QueuedTransfersRunOneAfterAnother) {
    ASSERT_TRUE(MakeBigFile(Root(QStringLiteral("big.bin")), 48 << 20));
    ASSERT_TRUE(WriteFile(Root(QStringLiteral("small.bin")), Random(1000, 4)));
    ASSERT_TRUE(WriteFile(At("local/up.bin"), Random(3000, 5)));
    ASSERT_TRUE(StartServer());
    // Started together, the small download would end first; queued, it waits for the big one.
    const CliResult run =
        RunCli(QStringLiteral("admin"), QStringLiteral("get --queue big.bin; get --queue small.bin; "
                                                       "put --queue up.bin; transfers; transfers --wait"));
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const qsizetype big = run.out.indexOf(QStringLiteral("Downloaded \u201Cbig.bin\u201D"));
    const qsizetype smallDone = run.out.indexOf(QStringLiteral("Downloaded \u201Csmall.bin\u201D"));
    const qsizetype up = run.out.indexOf(QStringLiteral("Uploaded \u201Cup.bin\u201D"));
    EXPECT_TRUE(big >= 0 && big < smallDone && smallDone < up) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("3\tqueued\tupload\tfile\t"))) << run.out.toStdString();
    EXPECT_TRUE(SameFile(Root(QStringLiteral("big.bin")), Dl(QStringLiteral("big.bin"))));
    EXPECT_EQ(ReadFile(Root(QStringLiteral("up.bin"))), ReadFile(At("local/up.bin")));
}

TEST_F(FileCommandsTest, AnAwkwardNameTravelsBothWays) {
    // Blanks, quotes, shell and path characters, a backslash and letters beyond ASCII.
    const QString name = QStringLiteral("Ünïcødé \"q\" it's a;b & c $x *?<>|: \\ #%~ née.txt");
    const QByteArray content = Random(70000, 6);
    ASSERT_TRUE(WriteFile(At("local/") + name, content));
    ASSERT_TRUE(QDir().mkpath(Root(QStringLiteral("Uploads"))));
    ASSERT_TRUE(StartServer());
    const CliResult run = RunCli(QStringLiteral("getter"),
                                 QStringLiteral("put %1 Uploads; cd Uploads; ls; get %1").arg(Quote(name)));
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("file\t70000\tTEXT/ttxt\t") + name + QLatin1Char('\n')))
        << run.out.toStdString();
    EXPECT_EQ(ReadFile(Root(QStringLiteral("Uploads/") + name)), content);
    // The local name is made legal: the characters other systems reject become hyphens.
    QString local = name;
    for (QChar c : QStringLiteral("\"*/:<>?\\|"))
        local.replace(c, QLatin1Char('-'));
    EXPECT_EQ(ReadFile(Dl(local)), content) << local.toStdString();
}

namespace {

// danted on 127.0.0.1 with a generated configuration.
class Danted : public ConfiguredDaemon {
public:
    bool Start() {
        const uint16_t port = FreePort();
        QByteArray config = "logoutput: stderr\ninternal: 127.0.0.1 port = " + QByteArray::number(port) +
                            "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: none\n";
        if (::geteuid() == 0) config += "user.unprivileged: nobody\n";
        config += "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                  "socks pass {\n from: 127.0.0.0/8 to: 0.0.0.0/0\n command: connect\n log: connect\n}\n";
        const QString program = QStandardPaths::findExecutable(
            QStringLiteral("danted"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
        const QString name = QStringLiteral("danted.conf");
        return ConfiguredDaemon::Start(program, port, name, config,
                                       {QStringLiteral("-f"), FilePath(name), QStringLiteral("-p"),
                                        FilePath(QStringLiteral("danted.pid")), QStringLiteral("-N"),
                                        QStringLiteral("1")});
    }
};

class TinyProxy : public ConfiguredDaemon {
public:
    bool Start() {
        const uint16_t port = FreePort();
        const QByteArray config =
            "Port " + QByteArray::number(port) +
            "\nListen 127.0.0.1\nTimeout 600\nAllow 127.0.0.1\nLogLevel Info\nMaxClients 20\n";
        const QString name = QStringLiteral("tinyproxy.conf");
        return ConfiguredDaemon::Start(QStandardPaths::findExecutable(QStringLiteral("tinyproxy")), port,
                                       name, config,
                                       {QStringLiteral("-d"), QStringLiteral("-c"), FilePath(name)});
    }
};

} // namespace

TEST_F(FileCommandsTest, TransfersGoThroughTheSocksFirewall) {
    if (QStandardPaths::findExecutable(QStringLiteral("danted"), {QStringLiteral("/usr/sbin")}).isEmpty())
        GTEST_SKIP() << "danted is not installed";
    Danted firewall;
    ASSERT_TRUE(firewall.Start()) << firewall.Output().constData();
    const QByteArray content = Random(600'000, 8);
    ASSERT_TRUE(WriteFile(Root(QStringLiteral("via.bin")), content));
    ASSERT_TRUE(WriteFile(At("local/back.bin"), content));
    ASSERT_TRUE(QDir().mkpath(Root(QStringLiteral("Uploads"))));
    ASSERT_TRUE(StartServer());
    const CliResult run =
        RunCli(QStringLiteral("getter"), QStringLiteral("get via.bin; put back.bin Uploads"),
               {QStringLiteral("--socks"), QStringLiteral("127.0.0.1:%1").arg(firewall.Port())});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(ReadFile(Dl(QStringLiteral("via.bin"))), content);
    EXPECT_EQ(ReadFile(Root(QStringLiteral("Uploads/back.bin"))), content);
    // The transfer connections went by way of the firewall.
    QByteArray log;
    const QByteArray transfer = "127.0.0.1." + QByteArray::number(server->Port() + 1);
    EXPECT_TRUE(WaitUntil([&] { return (log += firewall.Output()).contains(transfer); })) << log.constData();
}

namespace {

// The server on a fixed port with its tunnel two above: the client finds the tunnel's transfer port
// from the address it was given.
class TunnelFileCommandsTest : public FileCommandsTest {
protected:
    bool StartTunnelServer() {
        for (int attempt = 0; attempt < 20; ++attempt) {
            const uint16_t base = uint16_t(20000 + QRandomGenerator::global()->bounded(30000));
            if (server->Start({QStringLiteral("--root"), Root(), QStringLiteral("--accounts"), At("accounts"),
                               QStringLiteral("--port"), QString::number(base),
                               QStringLiteral("--tunnel")})) {
                fBase = base;
                return true;
            }
            server = std::make_unique<TestServer>();
        }
        return false;
    }
    QString Address() const override { return QStringLiteral("127.0.0.1:%1").arg(fBase); }
    uint16_t fBase = 0;
};

} // namespace

TEST_F(TunnelFileCommandsTest, TransfersGoThroughTheHttpTunnel) {
    if (QStandardPaths::findExecutable(QStringLiteral("tinyproxy")).isEmpty())
        GTEST_SKIP() << "tinyproxy is not installed";
    TinyProxy proxy;
    ASSERT_TRUE(proxy.Start()) << proxy.Output().constData();
    const QByteArray content = Random(600'000, 9);
    ASSERT_TRUE(WriteFile(Root(QStringLiteral("via.bin")), content));
    ASSERT_TRUE(WriteFile(At("local/back.bin"), content));
    ASSERT_TRUE(QDir().mkpath(Root(QStringLiteral("Uploads"))));
    ASSERT_TRUE(StartTunnelServer());
    environment.insert(QStringLiteral("http_proxy"),
                       QStringLiteral("http://127.0.0.1:%1/").arg(proxy.Port()));
    const CliResult run =
        RunCli(QStringLiteral("getter"), QStringLiteral("get via.bin; put back.bin Uploads"),
               {QStringLiteral("--tunnel")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(ReadFile(Dl(QStringLiteral("via.bin"))), content);
    EXPECT_EQ(ReadFile(Root(QStringLiteral("Uploads/back.bin"))), content);
    // The proxy carried the transfers' requests too, not only the session's.
    QByteArray log;
    const QByteArray transfer = ":" + QByteArray::number(fBase + 3);
    EXPECT_TRUE(WaitUntil([&] { return (log += proxy.Output()).contains(transfer); })) << log.constData();
}

// On a terminal (a pseudo-terminal through script(1)) a transfer draws one bar line redrawn in place: name,
// bar, share, size, speed and time left.
TEST_F(FileCommandsTest, OnATerminalTheProgressBarIsRedrawnInPlace) {
    const QString script = QStandardPaths::findExecutable(QStringLiteral("script"));
    if (script.isEmpty()) GTEST_SKIP() << "script(1) is not installed";
    ASSERT_TRUE(MakeBigFile(Root(QStringLiteral("big.bin")), 32 << 20));
    ASSERT_TRUE(StartServer());
    QStringList words{CliPath()};
    words << Args(QStringLiteral("getter"), {}) << QStringLiteral("-c") << QStringLiteral("get big.bin")
          << Address();
    for (QString& word : words)
        word = QLatin1Char('\'') + word + QLatin1Char('\'');
    QProcess terminal;
    Prepare(terminal);
    terminal.start(script,
                   {QStringLiteral("-qfec"), words.join(QLatin1Char(' ')), QStringLiteral("/dev/null")});
    ASSERT_TRUE(terminal.waitForFinished(120000));
    const QString text = QString::fromUtf8(terminal.readAllStandardOutput());
    EXPECT_EQ(terminal.exitCode(), 0) << text.toStdString();
    const QRegularExpression bar(QStringLiteral(
        "\rbig\\.bin \\[[#.]+\\] +\\d+% [\\d.]+ [KMG]?B of 32\\.0 MB  \\S+/s  \\S+ left\x1b\\[K"));
    EXPECT_TRUE(text.contains(bar)) << text.toStdString();
    // The bar is wiped before the result line, which stands on its own.
    EXPECT_TRUE(text.contains(QStringLiteral("\r\x1b[KDownloaded \u201C"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("big.bin: ")));
    EXPECT_TRUE(SameFile(Root(QStringLiteral("big.bin")), Dl(QStringLiteral("big.bin"))));
}

TEST_F(FileCommandsTest, ResumesALyingServerDoesNotHonourNeverCorruptTheDownload) {
    // The server sends a resumed download whole from its start again, whatever the client asks.
    const QByteArray content = Random(5000, 31);
    const QByteArray small = Random(1000, 32);
    ASSERT_TRUE(WriteFile(Root(QStringLiteral("data.bin")), content));
    ASSERT_TRUE(WriteFile(Root(QStringLiteral("small.bin")), small));
    ASSERT_TRUE(StartServer({QStringLiteral("--ignore-resume")}));
    struct Case {
        const char* name;
        QByteArray partial;
        QByteArray file;
    };
    const Case cases[] = {
        {"data.bin", content.left(1234), content}, // the whole file again after 1234 right bytes
        {"small.bin", Random(3000, 33), small},    // a partial file longer than the file is now
    };
    for (const Case& c : cases) {
        const QString name = QString::fromLatin1(c.name);
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFile(Dl(name + QStringLiteral(".vpf")), c.partial));
        const CliResult run = RunCli(QStringLiteral("getter"), QStringLiteral("get ") + name);
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        EXPECT_EQ(ReadFile(Dl(name)), c.file);
        EXPECT_TRUE(run.out.contains(QStringLiteral("(%1 bytes)").arg(c.file.size())))
            << run.out.toStdString();
        // Said once, and what did not fit is kept aside where no resume takes it up.
        EXPECT_EQ(run.out.count(QStringLiteral("starts over from the beginning")), 1)
            << run.out.toStdString();
        EXPECT_EQ(ReadFile(Dl(name + QStringLiteral(".vpf.untrusted"))), c.partial);
        EXPECT_FALSE(QFileInfo::exists(Dl(name + QStringLiteral(".vpf"))));
    }
}

TEST_F(FileCommandsTest, RetriesAgainstALyingServerThatCutsEveryTransferEndWithoutGrowingTheFile) {
    // Every transfer is cut before its end and every resume gets the file from 0: once the partial file
    // grew with each retry (16,000 bytes for a 5,000-byte file) and could end as a wrong "complete" file.
    const QByteArray content = Random(5000, 34);
    ASSERT_TRUE(WriteFile(Root(QStringLiteral("data.bin")), content));
    ASSERT_TRUE(WriteFile(At("home/Data/Transfer Options"),
                          R"({"format":1,"maxAttempts":8,"retryFirstDelayMs":100})"));
    ASSERT_TRUE(StartServer({QStringLiteral("--ignore-resume"), QStringLiteral("--cut-after"),
                             QStringLiteral("4000,4000,4000,4000,4000,4000,4000,4000")}));
    const CliResult run = RunCli(QStringLiteral("getter"), QStringLiteral("get data.bin"));
    EXPECT_EQ(run.exitCode, 3) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("does not fit"))) << run.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Dl(QStringLiteral("data.bin"))));
    EXPECT_FALSE(QFileInfo::exists(Dl(QStringLiteral("data.bin.vpf"))));
    const QStringList left = QDir(Dl()).entryList(QDir::Files);
    EXPECT_EQ(left.size(), 2) << left.join(QLatin1Char(' ')).toStdString();
    for (const QString& name : left) {
        const QByteArray bytes = ReadFile(Dl(name));
        EXPECT_LT(bytes.size(), content.size()) << name.toStdString();
        EXPECT_EQ(bytes, content.left(bytes.size())) << name.toStdString();
    }
}

TEST_F(FileCommandsTest, AFileSizeLimitEndsTheDownloadLikeAFullDiskAndKeepsThePartialFile) {
    ASSERT_TRUE(MakeBigFile(Root(QStringLiteral("big.bin")), 3 << 20));
    ASSERT_TRUE(StartServer());
    QProcess process;
    Prepare(process);
    // As `ulimit -f 1024` would: no file of this process may grow past 1 MiB.
    process.setChildProcessModifier([] {
        const rlimit limit{1 << 20, 1 << 20};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    process.start(CliPath(), Args(QStringLiteral("getter"), {}) +
                                 QStringList{QStringLiteral("-c"), QStringLiteral("get big.bin"), Address()});
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(60000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    ASSERT_EQ(process.exitStatus(), QProcess::NormalExit) << "killed by a signal: " << err.toStdString();
    EXPECT_EQ(process.exitCode(), 3) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("The disk is full."))) << err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Dl(QStringLiteral("big.bin"))));
    const QByteArray partial = ReadFile(Dl(QStringLiteral("big.bin.vpf")));
    EXPECT_EQ(partial.size(), 1 << 20);
    EXPECT_EQ(partial, ReadFile(Root(QStringLiteral("big.bin"))).left(1 << 20));
}

TEST_F(FileCommandsTest, GetReplaceMovesTheExistingFileToTheTrash) {
    const QByteArray content = Random(3000, 35);
    ASSERT_TRUE(WriteFile(Root(QStringLiteral("data.bin")), content));
    ASSERT_TRUE(WriteFile(Dl(QStringLiteral("data.bin")), "mine"));
    ASSERT_TRUE(WriteFile(At("local/other.bin"), "also mine"));
    // A private trash: the home and the data folder of the desktop are scratch folders.
    ASSERT_TRUE(QDir().mkpath(At("desktop-home")));
    environment.insert(QStringLiteral("HOME"), At("desktop-home"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), At("desktop-data"));
    ASSERT_TRUE(StartServer());
    const CliResult run = RunCli(QStringLiteral("getter"), QStringLiteral("get --replace data.bin"));
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(ReadFile(Dl(QStringLiteral("data.bin"))), content);
    EXPECT_FALSE(QFileInfo::exists(Dl(QStringLiteral("data.bin 2"))));
    EXPECT_EQ(ReadFile(At("desktop-data/Trash/files/data.bin")), "mine");
    // With a local name too.
    const CliResult named =
        RunCli(QStringLiteral("getter"), QStringLiteral("get --replace data.bin ") + At("local/other.bin"));
    EXPECT_EQ(named.exitCode, 0) << named.err.toStdString();
    EXPECT_EQ(ReadFile(At("local/other.bin")), content);
    EXPECT_EQ(ReadFile(At("desktop-data/Trash/files/other.bin")), "also mine");
    // Without --replace the file stays and the download takes the next free name.
    const CliResult plain = RunCli(QStringLiteral("getter"), QStringLiteral("get data.bin"));
    EXPECT_EQ(plain.exitCode, 0) << plain.err.toStdString();
    EXPECT_EQ(ReadFile(Dl(QStringLiteral("data.bin 2"))), content);
}
