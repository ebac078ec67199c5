// End-to-end: vantrel-cli against vantrel-testserver over 127.0.0.1, both started as programs.

#include "ProcessSupport.h"
#include "base/ByteOrder.h"
#include "peer/PeerWire.h"
#include "peer/TestPeer.h"
#include "protocol/Catalogue.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <signal.h>

namespace {

using namespace ProcessSupport;

// What one finished run leaves behind. The defaults describe a program that never started: exit
// code -1 and `finished` false, so a check for exit code 0 fails on them too.
struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
    bool finished = false;
};

// Runs vantrel-cli to its end with `args`, feeding `input` on standard input.
CliRun RunCli(const QStringList& args, const QByteArray& input = {}, int timeoutMs = 20000) {
    // A fresh directory for every run, deleted when RunCli returns, so nothing stored under --home
    // by one run can reach the next.
    QTemporaryDir home;
    QProcess process;
    // --home goes in front of `args`, which leaves the caller free to end its list with the server
    // address.
    process.start(CliPath(), QStringList{QStringLiteral("--home"), home.path()} + args);
    CliRun run;
    if (!process.waitForStarted(5000)) return run;
    // The input is written in one go and the channel then closed: after the last byte the program
    // reads end of input. Without the close, a program that asks for more would sit there until
    // the timeout.
    process.write(input);
    process.closeWriteChannel();
    run.finished = process.waitForFinished(timeoutMs);
    // A run that overstays is killed and then waited for, so the process is gone before `process`
    // is destroyed. Its output up to that point is still collected below, which helps to explain
    // the failure.
    if (!run.finished) {
        process.kill();
        process.waitForFinished(2000);
    }
    run.exitCode = process.exitCode();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// A second, bare client in the test: just enough protocol to log in as a guest and change its name.
class RawClient {
public:
    // Connects, exchanges the opening bytes, sends the login and then the name. Which transaction
    // carries the name depends on the version in the server's login reply. Each step blocks, so on
    // true the server has answered every request that Login waits for; on false the object is left
    // as it stood at the failing step.
    bool Login(uint16_t port, const QByteArray& name) {
        fSocket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!fSocket.waitForConnected(5000)) return false;
        // The length 12 must be given: the text contains zero bytes, and a QByteArray made from
        // the bare literal would end at the first one, after 8 bytes. The server answers with 8
        // bytes, of which the first four are checked.
        fSocket.write(QByteArray("TRTPVNTL\x00\x01\x00\x02", 12));
        if (ReadExactly(8).left(4) != "TRTP") return false;
        // The two bytes 00 BE are 190 with the high byte first, the same order in which AwaitReply
        // reads the server's version.
        Send(Tran_Login, Fields({{Field_Version, QByteArray("\x00\xBE", 2)}}));
        // Stays 0 if the reply has no two-byte Field_Version, which then leads to the branch for
        // versions below 150.
        uint16_t version = 0;
        if (!AwaitReply(Tran_Login, &version)) return false;
        // A server of version 190 takes the name with Tran_Agreed and replies to it; one of
        // version 140 gets it with Tran_SetClientUserInfo, for which no reply is awaited.
        if (version >= 150) {
            Send(Tran_Agreed,
                 Fields({{Field_UserName, name}, {Field_UserIconID, QByteArray("\x00\x80", 2)}}));
            // Waiting for this reply means the server has dealt with the name before Login
            // returns, so a test can start a program that looks the user up by it.
            if (!AwaitReply(Tran_Agreed, nullptr)) return false;
        } else {
            Send(Tran_SetClientUserInfo,
                 Fields({{Field_UserName, name}, {Field_UserIconID, QByteArray("\x00\x80", 2)}}));
        }
        return true;
    }
    // Sends the new name with the same icon, 128, as at login. No reply is awaited;
    // waitForBytesWritten pushes the buffered bytes to the network, because Close would throw away
    // whatever is still unsent.
    void Rename(const QByteArray& name) {
        Send(Tran_SetClientUserInfo,
             Fields({{Field_UserName, name}, {Field_UserIconID, QByteArray("\x00\x80", 2)}}));
        fSocket.waitForBytesWritten(2000);
    }
    // abort() drops the connection at once and discards unsent data, so anything the server is
    // meant to see must have been written before.
    void Close() { fSocket.abort(); }

private:
    // Builds a transaction's body: the number of fields, then for each one its id, its size and
    // its data, with 16 bits for each number. A lone version field thus takes 2 + 2 + 2 + 2 = 8
    // bytes. Data must stay below 65536 bytes, as the size is cut to 16 bits.
    static QByteArray Fields(std::initializer_list<std::pair<uint16_t, QByteArray>> fields) {
        QByteArray out;
        ByteWriter w(out);
        w.U16(uint16_t(fields.size()));
        for (const auto& [id, data] : fields)
            w.U16(id).U16(uint16_t(data.size())).Bytes(data);
        return out;
    }
    // Puts the header in front of the body and queues both with a single write. The size is passed
    // twice because the whole body follows in one piece. Ids start at 1, since fId is raised
    // before it is used.
    void Send(uint16_t type, const QByteArray& data) {
        const uint32_t size = uint32_t(data.size());
        fSocket.write(PeerWire::EncodeHeader({0, 0, type, ++fId, 0, size, size}) + data);
    }
    // Returns the next `n` bytes of the stream, or fewer if the connection ends or 5 seconds pass
    // with nothing new; callers tell the two apart by the size. A network read may bring more than
    // was asked for, and the rest waits in fBuffer: when 30 bytes arrive for a request of 8, the
    // other 22 serve the next call.
    QByteArray ReadExactly(int n) {
        while (fBuffer.size() < n && fSocket.waitForReadyRead(5000))
            fBuffer += fSocket.readAll();
        QByteArray out = fBuffer.left(n);
        fBuffer.remove(0, out.size());
        return out;
    }
    // Reads transactions until the reply of `type`; its Field_Version goes to `version`.
    bool AwaitReply(uint16_t type, uint16_t* version) {
        // The limit of 64 transactions ends the wait even when the server keeps sending other
        // things. Replies are matched by type and not by id, which is enough because Login has one
        // request of a type under way at a time.
        for (int i = 0; i < 64; ++i) {
            const QByteArray header = ReadExactly(20);
            if (header.size() < 20) return false;
            ByteReader in(header);
            // The 20 header bytes in order: one skipped, the reply flag, two of type, four
            // skipped, four of error, four skipped and four of size. The reads must follow this
            // order exactly, as each one moves the reader on.
            in.Skip(1);
            const uint8_t isReply = in.ReadU8();
            const uint16_t t = in.ReadU16();
            in.Skip(4);
            const uint32_t error = in.ReadU32();
            in.Skip(4);
            const uint32_t size = in.ReadU32();
            // The body is read before the transaction is judged. Skipping an unwanted one without
            // taking its body off the stream would make the next 20 bytes read as a header come
            // from the middle of that body.
            const QByteArray data = ReadExactly(int(size));
            if (!isReply || t != type) continue;
            // A reply with a nonzero error is a refusal, and Login fails with it.
            if (error) return false;
            if (version) {
                ByteReader f(data);
                const uint16_t count = f.ReadU16();
                // An id and a size take four bytes, so the loop stops when fewer are left, even if
                // `count` promises more fields.
                for (uint16_t k = 0; k < count && f.Remaining() >= 4; ++k) {
                    const uint16_t id = f.ReadU16();
                    const uint16_t n = f.ReadU16();
                    // Current() looks at the field's data without moving on; the Skip below then
                    // passes over it, whether the field was wanted or not. A version of another
                    // size is ignored and leaves the caller's value as it was.
                    if (id == Field_Version && n == 2) *version = GetU16BE(f.Current());
                    f.Skip(n);
                }
            }
            return true;
        }
        return false;
    }

    QTcpSocket fSocket;
    // Bytes received but not yet handed out by ReadExactly. They can hold the start of the next
    // transaction, so the buffer has to live as long as the connection.
    QByteArray fBuffer;
    uint32_t fId = 0;
};

// The fixture of these tests. GoogleTest makes a new one for each test, so fFiles is an empty
// directory at the start and is removed at the end, together with the account and agreement files
// written into it.
class CliTest : public ProgramTest {
protected:
    // Returns the full path, to be passed on a command line. The file is closed when `file` goes
    // out of scope, so its content is on disk before a program is started to read it. Writing the
    // same name again replaces the content, as happens when SecuredLoginWith runs twice in one
    // test.
    QString WriteFile(const QString& name, const QByteArray& content) {
        const QString path = fFiles.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(content);
        return path;
    }
    // Returns void because the ASSERT macros need that. A failed ASSERT inside leaves only this
    // function, so the calling loop still goes on to the next MAC.
    void SecuredLoginWith(const QString& mac);
    QTemporaryDir fFiles;
};

TEST_F(CliTest, PlainLoginVersion190ListsTheUsers) {
    // Started without options, the test server speaks version 190, so this takes the newer login
    // with --agree standing in for an answer on standard input.
    TestServer server;
    ASSERT_TRUE(server.Start());
    const CliRun run = RunCli({QStringLiteral("--agree"), QStringLiteral("--name"), QStringLiteral("Tester"),
                               QStringLiteral("--icon"), QStringLiteral("131"), QStringLiteral("-c"),
                               QStringLiteral("users"), server.Address()});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("(version 190)"))) << run.out.toStdString();
    EXPECT_FALSE(run.out.contains(QStringLiteral("(secured)")));
    // What logging in waits for is said on a terminal only.
    EXPECT_FALSE(run.out.contains(QStringLiteral("Logging in...")));
    // Our own row: id, icon 131, flags, name.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("(?m)^\\d+ 131 \\d+ Tester$")).match(run.out).hasMatch())
        << run.out.toStdString();
}

TEST_F(CliTest, OldServerVersion140NeedsNoAgreement) {
    TestServer server;
    ASSERT_TRUE(server.Start({QStringLiteral("--version"), QStringLiteral("140")}));
    // No --agree is given and standard input is already at its end, so a client that still asked
    // for consent could not get a yes and the run would fail.
    const CliRun run = RunCli({QStringLiteral("--name"), QStringLiteral("Old"), QStringLiteral("-c"),
                               QStringLiteral("users"), server.Address()});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("(version 140)"))) << run.out.toStdString();
    EXPECT_FALSE(run.out.contains(QStringLiteral("Server agreement")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("(?m)^\\d+ \\d+ \\d+ Old$")).match(run.out).hasMatch());
}

TEST_F(CliTest, AgreementAcceptedOrRefusedOnStandardInput) {
    TestServer server;
    // The agreement separates its lines with a carriage return alone, while the output is checked
    // for a line feed: the client has to convert the line ends.
    const QString agreement = WriteFile(QStringLiteral("agreement.txt"), "Play fair.\rNo spam.");
    ASSERT_TRUE(server.Start({QStringLiteral("--agreement"), agreement}));

    // Without -c the commands come from standard input as well: the first line answers the
    // agreement and the second is run as a command.
    const CliRun accepted = RunCli({server.Address()}, "y\nusers\n");
    EXPECT_EQ(accepted.exitCode, 0) << accepted.err.toStdString();
    EXPECT_TRUE(accepted.out.contains(QStringLiteral("Play fair.\nNo spam."))) << accepted.out.toStdString();
    EXPECT_TRUE(accepted.out.contains(QStringLiteral("Connected to")));

    // Here -c supplies the command, so standard input holds nothing but the answer. The command
    // must not run after a no, which the missing "Connected to" confirms.
    const CliRun refused = RunCli({QStringLiteral("-c"), QStringLiteral("users"), server.Address()}, "n\n");
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_TRUE(refused.out.contains(QStringLiteral("Play fair.")));
    EXPECT_FALSE(refused.out.contains(QStringLiteral("Connected to")));
    EXPECT_TRUE(refused.err.contains(QStringLiteral("agreement was not accepted")))
        << refused.err.toStdString();
}

TEST_F(CliTest, RefusedLoginShowsTheServerTextAndFails) {
    TestServer server;
    ASSERT_TRUE(server.Start());
    const CliRun run =
        RunCli({QStringLiteral("--login"), QStringLiteral("nobody"), QStringLiteral("--password"),
                QStringLiteral("wrong"), QStringLiteral("--agree"), QStringLiteral("-c"),
                QStringLiteral("users"), server.Address()});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_FALSE(run.out.contains(QStringLiteral("Connected to")));
    // The server's own text, then the detail of the failure.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("vantrel-cli: .+ \\(ID 1/1\\)")).match(run.err).hasMatch())
        << run.err.toStdString() << run.out.toStdString();
    EXPECT_FALSE(run.err.contains(QStringLiteral("wrong"))); // the password is never printed
    // The server's text is the cause, printed once.
    EXPECT_EQ((run.out + run.err).count(QStringLiteral("Incorrect login.")), 1) << run.out.toStdString();
}

TEST_F(CliTest, VantrelUrlsCarryLoginAndPassword) {
    TestServer server;
    // The first two parts are the login and the password that the URLs below use.
    const QString accounts = WriteFile(QStringLiteral("accounts"), "admin:pw:Admin:all\n");
    ASSERT_TRUE(server.Start({QStringLiteral("--accounts"), accounts}));
    const QString host = server.Address();
    // One row for each way of giving the credentials, with whether it should get in. The rows also
    // cover a scheme in capitals and a slash after the address.
    struct Case {
        QStringList args;
        bool loggedIn;
    } cases[] = {
        {{QStringLiteral("vantrel://admin:pw@") + host}, true},
        {{QStringLiteral("VANTREL://admin:pw@") + host + QStringLiteral("/")}, true},
        {{QStringLiteral("vantrel://admin:wrong@") + host}, false},
        // "!!!" asks for the password; with no terminal to ask on, none is sent (the guest has none).
        {{QStringLiteral("vantrel://guest:!!!@") + host}, true},
        // The command line's own login and password win over the URL's.
        {{QStringLiteral("--login"), QStringLiteral("admin"), QStringLiteral("--password"),
          QStringLiteral("pw"), QStringLiteral("vantrel://nobody:nothing@") + host},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const CliRun run = RunCli(
            QStringList{QStringLiteral("--agree"), QStringLiteral("-c"), QStringLiteral("users")} + c.args);
        ASSERT_TRUE(run.finished);
        // Comparing two booleans checks both directions: a refused login that exits with 0 fails
        // here just like a good one that does not.
        EXPECT_EQ(run.exitCode == 0, c.loggedIn) << run.err.toStdString();
        EXPECT_EQ(run.out.contains(QStringLiteral("Connected to")), c.loggedIn) << run.out.toStdString();
        // The password is looked for with its colon, the way it stands in the URL, so this finds a
        // URL that is echoed whole.
        EXPECT_FALSE(run.out.contains(QStringLiteral(":pw")) || run.err.contains(QStringLiteral(":pw")));
    }
}

TEST_F(CliTest, ConnectionRefusedReportsTheNetworkError) {
    TestServer server;
    ASSERT_TRUE(server.Start());
    // Starting and stopping a server yields an address on which nothing listens any more. It is
    // read before Stop, while the server still has its port.
    const QString address = server.Address();
    server.Stop();
    const CliRun run = RunCli({QStringLiteral("-c"), QStringLiteral("users"), address});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("(ID 8/104"))) << run.err.toStdString();
    EXPECT_EQ(run.err.count(QLatin1Char('\n')), 1) << run.err.toStdString(); // once
}

TEST_F(CliTest, UsersArriveRenameAndLeave) {
    TestServer server;
    ASSERT_TRUE(server.Start());
    QTemporaryDir home;
    QProcess cli;
    // The 4 seconds of `wait` are the window in which the visitor has to arrive, rename itself and
    // leave; `users` then prints the list as it stands afterwards.
    cli.start(CliPath(), {QStringLiteral("--home"), home.path(), QStringLiteral("--agree"),
                          QStringLiteral("-c"), QStringLiteral("wait 4; users"), server.Address()});
    ASSERT_TRUE(cli.waitForStarted(5000));
    QByteArray out;
    // The visitor may log in only once the program is connected. Otherwise it would already be in
    // the first list of users and no arrival would be announced.
    WaitForOutput(cli, out, "Connected to");
    ASSERT_TRUE(out.contains("Connected to")) << out.constData();

    RawClient other;
    ASSERT_TRUE(other.Login(server.Port(), "visitor"));
    QCoreApplication::processEvents();
    other.Rename("visitor2");
    QElapsedTimer pause;
    pause.start();
    // Half a second between the rename and the abort, so that the rename reaches the server on its
    // own instead of being lost with the connection. Events are processed meanwhile rather than
    // the thread being put to sleep.
    while (pause.elapsed() < 500)
        QCoreApplication::processEvents();
    other.Close();
    ASSERT_TRUE(cli.waitForFinished(20000));
    // Adds what came after "Connected to" to what WaitForOutput had already taken, so the checks
    // below see the whole output.
    out += cli.readAllStandardOutput();
    const QString text = QString::fromLocal8Bit(out);
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().constData();
    EXPECT_TRUE(text.contains(QStringLiteral("<<<   visitor has joined at "))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("<<< visitor is now known as visitor2 >>>")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("<<<   visitor2 has left at "))) << text.toStdString();
    // After the departure the list no longer holds the visitor.
    EXPECT_FALSE(QRegularExpression(QStringLiteral("(?m)^\\d+ \\d+ \\d+ visitor2$")).match(text).hasMatch());
}

TEST_F(CliTest, ClientInformationOfAUser) {
    TestServer server;
    ASSERT_TRUE(server.Start());
    RawClient other;
    // `other` must stay in scope until RunCli has returned, since its destruction would close the
    // socket and the user would be gone before `info` asks for it.
    ASSERT_TRUE(other.Login(server.Port(), "subject"));
    const CliRun run = RunCli(
        {QStringLiteral("--agree"), QStringLiteral("-c"), QStringLiteral("info subject"), server.Address()});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The title line, then the server's description of the user.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("(?m)^subject:\n.+")).match(run.out).hasMatch())
        << run.out.toStdString();
}

TEST_F(CliTest, SecuredLoginWithPasswordFromTheEnvironment) {
    // Once with each MAC: the server is told to accept only that one, so a login proves it was negotiated.
    for (const QString& mac : {QStringLiteral("sha1"), QStringLiteral("md5")}) {
        SCOPED_TRACE(mac.toStdString());
        SecuredLoginWith(mac);
    }
}

// Logs in twice against one server, first with the right password and then with a wrong one, and
// expects the second to be reported as a refusal. It starts the program itself because RunCli has
// no way to set an environment.
void CliTest::SecuredLoginWith(const QString& mac) {
    TestServer server;
    const QString accounts = WriteFile(QStringLiteral("accounts"), "admin:s3cret:Admin:all\n");
    ASSERT_TRUE(server.Start({QStringLiteral("--accounts"), accounts, QStringLiteral("--mac"), mac}));
    QTemporaryDir home;
    QProcess process;
    // setProcessEnvironment replaces the whole environment, so the change is made to a copy of the
    // current one; the program keeps the other variables it may need to start.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VANTREL_PASSWORD"), QStringLiteral("s3cret"));
    process.setProcessEnvironment(env);
    process.start(CliPath(), {QStringLiteral("--home"), home.path(), QStringLiteral("--login"),
                              QStringLiteral("admin"), QStringLiteral("--secure"), QStringLiteral("--agree"),
                              QStringLiteral("-c"), QStringLiteral("users"), server.Address()});
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(20000));
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    EXPECT_EQ(process.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Connected to"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("online (secured)."))) << out.toStdString();
    // The password comes from the environment and must not turn up in either stream.
    EXPECT_FALSE(out.contains(QStringLiteral("s3cret")) || err.contains(QStringLiteral("s3cret")));

    // The wrong password in a secured login fails too.
    env.insert(QStringLiteral("VANTREL_PASSWORD"), QStringLiteral("nope"));
    // `env` is a separate copy, so the changed variable has no effect until it is handed to the
    // process again. The QProcess itself can be reused once its first run has finished.
    process.setProcessEnvironment(env);
    process.start(CliPath(), {QStringLiteral("--home"), home.path(), QStringLiteral("--login"),
                              QStringLiteral("admin"), QStringLiteral("--secure"), QStringLiteral("--agree"),
                              QStringLiteral("-c"), QStringLiteral("users"), server.Address()});
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_NE(process.exitCode(), 0);
    // The server closes the connection on a secured login it refuses: that is the refusal, not a lost
    // connection.
    EXPECT_EQ(
        QString::fromLocal8Bit(process.readAllStandardError()),
        QStringLiteral("vantrel-cli: The server refused the secured login: the login or the password is "
                       "wrong.\n"));
}

// A server whose answer to the secured login's first request lacks what the client needs: the client
// names the fault under "Protocol Error" and ends the session, instead of reporting a lost connection.
TEST_F(CliTest, SecuredLoginNegotiationFaultsAreNamed) {
    // Each fault pairs a defective reply with the text that the client must print for it.
    for (const SecuredLoginFault& c : SecuredLoginFaults()) {
        SCOPED_TRACE(c.text.toStdString());
        // This server is an object inside the test and not a program of its own, which lets the
        // handler give a reply that a proper server would not.
        TestPeer server;
        ASSERT_TRUE(server.Listen());
        int logins = 0;
        // Only login requests are answered, each with the same faulty reply. A client that carried
        // on regardless would send another one and raise `logins` above 1.
        server.SetHandler([&](PeerConnection& connection, const PeerTransaction& t) {
            if (t.type != Tran_Login) return;
            ++logins;
            connection.SendReply(t, c.reply);
        });
        QTemporaryDir home;
        QProcess process;
        process.start(CliPath(), {QStringLiteral("--home"), home.path(), QStringLiteral("--login"),
                                  QStringLiteral("admin"), QStringLiteral("--password"), QStringLiteral("pw"),
                                  QStringLiteral("--secure"), QStringLiteral("-c"), QStringLiteral("users"),
                                  QStringLiteral("127.0.0.1:%1").arg(server.Port())});
        process.closeWriteChannel();
        // With the server living in this process, the end of the program is awaited by polling its
        // state through WaitUntil and not by blocking in waitForFinished.
        ASSERT_TRUE(WaitUntil([&] { return process.state() == QProcess::NotRunning; }, 20000));
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
        EXPECT_EQ(process.exitCode(), 1) << err.toStdString();
        EXPECT_EQ(err, QStringLiteral("vantrel-cli: Protocol Error: %1 (ID 1/7)\n").arg(c.text))
            << out.toStdString();
        EXPECT_FALSE(out.contains(c.text)) << out.toStdString(); // said once
        EXPECT_EQ(logins, 1);                                    // the login and password were never sent
    }
}

// help fits the terminal: COLUMNS when set, else 80 (standard output is no terminal here). Usage and
// summary share a line where both fit; otherwise the summary follows below its usage.
TEST_F(CliTest, HelpWrapsToTheTerminalWidth) {
    TestServer server;
    ASSERT_TRUE(server.Start());
    // 0 stands for leaving COLUMNS unset, where the width is expected to be 80.
    for (int columns : {0, 50, 100}) {
        SCOPED_TRACE(columns);
        QTemporaryDir home;
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The shell that runs the tests may have exported its own COLUMNS, which would spoil the
        // case for the default width.
        env.remove(QStringLiteral("COLUMNS"));
        if (columns) env.insert(QStringLiteral("COLUMNS"), QString::number(columns));
        process.setProcessEnvironment(env);
        process.start(CliPath(), {QStringLiteral("--home"), home.path(), QStringLiteral("-c"),
                                  QStringLiteral("help"), server.Address()});
        process.closeWriteChannel();
        ASSERT_TRUE(process.waitForFinished(20000));
        ASSERT_EQ(process.exitCode(), 0);
        const QStringList lines =
            QString::fromLocal8Bit(process.readAllStandardOutput()).split(QLatin1Char('\n'));
        const int width = columns ? columns : 80;
        int commandLines = 0;
        for (const QString& line : lines) {
            // The greeting is not part of the help text, and its length depends on the server, so
            // the width limit does not apply to it.
            if (line.startsWith(QLatin1String("Connected to"))) continue;
            EXPECT_LE(line.size(), width) << line.toStdString();
            // Any line that starts with two spaces counts, including a summary on its own line,
            // which is indented by six.
            commandLines += line.startsWith(QLatin1String("  ")) ? 1 : 0;
        }
        const QString all = lines.join(QLatin1Char('\n'));
        // Too long for one line with its summary: the summary comes below, indented.
        const qsizetype at = lines.indexOf(QStringLiteral("  get [--replace] [--queue] PATH [LOCAL]"));
        // Must hold before `at + 1` is used: with -1 the next check would look at the first line
        // of the output.
        ASSERT_GE(at, 0) << all.toStdString();
        EXPECT_TRUE(lines.value(at + 1).startsWith(QStringLiteral("      download a file (resumes")))
            << all.toStdString();
        // A short one keeps its summary beside it.
        EXPECT_EQ(
            lines.filter(QRegularExpression(QStringLiteral("^  pwd +print the current folder$"))).size(), 1)
            << all.toStdString();
        EXPECT_GT(commandLines, 40);
    }
}

TEST_F(CliTest, AdministratorDisconnectsAUser) {
    TestServer server;
    const QString accounts = WriteFile(QStringLiteral("accounts"), "admin:pw:Admin:all\n");
    ASSERT_TRUE(server.Start({QStringLiteral("--accounts"), accounts}));

    QTemporaryDir victimHome;
    QProcess victim;
    // The victim's wait of 30 seconds keeps it online while the guest and then the administrator
    // try to disconnect it.
    victim.start(CliPath(), {QStringLiteral("--home"), victimHome.path(), QStringLiteral("--name"),
                             QStringLiteral("victim"), QStringLiteral("--agree"), QStringLiteral("-c"),
                             QStringLiteral("wait 30"), server.Address()});
    QByteArray victimOut;
    WaitForOutput(victim, victimOut, "Connected to");
    ASSERT_TRUE(victimOut.contains("Connected to"));

    // A guest may not disconnect anyone: refused before anything is sent.
    const CliRun guest = RunCli(
        {QStringLiteral("--agree"), QStringLiteral("-c"), QStringLiteral("kick victim"), server.Address()});
    // 3 is the exit code of a command that failed after a good login. The tests also expect 1 for
    // a connection that failed or was lost, 2 for a faulty command line and 130 for Ctrl-C.
    EXPECT_EQ(guest.exitCode, 3);
    EXPECT_TRUE(guest.err.contains(QStringLiteral("You are not allowed to disconnect users.")))
        << guest.err.toStdString();

    const CliRun admin =
        RunCli({QStringLiteral("--login"), QStringLiteral("admin"), QStringLiteral("--password"),
                QStringLiteral("pw"), QStringLiteral("--agree"), QStringLiteral("-c"),
                QStringLiteral("kick victim"), server.Address()});
    EXPECT_EQ(admin.exitCode, 0) << admin.err.toStdString();
    EXPECT_TRUE(admin.out.contains(QStringLiteral("Asked the server to disconnect victim.")));

    // The exit code 1 below shows that the victim was thrown out: had its wait simply run to the
    // end, it would have left with 0.
    ASSERT_TRUE(victim.waitForFinished(10000));
    EXPECT_EQ(victim.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(victim.exitCode(), 1);
    victimOut += victim.readAllStandardOutput();
    const QString victimErr = QString::fromLocal8Bit(victim.readAllStandardError());
    // The reason, once, on standard error; not a lost connection.
    EXPECT_EQ(victimErr,
              QStringLiteral("vantrel-cli: You have been disconnected by the server: You have been "
                             "disconnected by unnamed.\n"))
        << victimOut.constData();
    EXPECT_FALSE(victimOut.contains("disconnected by")) << victimOut.constData();
}

TEST_F(CliTest, ServerGoingAwayEndsTheSessionCleanly) {
    TestServer server;
    ASSERT_TRUE(server.Start());
    QTemporaryDir home;
    QProcess cli;
    cli.start(CliPath(), {QStringLiteral("--home"), home.path(), QStringLiteral("--agree"),
                          QStringLiteral("-c"), QStringLiteral("wait 30"), server.Address()});
    QByteArray out;
    WaitForOutput(cli, out, "Connected to");
    ASSERT_TRUE(out.contains("Connected to"));
    server.Stop();
    // 10 seconds is well short of the 30 that the program was told to wait, so it has to notice
    // the loss during the wait.
    ASSERT_TRUE(cli.waitForFinished(10000));
    EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit); // no crash
    EXPECT_EQ(cli.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("The connection to the server was lost."))) << err.toStdString();
}

// Any local user can read a program's arguments: the password given there is gone from them once the
// program runs.
TEST_F(CliTest, PasswordsOnTheCommandLineLeaveTheProcessList) {
    TestServer server;
    const QString accounts = WriteFile(QStringLiteral("accounts"), "admin:s3cretpw:Admin:all\n");
    ASSERT_TRUE(server.Start({QStringLiteral("--accounts"), accounts}));
    // `shown` is what must still stand in the arguments. It proves that the value alone was
    // blanked and that the check is looking at the right arguments: the URL, for one, keeps its
    // login and its colon but nothing between the colon and the "@".
    struct Case {
        QStringList args;
        QString shown;
    } cases[] = {
        {{QStringLiteral("--login"), QStringLiteral("admin"), QStringLiteral("--password"),
          QStringLiteral("s3cretpw"), server.Address()},
         QStringLiteral("--password")},
        {{QStringLiteral("--password=s3cretpw"), QStringLiteral("--login"), QStringLiteral("admin"),
          server.Address()},
         QStringLiteral("--password=")},
        {{QStringLiteral("vantrel://admin:s3cretpw@") + server.Address() + QStringLiteral("/")},
         QStringLiteral("vantrel://admin:@") + server.Address() + QStringLiteral("/")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        QTemporaryDir home;
        QProcess cli;
        // The long wait keeps the program alive while its arguments are read, since the /proc
        // entry vanishes with the process.
        cli.start(CliPath(), QStringList{QStringLiteral("--home"), home.path(), QStringLiteral("--agree"),
                                         QStringLiteral("-c"), QStringLiteral("wait 20")} +
                                 c.args);
        QByteArray out;
        // By the time the program is connected it has read its options, so the password has to be
        // gone from them at this point.
        ASSERT_TRUE(WaitForOutput(cli, out, "Connected to")) << out.constData();
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(cli.processId()));
        ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
        const QByteArray arguments = cmdline.readAll();
        EXPECT_FALSE(arguments.contains("s3cretpw")) << arguments.constData();
        EXPECT_TRUE(arguments.contains(c.shown.toLatin1()));
        // The arguments were all that mattered, so the rest of the 20 seconds is not sat out.
        cli.kill();
        cli.waitForFinished(3000);
    }
}

TEST_F(CliTest, PasswordFileAndOverlongPasswords) {
    TestServer server;
    const QString accounts = WriteFile(QStringLiteral("accounts"), "admin:s3cretpw:Admin:all\n");
    ASSERT_TRUE(server.Start({QStringLiteral("--accounts"), accounts}));
    // The login succeeds only if the first line is used without its CR LF and the second line is
    // ignored.
    const QString file = WriteFile(QStringLiteral("password"), "s3cretpw\r\nnext line\n");
    const QString login = QStringLiteral("--login");
    // Exit code 2 marks a command line that is refused as it stands. The limit is tested with 33
    // bytes, the first length above 32, and once more with 40 in a URL, so both ways of giving a
    // password are covered.
    struct Case {
        QStringList args;
        int exitCode;
        QString err;
    } cases[] = {
        {{login, QStringLiteral("admin"), QStringLiteral("--password-file"), file, server.Address()}, 0, {}},
        {{login, QStringLiteral("admin"), QStringLiteral("--password-file"),
          fFiles.filePath(QStringLiteral("none")), server.Address()},
         2,
         QStringLiteral("cannot read the password file")},
        {{login, QStringLiteral("admin"), QStringLiteral("--password-file"), file,
          QStringLiteral("--password"), QStringLiteral("x")},
         2,
         QStringLiteral("either --password or --password-file")},
        // 33 bytes would be cut to 32 and fail as a wrong password: refused before connecting.
        {{login, QStringLiteral("admin"), QStringLiteral("--password"), QString(33, QLatin1Char('p')),
          server.Address()},
         2,
         QStringLiteral("the password is longer than the 32 bytes a login carries")},
        {{QStringLiteral("vantrel://admin:") + QString(40, QLatin1Char('p')) + QStringLiteral("@") +
          server.Address()},
         2,
         QStringLiteral("the password is longer than the 32 bytes")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const CliRun run = RunCli(
            QStringList{QStringLiteral("--agree"), QStringLiteral("-c"), QStringLiteral("users")} + c.args);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        EXPECT_EQ(run.out.contains(QStringLiteral("Connected to")), c.exitCode == 0) << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(c.err)) << run.err.toStdString();
        // Counts the messages by their prefix: none after a good login, and exactly one for a
        // refusal, so a cause reported twice is caught.
        EXPECT_EQ(run.err.count(QStringLiteral("vantrel-cli:")), c.exitCode == 0 ? 0 : 1)
            << run.err.toStdString();
    }
}

// Each failure is one line on standard error with its own cause; "(ID 8/100)" belongs to lost connections.
TEST_F(CliTest, CommandFailuresArePrintedOnceWithTheirCause) {
    TestServer server;
    ASSERT_TRUE(server.Start());
    // Rows that leave out the last member get exit code 3, that of a failed command. The unclosed
    // quote is the exception with 2, because there the text of -c itself cannot be read.
    struct Case {
        QString commands;
        QString err;
        int exitCode = 3;
    } cases[] = {
        {QStringLiteral("msg nobody hi"), QStringLiteral("vantrel-cli: No such user: nobody\n")},
        // An id no one has is refused before anything is sent.
        {QStringLiteral("msg 4242 hi"), QStringLiteral("vantrel-cli: No such user: 4242\n")},
        {QStringLiteral("users; msg"), QStringLiteral("vantrel-cli: Usage: msg USER TEXT\n")},
        {QStringLiteral("wait 1e9"),
         QStringLiteral("vantrel-cli: wait takes a number of seconds from 0 to 86400\n")},
        {QStringLiteral("wait inf"),
         QStringLiteral("vantrel-cli: wait takes a number of seconds from 0 to 86400\n")},
        {QStringLiteral("users; say \"open"),
         QStringLiteral("vantrel-cli: -c: a double quote is not closed\n"), 2},
        // Refused by the session for want of the privilege.
        {QStringLiteral("broadcast hello"),
         QStringLiteral("vantrel-cli: You are not allowed to broadcast.\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commands.toStdString());
        const CliRun run =
            RunCli({QStringLiteral("--agree"), QStringLiteral("-c"), c.commands, server.Address()});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, c.exitCode);
        // An exact comparison: a second message or an added ID would fail it. "1e9" is a valid
        // number but lies above 86400, so it gets the same text as "inf".
        EXPECT_EQ(run.err, c.err);
        EXPECT_FALSE(run.out.contains(QStringLiteral("not allowed"))) << run.out.toStdString();
    }
}

TEST_F(CliTest, CtrlCCancelsAWaitCleanly) {
    // Logging in to a server that never answers.
    QTcpServer silent;
    // The system accepts connections for a listening socket by itself, so the client connects and
    // then waits for an answer that no one sends.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QTemporaryDir home;
    QProcess cli;
    cli.start(CliPath(), {QStringLiteral("--home"), home.path(), QStringLiteral("-c"),
                          QStringLiteral("users"), QStringLiteral("127.0.0.1:%1").arg(silent.serverPort())});
    // Once the connection is pending the client is past connecting, so the signal falls into the
    // wait for the login.
    ASSERT_TRUE(WaitUntil([&] { return silent.hasPendingConnections(); }, 20000));
    ProcessSupport::Signal(cli, SIGINT);
    ASSERT_TRUE(cli.waitForFinished(10000));
    // A program ended by the signal itself would be reported as CrashExit. NormalExit with 130,
    // which is 128 plus the 2 of SIGINT, shows that it handled the signal and chose the shell's
    // usual code.
    EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(cli.exitCode(), 130);
    EXPECT_EQ(QString::fromLocal8Bit(cli.readAllStandardError()), QStringLiteral("vantrel-cli: cancelled\n"));

    // A command's wait.
    TestServer server;
    ASSERT_TRUE(server.Start());
    cli.start(CliPath(), {QStringLiteral("--home"), home.path(), QStringLiteral("--agree"),
                          QStringLiteral("-c"), QStringLiteral("wait 60; users"), server.Address()});
    QByteArray out;
    // The signal must come after the login, so that it interrupts the command's wait and not the
    // login tested above.
    ASSERT_TRUE(WaitForOutput(cli, out, "Connected to"));
    ProcessSupport::Signal(cli, SIGINT);
    ASSERT_TRUE(cli.waitForFinished(10000));
    EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit); // the session ended cleanly, not killed
    EXPECT_EQ(cli.exitCode(), 130);
    EXPECT_EQ(QString::fromLocal8Bit(cli.readAllStandardError()), QStringLiteral("vantrel-cli: cancelled\n"));
    out += cli.readAllStandardOutput();
    // The program has no --name, so its own row in the list would end in " unnamed"; the absence
    // of that row shows that `users` was not run.
    EXPECT_FALSE(out.contains(" unnamed\n")) << out.constData(); // the rest of -c did not run
}

// On a terminal (a pseudo-terminal through script(1)) the waits are named, Ctrl-C cancels the running
// one and the shell goes on, and Ctrl-D at the prompt ends its line before the program leaves.
TEST_F(CliTest, TerminalNamesTheWaitsThatCtrlCCancels) {
    const QString script = QStandardPaths::findExecutable(QStringLiteral("script"));
    if (script.isEmpty()) GTEST_SKIP() << "script(1) is not installed";
    TestServer server;
    ASSERT_TRUE(server.Start());
    QTemporaryDir home;
    // exec: the shell script(1) starts must not stay around to take the Ctrl-C as its own (dash
    // leaves with 130 after its child when it saw one).
    const QString command = QStringLiteral("exec '%1' --home '%2' --agree --name typist %3")
                                .arg(CliPath(), home.path(), server.Address());
    QProcess terminal;
    // -e makes script return the exit code of the command, without which the check of exitCode
    // below would say nothing about the client. -f flushes after each write, so WaitForOutput sees
    // the text as it appears, and the typescript itself goes to /dev/null.
    terminal.start(script, {QStringLiteral("-qfec"), command, QStringLiteral("/dev/null")});
    QByteArray out;
    ASSERT_TRUE(WaitForOutput(terminal, out, "> ")) << out.constData();
    terminal.write("wait 60\n");
    ASSERT_TRUE(WaitForOutput(terminal, out, "Waiting 60 seconds...")) << out.constData();
    // Sent as a byte and not as a signal: the pseudo-terminal turns it into SIGINT for the program
    // in its foreground, as a key press would.
    terminal.write("\x03"); // Ctrl-C
    ASSERT_TRUE(WaitForOutput(terminal, out, "Cancelled.")) << out.constData();
    terminal.write("users\n");
    // The terminal turns each line feed into CR LF, hence the "\r\n". Waiting for the prompt as
    // well matters, because Ctrl-D means end of input only on an empty line.
    ASSERT_TRUE(WaitForOutput(terminal, out, " typist\r\n> ")) << out.constData(); // the row, then the prompt
    terminal.write("\x04");                                                        // Ctrl-D
    ASSERT_TRUE(terminal.waitForFinished(10000));
    out += terminal.readAllStandardOutput();
    EXPECT_EQ(terminal.exitCode(), 0) << out.constData();
    const QString text = QString::fromLocal8Bit(out);
    const qsizetype connecting = text.indexOf(QStringLiteral("Connecting to %1...").arg(server.Address()));
    const qsizetype login = text.indexOf(QStringLiteral("Logging in..."));
    const qsizetype agreement = text.indexOf(QStringLiteral("Waiting for the server's agreement..."));
    const qsizetype connected = text.indexOf(QStringLiteral("Connected to"));
    // indexOf gives -1 for a missing text. With the first position at least 0 and each one greater
    // than the last, the chain proves both that all four were printed and that they came in this
    // order.
    EXPECT_TRUE(connecting >= 0 && connecting < login && login < agreement && agreement < connected)
        << text.toStdString();
    // The last prompt is followed by a line end, so the shell that the user returns to starts on a
    // line of its own.
    EXPECT_TRUE(text.endsWith(QStringLiteral("> \r\n"))) << text.toStdString();
}

} // namespace
