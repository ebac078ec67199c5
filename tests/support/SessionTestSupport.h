#pragma once
// Client-side test doubles for the session core: a front end that records every call and answers from a
// script, a fake clock for the application's timers, and an application logged in to the test peer's
// scripted server.

#include "client/CMyApplication.h"
#include "client/CMyFrontEnd.h"
#include "client/CMyTimer.h"
#include "peer/ScriptedServer.h"

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class ScriptedFrontEnd : public CMyFrontEnd {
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

// The client's field data object holding `bytes`.
TFieldDataPtr MakeBlock(const QByteArray& bytes);
