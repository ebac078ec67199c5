// The test server as clients meet it: real connections through the transaction engine, requests built
// here field by field, and the server's answers checked against the texts and layouts clients expect.

#include "base/SError.h"
#include "crypto/VTBlowfish.h"
#include "crypto/VTCrypt.h"
#include "crypto/VTMD5.h"
#include "crypto/VTSha1.h"
#include "peer/VantrelServer.h"
#include "protocol/Catalogue.h"
#include "protocol/TransportAddress.h"
#include "protocol/UFieldData.h"
#include "protocol/UTransact.h"
#include "support/PeerClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <functional>

using PeerWire::Fields;

namespace {

using namespace PeerClient;

// A test first adjusts config, then calls Start, and then connects clients to the port the server
// reports. User ids count up from 1 in the order in which clients join, which is why the tests can
// name users by number. Clients are locals of the test and the server belongs to the fixture, so
// at the end of a test the clients go first.
class PeerServerTest : public ::testing::Test {
protected:
    // These accounts are the default for each test: admin holds all privileges, alice just the
    // four listed. Tests that need more add to config before Start.
    void SetUp() override {
        EnsureApp();
        config.agreement = QByteArray("Be nice.\rNo spam.");
        config.accounts.push_back(Account("admin", "s3cret", "Admin", "all"));
        config.accounts.push_back(Account("alice", "wonder", "Alice", "9,10,11,40"));
    }
    // gCrypt is global to the process. A failed ASSERT in the secured login test leaves it set,
    // and it would then affect the connections of later tests. Deleting a null pointer does
    // nothing.
    void TearDown() override {
        delete gCrypt;
        gCrypt = nullptr;
    }

    // Port 0 lets the system pick a free port, so clients have to ask the returned server for it.
    VantrelServer& Start() {
        server = std::make_unique<VantrelServer>(config);
        EXPECT_TRUE(server->Listen(0, QHostAddress::LocalHost));
        return *server;
    }

    ServerConfig config;
    std::unique_ptr<VantrelServer> server;
};

// --- login and agreement ---------------------------------------------------------------------------

TEST_F(PeerServerTest, PlainLoginAccessAgreementAndUserList) {
    Start();
    Client c(server->Port());
    ASSERT_TRUE(c.connected);
    const Reply login = c.PlainLogin("alice", "wonder");
    EXPECT_EQ(login.error, 0u);
    EXPECT_EQ(login.fields.GetInt(Field_Version), 190);
    EXPECT_EQ(login.fields.Get(Field_ServerName), QByteArray("Vantrel Test Server"));

    const auto access = c.Next(Tran_UserAccess);
    ASSERT_TRUE(access);
    // Bits count from the high end of the first byte. Bits 9, 10 and 11 fall in the second byte as
    // 0x40 + 0x20 + 0x10 = 0x70, and bit 40 is the top bit of the sixth byte, 0x80.
    EXPECT_EQ(access->fields.Get(Field_UserAccess),
              QByteArray::fromHex("0070000000800000")); // bits 9, 10, 11, 40
    const auto agreement = c.Next(Tran_ShowAgreement);
    ASSERT_TRUE(agreement);
    EXPECT_EQ(agreement->fields.Get(Field_Data), QByteArray("Be nice.\rNo spam."));
    EXPECT_FALSE(agreement->fields.Has(Field_NoServerAgreement));

    EXPECT_EQ(server->OnlineCount(), 0); // not before agreeing
    // Agreeing is what puts the user online, with the name and icon given here in place of the
    // account's name. Option 1 comes back in the user record below as flag value 4.
    const Reply agreed = c.Request(Tran_Agreed, Fields()
                                                    .Add(Field_UserName, "Alice W")
                                                    .AddInt(Field_UserIconID, 414)
                                                    .AddInt(Field_Options, 1)); // refuses messages
    EXPECT_EQ(agreed.error, 0u);
    EXPECT_EQ(server->OnlineCount(), 1);
    const Reply list = c.Request(Tran_GetOnlineUsers, Fields());
    ASSERT_EQ(list.fields.All(Field_UserNameWithInfo).size(), 1u);
    EXPECT_EQ(list.fields.Get(Field_UserNameWithInfo), UserRecord(1, 414, 4, "Alice W"));

    EXPECT_EQ(c.Request(Tran_KeepConnectionAlive, Fields()).error, 0u);
}

TEST_F(PeerServerTest, RefusedLogins) {
    Start();
    {
        // Each case has its own connection, since the server closes this one after the wrong
        // password.
        Client c(server->Port());
        const Reply r = c.PlainLogin("alice", "wrong");
        EXPECT_EQ(r.error, 1u);
        EXPECT_EQ(r.fields.Get(Field_ErrorText), QByteArray("Incorrect login."));
        EXPECT_TRUE(c.Closed());
    }
    {
        Client c(server->Port());
        // A request before any login gets an ordinary error reply, not silence.
        const Reply r = c.Request(Tran_GetOnlineUsers, Fields());
        EXPECT_EQ(r.error, 1u);
        EXPECT_EQ(r.fields.Get(Field_ErrorText), QByteArray("You are not logged in."));
    }
    {
        Client c(server->Port()); // the guest needs no login at all
        EXPECT_EQ(c.PlainLogin("", "").error, 0u);
        const auto access = c.Next(Tran_UserAccess);
        ASSERT_TRUE(access);
        // Counted from the high end as above, the guest has bits 2, 9, 10, 11, 20, 21, 24 and 40:
        // alice's four and four more.
        EXPECT_EQ(access->fields.Get(Field_UserAccess), QByteArray::fromHex("20700c8000800000"));
    }
}

// With no agreement text the transaction is still sent. It then carries the flag that there is
// none, along with the banner's type, image and address.
TEST_F(PeerServerTest, AgreementAbsentOrWithBanner) {
    config.agreement.reset();
    config.bannerKind = 4;
    config.bannerImage = QByteArray("GIF89a....", 10);
    config.bannerUrl = "http://example.invalid/";
    Start();
    Client c(server->Port());
    ASSERT_EQ(c.PlainLogin("guest", "").error, 0u);
    const auto agreement = c.Next(Tran_ShowAgreement);
    ASSERT_TRUE(agreement);
    EXPECT_FALSE(agreement->fields.Has(Field_Data));
    EXPECT_EQ(agreement->fields.GetInt(Field_NoServerAgreement), 1);
    EXPECT_EQ(agreement->fields.GetInt(Field_ServerBannerType), 4);
    EXPECT_EQ(agreement->fields.Get(Field_ServerBanner), config.bannerImage);
    EXPECT_EQ(agreement->fields.Get(Field_ServerBannerUrl), config.bannerUrl);
}

TEST_F(PeerServerTest, OldServerHasNoAgreementAndJoinsOnClientInfo) {
    config.version = 140;
    Start();
    Client c(server->Port());
    const Reply login = c.PlainLogin("alice", "wonder");
    EXPECT_EQ(login.error, 0u);
    EXPECT_EQ(login.fields.GetInt(Field_Version), 140);
    EXPECT_FALSE(login.fields.Has(Field_ServerName));
    // At version 140 no agreement step follows the login, so this transaction is what brings the
    // user online. It is sent without waiting for a reply, hence the polling of the server's
    // count.
    c.Send(Tran_SetClientUserInfo, Fields().Add(Field_UserName, "Old Alice").AddInt(Field_UserIconID, 7));
    EXPECT_TRUE(WaitFor([&] { return server->OnlineCount() == 1; }));
    EXPECT_EQ(c.IdOf("Old Alice"), 1);
    // That something is not sent can only be shown by waiting a while. The first wait gives both
    // transactions time to arrive, so the second can be very short.
    EXPECT_FALSE(c.Next(Tran_ShowAgreement, 200));
    EXPECT_FALSE(c.Next(Tran_UserAccess, 10));
}

// Both MAC algorithms; the client side is built here from the negotiation rules and VTCrypt.
TEST_F(PeerServerTest, SecuredLoginEnciphersEverythingAfterTheSecondRequest) {
    Start();
    // The first round offers both algorithms and expects HMAC-SHA1 to be chosen; the second offers
    // HMAC-MD5 alone, so that this path is used as well. Each round logs in on a fresh connection.
    for (const bool md5Only : {false, true}) {
        SCOPED_TRACE(md5Only ? "HMAC-MD5" : "HMAC-SHA1");
        Client c(server->Port());
        const QByteArray macs = md5Only ? VantrelServer::NameList({"HMAC-MD5"})
                                        : VantrelServer::NameList({"HMAC-SHA1", "HMAC-MD5"});
        if (!md5Only) {
            // A name list is a two-byte count followed by each name with its length in one byte in
            // front: 00 02, then 09 and HMAC-SHA1, then 08 and HMAC-MD5.
            EXPECT_EQ(macs, QByteArray::fromHex("000209") + "HMAC-SHA1" + char(8) + "HMAC-MD5");
        }
        const QByteArray ciphers = VantrelServer::NameList({"BLOWFISH"});
        // The single zero byte in place of login and password asks for a secured login. The reply
        // brings the session key and the one algorithm the server picked from each list.
        const Reply first = c.Request(Tran_Login, Fields()
                                                      .Add(Field_UserLogin, QByteArray(1, '\0'))
                                                      .Add(Field_UserPassword, QByteArray(1, '\0'))
                                                      .Add(Field_MacAlgorithm, macs)
                                                      .Add(Field_ClientCipher, ciphers));
        ASSERT_EQ(first.error, 0u);
        const QByteArray key = first.fields.Get(Field_SessionKey);
        EXPECT_GE(key.size(), 32);
        EXPECT_EQ(first.fields.Get(Field_MacAlgorithm),
                  VantrelServer::NameList({md5Only ? "HMAC-MD5" : "HMAC-SHA1"}));
        EXPECT_EQ(first.fields.Get(Field_ServerCipher), ciphers);

        VTHash* hash = md5Only ? static_cast<VTHash*>(new VTMD5) : new VTSha1;
        // Twenty bytes hold the longer of the two results, that of SHA-1. MD5 fills only 16, so
        // len decides how much of each buffer is sent.
        unsigned char loginMac[20], passwordMac[20];
        const QByteArray login = "admin", password = "s3cret";
        // Login and password do not travel themselves. What is sent is a MAC of each, computed
        // with the session key from the first reply. The literal lengths 5 and 6 are those of
        // "admin" and "s3cret" and must change with them.
        hash->HMAC_XXX(loginMac, DataBuffer(login.constData(), 5),
                       DataBuffer(key.constData(), uint32_t(key.size())));
        hash->HMAC_XXX(passwordMac, DataBuffer(password.constData(), 6),
                       DataBuffer(key.constData(), uint32_t(key.size())));
        const int len = int(hash->GetMacLen());
        // The session is driven by hand here, as Client::Request would leave no room to set up the
        // cipher between sending the request and receiving its reply.
        TTransactSessionObj* s = UTransact::NewSendSession(c.t, Tran_Login);
        const QByteArray second =
            Fields()
                .Add(Field_UserLogin, QByteArray(reinterpret_cast<char*>(loginMac), len))
                .Add(Field_UserPassword, QByteArray(reinterpret_cast<char*>(passwordMac), len))
                .Add(Field_ClientCipher, first.fields.Get(Field_ServerCipher))
                .AddInt(Field_Version, 190)
                .Bytes();
        TFieldDataPtr block(UFieldData::NewFromBytes(second.constData(), unsigned(second.size())));
        UTransact::SendSessionData(s, block.get());
        // This second request goes out in the clear, while its reply is already enciphered.
        // Setting gCrypt before the send would encipher the request too; setting it after the wait
        // would be too late for the reply.
        gCrypt = new VTCrypt;
        // Both sides derive the cipher from the session key and the password itself, not from the
        // MAC that was sent.
        gCrypt->Init(new VTBlowfish, hash, DataBuffer(key.constData(), uint32_t(key.size())),
                     DataBuffer(password.constData(), uint32_t(password.size())), true);
        ASSERT_TRUE(WaitFor([&] { return UTransact::IsSessionReceiveComplete(s); }));
        // The block that carried the request is reused to take the reply's fields.
        UTransact::ReceiveSessionData(s, block.get());
        EXPECT_EQ(UTransact::GetSessionReceiveError(s), 0u);
        EXPECT_EQ(UFieldData::GetInteger(block.get(), Field_Version), 190);
        UTransact::DisposeSession(s);

        ASSERT_TRUE(c.Next(Tran_ShowAgreement));
        // A run of requests shows that both directions stay in step. If one side lost its place in
        // the cipher, the replies after that point could not be read.
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(c.Request(Tran_KeepConnectionAlive, Fields()).error, 0u);
        EXPECT_TRUE(UTransact::IsConnected(c.t));
        // The next round's login starts in the clear on a new connection, so the cipher must be
        // gone by then.
        delete gCrypt;
        gCrypt = nullptr;
    }
}

TEST_F(PeerServerTest, SecuredLoginWithAWrongPasswordIsDropped) {
    Start();
    Client c(server->Port());
    const Reply first =
        c.Request(Tran_Login, Fields()
                                  .Add(Field_UserLogin, QByteArray(1, '\0'))
                                  .Add(Field_UserPassword, QByteArray(1, '\0'))
                                  .Add(Field_MacAlgorithm, VantrelServer::NameList({"HMAC-SHA1"}))
                                  .Add(Field_ClientCipher, VantrelServer::NameList({"BLOWFISH"})));
    ASSERT_EQ(first.error, 0u);
    // Both values have the 20-byte length of an HMAC-SHA1 result but the wrong content, so it is
    // the comparison that fails and not the size. The server answers by closing, so there is no
    // reply to wait for.
    c.Send(Tran_Login,
           Fields().Add(Field_UserLogin, QByteArray(20, 'x')).Add(Field_UserPassword, QByteArray(20, 'y')));
    EXPECT_TRUE(c.Closed());
}

// --- users -----------------------------------------------------------------------------------------

TEST_F(PeerServerTest, ArrivalsRenamesAndDeparturesAreAnnounced) {
    Start();
    Client a(server->Port());
    ASSERT_TRUE(a.Join("alice", "wonder", "Alice"));
    // Held by pointer so that the client can be destroyed in the middle of the test, which is how
    // Bob leaves.
    auto b = std::make_unique<Client>(server->Port());
    ASSERT_TRUE(b->Join("guest", "", "Bob"));

    const auto arrived = a.Next(Tran_NotifyChangeUser);
    ASSERT_TRUE(arrived);
    EXPECT_EQ(arrived->fields.GetInt(Field_UserID), 2);
    EXPECT_EQ(arrived->fields.Get(Field_UserName), QByteArray("Bob"));
    EXPECT_EQ(arrived->fields.GetInt(Field_UserIconID), 128);

    // A rename is announced with the same transaction as an arrival; the receiver can tell them
    // apart only by whether it already knows the user id.
    b->Send(Tran_SetClientUserInfo, Fields().Add(Field_UserName, "Robert").AddInt(Field_UserIconID, 129));
    const auto renamed = a.Next(Tran_NotifyChangeUser);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->fields.Get(Field_UserName), QByteArray("Robert"));
    EXPECT_EQ(renamed->fields.GetInt(Field_UserIconID), 129);

    // No leave request is sent: losing the connection is enough for the server to announce the
    // departure.
    b.reset();
    const auto left = a.Next(Tran_NotifyDeleteUser);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->fields.GetInt(Field_UserID), 2);
    EXPECT_EQ(server->OnlineCount(), 1);
}

TEST_F(PeerServerTest, ClientInformationNeedsItsPrivilege) {
    Start();
    // The joins below make the guest user 1 and alice user 2. The guest's privileges cover this
    // request while alice's list does not, so the named account is the one refused.
    Client guest(server->Port()), alice(server->Port());
    ASSERT_TRUE(guest.Join("guest", "", "Gus"));
    ASSERT_TRUE(alice.Join("alice", "wonder", "Alice"));
    const Reply info = guest.Request(Tran_GetClientInfo, Fields().AddInt(Field_UserID, 2));
    EXPECT_EQ(info.error, 0u);
    EXPECT_EQ(info.fields.Get(Field_UserName), QByteArray("Alice"));
    EXPECT_TRUE(info.fields.Get(Field_Data).startsWith("Name: Alice\rAccount: alice\rAddress: 127.0.0.1\r"));

    const Reply refused = alice.Request(Tran_GetClientInfo, Fields().AddInt(Field_UserID, 1));
    EXPECT_EQ(refused.error, 1u);
    EXPECT_EQ(refused.fields.Get(Field_ErrorText),
              QByteArray("You are not allowed to get client information."));
}

TEST_F(PeerServerTest, DisconnectingAUser) {
    // Boss becomes user 3. Admin holds all privileges and is still turned away, so the target's
    // account counts as well as that of the user asking.
    config.accounts.push_back(Account("boss", "b", "Boss", "22,23"));
    Start();
    Client admin(server->Port()), alice(server->Port()), boss(server->Port());
    ASSERT_TRUE(admin.Join("admin", "s3cret", "Root"));
    ASSERT_TRUE(alice.Join("alice", "wonder", "Alice"));
    ASSERT_TRUE(boss.Join("boss", "b", "Boss"));

    const Reply notAllowed = alice.Request(Tran_DisconnectUser, Fields().AddInt(Field_UserID, 1));
    EXPECT_EQ(notAllowed.fields.Get(Field_ErrorText), QByteArray("You are not allowed to disconnect users."));
    const Reply protectedUser = admin.Request(Tran_DisconnectUser, Fields().AddInt(Field_UserID, 3));
    EXPECT_EQ(protectedUser.fields.Get(Field_ErrorText), QByteArray("Boss cannot be disconnected."));

    EXPECT_EQ(admin.Request(Tran_DisconnectUser, Fields().AddInt(Field_UserID, 2)).error, 0u);
    // The explanation must reach alice before her connection closes, so it is read first and the
    // closing checked after it.
    const auto message = alice.Next(Tran_DisconnectMsg);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->fields.Get(Field_Data), QByteArray("You have been disconnected by Root."));
    EXPECT_TRUE(alice.Closed());
    // The others learn of it by the same notice as for a user who leaves.
    const auto left = boss.Next(Tran_NotifyDeleteUser);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->fields.GetInt(Field_UserID), 2);
}

// --- chat and messages -----------------------------------------------------------------------------

TEST_F(PeerServerTest, PublicChatLinesCarryThePaddedName) {
    Start();
    Client a(server->Port()), b(server->Port());
    ASSERT_TRUE(a.Join("alice", "wonder", "Alice"));
    ASSERT_TRUE(b.Join("guest", "", "Bob"));
    a.Send(Tran_ChatSend, Fields().Add(Field_Data, "hello"));
    // The sender gets the line back from the server like the others.
    for (Client* c : {&a, &b}) {
        const auto line = c->Next(Tran_ChatMsg);
        ASSERT_TRUE(line);
        // The name is set right-aligned in 13 columns after a carriage return: eight spaces and
        // the five letters of Alice, then a colon, two spaces and the text. Bob in the private
        // chat below gets ten spaces. Emotes are not padded.
        EXPECT_EQ(line->fields.Get(Field_Data), QByteArray("\r        Alice:  hello"));
        // The missing chat id is what marks a line as public; lines of a private chat carry one.
        EXPECT_FALSE(line->fields.Has(Field_ChatID));
    }
    b.Send(Tran_ChatSend, Fields().Add(Field_Data, "waves").AddInt(Field_ChatOptions, 1));
    const auto emote = a.Next(Tran_ChatMsg);
    ASSERT_TRUE(emote);
    EXPECT_EQ(emote->fields.Get(Field_Data), QByteArray("\r *** Bob waves"));
}

TEST_F(PeerServerTest, PrivateChatInvitationJoinSubjectAndLeave) {
    Start();
    Client a(server->Port()), b(server->Port()), outsider(server->Port());
    ASSERT_TRUE(a.Join("alice", "wonder", "Alice"));
    ASSERT_TRUE(b.Join("guest", "", "Bob"));
    ASSERT_TRUE(outsider.Join("guest", "", "Eve"));

    // Opening the chat and inviting the first user are one request. The reply gives the chat's id
    // and describes alice herself, who is in it from the start.
    const Reply opened = a.Request(Tran_InviteNewChat, Fields().AddInt(Field_UserID, 2));
    ASSERT_EQ(opened.error, 0u);
    const int64_t chat = opened.fields.GetInt(Field_ChatID);
    EXPECT_NE(chat, 0);
    EXPECT_EQ(opened.fields.GetInt(Field_UserID), 1);
    EXPECT_EQ(opened.fields.Get(Field_UserName), QByteArray("Alice"));

    const auto invitation = b.Next(Tran_InviteToChat);
    ASSERT_TRUE(invitation);
    EXPECT_EQ(invitation->fields.GetInt(Field_ChatID), chat);
    EXPECT_EQ(invitation->fields.GetInt(Field_UserID), 1);
    EXPECT_EQ(invitation->fields.Get(Field_UserName), QByteArray("Alice"));
    // Knowing the id is not enough: Eve was not invited, so her request to join is refused.
    EXPECT_EQ(outsider.Request(Tran_JoinChat, Fields().AddInt(Field_ChatID, chat)).error, 1u);

    a.Send(Tran_SetChatSubject, Fields().AddInt(Field_ChatID, chat).Add(Field_ChatSubject, "Plans"));
    // Waiting for alice's own notice makes sure that the server has handled the subject before Bob
    // joins. The two requests come over different connections and could otherwise be handled in
    // either order.
    ASSERT_TRUE(a.Next(Tran_NotifyChatSubject));
    const Reply joined = b.Request(Tran_JoinChat, Fields().AddInt(Field_ChatID, chat));
    EXPECT_EQ(joined.error, 0u);
    EXPECT_EQ(joined.fields.Get(Field_ChatSubject), QByteArray("Plans"));
    // The reply lists all members including Bob, who has just joined, in the order in which they
    // came in.
    const auto members = joined.fields.All(Field_UserNameWithInfo);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0], UserRecord(1, 128, 0, "Alice"));
    EXPECT_EQ(members[1], UserRecord(2, 128, 0, "Bob"));
    const auto arrival = a.Next(Tran_NotifyChatChangeUser);
    ASSERT_TRUE(arrival);
    EXPECT_EQ(arrival->fields.GetInt(Field_UserID), 2);

    b.Send(Tran_ChatSend, Fields().Add(Field_Data, "psst").AddInt(Field_ChatID, chat));
    const auto line = a.Next(Tran_ChatMsg);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->fields.GetInt(Field_ChatID), chat);
    EXPECT_EQ(line->fields.Get(Field_Data), QByteArray("\r          Bob:  psst"));
    // Eve is online but outside the chat. The short wait gives a stray line time to arrive.
    EXPECT_FALSE(outsider.Next(Tran_ChatMsg, 200));

    b.Send(Tran_LeaveChat, Fields().AddInt(Field_ChatID, chat));
    const auto left = a.Next(Tran_NotifyChatDeleteUser);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->fields.GetInt(Field_UserID), 2);
}

TEST_F(PeerServerTest, PrivateMessagesRefusalsAndAutomaticResponses) {
    // These two versions lie on either side of the change: from 151 the server itself refuses and
    // answers for a user, while at 150 it just delivers the message.
    for (const int version : {151, 150}) {
        SCOPED_TRACE(version);
        config.version = version;
        Start();
        Client a(server->Port()), b(server->Port()), c(server->Port());
        ASSERT_TRUE(a.Join("alice", "wonder", "Alice"));
        ASSERT_TRUE(b.Join("guest", "", "Bob", 1));        // refuses messages
        ASSERT_TRUE(c.Join("guest", "", "Cy", 4, "Away")); // automatic response

        // The request succeeds in both versions. A refusal does not show as an error in the reply
        // but arrives afterwards as a separate message.
        EXPECT_EQ(
            a.Request(Tran_SendPrivMsg,
                      Fields().AddInt(Field_UserID, 2).AddInt(Field_Options, 1).Add(Field_Data, "hi Bob"))
                .error,
            0u);
        if (version >= 151) {
            const auto refusal = a.Next(Tran_ServerMsg);
            ASSERT_TRUE(refusal);
            // The refusal comes under Bob's id, with option 2 telling it apart from an ordinary
            // message (1) and an automatic response (4).
            EXPECT_EQ(refusal->fields.GetInt(Field_UserID), 2);
            EXPECT_EQ(refusal->fields.GetInt(Field_Options), 2);
            EXPECT_EQ(refusal->fields.Get(Field_Data), QByteArray("Bob does not accept private messages."));
            EXPECT_FALSE(b.Next(Tran_ServerMsg, 200));
        } else {
            const auto delivered = b.Next(Tran_ServerMsg); // older servers leave refusing to the client
            ASSERT_TRUE(delivered);
            EXPECT_EQ(delivered->fields.Get(Field_Data), QByteArray("hi Bob"));
        }

        EXPECT_EQ(a.Request(Tran_SendPrivMsg, Fields()
                                                  .AddInt(Field_UserID, 3)
                                                  .AddInt(Field_Options, 1)
                                                  .Add(Field_Data, "hi Cy")
                                                  .Add(Field_QuotingMsg, "earlier"))
                      .error,
                  0u);
        // The message is delivered in both versions, quoted text included; an automatic response
        // is sent in addition and does not replace it.
        const auto message = c.Next(Tran_ServerMsg);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->fields.GetInt(Field_UserID), 1);
        EXPECT_EQ(message->fields.Get(Field_UserName), QByteArray("Alice"));
        EXPECT_EQ(message->fields.GetInt(Field_Options), 1);
        EXPECT_EQ(message->fields.Get(Field_Data), QByteArray("hi Cy"));
        EXPECT_EQ(message->fields.Get(Field_QuotingMsg), QByteArray("earlier"));
        // Where a response is expected the wait is generous. Where none should come the whole wait
        // is spent, so it is kept to 200 ms.
        const auto automatic = a.Next(Tran_ServerMsg, version >= 151 ? 3000 : 200);
        EXPECT_EQ(bool(automatic), version >= 151);
        if (automatic) {
            EXPECT_EQ(automatic->fields.GetInt(Field_Options), 4);
            EXPECT_EQ(automatic->fields.Get(Field_Data), QByteArray("Away"));
        }
        // Ends this round's server before the next version is set and Start builds another from
        // the changed config.
        server.reset();
    }
}

TEST_F(PeerServerTest, BroadcastNeedsItsPrivilege) {
    Start();
    Client admin(server->Port()), alice(server->Port());
    ASSERT_TRUE(admin.Join("admin", "s3cret", "Root"));
    ASSERT_TRUE(alice.Join("alice", "wonder", "Alice"));
    EXPECT_EQ(alice.Request(Tran_Broadcast, Fields().Add(Field_Data, "x")).fields.Get(Field_ErrorText),
              QByteArray("You are not allowed to broadcast."));
    EXPECT_EQ(admin.Request(Tran_Broadcast, Fields().Add(Field_Data, "Server going down")).error, 0u);
    // The broadcast goes to its sender too.
    for (Client* c : {&admin, &alice}) {
        const auto b = c->Next(Tran_UserBroadcast);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->fields.Get(Field_Data), QByteArray("Server going down"));
    }
}

TEST_F(PeerServerTest, ServesThroughTheHttpTunnel) {
    // A proxy named in the environment would draw the tunnel away from the local port, so the
    // variables are cleared before the client connects.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    Start();
    // The tunnel listens on a port of its own beside the ordinary one, and users who come through
    // it join the same server.
    ASSERT_TRUE(server->ListenTunnel(0, QHostAddress::LocalHost));
    Client c(server->TunnelPort(), false);
    ASSERT_TRUE(c.connected);
    ASSERT_TRUE(c.Join("guest", "", "Tunneller"));
    EXPECT_EQ(c.IdOf("Tunneller"), 1);
}

// --- the program -----------------------------------------------------------------------------------

TEST(PeerServerProgramTest, PrintsItsPortAndServesTheDemo) {
    EnsureApp();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile accounts(dir.filePath(QStringLiteral("accounts")));
    ASSERT_TRUE(accounts.open(QIODevice::WriteOnly));
    // The faulty entry stands on the third line. The comment line counts too, so the program has
    // to report accounts:3: and exit with an error.
    accounts.write("# test accounts\nadmin:pw:Admin:all\nbad line\n");
    accounts.close();

    const QString program = QStringLiteral(VANTREL_BINARY_DIR "/tools/vantrel-testserver/vantrel-testserver");
    {
        QProcess bad;
        bad.start(program, {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--accounts"),
                            accounts.fileName()});
        ASSERT_TRUE(bad.waitForFinished(10000));
        EXPECT_NE(bad.exitCode(), 0);
        EXPECT_TRUE(bad.readAllStandardError().contains("accounts:3:"));
    }
    // Truncating removes the faulty line, and the file is closed again before the program reads
    // it.
    ASSERT_TRUE(accounts.open(QIODevice::WriteOnly | QIODevice::Truncate));
    accounts.write("# test accounts\nadmin:pw:Admin:all\n");
    accounts.close();

    QProcess server;
    server.start(program, {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--local"),
                           QStringLiteral("--demo"), QStringLiteral("--accounts"), accounts.fileName()});
    ASSERT_TRUE(server.waitForStarted(10000));
    QByteArray out;
    // Output can arrive in pieces. Waiting for the end of the line keeps a half-printed port
    // number from being parsed.
    ASSERT_TRUE(WaitFor(
        [&] {
            out += server.readAllStandardOutput();
            return out.contains('\n');
        },
        10000));
    ASSERT_TRUE(out.startsWith("listening on "));
    // The text "listening on " is 13 characters long and the port follows it. toUInt gives 0 for
    // anything that is not a number, which the next check catches.
    const quint16 port = quint16(out.mid(13).trimmed().toUInt());
    ASSERT_NE(port, 0);

    {
        // The scope closes this connection before the server is killed below.
        Client c(port);
        ASSERT_TRUE(c.Join("admin", "pw", "Me"));
        const Reply list = c.Request(Tran_GetOnlineUsers, Fields());
        EXPECT_EQ(list.fields.All(Field_UserNameWithInfo).size(), 4u); // three bots and us
        const auto welcome = c.Next(Tran_ChatMsg);
        ASSERT_TRUE(welcome);
        EXPECT_TRUE(welcome->fields.Get(Field_Data).endsWith("Welcome to the demo server, Me!"));
        // The demo's bots were online before this client joined, so user 1 is one of them. Its
        // answer carries option 4, like an automatic response.
        EXPECT_EQ(c.Request(Tran_SendPrivMsg, Fields().AddInt(Field_UserID, 1).Add(Field_Data, "hi")).error,
                  0u);
        const auto answer = c.Next(Tran_ServerMsg);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->fields.GetInt(Field_Options), 4);
    }
    // The server runs until it is stopped. The wait afterwards lets the process end before its
    // QProcess object is destroyed.
    server.kill();
    server.waitForFinished(5000);
}

} // namespace
