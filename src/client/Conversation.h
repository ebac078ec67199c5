#pragma once
// The state of the conversation features the application owns: open private chats with their member lists,
// waiting chat invitations, received private message windows and whether the public chat shows any text.
// The operations on it are CMyApplication's (Chat.cpp, PrivateMessages.cpp, ConversationEvents.cpp).

#include "client/CMyUserListView.h"

#include <QByteArray>

#include <cstdint>
#include <map>
#include <memory>

struct SMyPrivateChat {
    uint32_t chatId = 0;
    QByteArray subject; // at most 255 bytes
    std::unique_ptr<CMyUserListView> users = std::make_unique<CMyUserListView>();
    bool hasText = false; // the transcript's first line is shown without its leading line break
};

struct SMyReceivedPrivMsg {
    uint16_t senderId = 0;
    QByteArray senderName; // at most 63 bytes
    QByteArray text;
    bool automaticResponse = false;
};

class CMyConversation {
public:
    SMyPrivateChat* GetChat(uint32_t chatId);
    SMyPrivateChat& AddChat(uint32_t chatId);
    bool RemoveChat(uint32_t chatId);
    const std::map<uint32_t, SMyPrivateChat>& Chats() const { return fChats; }
    std::map<uint32_t, SMyPrivateChat>& Chats() { return fChats; }

    // Invitation windows: chat id -> inviter's name.
    std::map<uint32_t, QByteArray> invitations;

    // Received message windows by window id; the front end reports when one closes.
    uint32_t AddMessage(SMyReceivedPrivMsg message);
    const SMyReceivedPrivMsg* GetMessage(uint32_t windowId) const;
    void RemoveMessage(uint32_t windowId) { fMessages.erase(windowId); }
    size_t MessageCount() const { return fMessages.size(); }
    // Oldest first (ids only grow).
    const std::map<uint32_t, SMyReceivedPrivMsg>& Messages() const { return fMessages; }

    bool publicChatHasText = false;
    bool broadcastOpen = false;

private:
    std::map<uint32_t, SMyPrivateChat> fChats;
    std::map<uint32_t, SMyReceivedPrivMsg> fMessages;
    uint32_t fLastMessageId = 0;
};

// The chat notice lines, each starting with a carriage return.
namespace ChatNotice {
QByteArray Joined(const QByteArray& name, const QByteArray& time);
QByteArray Left(const QByteArray& name, const QByteArray& time);
QByteArray Renamed(const QByteArray& oldName, const QByteArray& newName);
QByteArray JoinedChat(const QByteArray& name, const QByteArray& time);
QByteArray LeftChat(const QByteArray& name, const QByteArray& time);
// The current local time as the notices show it.
QByteArray TimeNow();
} // namespace ChatNotice

// A chat line as it is sent: one trailing carriage return dropped, every byte outside 32-126 and 9-13
// replaced by a blank.
QByteArray CleanChatText(QByteArray text);

// Title of a private chat window for `subject`.
QByteArray PrivateChatTitle(const QByteArray& subject);
