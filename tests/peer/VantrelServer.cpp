/*
 * Runs a chat server for tests: it accepts clients over TCP or an HTTP tunnel, logs them in, and
 * answers their requests for user lists, private messages, chats and broadcasts. Accept gives each
 * connection a User in mUsers, and OnTransaction hands that user's requests to a handler, with a
 * login having to succeed before other requests are served. A logged-in user becomes visible to
 * the others only through Join, and OnClosed undoes all of this when the connection ends. Files
 * and transfers exist only when a root folder is configured, so mFiles and mTransfers may be null.
 * Users without a connection are bots.
 */
#include "peer/VantrelServer.h"

#include "crypto/VTBlowfish.h"
#include "crypto/VTMD5.h"
#include "crypto/VTSha1.h"
#include "peer/FileArea.h"
#include "peer/HttpTunnelServer.h"
#include "peer/NewsStore.h"
#include "peer/TransferServer.h"
#include "peer/VantrelServerUser.h"
#include "protocol/Catalogue.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTcpSocket>

#include <algorithm>

using PeerWire::Fields;

namespace {

// In bytes. It has to stay a multiple of 4, because HandleLogin fills the key as 32-bit words.
constexpr int kSessionKeySize = 32;
// Limit in bytes for user names, account names and chat subjects; longer ones are cut, not
// refused.
constexpr int kMaxNameSize = 255;
constexpr int kMaxChatSize = 8192;

// Privilege bits the server enforces.
constexpr int kPrivReadChat = 9;
constexpr int kPrivSendChat = 10;
constexpr int kPrivOpenChat = 11;
constexpr int kPrivDisconnectUser = 22;
constexpr int kPrivCannotBeDisconnected = 23;
constexpr int kPrivGetClientInfo = 24;
constexpr int kPrivNoAgreement = 27;
constexpr int kPrivBroadcast = 32;
constexpr int kPrivSendMessage = 40;

// Options a client sets about itself (Tran_Agreed, Tran_SetClientUserInfo).
constexpr int kOptionRefuseMessages = 1;
// The three options are bits and may be combined, so a value of 5 refuses messages and has an
// automatic response.
constexpr int kOptionRefuseChat = 2;
constexpr int kOptionAutomaticResponse = 4;

// Field_Options of a private message.
constexpr int kMessageNormal = 1;
// Unlike the options above these are plain values compared with ==, so 3 means a refused chat and
// not 1 and 2 together.
constexpr int kMessageRefused = 2;
constexpr int kMessageChatRefused = 3;
constexpr int kMessageAutomatic = 4;

// Its own inverse. A plain login carries name and password with each byte inverted, so 'g' (0x67)
// arrives as 0x98. The argument is taken by value, which leaves the caller's bytes as they were.
QByteArray Complement(QByteArray bytes) {
    for (char& c : bytes)
        c = char(~uint8_t(c));
    return bytes;
}

// For equal sizes the loop runs to the end and collects the differences in `diff`, so the time
// taken does not tell where the first wrong byte is. Different sizes return at once.
bool SameBytes(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return false;
    uint8_t diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= uint8_t(a[i] ^ b[i]);
    return diff == 0;
}

// The login or password is the key and the session key is the message, not the other way round.
// The buffer has room for the longer SHA-1 result (20 bytes); MD5 uses 16 of them.
QByteArray Mac(bool md5, const QByteArray& key, const QByteArray& message) {
    unsigned char out[20];
    const DataBuffer k(key.constData(), uint32_t(key.size()));
    const DataBuffer m(message.constData(), uint32_t(message.size()));
    if (md5) {
        VTMD5().HMAC_XXX(out, k, m);
        return QByteArray(reinterpret_cast<const char*>(out), 16);
    }
    VTSha1().HMAC_XXX(out, k, m);
    return QByteArray(reinterpret_cast<const char*>(out), 20);
}

// The first byte holds the length, the text follows without a terminator. The algorithm names come
// in this form.
QByteArray PString(const unsigned char* p) {
    return QByteArray(reinterpret_cast<const char*>(p + 1), p[0]);
}

} // namespace

// Bits count from the most significant end of each byte, which is also how the array goes to the
// client. Bit 10 is in byte 1 with mask 0x80 >> 2 = 0x20. A bit outside 0 to 63 is ignored.
void ServerAccount::Set(int bit, bool on) {
    if (bit < 0 || bit >= 64) return;
    const uint8_t mask = uint8_t(0x80 >> (bit % 8));
    if (on)
        access[bit / 8] |= mask;
    else
        access[bit / 8] &= uint8_t(~mask);
}

VantrelServer::VantrelServer(ServerConfig config, QObject* parent)
    : QObject(parent), mConfig(std::move(config)) {
    connect(&mServer, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket* socket = mServer.nextPendingConnection()) {
            // The socket starts as a child of mServer; it is released here because Accept passes
            // it on as owned by the connection.
            socket->setParent(nullptr);
            Accept(socket, true, socket->peerAddress());
        }
    });
    // Without a root both mFiles and mTransfers stay null, which the methods below test before
    // using them.
    if (!mConfig.root.isEmpty()) {
        mFiles = std::make_unique<FileArea>(mConfig.root, mConfig.commentsFile);
        TransferServer::Options options;
        options.downloadSlots = mConfig.downloadSlots;
        options.cutAfter = mConfig.cutAfter;
        options.announceAhead = mConfig.announceAhead;
        options.ignoreResume = mConfig.ignoreResume;
        options.bytesPerSecond = mConfig.transferRate;
        // The callback uses `this` and the file area is lent as a raw pointer, so the transfer
        // server must go before either of them does.
        mTransfers = std::make_unique<TransferServer>(
            options,
            [this](uint16_t user, uint32_t ref, uint32_t position) {
                SendQueuePosition(user, ref, position);
            },
            mFiles.get());
    }
    mNews = std::make_unique<NewsStore>(mConfig.newsDir);
    // Demo articles are written only into a news store that opened without a problem.
    if (mConfig.demo && mNews->Problem().isEmpty()) mNews->SeedDemo();
    // The bots are added before any connection can be accepted, so they take the first user ids.
    if (mConfig.demo) {
        AddBot("Ada", 128, "Hello! I am a demo bot and only answer automatically.");
        AddBot("Grace", 130, "Hi there, I am a bot. Try the public chat!");
        AddBot("Linus", 133, "Bots cannot read private messages, sorry.");
    }
}

VantrelServer::~VantrelServer() {
    // Transfers go first, while the users and the file area that they may still refer to exist.
    mTransfers.reset();
    for (auto& [id, u] : mUsers)
        if (u->conn) {
            // Cut off before the delete, so that a Closed signal cannot reach OnClosed and erase
            // from mUsers while this loop walks over it.
            disconnect(u->conn, nullptr, this, nullptr);
            delete u->conn;
        }
}

QString VantrelServer::NewsProblem() const {
    return mNews->Problem();
}

QString VantrelServer::FileAreaProblem() const {
    // No file area is not a problem: the text is empty then.
    return mFiles ? mFiles->Problem() : QString();
}

bool VantrelServer::Listen(quint16 port, const QHostAddress& address) {
    // With no transfers there is no second port to find, so a single plain listen is enough.
    if (!mTransfers) return mServer.listen(address, port);
    // Clients find the transfer port one above, so both ports are taken together.
    for (int attempt = 0; attempt < (port ? 1 : 64); ++attempt) {
        // Failing to get the base port is final; only a taken port above it leads to another
        // attempt.
        if (!mServer.listen(address, port)) return false;
        const quint16 base = mServer.serverPort();
        // Port 65535 has no port above it. With port 0 the system picks one: if it gives 50000 and
        // 50001 is taken, 50000 is closed and the next round asks again, up to 64 times. A fixed
        // port gets one attempt.
        if (base < 65535 && mTransfers->Listen(quint16(base + 1), address)) return true;
        mServer.close();
    }
    return false;
}

bool VantrelServer::ListenTunnel(quint16 port, const QHostAddress& address) {
    for (int attempt = 0; attempt < (port ? 1 : 64); ++attempt) {
        // Each attempt starts with a new tunnel server; the assignment destroys the one of the
        // previous attempt and its listening port with it.
        mTunnels = std::make_unique<HttpTunnelServer>();
        // Connected before listening, so no tunnel is missed. The connection is passed as not
        // owned and with a null address, which later reads as "(HTTP tunnel)" and cannot be
        // banned.
        connect(mTunnels.get(), &HttpTunnelServer::newTunnel, this,
                [this](HttpTunnelConnection* c) { Accept(c, false, QHostAddress()); });
        if (!mTunnels->Listen(address, port)) return false;
        const quint16 base = mTunnels->Port();
        // The same rule as in Listen: the tunnel for transfers sits one port above this one, if
        // there are transfers at all.
        if (!mTransfers || (base < 65535 && mTransfers->ListenTunnel(quint16(base + 1), address)))
            return true;
    }
    // With the pointer cleared, TunnelPort reports 0 again.
    mTunnels.reset();
    return false;
}

quint16 VantrelServer::TunnelPort() const {
    return mTunnels ? mTunnels->Port() : 0;
}

// Built anew on each call and given no password. HandleLogin adds it to the configured accounts,
// and ParsePrivileges uses its bits as "default".
ServerAccount VantrelServer::Guest() {
    ServerAccount guest;
    guest.login = "guest";
    guest.name = "Guest";
    // Among these are reading and sending chat (9, 10), opening private chats (11), client
    // information (24) and private messages (40).
    for (int bit : {2, 9, 10, 11, 20, 21, 24, 40})
        guest.Set(bit);
    return guest;
}

bool VantrelServer::ParsePrivileges(const QByteArray& text, std::array<uint8_t, 8>& access) {
    // Cleared first and written only once the whole text has been accepted, so a text that fails
    // leaves no privilege set.
    access.fill(0);
    const QByteArray t = text.trimmed();
    if (t == "all") {
        access.fill(0xFF);
        return true;
    }
    if (t == "none" || t.isEmpty()) return true;
    if (t == "default") {
        access = Guest().access;
        return true;
    }
    // Sixteen characters without a comma are read as the eight bytes in hex: "0060000000000000"
    // sets 0x40 and 0x20 in byte 1, which are bits 9 and 10, the same as "9,10".
    if (t.size() == 16 && !t.contains(',')) {
        const QByteArray bytes = QByteArray::fromHex(t);
        // fromHex skips characters that are not hex digits instead of failing. Converting back and
        // comparing catches them; upper and lower case are both accepted.
        if (bytes.size() != 8 || bytes.toHex().toLower() != t.toLower()) return false;
        std::copy(bytes.begin(), bytes.end(), access.begin());
        return true;
    }
    // The list is gathered in a scratch account, so in "9,10,99" the bad last number does not
    // leave the first two set.
    ServerAccount a;
    for (const QByteArray& part : t.split(',')) {
        bool ok = false;
        const int bit = part.trimmed().toInt(&ok);
        if (!ok || bit < 0 || bit > 63) return false;
        a.Set(bit);
    }
    access = a.access;
    return true;
}

// Appends to `out` and stops at the first bad line; the accounts read before it remain in `out`
// even though the result is false.
bool VantrelServer::LoadAccounts(const QString& path, std::vector<ServerAccount>& out, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    int lineNo = 0;
    while (!file.atEnd()) {
        ++lineNo;
        const QByteArray line = file.readLine().trimmed();
        // Blank and comment lines are skipped but still counted, so the line number in the error
        // matches the file.
        if (line.isEmpty() || line.startsWith('#')) continue;
        const QList<QByteArray> parts = line.split(':');
        ServerAccount a;
        // There must be exactly three colons, so no field can contain one. Password, name and
        // privileges may be empty: "bob:pw:Bob:" is valid and has no privileges. The login may not
        // be, since an empty login stands for guest.
        if (parts.size() != 4 || parts[0].isEmpty() || parts[0].size() > 32 || parts[1].size() > 32 ||
            !ParsePrivileges(parts[3], a.access)) {
            error = QStringLiteral("%1:%2: expected login:password:name:privileges").arg(path).arg(lineNo);
            return false;
        }
        a.login = parts[0];
        a.password = parts[1];
        a.name = parts[2].left(kMaxNameSize);
        out.push_back(a);
    }
    return true;
}

// Layout: a 16-bit count, then for each name a length byte and its bytes, so a name can have at
// most 255. A list holding only "abc" takes 2 + 1 + 3 = 6 bytes.
QByteArray VantrelServer::NameList(const std::vector<QByteArray>& names) {
    QByteArray b = PeerWire::U16(uint16_t(names.size()));
    for (const QByteArray& n : names)
        b += char(uint8_t(n.size())) + n.left(255);
    return b;
}

// The reverse of NameList for bytes from a client. The count is not relied on: reading stops where
// the data ends, and the names read whole up to there are returned.
std::vector<QByteArray> VantrelServer::ParseNameList(const QByteArray& bytes) {
    std::vector<QByteArray> names;
    if (bytes.size() < 2) return names;
    const int count = PeerWire::ReadU16(bytes.constData());
    qsizetype pos = 2;
    for (int i = 0; i < count && pos < bytes.size(); ++i) {
        const int len = uint8_t(bytes[pos]);
        // What is left after the length byte. With 6 bytes and pos 2 there are 3 left, so a length
        // of 3 fits and a length of 4 ends the list.
        if (bytes.size() - pos - 1 < len) break;
        names.push_back(bytes.mid(pos + 1, len));
        pos += 1 + len;
    }
    return names;
}

int VantrelServer::OnlineCount() const {
    // Bots count as online; a client that has logged in but not yet joined does not.
    return int(std::count_if(mUsers.begin(), mUsers.end(), [](const auto& p) { return p.second->joined; }));
}

// Null for an unknown id. The pointer is good only until the user is erased, so code that must
// outlast that keeps the id and looks it up again.
VantrelServer::User* VantrelServer::Find(uint16_t id) {
    const auto it = mUsers.find(id);
    return it == mUsers.end() ? nullptr : it->second.get();
}

// Points into mChats itself: changes through it are kept, and erasing the chat ends its use.
VantrelServer::Chat* VantrelServer::FindChat(uint32_t id) {
    const auto it = mChats.find(id);
    return it == mChats.end() ? nullptr : &it->second;
}

void VantrelServer::AddBot(const QByteArray& name, int16_t icon, const QByteArray& response) {
    auto u = std::make_unique<User>();
    u->id = ++mLastUserId;
    u->account.name = name;
    // A bot skips login and agreement and is visible at once. It gets no connection, and code that
    // sends has to check for that.
    u->loggedIn = u->joined = true;
    u->name = name;
    u->icon = icon;
    u->options = kOptionAutomaticResponse;
    u->autoResponse = response;
    u->since = QDateTime::currentDateTime();
    mUsers[u->id] = std::move(u);
}

void VantrelServer::Accept(QIODevice* stream, bool owned, const QHostAddress& peer) {
    auto u = std::make_unique<User>();
    u->id = ++mLastUserId;
    // Ids are 16 bits wide, so the one after 65535 would be 0; it is skipped and numbering goes on
    // with 1.
    if (u->id == 0) u->id = ++mLastUserId;
    u->address = peer;
    u->conn = new PeerConnection(stream, owned, this);
    // Tunnel connections come with a null address and so never match a ban.
    const bool banned = !peer.isNull() && std::find(mBanned.begin(), mBanned.end(), peer) != mBanned.end();
    // A banned peer still gets its user entry and connection; only the answer to its handshake
    // differs, and OnClosed clears up as for others.
    if (banned) u->conn->SetHandshake(PeerConnection::Handshake::Refuse, 1);
    // The handlers keep the id rather than a pointer, so a signal that arrives after the user has
    // gone finds nothing instead of a destroyed User.
    const uint16_t id = u->id;
    connect(u->conn, &PeerConnection::TransactionArrived, this, [this, id](const PeerTransaction& t) {
        if (User* user = Find(id)) OnTransaction(*user, t);
    });
    connect(u->conn, &PeerConnection::Closed, this, [this, id] { OnClosed(id); });
    mUsers[id] = std::move(u);
}

void VantrelServer::OnClosed(uint16_t id) {
    const auto it = mUsers.find(id);
    if (it == mUsers.end()) return;
    // Taken out of the map before anything is sent, so the notices below cannot go to the user who
    // is leaving. The User itself lives until the end of the method.
    std::unique_ptr<User> u = std::move(it->second);
    mUsers.erase(it);
    if (u->conn) {
        disconnect(u->conn, nullptr, this, nullptr);
        // This runs inside a signal of that same connection, so deletion has to wait until control
        // is back in the event loop.
        u->conn->deleteLater();
    }
    for (auto c = mChats.begin(); c != mChats.end();) {
        Chat& chat = c->second;
        // Invitations go as well, or a later user given the same id could join with them.
        std::erase(chat.invited, id);
        // The erase count tells whether the user was a member; only then do the remaining members
        // get a notice.
        if (std::erase(chat.members, id)) {
            const QByteArray fields = Fields().AddInt(Field_ChatID, chat.id).AddInt(Field_UserID, id).Bytes();
            for (uint16_t m : chat.members)
                if (User* other = Find(m); other && other->conn)
                    other->conn->SendRequest(Tran_NotifyChatDeleteUser, fields);
        }
        // A chat lives as long as it has members. When the last one goes, open invitations to it
        // go too.
        c = chat.members.empty() ? mChats.erase(c) : std::next(c);
    }
    if (mTransfers) mTransfers->UserLeft(id);
    // Someone who never joined was never announced, so nobody is told of the departure.
    if (u->joined) {
        SendToJoined(Tran_NotifyDeleteUser, Fields().AddInt(Field_UserID, id).Bytes());
        emit UserLeft(id);
    }
}

void VantrelServer::Refuse(User& u, const PeerTransaction& t, const QByteArray& text) {
    // The last argument marks the reply as an error; the text is what the client can show.
    if (u.conn) u.conn->SendReply(t, Fields().Add(Field_ErrorText, text).Bytes(), 1);
}

// One line per request: the type, then each field as id=hex with at most 64 bytes of data. Type 7
// with field 5 holding "hi" gives "7 5=6869". If the log cannot be opened, the request is served
// all the same.
void VantrelServer::LogRequest(const PeerTransaction& t) const {
    QByteArray line = QByteArray::number(t.type);
    for (const auto& [id, data] : t.Fields().items)
        line += ' ' + QByteArray::number(id) + '=' + data.left(64).toHex();
    QFile log(mConfig.requestLog);
    if (log.open(QIODevice::WriteOnly | QIODevice::Append)) log.write(line + '\n');
}

void VantrelServer::OnTransaction(User& u, const PeerTransaction& t) {
    if (t.isReply) return;
    // Handled ahead of the login check and the log, so login fields are not written to the request
    // log.
    if (t.type == Tran_Login) {
        HandleLogin(u, t);
        return;
    }
    if (!u.loggedIn) {
        Refuse(u, t, "You are not logged in.");
        return;
    }
    if (!mConfig.requestLog.isEmpty()) LogRequest(t);
    switch (t.type) {
    case Tran_Agreed:
        HandleAgreed(u, t);
        return;
    case Tran_DownloadBanner:
        HandleDownloadBanner(u, t);
        return;
    case Tran_SetClientUserInfo:
        HandleSetClientUserInfo(u, t);
        return;
    // Needs no privilege. Bots are listed like other users, since they count as joined.
    case Tran_GetOnlineUsers: {
        Fields f;
        for (const auto& [id, other] : mUsers)
            if (other->joined) f.Add(Field_UserNameWithInfo, UserRecord(*other));
        u.conn->SendReply(t, f.Bytes());
        return;
    }
    case Tran_GetClientInfo:
        HandleGetClientInfo(u, t);
        return;
    case Tran_DisconnectUser:
        HandleDisconnectUser(u, t);
        return;
    case Tran_KeepConnectionAlive:
        u.conn->SendReply(t, Fields().Bytes());
        return;
    case Tran_ChatSend:
        HandleChatSend(u, t);
        return;
    case Tran_SendPrivMsg:
        HandleSendPrivMsg(u, t);
        return;
    case Tran_InviteNewChat:
        HandleInviteNewChat(u, t);
        return;
    case Tran_InviteToChat:
        HandleInviteToChat(u, t);
        return;
    case Tran_RejectChatInvite:
        HandleRejectChatInvite(u, t);
        return;
    case Tran_JoinChat:
        HandleJoinChat(u, t);
        return;
    case Tran_LeaveChat:
        HandleLeaveChat(u, uint32_t(t.Fields().GetInt(Field_ChatID)));
        return;
    case Tran_SetChatSubject:
        HandleSetChatSubject(u, t);
        return;
    case Tran_Broadcast:
        HandleBroadcast(u, t);
        return;
    default:
        // Each group returns true when the request was its own, answered or refused, so only a
        // type that none of them knows gets the refusal below.
        if (HandleFileTransaction(u, t)) return;
        if (HandleAccountTransaction(u, t)) return;
        if (HandleNewsTransaction(u, t)) return;
        Refuse(u, t, "This server does not support that request.");
        return;
    }
}

// --- login -----------------------------------------------------------------------------------------

void VantrelServer::HandleLogin(User& u, const PeerTransaction& t) {
    if (u.loggedIn) {
        Refuse(u, t, "You are already logged in.");
        return;
    }
    const Fields f = t.Fields();
    std::vector<ServerAccount> accounts = mConfig.accounts;
    // The built-in guest comes last, so configured accounts are tried before it.
    accounts.push_back(Guest());

    // Once negotiated is set, a further login request goes to the second step, even if it names
    // MAC algorithms again.
    if (!u.negotiated && f.Has(Field_MacAlgorithm)) {
        // Secured login, first request: choose the MAC and the cipher and hand out the session key.
        const auto macs = ParseNameList(f.Get(Field_MacAlgorithm));
        const auto ciphers = ParseNameList(f.Get(Field_ClientCipher));
        const QByteArray sha1 = PString(VTSha1::GetName()), md5 = PString(VTMD5::GetName());
        const QByteArray blowfish = PString(VTBlowfish::GetName());
        QByteArray mac;
        // The server's order decides, not the client's: a client offering MD5 and SHA-1 gets
        // SHA-1, unless onlyMac limits the choice to MD5.
        for (const QByteArray& choice : {sha1, md5}) {
            const bool allowed = mConfig.onlyMac.isEmpty() || mConfig.onlyMac == choice;
            if (mac.isEmpty() && allowed && std::find(macs.begin(), macs.end(), choice) != macs.end())
                mac = choice;
        }
        // Both are needed: a shared MAC and Blowfish among the offered ciphers. On a refusal
        // negotiated stays false, so the client may try again.
        if (mac.isEmpty() || std::find(ciphers.begin(), ciphers.end(), blowfish) == ciphers.end()) {
            Refuse(u, t, "None of the offered algorithms is supported.");
            return;
        }
        u.sessionKey.resize(kSessionKeySize);
        // Taken from the system's random source. The count is in 32-bit words: 32 / 4 = 8.
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(u.sessionKey.data()),
                                              kSessionKeySize / 4);
        // Kept for the second request, where the MACs and the cipher's hash must use the algorithm
        // chosen here.
        u.md5 = mac == md5;
        u.negotiated = true;
        u.conn->SendReply(t, Fields()
                                 .Add(Field_SessionKey, u.sessionKey)
                                 .Add(Field_MacAlgorithm, NameList({mac}))
                                 .Add(Field_ServerCipher, NameList({blowfish}))
                                 .Bytes());
        return;
    }

    if (u.negotiated) {
        // Second request: the login and password as MACs over the session key. The client enciphers from
        // here on, so a login that matches no account cannot even be answered: the connection is closed.
        const QByteArray loginMac = f.Get(Field_UserLogin), passwordMac = f.Get(Field_UserPassword);
        for (const ServerAccount& a : accounts) {
            // An empty login means guest here too. Only its MAC is known, so it is compared with
            // the MAC of an empty name.
            const bool loginOk = SameBytes(Mac(u.md5, a.login, u.sessionKey), loginMac) ||
                                 (a.login == "guest" && SameBytes(Mac(u.md5, {}, u.sessionKey), loginMac));
            // A wrong password moves on to the next account instead of ending the search, since
            // two entries may share a login.
            if (!loginOk || !SameBytes(Mac(u.md5, a.password, u.sessionKey), passwordMac)) continue;
            std::unique_ptr<VTHash> hash;
            if (u.md5)
                hash = std::make_unique<VTMD5>();
            else
                hash = std::make_unique<VTSha1>();
            // Switched on before FinishLogin, so the login reply is already sent with the cipher
            // in place.
            u.conn->EnableCipher(std::make_unique<VTBlowfish>(), std::move(hash), u.sessionKey, a.password);
            FinishLogin(u, a, t);
            return;
        }
        // Nothing may use `u` after this: the Closed signal leads to OnClosed, which destroys it.
        u.conn->Close();
        return;
    }

    const QByteArray login = Complement(f.Get(Field_UserLogin));
    const QByteArray password = Complement(f.Get(Field_UserPassword));
    for (const ServerAccount& a : accounts) {
        // An empty login counts as guest, as in the secured login.
        const bool loginOk = login == a.login || (login.isEmpty() && a.login == "guest");
        if (loginOk && SameBytes(password, a.password)) {
            FinishLogin(u, a, t);
            return;
        }
    }
    // This login is in the clear, so the client can still be told why before the connection
    // closes.
    Refuse(u, t, "Incorrect login.");
    u.conn->Close();
}

void VantrelServer::FinishLogin(User& u, const ServerAccount& account, const PeerTransaction& t) {
    u.loggedIn = true;
    // A copy, because the account passed in belongs to a list that is gone when HandleLogin
    // returns.
    u.account = account;
    u.name = account.name;
    Fields reply;
    // A configured version of 0 leaves the field out of the reply.
    if (mConfig.version > 0) reply.AddInt(Field_Version, mConfig.version);
    if (mConfig.version >= 150) reply.Add(Field_ServerName, mConfig.serverName);
    u.conn->SendReply(t, reply.Bytes());
    // The user is logged in but not yet joined, and nobody sees them until that request arrives.
    if (mConfig.version < 150)
        return; // older servers: the client introduces itself with Tran_SetClientUserInfo

    u.conn->SendRequest(
        Tran_UserAccess,
        Fields()
            .Add(Field_UserAccess, QByteArray(reinterpret_cast<const char*>(account.access.data()), 8))
            .Bytes());
    Fields agreement;
    // The request below is sent either way: with the text, or with a mark that there is none, when
    // none is configured or the account is exempt. The user joins on answering with Tran_Agreed.
    if (mConfig.agreement && !account.Has(kPrivNoAgreement))
        agreement.Add(Field_Data, *mConfig.agreement);
    else
        agreement.AddInt(Field_NoServerAgreement, 1);
    if (mConfig.bannerKind) {
        agreement.AddInt(Field_ServerBannerType, mConfig.bannerKind);
        if (!mConfig.bannerImage.isEmpty()) agreement.Add(Field_ServerBanner, mConfig.bannerImage);
        if (!mConfig.bannerUrl.isEmpty()) agreement.Add(Field_ServerBannerUrl, mConfig.bannerUrl);
    }
    u.conn->SendRequest(Tran_ShowAgreement, agreement.Bytes());
}

void VantrelServer::HandleAgreed(User& u, const PeerTransaction& t) {
    // A second agreement would announce the user again and restart the connection time.
    if (u.joined) {
        Refuse(u, t, "You have already agreed.");
        return;
    }
    const Fields f = t.Fields();
    // Without a name field the account's name from FinishLogin stays; a name sent empty becomes
    // "unnamed".
    if (f.Has(Field_UserName)) u.name = f.Get(Field_UserName).left(kMaxNameSize);
    if (u.name.isEmpty()) u.name = "unnamed";
    u.icon = int16_t(f.GetInt(Field_UserIconID));
    u.options = uint16_t(f.GetInt(Field_Options));
    u.autoResponse = f.Get(Field_AutomaticResponse).left(127);
    // Answered before Join, so the client has its reply before any chat line that joining causes.
    u.conn->SendReply(t, Fields().Bytes());
    Join(u);
    // Only a kind of exactly four bytes is sent; any other length means that no banner is
    // announced.
    if (mConfig.serverBannerKind.size() == 4) {
        Fields banner;
        banner.Add(Field_ServerBannerType, mConfig.serverBannerKind);
        if (!mConfig.serverBannerUrl.isEmpty()) banner.Add(Field_ServerBannerUrl, mConfig.serverBannerUrl);
        u.conn->SendRequest(Tran_ServerBanner, banner.Bytes());
    }
}

void VantrelServer::HandleDownloadBanner(User& u, const PeerTransaction& t) {
    // No banner (or no transfer port to send it on) is an empty banner.
    Fields reply;
    if (mTransfers && !mConfig.serverBanner.isEmpty()) {
        // Only the reference number and size go out here; the client fetches the bytes over a
        // transfer connection with that number.
        reply.AddInt(Field_RefNum, mTransfers->AddBannerDownload(u.id, mConfig.serverBanner));
        reply.AddInt(Field_TransferSize, mConfig.serverBanner.size());
    } else {
        reply.AddInt(Field_TransferSize, 0);
    }
    u.conn->SendReply(t, reply.Bytes());
}

void VantrelServer::HandleSetClientUserInfo(User& u, const PeerTransaction& t) {
    const Fields f = t.Fields();
    // Fields that are absent leave the present values alone, unlike in HandleAgreed, which sets
    // icon and options each time.
    if (f.Has(Field_UserName)) u.name = f.Get(Field_UserName).left(kMaxNameSize);
    if (u.name.isEmpty()) u.name = "unnamed";
    if (f.Has(Field_UserIconID)) u.icon = int16_t(f.GetInt(Field_UserIconID));
    if (f.Has(Field_Options)) u.options = uint16_t(f.GetInt(Field_Options));
    // New options also replace the response text, so an old text does not outlive the options it
    // came with.
    if (f.Has(Field_AutomaticResponse) || f.Has(Field_Options))
        u.autoResponse = f.Get(Field_AutomaticResponse).left(127);
    // Three cases: a joined user's change is announced; on servers before 150 this request is the
    // introduction and joins the user; from 150 on, before the agreement, the values are only
    // stored.
    if (u.joined)
        SendToJoined(Tran_NotifyChangeUser, UserFields(u));
    else if (mConfig.version < 150)
        Join(u);
}

void VantrelServer::Join(User& u) {
    u.joined = true;
    u.since = QDateTime::currentDateTime();
    // The newcomer is left out of the notice.
    SendToJoined(Tran_NotifyChangeUser, UserFields(u), u.id);
    emit UserJoined(u.id);
    // The first bot found greets in public chat, and the loop stops after it. The newcomer is
    // already joined and sees the line if the account may read chat.
    if (mConfig.demo) {
        for (const auto& [id, bot] : mUsers)
            if (!bot->conn) {
                SendChatLine(0, "\r" + bot->name.rightJustified(13, ' ', true) +
                                    ":  Welcome to the demo server, " + u.name + "!");
                break;
            }
    }
}

// --- users -----------------------------------------------------------------------------------------

uint16_t VantrelServer::FlagsOf(const User& u) const {
    // Options and flags use different bits: refusing messages is 1 there and 4 here, refusing
    // chats 2 there and 8 here. Someone who may disconnect users and refuses both gets 2 + 4 + 8 =
    // 14.
    uint16_t flags = 0;
    if (u.account.Has(kPrivDisconnectUser)) flags |= 2;
    if (u.options & kOptionRefuseMessages) flags |= 4;
    if (u.options & kOptionRefuseChat) flags |= 8;
    return flags;
}

QByteArray VantrelServer::UserRecord(const User& u) const {
    // Four 16-bit numbers (id, icon, flags, name length) and then the name, so "Ada" takes 8 + 3 =
    // 11 bytes.
    return PeerWire::U16(u.id) + PeerWire::U16(uint16_t(u.icon)) + PeerWire::U16(FlagsOf(u)) +
           PeerWire::U16(uint16_t(u.name.size())) + u.name;
}

QByteArray VantrelServer::UserFields(const User& u) const {
    // The icon is signed and goes as two raw bytes, which keeps its bit pattern: -1 is sent as FF
    // FF.
    return Fields()
        .AddInt(Field_UserID, u.id)
        .Add(Field_UserIconID, PeerWire::U16(uint16_t(u.icon)))
        .AddInt(Field_UserFlags, FlagsOf(u))
        .Add(Field_UserName, u.name)
        .Bytes();
}

void VantrelServer::SendToJoined(uint16_t type, const QByteArray& fields, uint16_t except) {
    for (const auto& [id, u] : mUsers)
        if (u->joined && u->conn && id != except) u->conn->SendRequest(type, fields);
}

void VantrelServer::HandleGetClientInfo(User& u, const PeerTransaction& t) {
    if (!u.account.Has(kPrivGetClientInfo)) {
        Refuse(u, t, "You are not allowed to get client information.");
        return;
    }
    User* target = Find(uint16_t(t.Fields().GetInt(Field_UserID)));
    if (!target || !target->joined) {
        Refuse(u, t, "That user is not connected.");
        return;
    }
    // Whole minutes, rounded down: 119 seconds show as 1.
    const qint64 minutes = target->since.secsTo(QDateTime::currentDateTime()) / 60;
    // Lines are separated by "\r". Bots have neither account nor address, and a null address on a
    // real connection means the HTTP tunnel.
    QByteArray info = "Name: " + target->name +
                      "\rAccount: " + (target->conn ? target->account.login : "(bot)") + "\rAddress: " +
                      (target->conn ? (target->address.isNull() ? QByteArray("(HTTP tunnel)")
                                                                : target->address.toString().toLatin1())
                                    : QByteArray("(none)")) +
                      "\rIcon: " + QByteArray::number(target->icon) +
                      "\rConnected: " + QByteArray::number(minutes) + " minutes";
    u.conn->SendReply(t, Fields().Add(Field_UserName, target->name).Add(Field_Data, info).Bytes());
}

void VantrelServer::HandleDisconnectUser(User& u, const PeerTransaction& t) {
    if (!u.account.Has(kPrivDisconnectUser)) {
        Refuse(u, t, "You are not allowed to disconnect users.");
        return;
    }
    const Fields f = t.Fields();
    User* target = Find(uint16_t(f.GetInt(Field_UserID)));
    if (!target || !target->joined) {
        Refuse(u, t, "That user is not connected.");
        return;
    }
    // Checked on the target's account, so it holds whatever privileges the caller has.
    if (target->account.Has(kPrivCannotBeDisconnected)) {
        Refuse(u, t, target->name + " cannot be disconnected.");
        return;
    }
    const int64_t mode = f.GetInt(Field_Options);
    // Sent before anything is closed, since the caller may have named themselves and `u` and
    // `target` are then the same user.
    u.conn->SendReply(t, Fields().Bytes());
    if (!target->conn) { // a bot simply leaves
        // The erase destroys the user behind `target`, so the id is copied for the notice.
        // OnClosed does not run for a bot, and there are no chats to clear, as bots cannot join
        // one.
        const uint16_t id = target->id;
        mUsers.erase(id);
        SendToJoined(Tran_NotifyDeleteUser, Fields().AddInt(Field_UserID, id).Bytes());
        return;
    }
    QByteArray text = "You have been disconnected by " + u.name + ".";
    // Modes 1 and 2 both ban. A tunnel user has no address to ban and is only disconnected, with
    // the text saying just that.
    if ((mode == 1 || mode == 2) && !target->address.isNull()) {
        mBanned.push_back(target->address);
        text = "You have been disconnected and banned by " + u.name + ".";
    }
    target->conn->SendRequest(Tran_DisconnectMsg, Fields().Add(Field_Data, text).Bytes());
    // The others are told by OnClosed when the connection reports that it has closed.
    target->conn->Close();
}

// --- chat and messages -----------------------------------------------------------------------------

void VantrelServer::SendChatLine(uint32_t chatId, const QByteArray& line) {
    Fields f;
    // Chat id 0 is the public chat and is left out of the message.
    if (chatId) f.AddInt(Field_ChatID, chatId);
    f.Add(Field_Data, line);
    const QByteArray fields = f.Bytes();
    // In a private chat membership is enough; the privilege to read chat matters only for the
    // public one below.
    if (chatId) {
        if (Chat* chat = FindChat(chatId))
            for (uint16_t m : chat->members)
                if (User* member = Find(m); member && member->conn)
                    member->conn->SendRequest(Tran_ChatMsg, fields);
        return;
    }
    for (const auto& [id, u] : mUsers)
        if (u->joined && u->conn && u->account.Has(kPrivReadChat)) u->conn->SendRequest(Tran_ChatMsg, fields);
}

void VantrelServer::HandleChatSend(User& u, const PeerTransaction& t) {
    if (!u.joined || !u.account.Has(kPrivSendChat)) return; // one-way: nothing to answer
    const Fields f = t.Fields();
    const QByteArray text = f.Get(Field_Data).left(kMaxChatSize);
    if (text.isEmpty()) return;
    const uint32_t chatId = uint32_t(f.GetInt(Field_ChatID));
    if (chatId) {
        Chat* chat = FindChat(chatId);
        // Text for a chat that does not exist, or that the sender is not in, is dropped without an
        // answer.
        if (!chat || std::find(chat->members.begin(), chat->members.end(), u.id) == chat->members.end())
            return;
    }
    // The name padded on the left before a ':' lets the client's chat log find the speaker.
    const QByteArray line = f.GetInt(Field_ChatOptions) == 1
                                ? "\r *** " + u.name + " " + text
                                : "\r" + u.name.rightJustified(13, ' ', true) + ":  " + text;
    SendChatLine(chatId, line);
}

void VantrelServer::SendMessageFrom(const User& from, User& to, int options, const QByteArray& text,
                                    const QByteArray& quote) {
    // Bots have nothing to receive on, so messages to them end here.
    if (!to.conn) return;
    Fields f;
    f.AddInt(Field_UserID, from.id).Add(Field_UserName, from.name).AddInt(Field_Options, options);
    if (!text.isEmpty()) f.Add(Field_Data, text);
    if (!quote.isEmpty()) f.Add(Field_QuotingMsg, quote);
    to.conn->SendRequest(Tran_ServerMsg, f.Bytes());
}

void VantrelServer::HandleSendPrivMsg(User& u, const PeerTransaction& t) {
    if (!u.account.Has(kPrivSendMessage)) {
        Refuse(u, t, "You are not allowed to send private messages.");
        return;
    }
    const Fields f = t.Fields();
    User* target = Find(uint16_t(f.GetInt(Field_UserID)));
    if (!target || !target->joined) {
        Refuse(u, t, "That user is not connected.");
        return;
    }
    const int options = f.Has(Field_Options) ? int(f.GetInt(Field_Options)) : kMessageNormal;
    // The reply goes first, so a refusal or automatic response reaches the sender after it.
    u.conn->SendReply(t, Fields().Bytes());
    // From version 151 on the server applies the recipient's refusal and automatic response itself.
    const bool filters = mConfig.version >= 151 || !target->conn;
    // Only normal messages are filtered. An answer that is itself a refusal or automatic does not
    // set off another, so two users with automatic responses do not answer each other without end.
    if (filters && options == kMessageNormal && (target->options & kOptionRefuseMessages)) {
        SendMessageFrom(*target, u, kMessageRefused, target->name + " does not accept private messages.");
        return;
    }
    // The message is delivered before the automatic response goes back. For a bot this call does
    // nothing and the response is all that happens.
    SendMessageFrom(u, *target, options, f.Get(Field_Data), f.Get(Field_QuotingMsg));
    if (filters && options == kMessageNormal && (target->options & kOptionAutomaticResponse) &&
        !target->autoResponse.isEmpty())
        SendMessageFrom(*target, u, kMessageAutomatic, target->autoResponse);
}

void VantrelServer::HandleInviteNewChat(User& u, const PeerTransaction& t) {
    if (!u.account.Has(kPrivOpenChat)) {
        Refuse(u, t, "You are not allowed to start private chats.");
        return;
    }
    Chat chat;
    chat.id = ++mLastChatId;
    // The creator is a member from the start and needs no invitation.
    chat.members.push_back(u.id);
    mChats[chat.id] = chat;
    // The client learns the chat id from this reply, so it goes out before the invitations that
    // use the id.
    u.conn->SendReply(t, Fields()
                             .AddInt(Field_ChatID, chat.id)
                             .AddInt(Field_UserID, u.id)
                             .Add(Field_UserIconID, PeerWire::U16(uint16_t(u.icon)))
                             .AddInt(Field_UserFlags, FlagsOf(u))
                             .Add(Field_UserName, u.name)
                             .Bytes());
    // Each listed user gets an invitation through HandleInviteToChat, with the same checks as a
    // single one. Three user ids make three calls; the caller's own id is ignored there.
    PeerTransaction invite = t;
    for (const QByteArray& id : t.Fields().All(Field_UserID)) {
        invite.data = Fields().Add(Field_UserID, id).AddInt(Field_ChatID, chat.id).Bytes();
        HandleInviteToChat(u, invite);
    }
}

void VantrelServer::HandleInviteToChat(User& u, const PeerTransaction& t) {
    const Fields f = t.Fields();
    Chat* chat = FindChat(uint32_t(f.GetInt(Field_ChatID)));
    User* target = Find(uint16_t(f.GetInt(Field_UserID)));
    // Invitations that cannot be made are dropped without a reply.
    if (!chat || !target || !target->joined || target->id == u.id) return;
    // Only members may invite.
    if (std::find(chat->members.begin(), chat->members.end(), u.id) == chat->members.end()) return;
    if (mConfig.version >= 151 || !target->conn) {
        if (target->options & kOptionRefuseChat) {
            SendMessageFrom(*target, u, kMessageChatRefused,
                            target->name + " does not accept private chats.");
            return;
        }
        // An automatic response does not stop the invitation, except for a bot, which cannot take
        // part.
        if ((target->options & kOptionAutomaticResponse) && !target->autoResponse.isEmpty()) {
            SendMessageFrom(*target, u, kMessageAutomatic, target->autoResponse);
            if (!target->conn) return;
        }
    }
    if (!target->conn) return;
    // Inviting twice stores one entry but sends the request again. The entry is what
    // HandleJoinChat requires later.
    if (std::find(chat->invited.begin(), chat->invited.end(), target->id) == chat->invited.end())
        chat->invited.push_back(target->id);
    target->conn->SendRequest(Tran_InviteToChat, Fields()
                                                     .AddInt(Field_ChatID, chat->id)
                                                     .AddInt(Field_UserID, u.id)
                                                     .Add(Field_UserName, u.name)
                                                     .Bytes());
}

void VantrelServer::HandleRejectChatInvite(User& u, const PeerTransaction& t) {
    Chat* chat = FindChat(uint32_t(t.Fields().GetInt(Field_ChatID)));
    // The erase both checks for the invitation and uses it up, so declining twice announces it
    // once.
    if (!chat || !std::erase(chat->invited, u.id)) return;
    SendChatLine(chat->id, "\r<<< " + u.name + " has declined the invitation to chat >>>");
}

void VantrelServer::HandleJoinChat(User& u, const PeerTransaction& t) {
    Chat* chat = FindChat(uint32_t(t.Fields().GetInt(Field_ChatID)));
    // An invitation is good for one join; after leaving, the user needs a new one.
    if (!chat || !std::erase(chat->invited, u.id)) {
        Refuse(u, t, "You have not been invited to that chat.");
        return;
    }
    const QByteArray notice = Fields()
                                  .AddInt(Field_ChatID, chat->id)
                                  .AddInt(Field_UserID, u.id)
                                  .Add(Field_UserIconID, PeerWire::U16(uint16_t(u.icon)))
                                  .AddInt(Field_UserFlags, FlagsOf(u))
                                  .Add(Field_UserName, u.name)
                                  .Bytes();
    // Told before the newcomer is added, so the notice goes to the earlier members only.
    for (uint16_t m : chat->members)
        if (User* member = Find(m); member && member->conn)
            member->conn->SendRequest(Tran_NotifyChatChangeUser, notice);
    // Added before the reply is built, so the member list in it includes the newcomer.
    chat->members.push_back(u.id);
    Fields reply;
    if (!chat->subject.isEmpty()) reply.Add(Field_ChatSubject, chat->subject);
    for (uint16_t m : chat->members)
        if (User* member = Find(m)) reply.Add(Field_UserNameWithInfo, UserRecord(*member));
    u.conn->SendReply(t, reply.Bytes());
}

void VantrelServer::HandleLeaveChat(User& u, uint32_t chatId) {
    Chat* chat = FindChat(chatId);
    if (!chat || !std::erase(chat->members, u.id)) return;
    const QByteArray notice = Fields().AddInt(Field_ChatID, chatId).AddInt(Field_UserID, u.id).Bytes();
    for (uint16_t m : chat->members)
        if (User* member = Find(m); member && member->conn)
            member->conn->SendRequest(Tran_NotifyChatDeleteUser, notice);
    // Must come last: `chat` points to the erased entry from here on.
    if (chat->members.empty()) mChats.erase(chatId);
}

void VantrelServer::HandleSetChatSubject(User& u, const PeerTransaction& t) {
    const Fields f = t.Fields();
    Chat* chat = FindChat(uint32_t(f.GetInt(Field_ChatID)));
    // Each member may change the subject; requests from others are dropped without an answer.
    if (!chat || std::find(chat->members.begin(), chat->members.end(), u.id) == chat->members.end()) return;
    chat->subject = f.Get(Field_ChatSubject).left(kMaxNameSize);
    const QByteArray notice =
        Fields().AddInt(Field_ChatID, chat->id).Add(Field_ChatSubject, chat->subject).Bytes();
    // The member who set the subject gets the notice too, with the text as it was stored after
    // cutting.
    for (uint16_t m : chat->members)
        if (User* member = Find(m); member && member->conn)
            member->conn->SendRequest(Tran_NotifyChatSubject, notice);
}

void VantrelServer::HandleBroadcast(User& u, const PeerTransaction& t) {
    if (!u.account.Has(kPrivBroadcast)) {
        Refuse(u, t, "You are not allowed to broadcast.");
        return;
    }
    const QByteArray text = t.Fields().Get(Field_Data);
    u.conn->SendReply(t, Fields().Bytes());
    // An empty text is acknowledged but not sent on. No chat privilege is needed to receive a
    // broadcast.
    if (!text.isEmpty()) SendToJoined(Tran_UserBroadcast, Fields().Add(Field_Data, text).Bytes());
}
