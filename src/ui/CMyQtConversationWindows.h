#pragma once
// The conversation's windows in the windowed program: the public chat's transcript, private chats, chat
// invitations, received private messages (gathered in one window past kMaxPrivMsgWindows, invitations the
// same way past kMaxInviteWindows), the modal send, broadcast and subject windows, and user information.

#include "client/ConversationFrontEnd.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <map>

class CMyChatInviteWin;
class CMyGatheredInvitesWin;
class CMyGatheredMsgsWin;
class CMyPrivateChatWin;
class CMyPrivMsgWin;
class CMyQtFrontEnd;
class CMyUserInfoWin;
struct SMyColorInfo;

class CMyQtConversationWindows : public QObject, public CMyConversationFrontEnd {
    Q_OBJECT

public:
    explicit CMyQtConversationWindows(CMyQtFrontEnd& ui);
    ~CMyQtConversationWindows() override;

    // --- CMyConversationFrontEnd
    void AppendChat(const QString& text) override;
    void ClearChat() override;
    bool IsChatVisible() override;
    QString TakeChatInput(uint32_t chatId) override;
    void ShowUserInfo(uint16_t userId, const QString& title, const QString& text) override;
    void OpenPrivateChatWindow(uint32_t chatId, CMyUserListView& users) override;
    void ClosePrivateChatWindow(uint32_t chatId) override;
    void AppendPrivateChat(uint32_t chatId, const QString& text) override;
    void SetPrivateChatSubject(uint32_t chatId, const QString& subject, const QString& title) override;
    void ShowChatInvitation(uint32_t chatId, const QString& inviterName) override;
    void CloseChatInvitation(uint32_t chatId) override;
    void ChatInvitationsDropped(int kept) override;
    void ShowPrivateMessage(const SMyPrivMsgInfo& message) override;
    void ClosePrivateMessage(uint32_t windowId) override;
    bool BringPrivateMessageToFront(uint32_t messageId) override;
    int RunSendPrivMsg(const SMyPrivMsgSendInfo& info, QString& text) override;
    void ShowUnsentPrivMsg(const QString& name, const QString& text) override;
    int RunBroadcast(QString& text) override;
    int RunChatSubject(const QString& current, QString& subject) override;

    CMyUserInfoWin* UserInfoWindow(uint16_t userId) const;
    CMyPrivateChatWin* PrivateChatWindow(uint32_t chatId) const;
    CMyPrivMsgWin* PrivateMessageWindow(uint32_t windowId) const;
    // Where messages go once kMaxPrivMsgWindows message windows are open (null while none are gathered).
    CMyGatheredMsgsWin* GatheredMessagesWindow() const;
    static constexpr int kMaxPrivMsgWindows = 20;
    // Invitations the same way: past kMaxInviteWindows windows they gather in one (null while none are).
    CMyGatheredInvitesWin* GatheredInvitationsWindow() const;
    CMyChatInviteWin* ChatInvitationWindow(uint32_t chatId) const;
    static constexpr int kMaxInviteWindows = 20;
    // Whether a received message is still on screen, in its own window or among the gathered ones.
    bool HasMessage(uint32_t windowId) const;

    // The privileges changed: the user information windows follow.
    void ApplyAccess();
    void SetPrivateChatColors(const SMyColorInfo& colors);
    // The session ended: user information, private chats and invitations close.
    void CloseSessionWindows();
    // The program ends: every conversation window goes.
    void DeleteWindows();

private:
    void GatherPrivateMessage(const SMyPrivMsgInfo& message);
    void GatherInvitation(uint32_t chatId, const QString& inviterName);

    CMyQtFrontEnd& fUi;
    std::map<uint16_t, QPointer<CMyUserInfoWin>> fUserInfo;
    std::map<uint32_t, QPointer<CMyPrivateChatWin>> fPrivateChats;
    std::map<uint32_t, QPointer<CMyChatInviteWin>> fInvitations;
    std::map<uint32_t, QPointer<CMyPrivMsgWin>> fPrivMsgs; // by window id, newest last
    QPointer<CMyGatheredMsgsWin> fGathered;
    QPointer<CMyGatheredInvitesWin> fGatheredInvites;
};
