// End-to-end conversation: vantrel-cli clients talking through vantrel-testserver (public chat, private
// messages, automatic responses, refusals, private chats, broadcasts). The clients run as interactive
// shells so each command is typed only once the line before it has shown its effect.

#include "ProcessSupport.h"
#include "base/ByteOrder.h"
#include "peer/PeerWire.h"
#include "protocol/Catalogue.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace {

using namespace ProcessSupport;

// Every conversation runs on a server that also takes guests from this machine.
class Server : public TestServer {
public:
    // --local goes ahead of the caller's arguments, so a test that asks only for --version or
    // --accounts still lets its guests log in.
    bool Start(const QStringList& args = {}) {
        return TestServer::Start(QStringList{QStringLiteral("--local")} + args);
    }
};

// One vantrel-cli shell: commands are typed on its standard input, its output is collected.
class Client {
public:
    // A test that stops at a failed ASSERT never reaches Quit, so the shell may still be running
    // here. It is killed and waited for before the members go.
    ~Client() {
        if (fProcess.state() != QProcess::NotRunning) {
            fProcess.kill();
            fProcess.waitForFinished(3000);
        }
    }
    // Returns once the connection has been reported, so the caller may type at once. Each client
    // gets a home directory of its own and shares no stored state with the others. The extra
    // options stand before the address.
    bool Start(const Server& server, const QString& name, const QStringList& extra = {}) {
        fProcess.start(CliPath(), QStringList{QStringLiteral("--home"), fHome.path(),
                                              QStringLiteral("--agree"), QStringLiteral("--name"), name} +
                                      extra + QStringList{server.Address()});
        return fProcess.waitForStarted(5000) && WaitOut(QStringLiteral("Connected to"));
    }
    // The line break completes the command. The return only means that the bytes went into the
    // pipe, not that the shell has acted on them, so a test has to wait for the effect before it
    // relies on it.
    void Type(const QString& line) {
        fProcess.write(line.toUtf8() + '\n');
        fProcess.waitForBytesWritten(3000);
    }
    // Waits until the output holds `text` (at least `times` times).
    bool WaitOut(const QString& text, int times = 1, int ms = 8000) {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            // Reading comes before the checks, so the last words of a shell that has just ended
            // are still searched before the state check gives up.
            fOut += QString::fromUtf8(fProcess.readAllStandardOutput());
            fErr += QString::fromUtf8(fProcess.readAllStandardError());
            if (fOut.count(text) >= times) return true;
            if (timer.elapsed() > ms || fProcess.state() == QProcess::NotRunning) return false;
            // This waits on standard output. The short slice limits how long text that comes on
            // standard error alone stays unread, and how late the time limit is noticed.
            fProcess.waitForReadyRead(50);
        }
    }
    // Looks first at what is already in fErr, because WaitOut and Settle collect standard error
    // too and may have taken in the text before this call.
    bool WaitErr(const QString& text, int ms = 8000) {
        QElapsedTimer timer;
        timer.start();
        while (!fErr.contains(text)) {
            if (timer.elapsed() > ms || fProcess.state() == QProcess::NotRunning) return false;
            fProcess.waitForReadyRead(50);
            fOut += QString::fromUtf8(fProcess.readAllStandardOutput());
            fErr += QString::fromUtf8(fProcess.readAllStandardError());
        }
        return true;
    }
    // The user list knows `name` once its arrival has been announced.
    bool WaitJoined(const QString& name) {
        // This notice is missing from a client started with --no-join-leave, so such a client
        // would wait here until the time is up.
        return WaitOut(QStringLiteral("<<<   %1 has joined at ").arg(name));
    }
    // Lets traffic settle, collecting whatever else arrives.
    void Settle(int ms = 700) { WaitOut(QStringLiteral("\x01never\x01"), 1, ms); }
    // Closing the input after the command gives the shell an end of input as well. The remaining
    // output is collected after the end, so Out() and Err() can still be checked later. A shell
    // that has not ended within ten seconds gives -1, which fails the tests' comparison with 0.
    int Quit() {
        Type(QStringLiteral("quit"));
        fProcess.closeWriteChannel();
        if (!fProcess.waitForFinished(10000)) return -1;
        fOut += QString::fromUtf8(fProcess.readAllStandardOutput());
        fErr += QString::fromUtf8(fProcess.readAllStandardError());
        return fProcess.exitCode();
    }
    // Waits for the program to end by itself (without closing its input).
    bool WaitExit(int ms = 10000) {
        const bool ended = fProcess.waitForFinished(ms);
        fOut += QString::fromUtf8(fProcess.readAllStandardOutput());
        fErr += QString::fromUtf8(fProcess.readAllStandardError());
        return ended && fProcess.exitStatus() == QProcess::NormalExit && fProcess.exitCode() == 0;
    }
    // Holds just what the waiting methods have read so far; calling this reads nothing from the
    // process.
    const QString& Out() const { return fOut; }
    const QString& Err() const { return fErr; }

private:
    // Declared before fProcess and therefore destroyed after it, so the directory is not removed
    // while the process object still exists.
    QTemporaryDir fHome;
    QProcess fProcess;
    QString fOut;
    QString fErr;
};

// Builds a transaction's data: a 16-bit count, then for each field its id, its size and its bytes.
// One field with a two-byte value takes 2 + 4 + 2 = 8 bytes. The order is kept and an id may be
// given twice. Sizes are cut to 16 bits, so a value must stay below 65536 bytes.
QByteArray Fields(std::initializer_list<std::pair<uint16_t, QByteArray>> fields) {
    QByteArray out;
    ByteWriter w(out);
    w.U16(uint16_t(fields.size()));
    for (const auto& [id, data] : fields)
        w.U16(id).U16(uint16_t(data.size())).Bytes(data);
    return out;
}

// Gives a number as field data, ready for Fields. The writer appends to out, so a temporary writer
// is enough.
QByteArray U16(uint16_t v) {
    QByteArray out;
    ByteWriter(out).U16(v);
    return out;
}

// The reverse of Fields. Data that ends too early gives the fields that were complete up to there,
// and fewer than two bytes give an empty map.
std::map<uint16_t, QByteArray> ParseFields(const QByteArray& data) {
    std::map<uint16_t, QByteArray> out;
    ByteReader r(data);
    if (!r.Has(2)) return out;
    const uint16_t count = r.ReadU16();
    // The count comes from the other side. If it promises more fields than there are bytes, the
    // check for the four bytes of id and size ends the loop before anything is read past the end.
    for (uint16_t i = 0; i < count && r.Has(4); ++i) {
        const uint16_t id = r.ReadU16();
        const uint16_t n = r.ReadU16();
        if (!r.Has(n)) break;
        // The bytes are copied, so the map does not depend on data. If an id comes twice, emplace
        // keeps the first value.
        out.emplace(id, QByteArray(reinterpret_cast<const char*>(r.Current()), n));
        r.Skip(n);
    }
    return out;
}

// Reads a number with its highest byte first, whatever its width, so two-byte and four-byte fields
// give the same result: the bytes 01 2C become 1 * 256 + 44 = 300. Empty data gives 0. The cast to
// uint8_t keeps a byte from 0x80 on from being widened as a negative number.
uint32_t IntOf(const QByteArray& data) {
    uint32_t v = 0;
    for (char c : data)
        v = (v << 8) | uint8_t(c);
    return v;
}

// A bare guest speaking the protocol itself, to see exactly what a client sends back.
class RawClient {
public:
    // Goes through the handshake and the login, then makes the name known. On true the client is
    // ready to Send, and the transactions that came in before the last awaited reply have been
    // dropped by Await.
    bool Login(uint16_t port, const QByteArray& name) {
        fSocket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!fSocket.waitForConnected(5000)) return false;
        // The length is given because the greeting holds zero bytes; without it the array would
        // end at the first of them.
        fSocket.write(QByteArray("TRTPVNTL\x00\x01\x00\x02", 12));
        // All eight bytes are taken although four are compared. Any left over would be read as the
        // beginning of the next transaction's header.
        if (Read(8).left(4) != "TRTP") return false;
        Send(Tran_Login, Fields({{Field_Version, U16(190)}}));
        const auto login = Await(Tran_Login, true);
        if (!login) return false;
        const uint32_t version = IntOf(login->at(Field_Version));
        const QByteArray identity = Fields({{Field_UserName, name}, {Field_UserIconID, U16(128)}});
        // The server's own version decides how the name is sent: from 150 on with Tran_Agreed,
        // whose reply is awaited, below that with Tran_SetClientUserInfo, after which nothing is
        // awaited.
        if (version >= 150) {
            Send(Tran_Agreed, identity);
            return Await(Tran_Agreed, true).has_value();
        }
        Send(Tran_SetClientUserInfo, identity);
        return true;
    }
    // Sends one transaction in a single piece, with the same size in the header's last two values.
    // Transactions are numbered from 1 upwards.
    void Send(uint16_t type, const QByteArray& data) {
        const uint32_t size = uint32_t(data.size());
        fSocket.write(PeerWire::EncodeHeader({0, 0, type, ++fId, 0, size, size}) + data);
        // No event loop runs in a test, and waiting on a Client does not serve this socket.
        // Without the flush the bytes could stay in the socket's buffer while the test waits for
        // their effect.
        fSocket.flush();
    }
    // The fields of the next transaction of `type` (requests or replies), skipping others.
    std::optional<std::map<uint16_t, QByteArray>> Await(uint16_t type, bool reply = false, int ms = 6000) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            const QByteArray header = Read(20, ms);
            // A short header means that the time ran out.
            if (header.size() < 20) return std::nullopt;
            ByteReader in(header);
            in.Skip(1);
            const bool isReply = in.ReadU8() != 0;
            const uint16_t t = in.ReadU16();
            // With the 1 + 1 + 2 bytes read before, these 12 lead to offset 16, where the size of
            // the data fills the last four of the 20 bytes.
            in.Skip(12);
            const uint32_t size = in.ReadU32();
            // The data is read for skipped transactions too, since the next header begins right
            // behind it.
            const QByteArray data = Read(int(size), ms);
            if (t == type && isReply == reply) return ParseFields(data);
        }
        return std::nullopt;
    }

private:
    // Returns n bytes, or fewer if the time runs out, so the caller has to check the size.
    // Read(0), for a transaction without data, returns at once.
    QByteArray Read(int n, int ms = 5000) {
        QElapsedTimer timer;
        timer.start();
        while (fBuffer.size() < n && timer.elapsed() < ms) {
            fSocket.waitForReadyRead(50);
            fBuffer += fSocket.readAll();
        }
        QByteArray out = fBuffer.left(n);
        fBuffer.remove(0, out.size());
        return out;
    }

    QTcpSocket fSocket;
    // Bytes received beyond those asked for. One arrival may bring several transactions, and the
    // rest waits here for the next Read.
    QByteArray fBuffer;
    uint32_t fId = 0;
};

// Adds nothing to ProgramTest; it takes over its set-up and gives the tests their group name.
class ChatTest : public ProgramTest {};

TEST_F(ChatTest, PublicChatBothWaysWithNoticesEmoteAndLimits) {
    Server server;
    ASSERT_TRUE(server.Start());
    Client alice, bob;
    ASSERT_TRUE(alice.Start(server, QStringLiteral("alice")));
    // Bob does not want arrivals and departures in his chat.
    ASSERT_TRUE(bob.Start(server, QStringLiteral("bob"), {QStringLiteral("--no-join-leave")}));
    // Alice is asked because bob's shell does not print arrivals. She was started first, so she is
    // there to see him come.
    ASSERT_TRUE(alice.WaitOut(QStringLiteral("<<<   bob has joined at "))) << alice.Out().toStdString();

    // Held by pointer so that the connection can be closed in the middle of the test by destroying
    // the client.
    auto carol = std::make_unique<RawClient>();
    ASSERT_TRUE(carol->Login(server.Port(), "carol"));
    // The same transaction, sent after the login, renames the user. Bob has to show the new name
    // as well: --no-join-leave does not cover renames.
    carol->Send(Tran_SetClientUserInfo, Fields({{Field_UserName, "carol2"}, {Field_UserIconID, U16(128)}}));
    ASSERT_TRUE(alice.WaitOut(QStringLiteral(" <<< carol is now known as carol2 >>>")));
    ASSERT_TRUE(bob.WaitOut(QStringLiteral(" <<< carol is now known as carol2 >>>")));

    // A trailing line break is not sent; letters outside ASCII arrive as blanks.
    alice.Type(QStringLiteral("say Gr\u00fc\u00dfe aus K\u00f6ln"));
    // Each of the two letters between "Gr" and "e" becomes one blank, hence two blanks there and a
    // single one in "K ln".
    ASSERT_TRUE(bob.WaitOut(QStringLiteral("alice:  Gr  e aus K ln\n"))) << bob.Out().toStdString();
    bob.Type(QStringLiteral("me waves"));
    ASSERT_TRUE(alice.WaitOut(QStringLiteral(" *** bob waves")));

    // 2049 bytes are refused locally; 2048 go through.
    alice.Type(QStringLiteral("say ") + QString(2049, QLatin1Char('x')));
    ASSERT_TRUE(alice.WaitErr(QStringLiteral("longer than 2048"))) << alice.Err().toStdString();
    // A different letter from the refused line, so the two can be told apart. Once the y's have
    // arrived, x's sent before them should have arrived too, and the check below needs no further
    // pause.
    alice.Type(QStringLiteral("say ") + QString(2048, QLatin1Char('y')));
    ASSERT_TRUE(bob.WaitOut(QString(2048, QLatin1Char('y'))));
    EXPECT_FALSE(bob.Out().contains(QStringLiteral("xxxxxxxx")));

    carol.reset(); // leaves
    ASSERT_TRUE(alice.WaitOut(QStringLiteral("<<<   carol2 has left at ")));
    // Gives a notice about carol2's leaving time to show up, so that its absence below means
    // something.
    bob.Settle();
    EXPECT_EQ(bob.Quit(), 0);
    ASSERT_TRUE(alice.WaitOut(QStringLiteral("<<<   bob has left at ")));
    EXPECT_EQ(alice.Quit(), 0);
    // Without "Show Join/Leave in Chat" the list still changes, but no line says so.
    EXPECT_FALSE(bob.Out().contains(QStringLiteral("has joined at")));
    EXPECT_FALSE(bob.Out().contains(QStringLiteral("has left at")));
    EXPECT_EQ(bob.Out().count(QStringLiteral(" *** bob waves")), 1); // not echoed locally, relayed once
}

TEST_F(ChatTest, PrivateMessageWithReplyAndQuotation) {
    Server server;
    ASSERT_TRUE(server.Start());
    Client alice, bob;
    ASSERT_TRUE(alice.Start(server, QStringLiteral("alice")));
    ASSERT_TRUE(bob.Start(server, QStringLiteral("bob")));
    // The name in "msg bob" is looked up in alice's user list, so he has to be in it first.
    ASSERT_TRUE(alice.WaitJoined(QStringLiteral("bob")));
    alice.Type(QStringLiteral("msg bob Lunch at noon?"));
    ASSERT_TRUE(bob.WaitOut(QStringLiteral("[Private message from: alice] Lunch at noon?")))
        << bob.Out().toStdString();
    // "reply" names nobody and answers the message received, so bob must have shown alice's
    // message before this is typed.
    bob.Type(QStringLiteral("reply Sure."));
    // The quotation is matched together with the line break before it, so it has to follow the
    // answer directly.
    ASSERT_TRUE(alice.WaitOut(QStringLiteral("[Private message from: bob] Sure.\n  Your original message: "
                                             "Lunch at noon?")))
        << alice.Out().toStdString();
    // A message to someone who is not online is refused before anything is sent.
    alice.Type(QStringLiteral("msg nobody hello"));
    ASSERT_TRUE(alice.WaitErr(QStringLiteral("No such user: nobody")));
    EXPECT_EQ(alice.Quit(), 0);
    EXPECT_EQ(bob.Quit(), 0);
}

// Both versions: the server answers for the clients from 151 on, the clients themselves before.
TEST_F(ChatTest, TwoAutomaticResponsesExchangeExactlyOneAnswerEach) {
    for (const char* version : {"150", "190"}) {
        SCOPED_TRACE(version);
        Server server;
        ASSERT_TRUE(server.Start({QStringLiteral("--version"), QString::fromLatin1(version)}));
        Client alice, bob;
        ASSERT_TRUE(alice.Start(server, QStringLiteral("alice"),
                                {QStringLiteral("--auto-response"), QStringLiteral("alice is away")}));
        ASSERT_TRUE(bob.Start(server, QStringLiteral("bob"),
                              {QStringLiteral("--auto-response"), QStringLiteral("bob is out")}));
        ASSERT_TRUE(alice.WaitJoined(QStringLiteral("bob")));
        alice.Type(QStringLiteral("msg bob ping"));
        // Typed without waiting for the first message to arrive, so the two messages may cross.
        bob.Type(QStringLiteral("msg alice pong"));
        ASSERT_TRUE(alice.WaitOut(QStringLiteral("(automatic response) bob is out")))
            << alice.Out().toStdString();
        ASSERT_TRUE(bob.WaitOut(QStringLiteral("(automatic response) alice is away")))
            << bob.Out().toStdString();
        // Long enough for a second round of responses to show in the counts below.
        alice.Settle(1200);
        bob.Settle();
        EXPECT_EQ(alice.Out().count(QStringLiteral("automatic response")), 1) << alice.Out().toStdString();
        EXPECT_EQ(bob.Out().count(QStringLiteral("automatic response")), 1) << bob.Out().toStdString();
        EXPECT_TRUE(alice.Out().contains(QStringLiteral("[Private message from: bob] pong")));
        EXPECT_TRUE(bob.Out().contains(QStringLiteral("[Private message from: alice] ping")));
        EXPECT_EQ(alice.Quit(), 0);
        EXPECT_EQ(bob.Quit(), 0);
    }
}

// On a version 150 server the refusing client answers itself and shows nothing; on 190 the server does.
TEST_F(ChatTest, RefusedMessagesAndChatsOnOldAndNewServers) {
    for (const char* version : {"150", "190"}) {
        SCOPED_TRACE(version);
        Server server;
        ASSERT_TRUE(server.Start({QStringLiteral("--version"), QString::fromLatin1(version)}));
        Client bob;
        ASSERT_TRUE(bob.Start(server, QStringLiteral("bob"),
                              {QStringLiteral("--refuse-messages"), QStringLiteral("--refuse-chat")}));
        // A raw client, because the test looks at the fields of the refusal itself and not at a
        // line printed about it.
        RawClient alice;
        ASSERT_TRUE(alice.Login(server.Port(), "alice"));
        ASSERT_TRUE(bob.WaitJoined(QStringLiteral("alice")));
        bob.Type(QStringLiteral("users"));
        ASSERT_TRUE(bob.WaitOut(QStringLiteral(" alice\n"))) << bob.Out().toStdString();
        // The id is assigned by the server, so it is taken from bob's own list: a row is three
        // numbers and the name, and the first number is the id. The (?m) lets ^ and $ match at
        // each line.
        const QRegularExpressionMatch bobRow =
            QRegularExpression(QStringLiteral("(?m)^(\\d+) \\d+ \\d+ bob$")).match(bob.Out());
        ASSERT_TRUE(bobRow.hasMatch()) << bob.Out().toStdString();
        const uint16_t bobId = bobRow.captured(1).toUShort();

        alice.Send(
            Tran_SendPrivMsg,
            Fields({{Field_UserID, U16(bobId)}, {Field_Options, U16(1)}, {Field_Data, "the secret plan"}}));
        // The refusal arrives as a transaction of its own, not as a reply to the one sent, so
        // Await is called without `reply`.
        auto refusal = alice.Await(Tran_ServerMsg);
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(IntOf((*refusal)[Field_UserID]), bobId);
        // Ordinary messages carry option 1, a refused message 2 and a refused chat 3. A field that
        // is absent would read as 0 through [] and fail the check.
        EXPECT_EQ(IntOf((*refusal)[Field_Options]), 2u);

        // A reply to this request would be of another type, so Await passes over it on the way to
        // the refusal.
        alice.Send(Tran_InviteNewChat, Fields({{Field_UserID, U16(bobId)}}));
        auto chatRefusal = alice.Await(Tran_ServerMsg);
        ASSERT_TRUE(chatRefusal.has_value());
        EXPECT_EQ(IntOf((*chatRefusal)[Field_Options]), 3u);
        if (QByteArray(version) == "150") {
            // The client's own notices carry no text.
            EXPECT_EQ(refusal->count(Field_Data), 0u);
            EXPECT_EQ(chatRefusal->count(Field_Data), 0u);
        }
        bob.Settle();
        EXPECT_FALSE(bob.Out().contains(QStringLiteral("the secret plan"))) << bob.Out().toStdString();
        EXPECT_FALSE(bob.Out().contains(QStringLiteral("Chat Invitation")));
        EXPECT_EQ(bob.Quit(), 0);
    }
}

TEST_F(ChatTest, PrivateChatWithInvitationSubjectAndLeaving) {
    Server server;
    ASSERT_TRUE(server.Start());
    Client alice, bob, carol;
    ASSERT_TRUE(alice.Start(server, QStringLiteral("alice")));
    ASSERT_TRUE(bob.Start(server, QStringLiteral("bob")));
    ASSERT_TRUE(carol.Start(server, QStringLiteral("carol")));
    // Carol is started last, so her arrival is taken as the sign that bob is known too.
    ASSERT_TRUE(alice.WaitJoined(QStringLiteral("carol")));

    alice.Type(QStringLiteral("chat bob"));
    ASSERT_TRUE(alice.WaitOut(QStringLiteral("[chat 1] Private chat open.")));
    ASSERT_TRUE(
        bob.WaitOut(QStringLiteral("[Chat Invitation] You are invited to chat with: alice (chat 1;")));
    // The chat number comes from the invitation, so that has to be on bob's screen first.
    bob.Type(QStringLiteral("pjoin 1"));
    ASSERT_TRUE(bob.WaitOut(QStringLiteral("Joined private chat 1.")));
    ASSERT_TRUE(alice.WaitOut(QStringLiteral("[chat 1]  <<< bob has joined the chat at ")));

    alice.Type(QStringLiteral("psubject 1 Release plan"));
    ASSERT_TRUE(bob.WaitOut(QStringLiteral("[chat 1] Subject: Release plan")));
    // The subject is also shown to the member who set it.
    ASSERT_TRUE(alice.WaitOut(QStringLiteral("[chat 1] Subject: Release plan")));
    bob.Type(QStringLiteral("psay 1 ship it"));
    ASSERT_TRUE(alice.WaitOut(QStringLiteral("[chat 1]           bob:  ship it")));

    // Nobody else hears the private chat; a declined invitation is announced to the members.
    carol.Settle(300);
    EXPECT_FALSE(carol.Out().contains(QStringLiteral("ship it")));
    // Carol was not invited: she cannot talk into the chat.
    carol.Type(QStringLiteral("psay 1 hi"));
    ASSERT_TRUE(carol.WaitErr(QStringLiteral("No private chat 1 is open.")));

    bob.Type(QStringLiteral("pleave 1"));
    // Waiting for the notice makes sure that bob is out of the chat before alice speaks again;
    // otherwise he might rightly still hear her.
    ASSERT_TRUE(alice.WaitOut(QStringLiteral("[chat 1]  <<<  bob has left the chat at ")));
    alice.Type(QStringLiteral("psay 1 alone now"));
    bob.Settle();
    EXPECT_FALSE(bob.Out().contains(QStringLiteral("alone now")));
    EXPECT_EQ(alice.Quit(), 0);
    EXPECT_EQ(bob.Quit(), 0);
    EXPECT_EQ(carol.Quit(), 0);
}

TEST_F(ChatTest, BroadcastNeedsThePrivilege) {
    QTemporaryDir dir;
    const QString accounts = dir.filePath(QStringLiteral("accounts"));
    {
        // The file is closed at the end of this block, so its contents are on disk before the
        // server is started with it.
        QFile file(accounts);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The first two parts are the login and password that boss uses below.
        file.write("admin:pw:Admin:all\n");
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    Server server;
    ASSERT_TRUE(server.Start({QStringLiteral("--accounts"), accounts}));
    Client guest, admin;
    ASSERT_TRUE(guest.Start(server, QStringLiteral("guest1")));
    ASSERT_TRUE(admin.Start(server, QStringLiteral("boss"),
                            {QStringLiteral("--login"), QStringLiteral("admin"), QStringLiteral("--password"),
                             QStringLiteral("pw")}));
    guest.Type(QStringLiteral("broadcast everyone out"));
    ASSERT_TRUE(guest.WaitErr(QStringLiteral("You are not allowed to broadcast.")));
    admin.Type(QStringLiteral("broadcast Server restarts at five"));
    ASSERT_TRUE(admin.WaitOut(QStringLiteral("Broadcast sent.")));
    ASSERT_TRUE(guest.WaitOut(QStringLiteral("[Administrator Message] Server restarts at five")));
    // The guest's refusal alone would not show that nothing was sent; the pause and the check on
    // another client do.
    admin.Settle(300);
    EXPECT_FALSE(admin.Out().contains(QStringLiteral("everyone out")));
    EXPECT_EQ(guest.Quit(), 0);
    EXPECT_EQ(admin.Quit(), 0);
}

TEST_F(ChatTest, CommandsTakeQuotedWordsAndPrintTheirUsage) {
    Server server;
    ASSERT_TRUE(server.Start());
    Client alice, bob;
    ASSERT_TRUE(alice.Start(server, QStringLiteral("alice")));
    ASSERT_TRUE(bob.Start(server, QStringLiteral("Bob Smith")));
    ASSERT_TRUE(alice.WaitJoined(QStringLiteral("Bob Smith")));

    // A name with a blank in quotes; the text is the rest of the line.
    alice.Type(QStringLiteral("msg \"Bob Smith\" hi  there"));
    ASSERT_TRUE(bob.WaitOut(QStringLiteral("[Private message from: alice] hi  there")))
        << bob.Out().toStdString();
    // A user without a text is too little for this command, so it answers with its usage.
    alice.Type(QStringLiteral("msg \"Bob Smith\""));
    ASSERT_TRUE(alice.WaitErr(QStringLiteral("Usage: msg USER TEXT"))) << alice.Err().toStdString();
    alice.Type(QStringLiteral("help"));
    ASSERT_TRUE(alice.WaitOut(QStringLiteral("psubject ID TEXT")));
    // An id no one has is refused before anything is sent.
    alice.Type(QStringLiteral("msg 4242 hello"));
    ASSERT_TRUE(alice.WaitErr(QStringLiteral("No such user: 4242"))) << alice.Err().toStdString();

    // -c keeps a ";" inside quotes in its command.
    QTemporaryDir home;
    // A plain process instead of a Client: with -c it runs its commands and ends by itself, and
    // nothing is typed.
    QProcess once;
    once.start(CliPath(), {QStringLiteral("--home"), home.path(), QStringLiteral("--agree"),
                           QStringLiteral("--name"), QStringLiteral("carol"), QStringLiteral("-c"),
                           QStringLiteral("say \"one; two\"; me waves\\; twice"), server.Address()});
    once.closeWriteChannel();
    ASSERT_TRUE(once.waitForFinished(20000));
    EXPECT_EQ(once.exitCode(), 0) << once.readAllStandardError().constData();
    // The semicolon behind the closing quote ends the first command. The one inside stays, and
    // "say" drops the quotes because they enclose its whole text.
    ASSERT_TRUE(bob.WaitOut(QStringLiteral("carol:  one; two\n"))) << bob.Out().toStdString();
    ASSERT_TRUE(bob.WaitOut(QStringLiteral(" *** carol waves; twice")));
    EXPECT_EQ(alice.Quit(), 0);
    // With no task running, quit asks nothing: it leaves without the input having to end.
    bob.Type(QStringLiteral("quit"));
    // Quit() would not do here, since it also closes the input and so could not show that the
    // command alone is enough.
    EXPECT_TRUE(bob.WaitExit()) << bob.Out().toStdString();
    EXPECT_FALSE(bob.Out().contains(QStringLiteral("Confirm Quit")));
}

// Another user's name and texts cannot steer the terminal: their control characters are printed visibly.
TEST_F(ChatTest, ControlCharactersFromOtherUsersAreMadeVisible) {
    Server server;
    ASSERT_TRUE(server.Start());
    Client bob;
    ASSERT_TRUE(bob.Start(server, QStringLiteral("bob")));
    RawClient mallory;
    ASSERT_TRUE(mallory.Login(server.Port(), "mal\x1b[2Jlory"));
    // A control character is shown as ^ and the character whose code differs by 0x40: escape,
    // 0x1B, becomes 0x5B, which is "[".
    ASSERT_TRUE(bob.WaitJoined(QStringLiteral("mal^[[2Jlory"))) << bob.Out().toStdString();
    bob.Type(QStringLiteral("users"));
    ASSERT_TRUE(bob.WaitOut(QStringLiteral(" bob\n")));
    const QRegularExpressionMatch bobRow =
        QRegularExpression(QStringLiteral("(?m)^(\\d+) \\d+ \\d+ bob$")).match(bob.Out());
    ASSERT_TRUE(bobRow.hasMatch()) << bob.Out().toStdString();

    mallory.Send(Tran_ChatSend, Fields({{Field_Data, "hi\x1b[H\x1b[2K\x07\x7f there"}}));
    // By the same rule 0x07 becomes G (0x47) and 0x7F becomes ? (0x3F).
    ASSERT_TRUE(bob.WaitOut(QStringLiteral("hi^[[H^[[2K^G^? there"))) << bob.Out().toStdString();
    mallory.Send(Tran_SendPrivMsg, Fields({{Field_UserID, U16(bobRow.captured(1).toUShort())},
                                           {Field_Options, U16(1)},
                                           {Field_Data, "\x1b]0;owned\x07psst"}}));
    ASSERT_TRUE(bob.WaitOut(QStringLiteral("^[]0;owned^Gpsst"))) << bob.Out().toStdString();
    EXPECT_EQ(bob.Quit(), 0);
    // Checked after Quit, when the shell's complete output has been collected.
    EXPECT_FALSE(bob.Out().contains(QChar(0x1b)));
    EXPECT_FALSE(bob.Out().contains(QChar(0x07)));
}

} // namespace
