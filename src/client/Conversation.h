#pragma once
// The state of the conversation features the application owns: open private chats with their member lists,
// waiting chat invitations, received private message windows and whether the public chat shows any text.
// The operations on it are CMyApplication's (Chat.cpp, PrivateMessages.cpp, ConversationEvents.cpp).

#include "client/CMyUserListView.h"

#include <QByteArray>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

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

// Chat invitations waiting for an answer, oldest first, at most one per chat id. A server may send them
// without end, so only the newest kMax are kept: the oldest goes to make room.
class CMyPendingInvitations {
public:
    static constexpr std::size_t kMax = 100;

    enum class EAdded {
        Duplicate, // the chat id is pending already: nothing changed
        Added,
        AddedDroppingOldest, // `dropped` names the invitation that went to make room
    };
    EAdded Add(uint32_t chatId, const QByteArray& inviter, uint32_t* dropped = nullptr);
    bool Remove(uint32_t chatId);
    bool Contains(uint32_t chatId) const { return fIndex.count(chatId) != 0; }
    // The inviter's name; null when the chat id is not pending.
    const QByteArray* Inviter(uint32_t chatId) const;
    std::size_t size() const { return fOrder.size(); }
    bool empty() const { return fOrder.empty(); }
    // The chat ids, oldest first.
    std::vector<uint32_t> ChatIds() const;
    void clear();
    // Whether invitations were dropped since the list was last empty (the user is told once).
    bool HasDropped() const { return fDropped; }

private:
    std::list<std::pair<uint32_t, QByteArray>> fOrder;
    std::unordered_map<uint32_t, std::list<std::pair<uint32_t, QByteArray>>::iterator> fIndex;
    bool fDropped = false;
};

class CMyConversation {
public:
    SMyPrivateChat* GetChat(uint32_t chatId);
    SMyPrivateChat& AddChat(uint32_t chatId);
    bool RemoveChat(uint32_t chatId);
    const std::map<uint32_t, SMyPrivateChat>& Chats() const { return fChats; }
    std::map<uint32_t, SMyPrivateChat>& Chats() { return fChats; }

    // Invitations shown and not answered yet.
    CMyPendingInvitations invitations;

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
