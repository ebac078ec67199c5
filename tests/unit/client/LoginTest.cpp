/*
 * Runs client sessions against a scripted server through plain and secured logins and checks the
 * bytes sent, what the front end is told and what state remains. A plain login is a single request
 * with account and password complemented. A secured one takes two: the first offers MAC and cipher
 * names, the server answers with a session key and its choice, and the second carries MACs in
 * place of account and password, after which the session is enciphered. SecureRun scripts the
 * server's half of that exchange. A test starts a login, waits for its outcome and only then looks
 * at the results.
 */
#include "support/SessionTestSupport.h"

#include "client/LoginTasks.h"
#include "crypto/VTMD5.h"
#include "crypto/VTSha1.h"
#include "protocol/Catalogue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace {

// Used as 32 plain bytes, not decoded from hex. The length matters: the same key cut to 31 bytes
// is refused as too short in NegotiationFaults.
const QByteArray kSessionKey = QByteArray("0123456789abcdef0123456789abcdef");

// The key comes before the message. The secured login uses the account or password as the key and
// the session key as the message, so swapping the two gives a different MAC. One hash object can
// serve several calls in a row.
QByteArray Mac(VTHash& hash, const QByteArray& key, const QByteArray& message) {
    QByteArray out(qsizetype(hash.GetMacLen()), '\0');
    hash.HMAC_XXX(reinterpret_cast<unsigned char*>(out.data()),
                  DataBuffer(key.constData(), uint32_t(key.size())),
                  DataBuffer(message.constData(), uint32_t(message.size())));
    return out;
}

TEST(Login, NameListsGoldenBytes) {
    // A list is a two-byte count, then each name behind its length byte: 2 + 1 + 9 + 1 + 8 = 21.
    // The size is passed explicitly because the leading zero byte would otherwise end the string
    // at once.
    EXPECT_EQ(CMyLoginTask::MacList(), QByteArray("\x00\x02\x09HMAC-SHA1\x08HMAC-MD5", 21));
    // The literal is split after \x08 because B is a hex digit and would be read as part of the
    // escape.
    EXPECT_EQ(CMyLoginTask::CipherList(), QByteArray("\x00\x01\x08"
                                                     "BLOWFISH",
                                                     11));
    // A list matches only when it holds exactly the one name, which is the form in which a server
    // states its choice.
    struct Case {
        QByteArray list;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {QByteArray("\x00\x01\x09HMAC-SHA1", 12), "HMAC-SHA1", true},
        {QByteArray("\x00\x01\x08HMAC-MD5", 11), "HMAC-SHA1", false},
        {QByteArray("\x00\x01\x08HMAC-MD5", 11), "HMAC-MD5", true},
        // Longer than the name never matches, so a list of two is not taken as its first entry.
        {CMyLoginTask::MacList(), "HMAC-SHA1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CMyLoginTask::NameListMatches(c.list, c.name), c.matches) << c.name;
}

TEST(Login, PlainLoginGoldenBytes) {
    SessionFixture f;
    ScriptedServer server;
    f.ServeLogin(server, 190);
    f.app->DoConnect(server.Address(), {}, "a", "xyz", false, false, false);
    ASSERT_TRUE(WaitFor([&] { return f.app->IsConnected(); }));
    const STestTransaction* login = server.Last(Tran_Login);
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->id, 1u);
    EXPECT_EQ(login->isReply, 0);
    // "a" travels as 0x9E; "xyz" complemented; version 190.
    EXPECT_EQ(login->data, QByteArray("\x00\x03"
                                      "\x00\x69\x00\x01\x9E"
                                      "\x00\x6A\x00\x03\x87\x86\x85"
                                      "\x00\xA0\x00\x02\x00\xBE",
                                      2 + 5 + 7 + 6));
}

TEST(Login, PlainLoginWithEmptyAccountSendsOnlyTheVersion) {
    SessionFixture f;
    ScriptedServer server;
    f.ServeLogin(server, 190);
    f.app->DoConnect(server.Address(), {}, {}, {}, false, false, false);
    // The wait is for the request and not for the connection, as only the bytes sent matter here.
    ASSERT_TRUE(WaitFor([&] { return server.Count(Tran_Login) == 1; }));
    // Empty fields are never stored in a field block: login and password carry no bytes.
    EXPECT_EQ(server.Last(Tran_Login)->data, FieldBytes().AddInt(Field_Version, 190).Bytes());
}

TEST(Login, RefusedLoginShowsTheServerTextAndEndsTheSession) {
    SessionFixture f;
    ScriptedServer server;
    server.onTransaction = [&](const STestTransaction& t) {
        // The last argument marks the reply as an error, and the text field supplies what the user
        // is shown.
        if (t.type == Tran_Login)
            server.Reply(t, FieldBytes().Add(Field_ErrorText, "Incorrect login.").Bytes(), 1);
    };
    f.app->DoConnect(server.Address(), {}, "who", "wrong", false, false, false);
    ASSERT_TRUE(WaitFor([&] { return !f.frontEnd.Calls(QStringLiteral("Message")).isEmpty(); }));
    EXPECT_EQ(f.frontEnd.Calls(QStringLiteral("Message"))[0],
              QStringLiteral("Message|Server Message|Incorrect login.|1002|1|noreply"));
    // Checked without a further wait: once the message is out, the connection and the login task
    // must be gone already.
    EXPECT_EQ(f.app->GetTransactor(), nullptr);
    EXPECT_TRUE(f.app->GetTasks().empty());
    EXPECT_TRUE(f.frontEnd.Calls(QStringLiteral("Error")).isEmpty()); // shown once, as the server's text
    // The error is still noted, but as silent, so the text does not appear a second time.
    ASSERT_FALSE(f.frontEnd.notedErrors.empty());
    EXPECT_TRUE(f.frontEnd.notedErrors.back().silent);
}

TEST(Login, RefusalFollowedAtOnceByACloseStillShowsTheServerText) {
    SessionFixture f;
    ScriptedServer server;
    server.onTransaction = [&](const STestTransaction& t) {
        if (t.type == Tran_Login) {
            server.Reply(t, FieldBytes().Add(Field_ErrorText, "Incorrect login.").Bytes(), 1);
            // Closing straight after the reply lets the refusal and the end of the connection
            // reach the client together, and the refusal has to win.
            server.CloseAfterWriting();
        }
    };
    f.app->DoConnect(server.Address(), {}, "who", "wrong", false, false, false);
    ASSERT_TRUE(WaitFor([&] { return !f.frontEnd.Calls(QStringLiteral("Message")).isEmpty(); }));
    EXPECT_EQ(f.frontEnd.Calls(QStringLiteral("Message"))[0],
              QStringLiteral("Message|Server Message|Incorrect login.|1002|1|noreply"));
    // The refusal ends the session; it is not also reported as a lost connection.
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.frontEnd.Calls(QStringLiteral("Box|131")).isEmpty());
    EXPECT_EQ(f.app->GetTransactor(), nullptr);
}

TEST(Login, HandshakeRefusedShowsBox146) {
    SessionFixture f;
    ScriptedServer server;
    // The server turns the client down in the handshake, before any login request, so the outcome
    // is a fixed box and no server text.
    server.handshakeError = 1;
    f.app->DoConnect(server.Address(), {}, {}, {}, false, false, false);
    ASSERT_TRUE(WaitFor([&] { return !f.frontEnd.Calls(QStringLiteral("Box|146")).isEmpty(); }));
    EXPECT_EQ(f.app->GetTransactor(), nullptr);
    EXPECT_TRUE(f.frontEnd.Calls(QStringLiteral("Error")).isEmpty());
}

// Runs a secured login against the scripted server answering the negotiation with `reply`; when
// `hash` is given the server then enciphers with it.
struct SecureRun {
    SessionFixture f;
    ScriptedServer server;
    // The data of the second login request, kept for the tests to take apart field by field.
    QByteArray secondRequest;

    // Only starts the login, so the caller has to wait for the outcome. The handler runs after Run
    // has returned: it copies the arguments, but it also keeps this, so the SecureRun must stay
    // where it is while the server lives.
    void Run(const QByteArray& reply, VTHash* hash, const QByteArray& password) {
        server.onTransaction = [this, reply, hash, password](const STestTransaction& t) {
            // The count already includes the request being handled, so 1 means the first login and
            // anything higher the second.
            if (t.type == Tran_Login && server.Count(Tran_Login) == 1) {
                server.Reply(t, reply);
            } else if (t.type == Tran_Login) {
                secondRequest = t.data;
                // The cipher is started before the reply and the agreement message are sent. A
                // null hash is fine only where the client gives up after the first reply and this
                // branch is not reached.
                server.StartCrypt(hash, kSessionKey, password);
                server.Reply(t, FieldBytes().AddInt(Field_Version, 190).Bytes());
                // Says that there is no agreement to show, and the client answers with Tran_Agreed
                // on its own.
                server.Send(Tran_ShowAgreement, FieldBytes().AddInt(Field_NoServerAgreement, 1).Bytes());
            } else if (t.type == Tran_Agreed || t.type == Tran_GetOnlineUsers) {
                server.Reply(t, {});
            }
        };
        // The last argument asks for the secured login; the plain tests pass false there.
        f.app->DoConnect(server.Address(), {}, "admin", password, false, false, true);
    }
};

// mac is a complete name list, count and length bytes included, so a test can choose the algorithm
// while key and cipher stay valid.
QByteArray Negotiation(const QByteArray& mac) {
    return FieldBytes()
        .Add(Field_SessionKey, kSessionKey)
        .Add(Field_MacAlgorithm, mac)
        .Add(Field_ServerCipher, QByteArray("\x00\x01\x08"
                                            "BLOWFISH",
                                            11))
        .Bytes();
}

TEST(SecureLogin, Sha1NegotiationThenEncipheredSession) {
    SecureRun run;
    // The hash must be the one named in the reply, since the server enciphers with it.
    run.Run(Negotiation(QByteArray("\x00\x01\x09HMAC-SHA1", 12)), new VTSha1, "secret");
    ASSERT_TRUE(WaitFor([&] { return run.f.app->IsConnected(); }));
    const STestTransaction* first = &run.server.received.front();
    // The first request gives nothing away: account and password are a single zero byte each,
    // followed by the names on offer. The sizes 0x15 and 0x0B are the 21 and 11 bytes of the two
    // lists, and four bytes of number and size go with each, hence 25 and 15.
    EXPECT_EQ(first->data, QByteArray("\x00\x04"
                                      "\x00\x69\x00\x01\x00"
                                      "\x00\x6A\x00\x01\x00"
                                      "\x0E\x04\x00\x15\x00\x02\x09HMAC-SHA1\x08HMAC-MD5"
                                      "\x0E\xC2\x00\x0B\x00\x01\x08"
                                      "BLOWFISH",
                                      2 + 5 + 5 + 25 + 15));
    VTSha1 sha;
    // The MACs are worked out again here from the plain account, password and session key, so the
    // test does not rely on the client's own result.
    EXPECT_EQ(FieldOf(run.secondRequest, Field_UserLogin), Mac(sha, "admin", kSessionKey));
    EXPECT_EQ(FieldOf(run.secondRequest, Field_UserPassword), Mac(sha, "secret", kSessionKey));
    EXPECT_EQ(FieldOf(run.secondRequest, Field_ClientCipher), QByteArray("\x00\x01\x08"
                                                                         "BLOWFISH",
                                                                         11));
    EXPECT_EQ(FieldOf(run.secondRequest, Field_Version), QByteArray("\x00\xBE", 2));
    EXPECT_NE(gCrypt, nullptr);
    // The enciphered Tran_Agreed arrived and was read by the server's own deciphering.
    EXPECT_EQ(run.server.Count(Tran_Agreed), 1);
}

TEST(SecureLogin, Md5GivesSixteenByteMacs) {
    SecureRun run;
    run.Run(Negotiation(QByteArray("\x00\x01\x08HMAC-MD5", 11)), new VTMD5, "pw");
    ASSERT_TRUE(WaitFor([&] { return run.f.app->IsConnected(); }));
    VTMD5 md5;
    // An MD5 digest has 16 bytes where SHA-1 has 20, so the size alone shows that the negotiated
    // algorithm was used.
    EXPECT_EQ(FieldOf(run.secondRequest, Field_UserLogin).size(), 16);
    EXPECT_EQ(FieldOf(run.secondRequest, Field_UserPassword), Mac(md5, "pw", kSessionKey));
}

TEST(SecureLogin, NegotiationFaults) {
    const QByteArray sha1("\x00\x01\x09HMAC-SHA1", 12);
    const QByteArray blowfish("\x00\x01\x08"
                              "BLOWFISH",
                              11);
    struct Case {
        QByteArray reply;
        const char* text;
    };
    // Each reply lacks or spoils one field and leaves the others right, so the text names that
    // very fault. The key of 31 bytes is one short, and the two unsupported names are well-formed
    // lists.
    const Case cases[] = {
        {FieldBytes().Add(Field_MacAlgorithm, sha1).Add(Field_ServerCipher, blowfish).Bytes(),
         "No session key received"},
        {FieldBytes()
             .Add(Field_SessionKey, kSessionKey.left(31))
             .Add(Field_MacAlgorithm, sha1)
             .Add(Field_ServerCipher, blowfish)
             .Bytes(),
         "Session key not long enough"},
        {FieldBytes().Add(Field_SessionKey, kSessionKey).Add(Field_ServerCipher, blowfish).Bytes(),
         "No server MAC algorithm received"},
        {FieldBytes()
             .Add(Field_SessionKey, kSessionKey)
             .Add(Field_MacAlgorithm, QByteArray("\x00\x01\x0BHMAC-SHA256", 14))
             .Add(Field_ServerCipher, blowfish)
             .Bytes(),
         "Unsupported server MAC algorithm"},
        {FieldBytes().Add(Field_SessionKey, kSessionKey).Add(Field_MacAlgorithm, sha1).Bytes(),
         "No server cipher received"},
        {FieldBytes()
             .Add(Field_SessionKey, kSessionKey)
             .Add(Field_MacAlgorithm, sha1)
             .Add(Field_ServerCipher, QByteArray("\x00\x01\x07TWOFISH", 10))
             .Bytes(),
         "Unsupported server cipher"},
    };
    for (const Case& c : cases) {
        SecureRun run;
        // No hash is needed, as no second login may follow a faulty reply.
        run.Run(c.reply, nullptr, "pw");
        ASSERT_TRUE(WaitFor([&] { return !run.f.frontEnd.Calls(QStringLiteral("Message")).isEmpty(); }))
            << c.text;
        EXPECT_EQ(run.f.frontEnd.Calls(QStringLiteral("Message"))[0],
                  QStringLiteral("Message|Protocol Error|%1|1002|1|noreply").arg(QLatin1String(c.text)));
        EXPECT_EQ(run.f.app->GetTransactor(), nullptr) << c.text;
        // gCrypt is global, so this also catches a cipher left over from an earlier session.
        EXPECT_EQ(gCrypt, nullptr) << c.text;
        // Still 1: the client stopped without sending MACs of the account and password.
        EXPECT_EQ(run.server.Count(Tran_Login), 1) << c.text;
    }
}

} // namespace
