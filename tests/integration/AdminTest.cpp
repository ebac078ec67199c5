// End-to-end administration of accounts: vantrel-cli against vantrel-testserver, both started as
// programs, the server keeping its accounts in a file.

#include "ProcessSupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace ProcessSupport;

// The outcome of one client run. The defaults describe a program that never started. A test that
// expects a failure should check `finished` too, because an exit code other than zero also results
// from a run that did not start.
struct CliResult {
    int exitCode = -1;
    QString out, err;
    bool finished = false;
};

// Fixture with one accounts file and a server program that reads it. Each client command is a
// separate process with its own login, so what one command changed is seen by the next only
// through the server.
class AdminTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be checked here
        // before going on.
        if (IsSkipped()) return;
        ASSERT_TRUE(fDir.isValid());
        fAccounts = fDir.filePath(QStringLiteral("accounts"));
        QFile file(fAccounts);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One account a line: login, password, name and privileges, separated by colons.
        file.write("admin:adminpw:Admin:all\nbob:bobpw:Bob:none\n");
        file.close();
        // The file starts out readable by its owner only, and a later test checks that this still
        // holds after the server has saved changes to it.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        StartServer();
    }

    // Also used for restarts. Callers reset fServer first, so that the old program has ended
    // before the new one reads the file. Cli asks for the address on each run and so follows the
    // new server.
    void StartServer() {
        fServer = std::make_unique<TestServer>();
        ASSERT_TRUE(fServer->Start({QStringLiteral("--accounts"), fAccounts}));
    }

    // Runs one -c command line as `login`.
    CliResult Cli(const QString& login, const QString& password, const QString& commands) {
        // A new home for each run keeps settings of one client from reaching the next.
        QTemporaryDir home;
        QProcess process;
        QStringList args{QStringLiteral("--home"), home.path(), QStringLiteral("--agree")};
        // An empty login leaves out the password as well, and the client then connects as a guest.
        if (!login.isEmpty())
            args << QStringLiteral("--login") << login << QStringLiteral("--password") << password;
        args << QStringLiteral("-c") << commands << fServer->Address();
        process.start(CliPath(), args);
        CliResult run;
        if (!process.waitForStarted(5000)) return run;
        // The client sees the end of its input at once and cannot wait for typing.
        process.closeWriteChannel();
        run.finished = process.waitForFinished(30000);
        // A client that hangs is killed and waited for, so the process is gone before its QProcess
        // is destroyed; `finished` stays false.
        if (!run.finished) {
            process.kill();
            process.waitForFinished(2000);
        }
        run.exitCode = process.exitCode();
        run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
        run.err = QString::fromLocal8Bit(process.readAllStandardError());
        return run;
    }
    CliResult AsAdmin(const QString& commands) {
        return Cli(QStringLiteral("admin"), QStringLiteral("adminpw"), commands);
    }
    // Logs in and runs a harmless command. False means only that the run failed, so tests pair it
    // with a login that is expected to work.
    bool CanLogIn(const QString& login, const QString& password) {
        const CliResult run = Cli(login, password, QStringLiteral("users"));
        return run.finished && run.exitCode == 0;
    }
    // The `accounts` line of `login`, or empty.
    QString AccountLine(const QString& login) {
        const CliResult run = AsAdmin(QStringLiteral("accounts"));
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        // The tab after the login keeps "dave" from matching the line of a login such as "davey".
        for (const QString& line : run.out.split(QLatin1Char('\n')))
            if (line.startsWith(login + QLatin1Char('\t'))) return line;
        return {};
    }

    QTemporaryDir fDir;
    QString fAccounts;
    // Declared after fDir and therefore destroyed before it, so the server has stopped when its
    // accounts file is removed.
    std::unique_ptr<TestServer> fServer;
};

// Passwords given on the command line must not be echoed, neither in normal output nor in an error
// message.
void ExpectNoSecret(const CliResult& run, const QStringList& secrets) {
    for (const QString& s : secrets)
        EXPECT_FALSE(run.out.contains(s) || run.err.contains(s)) << s.toStdString();
}

TEST_F(AdminTest, NewAccountLogsInWithExactlyItsPrivileges) {
    const CliResult made =
        AsAdmin(QStringLiteral("newaccount dave --name \"Dave D\" --password s3cretpw --priv 2,39"));
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString() << made.out.toStdString();
    ExpectNoSecret(made, {QStringLiteral("s3cretpw")});
    EXPECT_TRUE(CanLogIn(QStringLiteral("dave"), QStringLiteral("s3cretpw")));
    EXPECT_FALSE(CanLogIn(QStringLiteral("dave"), QStringLiteral("wrong")));
    EXPECT_EQ(AccountLine(QStringLiteral("dave")), QStringLiteral("dave\tDave D\t2,39"));

    const CliResult shown = AsAdmin(QStringLiteral("account dave"));
    ASSERT_EQ(shown.exitCode, 0) << shown.err.toStdString();
    EXPECT_TRUE(shown.out.contains(QStringLiteral("Name:\tDave D\n")));
    EXPECT_TRUE(shown.out.contains(QStringLiteral("Password:\tset\n")));
    // The count matters along with the two lines below: it shows that no further privilege was
    // granted.
    EXPECT_EQ(shown.out.count(QStringLiteral("Privilege:")), 2) << shown.out.toStdString();
    EXPECT_TRUE(shown.out.contains(QStringLiteral("Privilege:\t2\tCan Download Files\n")));
    EXPECT_TRUE(shown.out.contains(QStringLiteral("Privilege:\t39\tCan Download Folders\n")));
    ExpectNoSecret(shown, {QStringLiteral("s3cretpw")});

    // Without --priv a new account gets the defaults (all of them here: the administrator holds all).
    ASSERT_EQ(AsAdmin(QStringLiteral("newaccount erin --name Erin --password pw")).exitCode, 0);
    EXPECT_EQ(AccountLine(QStringLiteral("erin")),
              QStringLiteral("erin\tErin\t1,2,9,10,11,20,21,26,38,39,40"));

    // A one-account change reads the account and sends it back; its password is kept unless given.
    ASSERT_EQ(AsAdmin(QStringLiteral("setaccount dave --name Davey")).exitCode, 0);
    EXPECT_TRUE(CanLogIn(QStringLiteral("dave"), QStringLiteral("s3cretpw")));
    EXPECT_EQ(AccountLine(QStringLiteral("dave")), QStringLiteral("dave\tDavey\t2,39"));
    // Login, password and privileges change in one command. The old login must stop working, which
    // shows that the account was renamed and not copied.
    const CliResult renamed =
        AsAdmin(QStringLiteral("setaccount dave --login david --password newpw --priv 40"));
    ASSERT_EQ(renamed.exitCode, 0) << renamed.err.toStdString();
    ExpectNoSecret(renamed, {QStringLiteral("newpw")});
    EXPECT_TRUE(CanLogIn(QStringLiteral("david"), QStringLiteral("newpw")));
    EXPECT_FALSE(CanLogIn(QStringLiteral("dave"), QStringLiteral("s3cretpw")));

    ASSERT_EQ(AsAdmin(QStringLiteral("rmaccount erin")).exitCode, 0);
    EXPECT_FALSE(CanLogIn(QStringLiteral("erin"), QStringLiteral("pw")));
}

TEST_F(AdminTest, SeveralChangesInOneRequestPersistAcrossRestarts) {
    ASSERT_EQ(AsAdmin(QStringLiteral("newaccount dave --name Dave --password davepw")).exitCode, 0);
    // The changes build on each other in order: "priv carol" names an account that exists only
    // through the rename before it.
    const CliResult edit = AsAdmin(QStringLiteral(
        "accounts-edit \"rm dave\" \"rename bob carol\" \"new erin --name Erin --password erinpw --priv 9\" "
        "\"priv carol 2,39\""));
    ASSERT_EQ(edit.exitCode, 0) << edit.err.toStdString() << edit.out.toStdString();
    ExpectNoSecret(edit, {QStringLiteral("erinpw")});

    // The server keeps it in its file, readable by its owner only, and reads it back when restarted.
    EXPECT_EQ(QFile::permissions(fAccounts) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    // The old server is ended first, so the checks below can be met only from the file.
    fServer.reset();
    StartServer();
    EXPECT_FALSE(CanLogIn(QStringLiteral("dave"), QStringLiteral("davepw")));
    EXPECT_FALSE(CanLogIn(QStringLiteral("bob"), QStringLiteral("bobpw")));
    // Renaming changes the login alone: carol still has bob's password, and the line below still
    // shows the name Bob.
    EXPECT_TRUE(CanLogIn(QStringLiteral("carol"), QStringLiteral("bobpw")));
    EXPECT_TRUE(CanLogIn(QStringLiteral("erin"), QStringLiteral("erinpw")));
    EXPECT_EQ(AccountLine(QStringLiteral("carol")), QStringLiteral("carol\tBob\t2,39"));
    EXPECT_EQ(AccountLine(QStringLiteral("erin")), QStringLiteral("erin\tErin\t9"));
    EXPECT_TRUE(AccountLine(QStringLiteral("dave")).isEmpty());

    // A change that cannot be made sends nothing at all: the other changes are not made either.
    const CliResult clash = AsAdmin(QStringLiteral("accounts-edit \"rm erin\" \"rename carol admin\""));
    EXPECT_NE(clash.exitCode, 0);
    EXPECT_TRUE(clash.err.contains(QStringLiteral("already an account with that login")))
        << clash.err.toStdString();
    EXPECT_TRUE(CanLogIn(QStringLiteral("erin"), QStringLiteral("erinpw")));
}

TEST_F(AdminTest, MissingPrivilegesAreRefusedLocally) {
    // The guest holds none of the account privileges; each command is refused with the client's own
    // text (the server's would differ), so nothing was sent.
    struct Case {
        const char* command;
        const char* message;
    } cases[] = {
        {"accounts", "You are not allowed to get account information."},
        {"account admin", "You are not allowed to get account information."},
        {"newaccount x --name X", "You are not allowed to create new accounts."},
        {"rmaccount bob", "You are not allowed to delete accounts."},
        {"setaccount bob --name B", "You are not allowed to get account information."},
        {"accounts-edit \"rm bob\"", "You are not allowed to administer accounts."},
    };
    // `setaccount` fails with the text about getting information because it reads the account
    // before it changes it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const CliResult run = Cli({}, {}, QString::fromLatin1(c.command));
        ASSERT_TRUE(run.finished);
        EXPECT_NE(run.exitCode, 0);
        // Both outputs are searched together, so the message has to appear exactly once, wherever
        // it is printed.
        EXPECT_EQ((run.out + run.err).count(QString::fromLatin1(c.message)), 1)
            << run.out.toStdString() << run.err.toStdString();
    }
    // Two of the refused commands would have removed bob, so his login shows that neither reached
    // the accounts.
    EXPECT_TRUE(CanLogIn(QStringLiteral("bob"), QStringLiteral("bobpw")));

    // An administrator cannot hand out a privilege it does not hold.
    QFile file(fAccounts);
    ASSERT_TRUE(file.open(QIODevice::Append));
    // The clerk holds 14 and 16 only, and the restart below makes the server read this line.
    file.write("clerk:clerkpw:Clerk:14,16\n");
    file.close();
    fServer.reset();
    StartServer();
    const CliResult run = Cli(QStringLiteral("clerk"), QStringLiteral("clerkpw"),
                              QStringLiteral("newaccount y --name Y --priv 14,22"));
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(run.err.contains(QStringLiteral("privilege 22"))) << run.err.toStdString();
    // The clerk does not hold 27 either, yet this account is accepted: the refusal applies to 22
    // but not to every privilege the clerk lacks.
    EXPECT_EQ(Cli(QStringLiteral("clerk"), QStringLiteral("clerkpw"),
                  QStringLiteral("newaccount y --name Y --priv 14,27"))
                  .exitCode,
              0);
}

} // namespace
