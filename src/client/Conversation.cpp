// The conversation state, the chat notice lines and the cleaning of outgoing chat text.
#include "client/Conversation.h"

#include "client/MacText.h"

#include <QLocale>
#include <QTime>

// The returned pointer stays good while other chats are added or removed, because a std::map does
// not move its entries. It ends when this chat is erased.
SMyPrivateChat* CMyConversation::GetChat(uint32_t chatId) {
    const auto it = fChats.find(chatId);
    return it == fChats.end() ? nullptr : &it->second;
}

SMyPrivateChat& CMyConversation::AddChat(uint32_t chatId) {
    // Indexing creates the chat, with its own empty member list, only when the id is new. A second
    // call for an open chat returns it with subject, members and text flag untouched.
    SMyPrivateChat& chat = fChats[chatId];
    chat.chatId = chatId;
    return chat;
}

bool CMyConversation::RemoveChat(uint32_t chatId) {
    return fChats.erase(chatId) != 0;
}

uint32_t CMyConversation::AddMessage(SMyReceivedPrivMsg message) {
    // Counting up before use makes the first id 1. Since ids rise, map order is order of arrival,
    // which DoBringFrontPrivMsg relies on when it walks backwards from the newest.
    const uint32_t id = ++fLastMessageId;
    fMessages[id] = std::move(message);
    return id;
}

const SMyReceivedPrivMsg* CMyConversation::GetMessage(uint32_t windowId) const {
    const auto it = fMessages.find(windowId);
    return it == fMessages.end() ? nullptr : &it->second;
}

CMyPendingInvitations::EAdded CMyPendingInvitations::Add(uint32_t chatId, const QByteArray& inviter,
                                                         uint32_t* dropped) {
    if (Contains(chatId)) return EAdded::Duplicate;
    EAdded result = EAdded::Added;
    // The duplicate check comes first, so a repeated invitation pushes nothing out. With 100
    // waiting, the next new one takes the front entry away, leaving 99, and is then appended as
    // the 100th.
    if (fOrder.size() >= kMax) {
        // The id is copied out before pop_front destroys its entry. The index entry has to go as
        // well, or Contains would still report the chat and its iterator would dangle.
        const uint32_t oldest = fOrder.front().first;
        fIndex.erase(oldest);
        fOrder.pop_front();
        if (dropped) *dropped = oldest;
        fDropped = true;
        result = EAdded::AddedDroppingOldest;
    }
    fOrder.emplace_back(chatId, inviter);
    // List iterators survive changes to other entries, so Remove can erase from the middle without
    // searching.
    fIndex[chatId] = std::prev(fOrder.end());
    return result;
}

bool CMyPendingInvitations::Remove(uint32_t chatId) {
    const auto it = fIndex.find(chatId);
    if (it == fIndex.end()) return false;
    // The list entry goes first because its iterator is read from the index entry erased next.
    fOrder.erase(it->second);
    fIndex.erase(it);
    if (fOrder.empty()) fDropped = false;
    return true;
}

const QByteArray* CMyPendingInvitations::Inviter(uint32_t chatId) const {
    const auto it = fIndex.find(chatId);
    return it == fIndex.end() ? nullptr : &it->second->second;
}

std::vector<uint32_t> CMyPendingInvitations::ChatIds() const {
    std::vector<uint32_t> ids;
    ids.reserve(fOrder.size());
    for (const auto& entry : fOrder)
        ids.push_back(entry.first);
    return ids;
}

void CMyPendingInvitations::clear() {
    fOrder.clear();
    fIndex.clear();
    fDropped = false;
}

namespace ChatNotice {

QByteArray Joined(const QByteArray& name, const QByteArray& time) {
    return "\r <<<   " + name + " has joined at " + time + " >>>";
}

QByteArray Left(const QByteArray& name, const QByteArray& time) {
    return "\r <<<   " + name + " has left at " + time + " >>>";
}

QByteArray Renamed(const QByteArray& oldName, const QByteArray& newName) {
    return "\r <<< " + oldName + " is now known as " + newName + " >>>";
}

QByteArray JoinedChat(const QByteArray& name, const QByteArray& time) {
    return "\r <<< " + name + " has joined the chat at " + time + " >>>";
}

QByteArray LeftChat(const QByteArray& name, const QByteArray& time) {
    return "\r <<<  " + name + " has left the chat at " + time + " >>>";
}

QByteArray TimeNow() {
    return QStringToMac(QLocale::system().toString(QTime::currentTime(), QLocale::ShortFormat));
}

} // namespace ChatNotice

QByteArray CleanChatText(QByteArray text) {
    // Just one return is cut: "hi\r\r" becomes "hi\r", as 13 is among the bytes kept.
    if (text.endsWith('\r')) text.chop(1);
    for (char& c : text) {
        const auto b = uint8_t(c);
        // Bytes are replaced one for one, so the length holds: byte 200 becomes a blank, a tab (9)
        // stays.
        if (!((b >= 32 && b <= 126) || (b >= 9 && b <= 13))) c = ' ';
    }
    return text;
}

QByteArray PrivateChatTitle(const QByteArray& subject) {
    return subject.isEmpty() ? QByteArrayLiteral("Private Chat") : "Private Chat:  " + subject;
}
