#pragma once
// What the conversation shows through a front end: the public chat, private chats, chat invitations,
// private messages, broadcasts and user information. The session's own calls (messages, questions, the
// agreement, windows) are CMyFrontEnd's. Every operation is one the front end must answer: one that has
// no such window says so in its implementation and answers as documented here.
//
// The modal windows (RunSendPrivMsg, RunBroadcast, RunChatSubject, ShowUnsentPrivMsg) run a nested event
// loop in a windowed front end; a scripted one answers at once.

#include <QString>

#include <cstdint>

class CMyUserListView;

// A received private message, shown in its own window until the front end closes it
// (CMyApplication::PrivMsgWinClosed); `windowId` names it in replies.
struct SMyPrivMsgInfo {
    uint32_t windowId = 0;
    uint16_t senderId = 0;
    QString senderName; // at most 63 characters
    QString title;      // "Private message from: " and the name
    QString text;
    QString quote; // the user's own earlier message ("Your original message:"); empty when none
    bool automaticResponse = false;
    bool atBack = false; // "Show Private Messages at Back": behind the other windows, or first in the queue
};

// The window in which a private message is written ("Send Message").
struct SMyPrivMsgSendInfo {
    uint16_t userId = 0;
    QString userName;
    QString quote; // the received text being answered; empty for a new message
};

class CMyConversationFrontEnd {
public:
    virtual ~CMyConversationFrontEnd() = default;

    // Public chat. A text starting with a carriage return starts a new line.
    virtual void AppendChat(const QString& text) = 0;
    virtual void ClearChat() = 0;
    virtual bool IsChatVisible() = 0;
    // Takes the text out of a chat input field (chat id 0: the public chat), leaving it empty; empty when
    // the front end has no such field.
    virtual QString TakeChatInput(uint32_t chatId) = 0;

    // A user-information window: created or brought to the front, with its title and text.
    virtual void ShowUserInfo(uint16_t userId, const QString& title, const QString& text) = 0;

    // A private chat window: created and shown with the member list the session keeps up to date.
    virtual void OpenPrivateChatWindow(uint32_t chatId, CMyUserListView& users) = 0;
    virtual void ClosePrivateChatWindow(uint32_t chatId) = 0;
    // A text starting with a carriage return starts a new line, as in the public chat.
    virtual void AppendPrivateChat(uint32_t chatId, const QString& text) = 0;
    // `title` is "Private Chat" or "Private Chat:  " followed by the subject.
    virtual void SetPrivateChatSubject(uint32_t chatId, const QString& subject, const QString& title) = 0;

    // "Chat Invitation" / "You are invited to chat with:"; answered through DoAcceptChatInvite or
    // DoRejectChatInvite with the chat id.
    virtual void ShowChatInvitation(uint32_t chatId, const QString& inviterName) = 0;
    virtual void CloseChatInvitation(uint32_t chatId) = 0;
    // More invitations came than are kept waiting (`kept`): the oldest are dropped from now on. Said once
    // until no invitation is waiting any more.
    virtual void ChatInvitationsDropped(int kept) = 0;

    // A received private message window; replies go through DoReplyPrivMsg(windowId).
    virtual void ShowPrivateMessage(const SMyPrivMsgInfo& message) = 0;
    virtual void ClosePrivateMessage(uint32_t windowId) = 0;
    // Brings a received private message's window forward; false when it is not on screen.
    virtual bool BringPrivateMessageToFront(uint32_t messageId) = 0;
    // Modal "Send Message" window: 1 Send with `text`, 2 Cancel.
    virtual int RunSendPrivMsg(const SMyPrivMsgSendInfo& info, QString& text) = 0;
    // Modal "User has Disconnected": the name and the unsent text, so it can be copied.
    virtual void ShowUnsentPrivMsg(const QString& name, const QString& text) = 0;
    // Modal "Broadcast" window: 1 Send with `text`, 2 Cancel.
    virtual int RunBroadcast(QString& text) = 0;
    // Modal "Chat Subject" window preset with `current`: 1 OK with `subject`, 2 Cancel.
    virtual int RunChatSubject(const QString& current, QString& subject) = 0;
};
