// The kept transfer queue end to end: vantrel-cli against vantrel-testserver. Transfers killed with the
// program come back from the kept queue and end byte for byte; the queue file read after a kill at any
// moment is whole; a dropped transfer connection is tried again until the file is in, a refusal by the
// server is not; a paused download keeps its partial file and goes on from it; a reordered queue runs in
// its new order.

#include "ProcessSupport.h"

#include "files/TransferQueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

namespace {

using namespace ProcessSupport;

// The same seed gives the same bytes on every run. Whole 32-bit words are filled, so up to three
// bytes at the end stay zero: with 6'000'003 bytes, the last three.
QByteArray Random(qsizetype n, quint32 seed) {
    QByteArray b(n, '\0');
    QRandomGenerator gen(seed);
    gen.fillRange(reinterpret_cast<quint32*>(b.data()), n / 4);
    return b;
}

bool WriteFile(const QString& path, const QByteArray& data) {
    // The parent directories are created first, so tests can write straight into folders such as
    // F/sub.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    // A file that cannot be opened gives a marker instead of an empty array, so it does not pass
    // for an empty file in a comparison.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

using CliRun = ProgramRun;

class TransferQueueTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        // A skip in the base class ends just the base's SetUp, so it has to be checked here before
        // going on.
        if (IsSkipped()) return;
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(WriteFile(At("accounts"), "getter:pw:Getter:all\n"));
        QFile::setPermissions(At("accounts"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // Retries come quickly here; the delays themselves are a unit's business.
        Settings(R"({"format":1,"retryFirstDelayMs":200})");
    }

    QString At(const QString& name) const { return dir.filePath(name); }
    QString At(const char* name) const { return At(QString::fromUtf8(name)); }
    // An empty name gives the directory itself, as StartServer uses it.
    QString Root(const QString& name) const { return At(QStringLiteral("root/") + name); }
    QString Dl(const QString& name) const { return At(QStringLiteral("dl/") + name); }
    QString QueueFile() const { return At("home/Data/Transfer Queue"); }

    // Replaces the whole options file. A test that calls this again loses the 200 ms retry delay
    // written by SetUp unless it names that setting too.
    void Settings(const QByteArray& json) { ASSERT_TRUE(WriteFile(At("home/Data/Transfer Options"), json)); }

    bool StartServer(const QStringList& extra = {}) {
        // Makes sure the shared directory exists even when a test has put no file into it.
        QDir().mkpath(Root({}));
        return server.Start(
            QStringList{QStringLiteral("--root"), Root({}), QStringLiteral("--accounts"), At("accounts")} +
            extra);
    }

    QStringList Args(const QStringList& extra) const {
        return QStringList{QStringLiteral("--home"),      At("home"),
                           QStringLiteral("--downloads"), Dl({}),
                           QStringLiteral("--login"),     QStringLiteral("getter"),
                           QStringLiteral("--password"),  QStringLiteral("pw")} +
               extra;
    }

    // The address comes last on the command line and is asked for here, so the server must have
    // been started before.
    void Start(QProcess& process, const QStringList& args) {
        process.setWorkingDirectory(dir.path());
        process.start(CliPath(), Args(args) + QStringList{server.Address()});
    }

    CliRun RunCli(const QString& commands, const QStringList& extra = {}) {
        QProcess process;
        // With -c the program runs the given commands and ends by itself; without it, as in the
        // pause test, it reads them from its input.
        Start(process, extra + QStringList{QStringLiteral("-c"), commands});
        return FinishRun(process, 90000);
    }

    std::vector<SMyKeptTransfer> Kept() {
        std::vector<SMyKeptTransfer> entries;
        // Parses with the program's own class, so a queue file it could not read back itself fails
        // the test here.
        EXPECT_TRUE(CMyTransferQueue::Parse(ReadFile(QueueFile()), entries));
        return entries;
    }

    // Declared before the server, so it is destroyed after it: the server's files are still there
    // while the server shuts down.
    QTemporaryDir dir;
    TestServer server;
};

// Kills the program in the middle of two transfers, then lets new runs list the queue, finish it
// and find it empty. One changed byte in a partial file tells a resume from a fresh start.
TEST_F(TransferQueueTest, KilledDownloadAndFolderDownloadResumeFromTheKeptQueueByteIdentical) {
    const QByteArray big = Random(6'000'003, 1);
    const QByteArray a = Random(3'000'001, 2);
    const QByteArray b = Random(2'000'000, 3);
    ASSERT_TRUE(WriteFile(Root(QStringLiteral("big.bin")), big));
    ASSERT_TRUE(WriteFile(Root(QStringLiteral("F/a.bin")), a));
    ASSERT_TRUE(WriteFile(Root(QStringLiteral("F/sub/b.bin")), b));
    ASSERT_TRUE(WriteFile(Root(QStringLiteral("F/sub/c.txt")), "small"));
    // Two at a time, so that the file and the folder are both under way at the kill.
    Settings(R"({"format":1,"maxRunning":2})");
    ASSERT_TRUE(StartServer());

    // Both run at once, slowly enough to be caught in the middle.
    QProcess first;
    Start(first, {QStringLiteral("--limit-rate"), QStringLiteral("1500"), QStringLiteral("-c"),
                  QStringLiteral("get --queue big.bin; getdir --queue F; transfers --wait")});
    // Each partial file must have passed 100'000 bytes, so there is something worth resuming in
    // both.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return QFileInfo(Dl(QStringLiteral("big.bin.vpf"))).size() > 100'000 &&
                   QFileInfo(Dl(QStringLiteral("F/a.bin.vpf"))).size() > 100'000;
        },
        60000))
        << first.readAllStandardOutput().toStdString() << first.readAllStandardError().toStdString()
        << QFileInfo(Dl(QStringLiteral("big.bin.vpf"))).size() << " "
        << QFileInfo(Dl(QStringLiteral("F/a.bin.vpf"))).size() << " " << first.state();
    // SIGKILL cannot be caught, so the program gets no chance to save on its way out; whatever the
    // next run finds was written while the transfers ran.
    ProcessSupport::Signal(first, SIGKILL);
    ASSERT_TRUE(first.waitForFinished(5000));
    ASSERT_FALSE(QFileInfo::exists(Dl(QStringLiteral("big.bin")))) << "ended before it could be killed";

    // The kept queue names both, in their order, for this server and login.
    const CliRun listed = RunCli(QStringLiteral("transfers"));
    ASSERT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    // Rows of the list are told from other output by their tabs.
    const QStringList lines =
        listed.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).filter(QStringLiteral("\t"));
    ASSERT_EQ(lines.size(), 2) << listed.out.toStdString();
    // The columns are number, state, direction, kind, login@server, remote path and local path. A
    // transfer that was running at the kill comes back as queued.
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("1\tqueued\tdownload\tfile\tgetter@%1\t/big.bin\t%2")
                                        .arg(server.Address(), Dl(QStringLiteral("big.bin")))))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("2\tqueued\tdownload\tfolder\tgetter@%1\t/F\t%2")
                                        .arg(server.Address(), Dl(QStringLiteral("F")))))
        << lines[1].toStdString();
    // Marks the first byte kept: a resumed download keeps it, one that starts over would not.
    {
        // ReadWrite leaves the content in place, so the write replaces byte 0 and nothing else;
        // WriteOnly would empty the file.
        QFile partial(Dl(QStringLiteral("big.bin.vpf")));
        ASSERT_TRUE(partial.open(QIODevice::ReadWrite));
        partial.write("#");
    }

    const CliRun resumed = RunCli(QStringLiteral("resume"));
    ASSERT_EQ(resumed.exitCode, 0) << resumed.out.toStdString() << resumed.err.toStdString();
    EXPECT_TRUE(resumed.out.contains(QStringLiteral("Resuming 2 transfer(s).")));
    QByteArray got = ReadFile(Dl(QStringLiteral("big.bin")));
    ASSERT_EQ(got.size(), big.size());
    // The mark has survived, so the download went on from the partial file. With the true byte put
    // back, the rest must match exactly.
    EXPECT_EQ(got[0], '#');
    got[0] = big[0];
    EXPECT_TRUE(got == big);
    EXPECT_TRUE(ReadFile(Dl(QStringLiteral("F/a.bin"))) == a);
    EXPECT_TRUE(ReadFile(Dl(QStringLiteral("F/sub/b.bin"))) == b);
    EXPECT_EQ(ReadFile(Dl(QStringLiteral("F/sub/c.txt"))), "small");
    EXPECT_FALSE(QFileInfo::exists(Dl(QStringLiteral("F/a.bin.vpf"))));
    EXPECT_TRUE(Kept().empty());
    // With the queue empty, a second resume has to say so instead of running anything again.
    EXPECT_TRUE(RunCli(QStringLiteral("resume")).out.contains(QStringLiteral("No kept transfers")));
}

TEST_F(TransferQueueTest, QueueFileReadAfterAKillAtAnyMomentIsWhole) {
    QStringList commands;
    for (int i = 0; i < 6; ++i) {
        const QString name = QStringLiteral("f%1.bin").arg(i);
        ASSERT_TRUE(WriteFile(Root(name), Random(400'000, quint32(10 + i))));
        commands << QStringLiteral("get --queue ") + name;
    }
    commands << QStringLiteral("transfers --wait");
    ASSERT_TRUE(StartServer());
    // The fixed seed gives the same series of delays, 300 to 1599 ms, on every run; where the kill
    // lands still depends on the machine.
    QRandomGenerator random(21);
    int seen = 0;
    for (int round = 0; round < 8; ++round) {
        // Clears the downloads but not the queue file, so each later round starts with what the
        // killed one left. The queue must still not grow beyond the six files.
        QDir(Dl({})).removeRecursively();
        QProcess cli;
        Start(cli, {QStringLiteral("--limit-rate"), QStringLiteral("1000"), QStringLiteral("-c"),
                    commands.join(QStringLiteral("; "))});
        ASSERT_TRUE(cli.waitForStarted(5000));
        // Somewhere between the login and the last transfer's end, while entries come and go (on a slow
        // machine the program may also have ended by itself: its last write is read then).
        WaitUntil([] { return false; }, int(random.bounded(300, 1600)));
        ProcessSupport::Signal(cli, SIGKILL);
        // waitForFinished returns false for a process that has already ended, so it is called just
        // when the program is still running.
        if (cli.state() != QProcess::NotRunning) ASSERT_TRUE(cli.waitForFinished(5000));
        // A kill before the first write leaves no file to read. Such a round is skipped, and the
        // count at the end makes sure that at least one round did check something.
        if (!QFileInfo::exists(QueueFile())) continue;
        ++seen;
        std::vector<SMyKeptTransfer> entries;
        // A half-written file would fail to parse here, which is what the kills are meant to
        // provoke.
        ASSERT_TRUE(CMyTransferQueue::Parse(ReadFile(QueueFile()), entries)) << "round " << round;
        EXPECT_LE(entries.size(), 6u);
        for (const SMyKeptTransfer& e : entries)
            EXPECT_TRUE(e.localPath.startsWith(Dl({}))) << e.localPath.toStdString();
    }
    EXPECT_GT(seen, 0);
}

TEST_F(TransferQueueTest, DroppedTransferConnectionIsRetriedUntilTheFileIsIn) {
    const QByteArray content = Random(1'500'000, 4);
    ASSERT_TRUE(WriteFile(Root(QStringLiteral("data.bin")), content));
    // Three transfer connections cut in the middle; the fourth runs to the end.
    ASSERT_TRUE(StartServer({QStringLiteral("--cut-after"), QStringLiteral("300000,300000,300000")}));
    const CliRun run = RunCli(QStringLiteral("get data.bin"));
    // SetUp's 200 ms delay still applies, so three retries fit easily into the run's time limit.
    // Success after them must leave exit code 0 and an empty queue.
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(ReadFile(Dl(QStringLiteral("data.bin"))) == content);
    EXPECT_TRUE(Kept().empty());
}

TEST_F(TransferQueueTest, ServerRefusalIsNotRetriedAndSaysWhy) {
    ASSERT_TRUE(WriteFile(Root(QStringLiteral("small.bin")), Random(1000, 5)));
    // A partial file larger than the server's file: the server refuses to resume it.
    ASSERT_TRUE(WriteFile(Dl(QStringLiteral("small.bin.vpf")), Random(5000, 6)));
    // The long delay is the measuring stick: a run that tried again would have to wait 60 s, so
    // ending within 50 s shows that it did not.
    Settings(R"({"format":1,"retryFirstDelayMs":60000})");
    ASSERT_TRUE(StartServer());
    QElapsedTimer clock;
    clock.start();
    const CliRun run = RunCli(QStringLiteral("get small.bin"));
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_TRUE(run.err.contains(QStringLiteral("larger than the file on the server")))
        << run.err.toStdString();
    // A retry would wait a minute first.
    EXPECT_LT(clock.elapsed(), 50000);
    const std::vector<SMyKeptTransfer> kept = Kept();
    ASSERT_EQ(kept.size(), 1u);
    // A refused transfer stays in the queue as failed, with its reason and with no retry counted.
    EXPECT_EQ(kept[0].state, SMyKeptTransfer::State::Failed);
    EXPECT_EQ(kept[0].attempt, 0);
    EXPECT_TRUE(kept[0].error.contains(QStringLiteral("larger than the file on the server")));
    // The refusal must leave the partial file as it was, still 5000 bytes against the server's
    // 1000.
    EXPECT_EQ(QFileInfo(Dl(QStringLiteral("small.bin.vpf"))).size(), 5000);
}

TEST_F(TransferQueueTest, PausedDownloadKeepsItsPartialFileAndGoesOnFromIt) {
    const QByteArray content = Random(3'000'000, 7);
    ASSERT_TRUE(WriteFile(Root(QStringLiteral("big.bin")), content));
    ASSERT_TRUE(StartServer());
    QProcess shell;
    // Started without -c, so that commands can be sent while a download is running.
    Start(shell, {QStringLiteral("--limit-rate"), QStringLiteral("500")});
    QByteArray out;
    ASSERT_TRUE(WaitForOutput(shell, out, "Connected to"));
    shell.write("get --queue big.bin\n");
    ASSERT_TRUE(WaitForOutput(shell, out, "Queued the download"));
    const QString partial = Dl(QStringLiteral("big.bin.vpf"));
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo(partial).size() > 100'000; }, 30000));
    // The listing is asked for right after the pause, so its paused row shows that the command has
    // taken effect before the file is measured.
    shell.write("pause 1\ntransfers\n");
    ASSERT_TRUE(WaitForOutput(shell, out, "1\tpaused\tdownload"));
    // Must be short of the full 3'000'000 bytes; a finished download would make the rest of the
    // test meaningless.
    const qint64 kept = QFileInfo(partial).size();
    ASSERT_LT(kept, content.size());
    // Nothing moves while paused.
    WaitUntil([] { return false; }, 1500);
    // After a second and a half the size must be unchanged, so a paused transfer writes nothing
    // more.
    EXPECT_EQ(QFileInfo(partial).size(), kept);
    EXPECT_EQ(Kept().at(0).state, SMyKeptTransfer::State::Paused);
    {
        // The same mark as in the kill test, set while nothing is writing to the file: if the
        // download started over, byte 0 would be the server's again.
        QFile file(partial);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.write("#");
    }
    // The wait stands before quit so that the shell does not leave while the download is still
    // running.
    shell.write("unpause 1\ntransfers --wait\nquit\n");
    ASSERT_TRUE(WaitForOutput(shell, out, "Downloaded", 60000)) << out.toStdString();
    shell.waitForFinished(10000);
    QByteArray got = ReadFile(Dl(QStringLiteral("big.bin")));
    ASSERT_EQ(got.size(), content.size());
    EXPECT_EQ(got[0], '#');
    got[0] = content[0];
    EXPECT_TRUE(got == content);
}

TEST_F(TransferQueueTest, ReorderedQueueRunsInItsNewOrder) {
    // a runs long enough to be running still when the queue is listed.
    ASSERT_TRUE(WriteFile(Root(QStringLiteral("a.bin")), Random(2'000'000, 1)));
    // The first letter serves as the seed, so b.bin and c.bin differ in content.
    for (const char* name : {"b.bin", "c.bin"})
        ASSERT_TRUE(WriteFile(Root(QString::fromLatin1(name)), Random(400'000, quint32(name[0]))));
    ASSERT_TRUE(StartServer());
    // One at a time: a runs, then c (moved to the top), then b.
    const CliRun run =
        RunCli(QStringLiteral("get --queue a.bin; get --queue b.bin; get --queue c.bin; top 3; "
                              "transfers; transfers --wait"),
               {QStringLiteral("--limit-rate"), QStringLiteral("800")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList lines = run.out.split(QLatin1Char('\n'));
    QStringList order;
    QStringList listed;
    for (const QString& line : lines) {
        // Skips "Downloaded", the space and one more character, 12 in all, and takes five, the
        // length of a name such as a.bin. The lines come in the order in which the transfers end.
        if (line.startsWith(QStringLiteral("Downloaded"))) order << line.mid(12, 5);
        // Fields count from 0, so field 5 is the remote path, after number, state, direction, kind
        // and login@server.
        if (line.contains(QStringLiteral("\tdownload\tfile\t")))
            listed << line.section(QLatin1Char('\t'), 5, 5);
    }
    // top puts c at the head of the list, even before the running a, but does not interrupt a: the
    // list reads c, a, b while the downloads end as a, c, b.
    EXPECT_EQ(listed,
              (QStringList{QStringLiteral("/c.bin"), QStringLiteral("/a.bin"), QStringLiteral("/b.bin")}));
    EXPECT_EQ(order, (QStringList{QStringLiteral("a.bin"), QStringLiteral("c.bin"), QStringLiteral("b.bin")}))
        << run.out.toStdString();
}

} // namespace

// The queue is written by the test itself instead of being left by a killed run, so the sizes of
// the partial files are known exactly.
TEST_F(TransferQueueTest, KeptResumesALyingServerDoesNotHonourEndWithTheRightFiles) {
    // Kept from an earlier run: a file and a folder, each with a partial file. The server sends whatever
    // is resumed whole from its start again.
    const QByteArray file = Random(5000, 41), item = Random(4000, 42);
    ASSERT_TRUE(WriteFile(Root(QStringLiteral("data.bin")), file));
    ASSERT_TRUE(WriteFile(Root(QStringLiteral("F/x.bin")), item));
    // Both partial files are true beginnings of their files. Adding the whole file to one would
    // give 1234 + 5000 = 6234 bytes, so the content checks below catch a client that simply
    // appends.
    ASSERT_TRUE(WriteFile(Dl(QStringLiteral("data.bin.vpf")), file.left(1234)));
    ASSERT_TRUE(WriteFile(Dl(QStringLiteral("F/x.bin.vpf")), item.left(3000)));
    ASSERT_TRUE(StartServer({QStringLiteral("--ignore-resume")}));
    std::vector<SMyKeptTransfer> kept(2);
    // Server and login must match those of the run below, since a kept transfer belongs to the two
    // together; started marks it as already begun.
    for (SMyKeptTransfer& e : kept) {
        e.server = server.Address();
        e.login = QStringLiteral("getter");
        e.started = true;
    }
    kept[0].id = 1;
    kept[0].name = "data.bin";
    kept[0].localPath = Dl(QStringLiteral("data.bin"));
    kept[1].id = 2;
    kept[1].folder = true;
    kept[1].name = "F";
    kept[1].localPath = Dl(QStringLiteral("F"));
    // Must be in place before the program starts, which reads its queue from here.
    ASSERT_TRUE(WriteFile(QueueFile(), CMyTransferQueue::Serialize(kept)));

    const CliRun run = RunCli(QStringLiteral("resume"));
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("Resuming 2 transfer(s).")));
    // Counted twice: once for the single file and once for the item inside the folder.
    EXPECT_EQ(run.out.count(QStringLiteral("starts over from the beginning")), 2) << run.out.toStdString();
    EXPECT_TRUE(ReadFile(Dl(QStringLiteral("data.bin"))) == file);
    EXPECT_TRUE(ReadFile(Dl(QStringLiteral("F/x.bin"))) == item);
    // The old partial data is set aside under a new name, not deleted, and keeps its exact
    // content: 1234 bytes here and 3000 for the folder's item.
    EXPECT_EQ(ReadFile(Dl(QStringLiteral("data.bin.vpf.untrusted"))), file.left(1234));
    EXPECT_EQ(ReadFile(Dl(QStringLiteral("F/x.bin.vpf.untrusted"))), item.left(3000));
    EXPECT_TRUE(Kept().empty());
}
