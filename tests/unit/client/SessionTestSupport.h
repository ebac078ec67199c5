#pragma once
// Test doubles for the session core: a front end that records every call and answers from a script, a
// fake clock for the application's timers, and a small scripted server speaking the transaction protocol
// with its own framing (so a framing bug shared with the client's engine cannot hide).

#include "client/CMyApplication.h"
#include "client/CMyFrontEnd.h"
#include "client/CMyTimer.h"
#include "crypto/VTCrypt.h"

#include <QByteArray>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class ScriptedFrontEnd : public CMyFrontEnd, public CMyConversationFrontEnd {
public:
    QStringList calls;       // "Kind|arg|arg" per call
    std::deque<int> answers; // for AskMessageBox, AskQuestion and RunAgreement; default 1
    std::function<int(const SMyWaitWindowInfo&)> onWait; // default: "Cancel"
    std::function<void()> onAgreement;                   // runs inside RunAgreement before it answers
    bool chatVisible = true;
    QString lastServerText, lastTaskText, lastSecondLine;
    std::vector<SMyAgreementInfo> agreements;
    std::vector<SError> notedErrors;
    bool quit = false;

    QStringList Calls(const QString& kind) const;
    int NextAnswer();

    void ShowStandardMessage(const QString& title, const QString& text, int16_t icon, int16_t sound,
                             bool replyAllowed) override;
    int AskMessageBox(int16_t id, const QStringList& args) override;
    int AskQuestion(const QString& title, const QString& text, const QStringList& buttons) override;
    int RunWaitWindow(const SMyWaitWindowInfo& info) override;
    bool CanShowBanner(const SMyBannerInfo& banner) override;
    int RunAgreement(const SMyAgreementInfo& info) override;
    void EndAgreement() override {}
    void ShowToolbarBanner(const SMyBannerInfo& banner) override;
    void ShowError(const SError& err, const QString& message, bool networkBox) override;
    void NoteError(const SError& err) override { notedErrors.push_back(err); }
    void DrawAttention() override {}
    void PlaySound(int16_t id) override;
    void SetInfoBar(const QString& serverText, const QString& taskText, const QString& secondLine) override;
    void SetWindowTitle(EMyWindowKind kind, const QString& title) override;
    void ShowConnectionState(EMyConnectionState state, uint16_t serverVersion) override;
    void ApplyAccess() override { calls << QStringLiteral("ApplyAccess"); }
    void AppendChat(const QString& text) override;
    void ClearChat() override {}
    bool IsChatVisible() override { return chatVisible; }
    void ShowUserInfo(uint16_t userId, const QString& title, const QString& text) override;
    void CloseSessionWindows() override {}
    bool RunWizard(const SMyWizardPages&, QString&, uint16_t&) override { return false; }
    void ShowAbout(const QString&) override {}
    void CloseAbout() override {}
    void Quit() override { quit = true; }

    // Conversation windows, recorded; modal windows answer from `answers` and take their text from `texts`.
    std::deque<QString> texts;
    QString NextText();
    void Beep() override { calls << QStringLiteral("Beep"); }
    QString TakeChatInput(uint32_t chatId) override;
    void OpenPrivateChatWindow(uint32_t chatId, CMyUserListView& users) override;
    void ClosePrivateChatWindow(uint32_t chatId) override;
    void AppendPrivateChat(uint32_t chatId, const QString& text) override;
    void SetPrivateChatSubject(uint32_t chatId, const QString& subject, const QString& title) override;
    void ShowChatInvitation(uint32_t chatId, const QString& inviterName) override;
    void CloseChatInvitation(uint32_t chatId) override;
    void ChatInvitationsDropped(int kept) override;
    void ShowPrivateMessage(const SMyPrivMsgInfo& message) override;
    void ClosePrivateMessage(uint32_t windowId) override;
    int RunSendPrivMsg(const SMyPrivMsgSendInfo& info, QString& text) override;
    void ShowUnsentPrivMsg(const QString& name, const QString& text) override;
    int RunBroadcast(QString& text) override;
    int RunChatSubject(const QString& current, QString& subject) override;
    int RunSecret(QString& command, QString& value) override;
    void ShowConnectWindow(const QByteArray& address, const QByteArray& login, const QByteArray& password,
                           bool secure, bool keepStartupInfo) override;
    // Window commands, recorded; messages listed in `onScreen` are the ones that can come forward.
    bool minimised = false;
    std::vector<uint32_t> onScreen;
    void ShowWindow(EMyWindowKind kind) override;
    void CloseWindow(QObject* window, bool hideOnly) override;
    bool BringPrivateMessageToFront(uint32_t messageId) override;
    void ActivateNextWindow() override { calls << QStringLiteral("NextWindow"); }
    void ToggleInfoBar() override { calls << QStringLiteral("ToggleInfoBar"); }
    bool IsMainWindowMinimised() override { return minimised; }
    // Windows are neither placed nor recorded; the options window is never saved; snapping is not followed.
    void GetPrefsWindowState(SMyPrefsWindowState&) override {}
    void PlaceWindows(const SMyPrefs&) override {}
    bool RunOptions(const SMyOptionsForm&, const std::function<bool(const SMyOptionsForm&)>&) override {
        return false;
    }
    void ApplyOptions(const SMyOptionsOutcome&) override {}
    void EnableSnapWindows(bool, int16_t, int16_t) override {}
    CMyConversationFrontEnd& ConversationFrontEnd() override { return *this; }
};

// Timers that run on a clock the test advances.
class FakeClock : public CMyTimerSource {
public:
    std::unique_ptr<CMyTimer> NewTimer(std::function<void()> onFire) override;
    // Moves time forward, firing every timer that falls due on the way, in order.
    void Advance(unsigned long ms);
    unsigned long Now() const { return fNow; }

    struct Entry {
        std::function<void()> onFire;
        bool running = false;
        bool repeating = false;
        unsigned long period = 0;
        unsigned long due = 0;
    };

private:
    unsigned long fNow = 0;
    std::vector<std::shared_ptr<Entry>> fEntries;
};

// One transaction as the scripted server saw it.
struct STestTransaction {
    uint8_t flags = 0;
    uint8_t isReply = 0;
    uint16_t type = 0;
    uint32_t id = 0;
    uint32_t error = 0;
    QByteArray data; // the field block's bytes
};

// Builds a field block's bytes field by field: count, then id, size and data for each.
class FieldBytes {
public:
    FieldBytes& Add(uint16_t id, const QByteArray& data);
    FieldBytes& AddInt(uint16_t id, uint32_t value); // 2 bytes up to 65535, else 4
    QByteArray Bytes() const;

private:
    uint16_t fCount = 0;
    QByteArray fFields;
};

// The data of the first field with `id` in a block's bytes (null when absent).
QByteArray FieldOf(const QByteArray& block, uint16_t id);

class ScriptedServer : public QObject {
public:
    ScriptedServer();
    ~ScriptedServer() override;
    uint16_t Port() const { return fServer.serverPort(); }
    QByteArray Address() const; // "127.0.0.1:port"

    uint32_t handshakeError = 0; // sent in the handshake reply
    QByteArray clientHandshake;  // the 12 bytes the client sent
    std::vector<STestTransaction> received;
    // Called for every transaction received (after it is recorded).
    std::function<void(const STestTransaction&)> onTransaction;

    void Reply(const STestTransaction& request, const QByteArray& fields, uint32_t error = 0);
    void Send(uint16_t type, const QByteArray& fields);
    // From now on both directions go through the connection cipher (server side of the secured login).
    void StartCrypt(VTHash* hash, const QByteArray& sessionKey, const QByteArray& password);
    void Close();
    // Closes after what was written has gone out, as a server does that refuses and hangs up.
    void CloseAfterWriting();
    bool HasClient() const { return fSocket != nullptr; }
    int Count(uint16_t type) const;
    const STestTransaction* Last(uint16_t type) const;

private:
    void OnConnection();
    void OnData();
    void Write(QByteArray header, QByteArray data);

    QTcpServer fServer;
    QTcpSocket* fSocket = nullptr;
    QByteArray fBuffer;
    bool fHandshakeDone = false;
    bool fHavePending = false; // a header has been read, its data is awaited
    STestTransaction fPending;
    uint32_t fPendingSize = 0;
    uint32_t fNextId = 0;
    std::unique_ptr<VTCrypt> fCrypt;
};

// Runs the event loop until `done` is true or `ms` pass; returns `done()`.
bool WaitFor(const std::function<bool()>& done, int ms = 5000);

// One application with a scripted front end, a fake clock and its own client home.
struct SessionFixture {
    QTemporaryDir home;
    ScriptedFrontEnd frontEnd;
    FakeClock clock;
    std::unique_ptr<CMyApplication> app;

    SessionFixture();
    ~SessionFixture();
    // Answers the login chain of a plain login with `version`: login reply, then (version >= 150) an
    // agreement and the agreed reply; the user list holds `users`.
    void ServeLogin(ScriptedServer& server, uint16_t version, const QByteArray& usersBlock = {});
    bool ConnectAndLogin(ScriptedServer& server, uint16_t version = 190, const QByteArray& usersBlock = {});
};

TFieldDataPtr MakeBlock(const QByteArray& bytes);
QByteArray UserRecord(uint16_t id, int16_t icon, uint16_t flags, const QByteArray& name);
