// Arbitrary server transactions through the session's incoming-data pass and its event handlers.
//
// Input: one control byte, then the server's stream in the clear (20-byte headers and field blocks, as many
// as the fuzzer likes). Control bits 0-1 pick the server version (140, 150, 184, 190); bit 2 starts in the
// middle of the login (a login task awaiting its reply) instead of logged in; bit 3 shows joins and leaves
// in chat; bit 4 agrees automatically; bit 5 refuses agreements; bit 6 opens private chats 1 and 0x10000 and
// accepts every invitation that arrives; bit 7 turns on the refusals and the automatic response (answered
// by the client itself on servers before 151). The session must never crash or hang, and its lists must
// stay consistent.

#include "client/CMyApplication.h"
#include "client/CMyTask.h"
#include "client/LoginTasks.h"
#include "client/Prefs.h"
#include "crypto/VTCrypt.h"
#include "features/StandardFeatures.h"
#include "platform/ClientHome.h"
#include "protocol/TransactInternal.h"
#include "support/ScriptedTransactLink.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdlib>
#include <set>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

class NullFrontEnd : public CMyFrontEnd, public CMyConversationFrontEnd {
public:
    int agreementAnswer = 1;
    void ShowStandardMessage(const QString&, const QString&, int16_t, int16_t, bool) override {}
    int AskMessageBox(int16_t, const QStringList&) override { return 1; }
    int AskQuestion(const QString&, const QString&, const QStringList&) override { return 2; }
    int RunWaitWindow(const SMyWaitWindowInfo&) override { return 1; }
    bool CanShowBanner(const SMyBannerInfo& banner) override { return banner.IsPresent(); }
    int RunAgreement(const SMyAgreementInfo&) override { return agreementAnswer; }
    void EndAgreement() override {}
    void ShowToolbarBanner(const SMyBannerInfo&) override {}
    void ShowError(const SError&, const QString&, bool) override {}
    void DrawAttention() override {}
    void PlaySound(int16_t) override {}
    void SetInfoBar(const QString&, const QString&, const QString&) override {}
    void SetWindowTitle(EMyWindowKind, const QString&) override {}
    void ShowConnectionState(EMyConnectionState, uint16_t) override {}
    void ApplyAccess() override {}
    void CloseSessionWindows() override {}
    bool RunWizard(const SMyWizardPages&, QString&, uint16_t&) override { return false; }
    void ShowAbout(const QString&) override {}
    void CloseAbout() override {}
    void Quit() override {}
    void NoteError(const SError&) override {}
    // No windows: nothing to place, show, close or snap; the options window and the secret window are
    // closed without saving.
    void GetPrefsWindowState(SMyPrefsWindowState&) override {}
    void PlaceWindows(const SMyPrefs&) override {}
    bool RunOptions(const SMyOptionsForm&, const std::function<bool(const SMyOptionsForm&)>&) override {
        return false;
    }
    void ApplyOptions(const SMyOptionsOutcome&) override {}
    void ShowConnectWindow(const QByteArray&, const QByteArray&, const QByteArray&, bool, bool) override {}
    void ShowWindow(EMyWindowKind) override {}
    void CloseWindow(QObject*, bool) override {}
    void ActivateNextWindow() override {}
    void ToggleInfoBar() override {}
    bool IsMainWindowMinimised() override { return false; }
    void EnableSnapWindows(bool, int16_t, int16_t) override {}
    void Beep() override {}
    int RunSecret(QString&, QString&) override { return 2; }
    CMyConversationFrontEnd& ConversationFrontEnd() override { return *this; }

    // The conversation's windows show nothing; the modal ones are cancelled.
    void AppendChat(const QString&) override {}
    void ClearChat() override {}
    bool IsChatVisible() override { return true; }
    QString TakeChatInput(uint32_t) override { return {}; }
    void ShowUserInfo(uint16_t, const QString&, const QString&) override {}
    void OpenPrivateChatWindow(uint32_t, CMyUserListView&) override {}
    void ClosePrivateChatWindow(uint32_t) override {}
    void AppendPrivateChat(uint32_t, const QString&) override {}
    void SetPrivateChatSubject(uint32_t, const QString&, const QString&) override {}
    void ShowChatInvitation(uint32_t, const QString&) override {}
    void CloseChatInvitation(uint32_t) override {}
    void ChatInvitationsDropped(int) override {}
    void ShowPrivateMessage(const SMyPrivMsgInfo&) override {}
    void ClosePrivateMessage(uint32_t) override {}
    bool BringPrivateMessageToFront(uint32_t) override { return false; }
    int RunSendPrivMsg(const SMyPrivMsgSendInfo&, QString&) override { return 2; }
    void ShowUnsentPrivMsg(const QString&, const QString&) override {}
    int RunBroadcast(QString&) override { return 2; }
    int RunChatSubject(const QString&, QString&) override { return 2; }
};

void checkList(const CMyUserListView& users) {
    for (int row = 0; row < users.GetItemCount(); ++row) {
        const SMyUserListItem* u = users.GetRow(row);
        check(u != nullptr);
        check(u->name.size() <= CMyUserListView::kMaxNameLength);
    }
    check(users.rowCount() == users.GetItemCount());
}

void checkUserList(CMyApplication& app) {
    checkList(app.GetUserListView());
    for (const auto& [id, chat] : app.Conversation().Chats()) {
        check(chat.chatId == id);
        check(chat.subject.size() <= 255);
        checkList(*chat.users);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int argc = 1;
    static char name[] = "fuzz_server_events";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    static QTemporaryDir home;
    ClientHome::SetOverride(home.path());
    if (size < 1) return 0;

    const uint8_t control = data[0];
    static const uint16_t kVersions[] = {140, 150, 184, 190};
    const uint16_t version = kVersions[control & 3];
    const bool duringLogin = control & 4;

    NullFrontEnd frontEnd;
    frontEnd.agreementAnswer = (control & 32) ? 2 : 1;
    ScriptedTransactLink::State state;
    {
        CMyApplication app(frontEnd);
        AddStandardFeatures(app);
        app.Prefs().Options().showJoinLeave = control & 8;
        app.Prefs().Options().autoAgree = control & 16;
        const bool chats = control & 64;
        if (control & 128) {
            app.Prefs().Options().refusePrivateMessages = true;
            app.Prefs().Options().refusePrivateChat = true;
            app.Prefs().Options().automaticResponse = true;
        }
        if (chats) {
            app.Conversation().AddChat(1);
            app.Conversation().AddChat(0x10000);
        }

        TTransactObj* t = TransactInternal::NewWithLink(std::make_unique<ScriptedTransactLink>(&state));
        try {
            UTransact::GetConnectStatus(t);
            state.incoming = QByteArray("TRTP\0\0\0\0", 8);
            check(UTransact::GetConnectStatus(t) == 3);
        } catch (const SError&) {
            std::abort();
        }
        state.incoming = QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
        state.readPos = 0;
        app.AdoptTransactor(t, duringLogin ? kConn_Established : (kConn_Established | kConn_LoggedIn),
                            duringLogin ? 0 : version);
        if (duringLogin) app.RunGuarded([&] { new CMyLoginTask(app, "guest", {}); });

        // Passes as the transport's notifications would cause them, with the posted messages in between.
        for (int round = 0; round < 32 && app.GetTransactor(); ++round) {
            const qsizetype before = state.readPos;
            app.RunGuarded([&] { app.ProcessAll(); });
            QCoreApplication::processEvents();
            if (chats) {
                // Accepting starts a join whose reply may come later in the stream.
                const std::vector<uint32_t> invited = app.Conversation().invitations.ChatIds();
                for (uint32_t id : invited)
                    app.RunGuarded([&] { app.DoAcceptChatInvite(id); });
            }
            checkUserList(app);
            if (state.readPos == before && round > 2) break;
        }
        app.RunGuarded([&] { app.KillTasksAndDisconnect(); });
        QCoreApplication::processEvents();
        check(app.GetTasks().empty());
        check(app.GetUserListView().GetItemCount() == 0);
        check(!app.IsConnected());
        check(app.Conversation().Chats().empty());
        check(app.Conversation().invitations.empty());
    }
    delete gCrypt;
    gCrypt = nullptr;
    return 0;
}
