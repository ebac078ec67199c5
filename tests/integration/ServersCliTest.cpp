// vantrel-cli against vantrel-testserver for the servers feature: listing a tracker, bookmarks with their
// passwords in a real Secret Service (gnome-keyring in a private D-Bus session), and the locations given
// on the command line.

#include "ProcessSupport.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

using namespace ProcessSupport;

// Each test starts a tracker or server on a loopback address, runs the terminal client against it
// to its end, and judges the client by exit code, standard output and standard error. RunProgram
// does the running and hands back a ProgramRun, whose exit code stays -1 when the program did not
// start or did not end in time. Tracker keeps a tracker process alive for one test. The fixtures
// build on each other: ServersCliTest gives every test a fresh home folder for the client, and
// KeyringTest adds a server with an account and a closed-off environment. Most of the tests about
// links and listings are tables of cases, run in a loop against expected text.
struct ProgramRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Blocks until the program ends, without running the caller's event loop. An empty `env` means the
// child inherits the environment of the test. The ProgramRun meant here is the one of this unnamed
// namespace, which name lookup finds before the one brought in from ProcessSupport.
ProgramRun RunProgram(const QString& program, const QStringList& args, const QProcessEnvironment& env = {},
                      int timeoutMs = 30000) {
    QProcess process;
    if (!env.isEmpty()) process.setProcessEnvironment(env);
    process.start(program, args);
    ProgramRun run;
    if (!process.waitForStarted(5000)) return run;
    // The program sees the end of its input at once, so a client that reads standard input does
    // not sit waiting for a user.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(2000);
        // A program that had to be killed gives back -1 and empty texts; what it printed until
        // then is dropped. A client that hangs therefore fails the checks for exit code 0, 1 or 3
        // alike.
        return run;
    }
    run.exitCode = process.exitCode();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// Replaces what the file held. False when it cannot be opened or takes fewer bytes than given; the
// file is closed when `file` goes out of scope, before the caller starts a program that reads it.
bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A tracker of the test server on port 5498 of an address of its own in 127/8.
class Tracker {
public:
    // Writes the server list once, then tries up to five addresses until the tracker reports that
    // it listens. `extra` is appended to the tracker's command line. False when the list cannot be
    // written or no attempt succeeds.
    bool Start(const QByteArray& serversFile, const QStringList& extra = {}) {
        if (!fDir.isValid() || !WriteFile(fDir.filePath(QStringLiteral("servers")), serversFile))
            return false;
        for (int attempt = 0; attempt < 5; ++attempt) {
            QRandomGenerator* random = QRandomGenerator::global();
            fHost = QStringLiteral("127.%1.%2.%3")
                        .arg(random->bounded(1, 255))
                        .arg(random->bounded(0, 255))
                        .arg(random->bounded(2, 255));
            fProcess.start(ServerPath(), QStringList{QStringLiteral("--tracker"), QStringLiteral("--servers"),
                                                     fDir.filePath(QStringLiteral("servers")),
                                                     QStringLiteral("--bind"), fHost} +
                                             extra);
            // Text from an earlier attempt must not count for this one, or an old "listening" line
            // could pass for the new process.
            fOut.clear();
            if (WaitForOutput(fProcess, fOut, "listening on 5498", 10000)) return true;
            // QProcess refuses to start while its program still runs, so the failed attempt has to
            // be ended before the loop comes round with another address.
            fProcess.kill();
            fProcess.waitForFinished(2000);
        }
        return false;
    }
    // The process is ended here, before the members are destroyed, so the folder with its server
    // list outlives the tracker that was given it.
    ~Tracker() {
        fProcess.kill();
        fProcess.waitForFinished(2000);
    }
    QString Host() const { return fHost; }
    // Looks through everything printed since the successful start, including what Start already
    // read, and waits up to 5 seconds for more. Only standard output is searched.
    bool Printed(const char* text) { return WaitForOutput(fProcess, fOut, text, 5000); }

private:
    QTemporaryDir fDir;
    QProcess fProcess;
    QString fHost;
    QByteArray fOut;
};

// Tab-separated fields, in the form the client prints them again. The rows cover an address with
// and without a port, a server with 0 users, an empty description, and "music" in different case
// and in different fields, which the search tests depend on.
const QByteArray kServers = "# address, users, name, description\n"
                            "10.0.0.1\t5\tMusic Box\tall the music\n"
                            "10.0.0.2:5501\t7\tJazz Hall\tmusic and jazz\n"
                            "10.0.0.3\t0\tRetro Games\told games\n"
                            "10.0.0.4:6000\t12\tMUSIC Shack\t\n"
                            "10.0.0.5\t1\tQuiet\tnothing to see\n";

class ServersCliTest : public ProgramTest {
protected:
    // Made anew for each test, but shared by all client runs within one test: a bookmark saved by
    // the first run is there for the second.
    QTemporaryDir home;
    // Puts the test's home folder in front of `args`, so the client does not work on the home
    // folder of whoever runs the tests.
    QStringList Cli(const QStringList& args) {
        return QStringList{QStringLiteral("--home"), home.path()} + args;
    }
};

TEST_F(ServersCliTest, TrackerListingInBatchesWithCutRecordsAndSearch) {
    Tracker tracker;
    // Five servers in batches of 2 cannot fit in one batch, so the client has to put the listing
    // together from several. The other two options must leave no trace in the output.
    ASSERT_TRUE(tracker.Start(kServers, {QStringLiteral("--tracker-batch"), QStringLiteral("2"),
                                         QStringLiteral("--tracker-unfit"),
                                         QStringLiteral("--tracker-unknown-batch")}));
    // The port after the host is not used: trackers are asked on 5498.
    const ProgramRun all =
        RunProgram(CliPath(), Cli({QStringLiteral("--tracker"), tracker.Host() + QStringLiteral(":6000")}));
    EXPECT_EQ(all.exitCode, 0) << all.err.toStdString();
    // The whole output is compared, so an extra, missing or reordered row fails. The comment line
    // of the list file is not a server and does not appear.
    EXPECT_EQ(all.out, QStringLiteral("10.0.0.1\t5\tMusic Box\tall the music\n"
                                      "10.0.0.2:5501\t7\tJazz Hall\tmusic and jazz\n"
                                      "10.0.0.3\t0\tRetro Games\told games\n"
                                      "10.0.0.4:6000\t12\tMUSIC Shack\t\n"
                                      "10.0.0.5\t1\tQuiet\tnothing to see\n"));

    // Of the three rows with "music", Jazz Hall also has "jazz" and is dropped by "-jazz". Music
    // Box and MUSIC Shack remain, the latter showing that case does not matter.
    const ProgramRun music =
        RunProgram(CliPath(), Cli({QStringLiteral("--tracker"), tracker.Host(), QStringLiteral("--search"),
                                   QStringLiteral("music -jazz")}));
    EXPECT_EQ(music.exitCode, 0);
    EXPECT_EQ(music.out,
              QStringLiteral("10.0.0.1\t5\tMusic Box\tall the music\n10.0.0.4:6000\t12\tMUSIC Shack\t\n"));
}

TEST_F(ServersCliTest, TrackerListedThroughTheHttpTunnel) {
    Tracker tracker;
    ASSERT_TRUE(tracker.Start(kServers, {QStringLiteral("--tunnel")}));
    // Straight to the tracker's tunnel, not through a proxy of the machine running the test.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        env.remove(QLatin1String(name));
    const ProgramRun run =
        RunProgram(CliPath(),
                   Cli({QStringLiteral("--tunnel"), QStringLiteral("--tracker"), tracker.Host(),
                        QStringLiteral("--search"), QStringLiteral("music -jazz")}),
                   env);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out,
              QStringLiteral("10.0.0.1\t5\tMusic Box\tall the music\n10.0.0.4:6000\t12\tMUSIC Shack\t\n"));
    // The listing would read the same over a direct connection; only the tracker's own output
    // tells that the tunnel was used.
    EXPECT_TRUE(tracker.Printed("listed through the tunnel"));
}

TEST_F(ServersCliTest, EmptyAndUnreachableTrackers) {
    Tracker empty;
    ASSERT_TRUE(empty.Start("# nobody registered\n"));
    const ProgramRun none = RunProgram(CliPath(), Cli({QStringLiteral("--tracker"), empty.Host()}));
    // A tracker without servers is a valid answer, not an error: exit code 0 and no output.
    EXPECT_EQ(none.exitCode, 0) << none.err.toStdString();
    EXPECT_TRUE(none.out.isEmpty());

    // An address where nothing listens.
    const ProgramRun refused =
        RunProgram(CliPath(), Cli({QStringLiteral("--tracker"), QStringLiteral("127.0.0.1")}));
    if (refused.exitCode == 0) GTEST_SKIP() << "something listens on 127.0.0.1:5498 on this machine";
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("refused"))) << refused.err.toStdString();
    EXPECT_TRUE(refused.out.isEmpty());
}

// Trackers that never finish a listing: the terminal client ends, says why and prints no listing. The
// limits are made short through the environment.
TEST_F(ServersCliTest, HostileTrackerListingsEnd) {
    // `trackerOptions` make the tracker misbehave; `variable` and `value` shorten one limit of the
    // client, or are both null to leave its limits alone; `said` is the reason expected on
    // standard error. In the first case something arrives every 300 ms, so the tracker is never
    // silent for long and the overall limit of 2000 ms has to end it, reported as 2 seconds.
    struct Case {
        const char* what;
        QStringList trackerOptions;
        const char* variable;
        const char* value;
        QString said;
    } cases[] = {
        {"an empty server list every 300 ms",
         {QStringLiteral("--tracker-empty-batches"), QStringLiteral("300")},
         "VANTREL_TRACKER_DEADLINE_MS",
         "2000",
         QStringLiteral("did not finish its list within 2 seconds")},
        {"empty server lists as fast as they are read",
         {QStringLiteral("--tracker-empty-batches"), QStringLiteral("0")},
         nullptr,
         nullptr,
         QStringLiteral("kept sending without listing any server")},
        {"large unknown batches as fast as they are read",
         {QStringLiteral("--tracker-empty-batches"), QStringLiteral("0"),
          QStringLiteral("--tracker-empty-batch-size"), QStringLiteral("65535")},
         nullptr,
         nullptr,
         QStringLiteral("kept sending without listing any server")},
        {"silence after the request",
         {QStringLiteral("--tracker-stall")},
         "VANTREL_TRACKER_IDLE_MS",
         "1000",
         QStringLiteral("did not answer in time")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tracker tracker;
        // The list does hold a server, yet standard output has to stay empty below: an unfinished
        // listing prints no rows.
        ASSERT_TRUE(tracker.Start("10.0.0.1\t5\tNever Listed\t\n", c.trackerOptions));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (c.variable) env.insert(QLatin1String(c.variable), QLatin1String(c.value));
        const ProgramRun run = RunProgram(CliPath(), Cli({QStringLiteral("--tracker"), tracker.Host()}), env);
        // Exit code 1 means the client gave up by itself; had RunProgram killed it after 30
        // seconds, this would be -1.
        EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(c.said)) << run.err.toStdString();
        // Besides the reason, the message must name the tracker by the address this run picked.
        EXPECT_TRUE(
            run.err.contains(QStringLiteral("the listing of %1 did not complete").arg(tracker.Host())))
            << run.err.toStdString();
    }
}

// A server with an account whose password only the keyring can give back.
class KeyringTest : public ServersCliTest {
protected:
    TestServer server;
    QTemporaryDir sandbox;

    void SetUp() override {
        ServersCliTest::SetUp();
        // GTEST_SKIP in the base SetUp returns only from that function. Without this check the
        // set-up would go on and try to start a server that may not be built.
        if (IsSkipped()) return;
        const QString accounts = sandbox.filePath(QStringLiteral("accounts"));
        ASSERT_TRUE(WriteFile(accounts, "alice:Sesame-42:Alice:default\n"));
        // The file holds a password in plain text, so only its owner may read or write it.
        QFile::setPermissions(accounts, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        ASSERT_TRUE(server.Start({QStringLiteral("--local"), QStringLiteral("--accounts"), accounts}));
        ASSERT_TRUE(QDir().mkpath(sandbox.filePath(QStringLiteral("run"))));
        // This becomes XDG_RUNTIME_DIR, which has to be accessible to its owner alone (mode 0700).
        QFile::setPermissions(sandbox.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // A clean environment whose keyring files and runtime folder live in the sandbox.
    QProcessEnvironment Environment() {
        // Starts empty and takes over only what is listed: PATH so that programs are found, and
        // the sanitizer options so that instrumented builds keep their settings. The address of
        // the user's own D-Bus session is left out on purpose of isolation: with it, the client
        // could reach the real keyring.
        QProcessEnvironment env;
        const QProcessEnvironment outer = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (outer.contains(QLatin1String(name)))
                env.insert(QLatin1String(name), outer.value(QLatin1String(name)));
        env.insert(QStringLiteral("HOME"), sandbox.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), sandbox.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), sandbox.filePath(QStringLiteral("run")));
        return env;
    }
    QString Bookmark(const QString& name) { return home.filePath(QStringLiteral("Bookmarks/") + name); }
    // Joins arguments into one shell command. Each is put in single quotes, and a quote inside
    // closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. Spaces
    // and semicolons thus reach the program unchanged.
    QString Quoted(const QStringList& args) {
        QStringList quoted;
        for (const QString& a : args)
            quoted << QLatin1Char('\'') + QString(a).replace(QLatin1Char('\''), QStringLiteral("'\\''")) +
                          QLatin1Char('\'');
        return quoted.join(QLatin1Char(' '));
    }
};

TEST_F(KeyringTest, BookmarkPasswordGoesToGnomeKeyringAndComesBack) {
    const QString dbusRun = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (dbusRun.isEmpty() || keyring.isEmpty())
        GTEST_SKIP()
            << "dbus-run-session or gnome-keyring-daemon is missing (scripts/install-deps.sh installs them)";
    // The first run logs in with the password on the command line and saves the bookmark; the
    // second, below, is given neither login nor password.
    const QString save = Quoted({CliPath(), QStringLiteral("--home"), home.path(), QStringLiteral("--agree"),
                                 QStringLiteral("--login"), QStringLiteral("alice"),
                                 QStringLiteral("--password"), QStringLiteral("Sesame-42"), server.Address(),
                                 QStringLiteral("-c"), QStringLiteral("bookmark Mine")});
    // Renamed, the file still finds its password: the keyring knows the server and the login.
    const QString open =
        Quoted({CliPath(), QStringLiteral("--home"), home.path(), QStringLiteral("--agree"),
                Bookmark(QStringLiteral("Renamed.vbm")), QStringLiteral("-c"), QStringLiteral("bookmarks")});
    // All steps run in one shell because the private bus lasts only as long as the command
    // dbus-run-session was given. The daemon reads the keyring's password from standard input.
    // Each step has its own exit code, so a failing test shows which one broke: 90 the keyring, 91
    // saving, 92 renaming, 93 opening again.
    const QString script =
        QStringLiteral("printf keyring-test | %1 --unlock --components=secrets >/dev/null 2>&1 || exit 90\n"
                       "%2 || exit 91\nmv %3 %4 || exit 92\n%5 || exit 93\n")
            .arg(keyring, save, Quoted({Bookmark(QStringLiteral("Mine.vbm"))}),
                 Quoted({Bookmark(QStringLiteral("Renamed.vbm"))}), open);
    const ProgramRun run =
        RunProgram(dbusRun, {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), script},
                   Environment(), 60000);
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    // One connection per client run. The second can only have got its password from the keyring.
    EXPECT_EQ(run.out.count(QStringLiteral("Connected to")), 2) << run.out.toStdString();
    EXPECT_FALSE(run.out.contains(QStringLiteral("Password Not Saved")));
    // The listed name follows the file name, while address and login come from what was saved.
    EXPECT_TRUE(
        run.out.contains(QStringLiteral("Renamed\t") + server.Address() + QStringLiteral("\talice\tplain")))
        << run.out.toStdString();
    QFile file(Bookmark(QStringLiteral("Renamed.vbm")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The exact size is fixed here, so a change to what the client writes into a bookmark that
    // alters its length fails this test.
    EXPECT_EQ(bytes.size(), 461);
    EXPECT_FALSE(bytes.contains("Sesame"));
}

TEST_F(KeyringTest, WithoutAKeyringTheUserIsToldAndTheConnectionWorks) {
    // No session bus at all: nothing to store the password in.
    const ProgramRun save = RunProgram(
        CliPath(),
        {QStringLiteral("--home"), home.path(), QStringLiteral("--agree"), QStringLiteral("--login"),
         QStringLiteral("alice"), QStringLiteral("--password"), QStringLiteral("Sesame-42"), server.Address(),
         QStringLiteral("-c"), QStringLiteral("bookmark Mine; bookmarks")},
        Environment());
    // A password that could not be stored is a notice, not a failure: the run still connects,
    // saves the bookmark and ends with 0.
    ASSERT_EQ(save.exitCode, 0) << save.err.toStdString();
    EXPECT_EQ(save.out.count(QStringLiteral("Password Not Saved")), 1) << save.out.toStdString();
    EXPECT_TRUE(save.out.contains(QStringLiteral("Mine\t") + server.Address())) << save.out.toStdString();
    QFile file(Bookmark(QStringLiteral("Mine.vbm")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // With no keyring to take it, the password must not end up in the bookmark file instead.
    EXPECT_FALSE(file.readAll().contains("Sesame"));

    // The bookmark still opens; the password comes from the command line instead.
    const ProgramRun reopen =
        RunProgram(CliPath(),
                   {QStringLiteral("--home"), home.path(), QStringLiteral("--agree"),
                    QStringLiteral("--password"), QStringLiteral("Sesame-42"),
                    Bookmark(QStringLiteral("Mine.vbm")), QStringLiteral("-c"), QStringLiteral("users")},
                   Environment());
    EXPECT_EQ(reopen.exitCode, 0) << reopen.err.toStdString();
    EXPECT_TRUE(reopen.out.contains(QStringLiteral("Connected to")));
}

// A link's place in the file area: the folder it names becomes the current one and is listed; a place
// that is not a folder (a file) is looked up in the folder holding it, which becomes the current one.
TEST_F(ServersCliTest, UrlLocationOfTheFileAreaIsOpened) {
    QTemporaryDir root;
    ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("Uploads/Deep Folder"))));
    ASSERT_TRUE(WriteFile(root.filePath(QStringLiteral("Uploads/Deep Folder/readme.txt")), "hello"));
    ASSERT_TRUE(WriteFile(root.filePath(QStringLiteral("Uploads/Deep Folder/other.txt")), "other"));
    TestServer server;
    ASSERT_TRUE(server.Start({QStringLiteral("--local"), QStringLiteral("--root"), root.path()}));
    // In the first three cases the last line printed is the answer to `pwd`, which proves the
    // current folder. The absent file still gets the listing of the folder that should hold it,
    // but exit code 3 and no `pwd` answer. When the holding folder is missing too, nothing is
    // listed. The first two cases show that the leading "/Files" may be left out.
    const struct {
        const char* location;
        int exitCode;
        QStringList printed; // lines on standard output, in order
        QStringList unprinted;
        const char* failure; // on standard error
    } cases[] = {
        {"/Files/Uploads/Deep%20Folder",
         0,
         {QStringLiteral("\tother.txt\n"), QStringLiteral("\treadme.txt\n"),
          QStringLiteral("/Uploads/Deep Folder\n")},
         {},
         nullptr},
        {"/Uploads/Deep%20Folder",
         0,
         {QStringLiteral("\treadme.txt\n"), QStringLiteral("/Uploads/Deep Folder\n")},
         {},
         nullptr},
        {"/Files/Uploads/Deep%20Folder/readme.txt",
         0,
         {QStringLiteral("file\t5\t"), QStringLiteral("\treadme.txt\n"),
          QStringLiteral("/Uploads/Deep Folder\n")},
         {QStringLiteral("other.txt")},
         nullptr},
        {"/Files/Uploads/Deep%20Folder/absent.txt",
         3,
         {QStringLiteral("\tother.txt\n")},
         {QStringLiteral("/Uploads/Deep Folder\n")},
         "The specified file could not be found."},
        {"/Files/Nowhere/Deep%20Folder/readme.txt",
         3,
         {},
         {QStringLiteral(".txt"), QStringLiteral("/Uploads")},
         "The specified folder could not be found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        const ProgramRun run = RunProgram(
            CliPath(), Cli({QStringLiteral("--agree"),
                            QStringLiteral("vantrel://") + server.Address() + QLatin1String(c.location),
                            QStringLiteral("-c"), QStringLiteral("pwd")}));
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        // Each search starts where the last match ended, which enforces the order. After
        // "file\t5\t" (5 being the length of "hello") the next text needs a tab of its own, so
        // another field has to stand between size and name. A line not found is reported and
        // leaves the position as it was.
        qsizetype at = 0;
        for (const QString& line : c.printed) {
            const qsizetype found = run.out.indexOf(line, at);
            EXPECT_GE(found, 0) << line.toStdString() << " in " << run.out.toStdString();
            if (found >= 0) at = found + line.size();
        }
        for (const QString& text : c.unprinted)
            EXPECT_FALSE(run.out.contains(text)) << run.out.toStdString();
        if (c.failure)
            EXPECT_TRUE(run.err.contains(QLatin1String(c.failure))) << run.err.toStdString();
        else
            EXPECT_FALSE(run.err.contains(QStringLiteral("could not be found"))) << run.err.toStdString();
        // The server's own refusal of the listing is not what the user is told.
        EXPECT_FALSE(run.err.contains(QStringLiteral("No such folder"))) << run.err.toStdString();
    }
}

// A link's place in the news: the bundle it names is listed; a place that cannot be listed as a bundle
// (a category, or nothing) is looked up in the bundle holding it.
TEST_F(ServersCliTest, UrlLocationInTheNewsListsItsBundle) {
    QTemporaryDir news;
    TestServer server;
    ASSERT_TRUE(server.Start({QStringLiteral("--local"), QStringLiteral("--demo"), QStringLiteral("--news"),
                              news.filePath(QStringLiteral("news"))}));
    // The demo content as the client prints it, one bundle per string. The two share no line, so
    // finding one tells which bundle was listed.
    const QString root = QStringLiteral("bundle\t1\tAnnouncements\ncategory\t1\tGeneral\n");
    const QString announcements = QStringLiteral("category\t3\tWelcome\n");
    // A category, with or without a slash after it, lists the bundle around it and succeeds. A
    // missing name directly in the root lists the root but ends with 3; one inside a missing
    // bundle has nothing to fall back on and lists nothing.
    const struct {
        const char* location;
        int exitCode;
        QString listed;      // the bundle printed ("" for none)
        QString unlisted;    // a bundle not printed
        const char* failure; // on standard error
    } cases[] = {
        {"/News", 0, root, announcements, nullptr},
        {"/News/Announcements", 0, announcements, root, nullptr},
        {"/News/Announcements/", 0, announcements, root, nullptr},
        {"/news/Announcements/Welcome", 0, announcements, root, nullptr},
        {"/News/General/", 0, root, announcements, nullptr},
        {"/News/Nope", 3, root, announcements, "The specified category could not be found."},
        {"/News/Nope/Deeper", 3, QString(), root, "The specified bundle could not be found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        const ProgramRun run = RunProgram(
            CliPath(), Cli({QStringLiteral("--agree"),
                            QStringLiteral("vantrel://") + server.Address() + QLatin1String(c.location),
                            QStringLiteral("-c"), QStringLiteral("pwd")}));
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        // An empty string is contained in any text, so "nothing listed" needs a check of its own:
        // `announcements` is ruled out here and the root listing by the `unlisted` check below.
        if (c.listed.isEmpty())
            EXPECT_FALSE(run.out.contains(announcements)) << run.out.toStdString();
        else
            EXPECT_TRUE(run.out.contains(c.listed)) << run.out.toStdString();
        EXPECT_FALSE(run.out.contains(c.unlisted)) << run.out.toStdString();
        if (c.failure)
            EXPECT_TRUE(run.err.contains(QLatin1String(c.failure))) << run.err.toStdString();
        else
            EXPECT_FALSE(run.err.contains(QStringLiteral("could not be found"))) << run.err.toStdString();
    }
}

} // namespace
