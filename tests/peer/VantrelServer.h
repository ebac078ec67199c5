#pragma once
// A small real Vantrel server for tests and demos: plain and secured login against its accounts, the
// agreement (with or without a banner), the online-user list and its change notices, client information,
// disconnecting users, keep-alive, the older login flow of servers below version 150, public and private
// chat, private messages with refusals and automatic responses, and broadcasts; with a root folder also
// the file area (listings, file operations, downloads and uploads with resume, the download queue) on
// the transfer port one above the transaction port (FileArea, TransferServer).
//
// Accounts file (one account per line; '#' starts a comment line; fields separated by ':'):
//   login:password:name:privileges
// privileges is "all", "none", "default", a comma-separated list of privilege bit numbers (0..63), or
// 16 hexadecimal digits of the 8-byte bitmap. The password is kept as written: a secured login derives
// the connection keys from it, so it cannot be stored hashed; keep the file readable by its owner only.
// A "guest" account with an empty password always exists (an empty login also means guest); an
// "admin" account exists only when the file defines one.

#include "peer/PeerConnection.h"

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class HttpTunnelServer;
class HttpTunnelConnection;
class FileArea;
class NewsStore;
class TransferServer;

struct ServerAccount {
    QByteArray login;
    QByteArray password;
    QByteArray name;
    std::array<uint8_t, 8> access{};

    bool Has(int bit) const { return bit >= 0 && bit < 64 && (access[bit / 8] & (0x80 >> (bit % 8))); }
    void Set(int bit, bool on = true);
};

struct ServerConfig {
    int version = 190;
    QByteArray serverName = "Vantrel Test Server";
    std::optional<QByteArray> agreement; // none: the server says it has no agreement
    QByteArray bannerImage;              // shown with the agreement when not empty
    int bannerKind = 0;                  // 3 JPEG, 4 GIF, 5 BMP, 6 PICT; 1 = URL (bannerUrl only)
    QByteArray bannerUrl;
    // Sent with Tran_ServerBanner once a user has joined: a four-character kind ("JPEG", "GIFf", "BMP ",
    // "PICT" or another) whose bytes are fetched over a transfer connection (kind 2, needs a file area), or
    // "URL " with serverBannerUrl as the address. Empty: none.
    QByteArray serverBannerKind;
    QByteArray serverBanner;
    QByteArray serverBannerUrl;
    std::vector<ServerAccount> accounts; // besides the built-in guest
    QString accountsFile;                // where account changes are written back; empty: kept in memory
    bool demo = false;                   // a few bot users for demonstrations
    QString root;                        // file area; empty: none
    QString commentsFile;                // where comments are kept; empty: beside the root (FileArea)
    int downloadSlots = 0;               // downloads running at once; 0: no limit and no queue
    std::vector<uint64_t> cutAfter;      // transfer connections cut after so many bytes, in order
    QString requestLog; // each request after the login appended as a line "TYPE ID=HEX ..."; empty: none
    bool refuseDropBoxListing =
        false;                  // a drop box's listing is refused, not shown empty, to the unprivileged
    bool announceAhead = true;  // folder downloads announce items before the last answer
    bool ignoreResume = false;  // test hook: resumed downloads get the whole file again
    uint64_t transferRate = 0;  // downloads sent at most this many bytes a second; 0: no limit
    QByteArray onlyMac;         // secured login: accept only this MAC name ("HMAC-MD5"...); empty: any
    QString newsDir;            // where the news and the board are kept; empty: in memory only
    bool newsShortForm = false; // bundle listings in the short form (no GUIDs)
};

class VantrelServer : public QObject {
    Q_OBJECT
public:
    explicit VantrelServer(ServerConfig config, QObject* parent = nullptr);
    ~VantrelServer() override;

    // Port 0 picks a free port. With a file area the port above it takes transfer connections; port 0
    // then picks a free pair.
    bool Listen(quint16 port, const QHostAddress& address = QHostAddress::Any);
    quint16 Port() const { return mServer.serverPort(); }
    // Also accepts connections through the HTTP tunnel on `port` (0 = a free one), and tunnelled
    // transfer connections on the port above it.
    bool ListenTunnel(quint16 port, const QHostAddress& address = QHostAddress::Any);
    quint16 TunnelPort() const;
    // Why the file area cannot be served (its root is not a folder...); empty when all is well.
    QString FileAreaProblem() const;
    TransferServer* Transfers() const { return mTransfers.get(); }
    // Why the news folder cannot be used; empty when all is well.
    QString NewsProblem() const;

    // Reads an accounts file (format above). False with a message naming the line on a malformed one.
    static bool LoadAccounts(const QString& path, std::vector<ServerAccount>& out, QString& error);
    static bool ParsePrivileges(const QByteArray& text, std::array<uint8_t, 8>& access);
    static ServerAccount Guest();

    // Joined users, bots included.
    int OnlineCount() const;
    // The name-list wire form used by the secured-login fields: u16 count, then length-prefixed names.
    static QByteArray NameList(const std::vector<QByteArray>& names);
    static std::vector<QByteArray> ParseNameList(const QByteArray& bytes);

signals:
    void UserJoined(quint16 id);
    void UserLeft(quint16 id);

private:
    struct User;
    struct Chat {
        uint32_t id = 0;
        QByteArray subject;
        std::vector<uint16_t> members;
        std::vector<uint16_t> invited;
    };

    void Accept(QIODevice* stream, bool owned, const QHostAddress& peer);
    void OnTransaction(User& u, const PeerTransaction& t);
    void LogRequest(const PeerTransaction& t) const;
    void OnClosed(uint16_t id);

    void HandleLogin(User& u, const PeerTransaction& t);
    void FinishLogin(User& u, const ServerAccount& account, const PeerTransaction& t);
    void HandleAgreed(User& u, const PeerTransaction& t);
    void HandleSetClientUserInfo(User& u, const PeerTransaction& t);
    void HandleGetClientInfo(User& u, const PeerTransaction& t);
    void HandleDisconnectUser(User& u, const PeerTransaction& t);
    void HandleChatSend(User& u, const PeerTransaction& t);
    void HandleSendPrivMsg(User& u, const PeerTransaction& t);
    void HandleInviteNewChat(User& u, const PeerTransaction& t);
    void HandleInviteToChat(User& u, const PeerTransaction& t);
    void HandleRejectChatInvite(User& u, const PeerTransaction& t);
    void HandleJoinChat(User& u, const PeerTransaction& t);
    void HandleLeaveChat(User& u, uint32_t chatId);
    void HandleSetChatSubject(User& u, const PeerTransaction& t);
    void HandleBroadcast(User& u, const PeerTransaction& t);
    // The account transactions (ServerAccounts.cpp); false when `t` is not one of them.
    bool HandleAccountTransaction(User& u, const PeerTransaction& t);
    void HandleSetUserList(User& u, const PeerTransaction& t, std::vector<ServerAccount> accounts);
    // Writes `accounts` to the accounts file, if any, and makes them the server's; replies or refuses.
    bool CommitAccounts(User& u, const PeerTransaction& t, std::vector<ServerAccount> accounts);
    bool SaveAccounts(const std::vector<ServerAccount>& accounts);
    // The file area's transactions (ServerFiles.cpp); false when `t` is not one of them.
    bool HandleFileTransaction(User& u, const PeerTransaction& t);
    void HandleGetFileList(User& u, const PeerTransaction& t);
    void HandleDownloadFile(User& u, const PeerTransaction& t);
    void HandleUploadFile(User& u, const PeerTransaction& t);
    void HandleGetFileInfo(User& u, const PeerTransaction& t);
    void HandleSetFileInfo(User& u, const PeerTransaction& t);
    void HandleFileOperation(User& u, const PeerTransaction& t);
    void HandleDownloadFolder(User& u, const PeerTransaction& t);
    void HandleUploadFolder(User& u, const PeerTransaction& t);
    void SendQueuePosition(uint16_t user, uint32_t ref, uint32_t position);
    // The news and message-board transactions (ServerNews.cpp); false when `t` is not one of them.
    bool HandleNewsTransaction(User& u, const PeerTransaction& t);
    void HandleDownloadBanner(User& u, const PeerTransaction& t);

    void Join(User& u);
    void Refuse(User& u, const PeerTransaction& t, const QByteArray& text);
    void SendMessageFrom(const User& from, User& to, int options, const QByteArray& text,
                         const QByteArray& quote = {});
    void SendToJoined(uint16_t type, const QByteArray& fields, uint16_t except = 0);
    void SendChatLine(uint32_t chatId, const QByteArray& line);
    uint16_t FlagsOf(const User& u) const;
    QByteArray UserRecord(const User& u) const;
    QByteArray UserFields(const User& u) const;
    User* Find(uint16_t id);
    Chat* FindChat(uint32_t id);
    void AddBot(const QByteArray& name, int16_t icon, const QByteArray& response);

    ServerConfig mConfig;
    QTcpServer mServer;
    std::unique_ptr<HttpTunnelServer> mTunnels;
    std::unique_ptr<FileArea> mFiles;
    std::unique_ptr<TransferServer> mTransfers;
    std::unique_ptr<NewsStore> mNews;
    std::map<uint16_t, std::unique_ptr<User>> mUsers;
    std::map<uint32_t, Chat> mChats;
    std::vector<QHostAddress> mBanned;
    uint16_t mLastUserId = 0;
    uint32_t mLastChatId = 0;
};
