// CMyApplication: sending to the public and private chats, opening, joining, leaving private chats and
// their subjects, and the hidden command window.
#include "client/CMyApplication.h"

#include "client/ConversationTasks.h"
#include "client/MacText.h"
#include "client/Prefs.h"
#include "client/TaskTexts.h"
#include "client/UserAccess.h"
#include "platform/ClientHome.h"
#include "protocol/Catalogue.h"
#include "protocol/UTransact.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>

namespace {

// In bytes, measured on the text before it is cleaned.
constexpr int kMaxChatLine = 2048;

// FNV-1a over the lower-case command word; only the check values of the three words are kept.
constexpr uint32_t SecretChecksum(const char* s, size_t n) {
    // The 32-bit unsigned type matters: the products are meant to wrap modulo 2^32.
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) {
        // Without the cast, a byte above 127 would be sign-extended where char is signed and would
        // change the upper bits of the sum.
        h ^= uint8_t(s[i]);
        h *= 16777619u;
    }
    return h;
}
// The order sets the command numbers: SecretCommandOf returns the index plus 1, and the cases in
// DoSecret rely on it.
constexpr uint32_t kSecretChecks[3] = {SecretChecksum("iconid", 6), SecretChecksum("leechrate", 9),
                                       SecretChecksum("sessionstats", 12)};

} // namespace

// Called first by each DoChatSend and DoPrivChatSend, so a refused send never reaches
// TakeChatInput. Being offline refuses silently; a missing privilege shows a message.
bool CMyApplication::ChatSendAllowed() {
    if (!IsConnected()) return false;
    if (!HasGeneralPriv(Priv::kSendChat)) {
        DisplayStandardMessage("Server Message", "You are not allowed to participate in chat.", 1002, 1,
                               false);
        return false;
    }
    return true;
}

// Chat id 0 means the public chat, and its id field is then left out. A line of 2048 bytes still
// goes; a longer one is refused whole, not cut.
void CMyApplication::SendChatLine(uint32_t chatId, const QByteArray& raw, bool emote) {
    if (raw.isEmpty()) return;
    if (raw.size() > kMaxChatLine) {
        fFrontEnd.AskMessageBox(132, {});
        return;
    }
    const QByteArray text = CleanChatText(raw);
    TFieldDataPtr fields(UFieldData::New());
    UFieldData::AddField(fields.get(), Field_Data, text);
    if (emote) UFieldData::AddInteger(fields.get(), Field_ChatOptions, 1);
    if (chatId) UFieldData::AddInteger(fields.get(), Field_ChatID, long(chatId));
    UTransact::SendTransaction(fTransactor, Tran_ChatSend, fields.get());
    // Counts the cleaned bytes that were sent, not the raw input; GetStatsChatText reports the
    // total.
    fPrefs->Counters().chatBytesSent += uint32_t(text.size());
}

void CMyApplication::DoChatSend(bool emote) {
    if (!ChatSendAllowed()) return;
    SendChatLine(0, QStringToMac(fFrontEnd.ConversationFrontEnd().TakeChatInput(0)), emote);
}

void CMyApplication::DoChatSend(const QByteArray& text, bool emote) {
    if (!ChatSendAllowed()) return;
    SendChatLine(0, text, emote);
}

void CMyApplication::DoPrivChatSend(uint32_t chatId, bool emote) {
    // The chat must still be known, or the input is not taken and nothing is sent.
    if (!ChatSendAllowed() || !fConversation->GetChat(chatId)) return;
    SendChatLine(chatId, QStringToMac(fFrontEnd.ConversationFrontEnd().TakeChatInput(chatId)), emote);
}

void CMyApplication::DoPrivChatSend(uint32_t chatId, const QByteArray& text, bool emote) {
    if (!ChatSendAllowed() || !fConversation->GetChat(chatId)) return;
    SendChatLine(chatId, text, emote);
}

CMyTaskHandle CMyApplication::DoOpenPrivateChat(uint16_t userId) {
    if (!IsConnected() || userId == 0) return {};
    // The user id is passed as a list of one, whose address is valid only during this call. An
    // empty handle, as returned above, tells the caller that no task was started.
    return (new CMyInviteNewChatTask(*this, &userId, 1))->Handle();
}

void CMyApplication::OpenPrivateChatWin(uint32_t chatId, TFieldDataObj* ownEntry) {
    SMyPrivateChat& chat = fConversation->AddChat(chatId);
    // Emptied first, so that the window opens with the own entry at most.
    chat.users->DeleteAll();
    const auto id = uint16_t(UFieldData::GetInteger(ownEntry, Field_UserID));
    const QByteArray name = UFieldData::GetFieldData(ownEntry, Field_UserName).left(255);
    // Id 0 stands for no user in the list's lookups, so such an entry is not added.
    if (id != 0)
        chat.users->AddUser(id, int16_t(UFieldData::GetInteger(ownEntry, Field_UserIconID)),
                            uint16_t(UFieldData::GetInteger(ownEntry, Field_UserFlags)), name.constData(),
                            unsigned(name.size()));
    fFrontEnd.ConversationFrontEnd().OpenPrivateChatWindow(chatId, *chat.users);
}

void CMyApplication::DoClosePrivateChat(uint32_t chatId) {
    // The chat is removed before anything else, so a second close stops here and sends no second
    // leave request. Offline, the window still closes and only the request is skipped.
    if (!fConversation->RemoveChat(chatId)) return;
    fFrontEnd.ConversationFrontEnd().ClosePrivateChatWindow(chatId);
    if (!IsConnected()) return;
    TFieldDataPtr fields(UFieldData::New());
    UFieldData::AddInteger(fields.get(), Field_ChatID, long(chatId));
    UTransact::SendTransaction(fTransactor, Tran_LeaveChat, fields.get());
}

CMyTaskHandle CMyApplication::DoAcceptChatInvite(uint32_t chatId) {
    // Done before the connection test, so the invitation disappears even when the join cannot be
    // sent.
    if (fConversation->invitations.Remove(chatId))
        fFrontEnd.ConversationFrontEnd().CloseChatInvitation(chatId);
    if (!IsConnected()) return {};
    // A window already open for this chat only needs the join request.
    if (!fConversation->GetChat(chatId)) {
        // The window opens on the chat's own user list before the join task is started.
        SMyPrivateChat& chat = fConversation->AddChat(chatId);
        fFrontEnd.ConversationFrontEnd().OpenPrivateChatWindow(chatId, *chat.users);
    }
    return (new CMyJoinChatTask(*this, chatId))->Handle();
}

void CMyApplication::DoRejectChatInvite(uint32_t chatId) {
    // The invitation goes away offline too; only the answer to the server needs a connection.
    if (fConversation->invitations.Remove(chatId))
        fFrontEnd.ConversationFrontEnd().CloseChatInvitation(chatId);
    if (!IsConnected()) return;
    TFieldDataPtr fields(UFieldData::New());
    UFieldData::AddInteger(fields.get(), Field_ChatID, long(chatId));
    UTransact::SendTransaction(fTransactor, Tran_RejectChatInvite, fields.get());
}

void CMyApplication::DoSetChatSubject(uint32_t chatId) {
    SMyPrivateChat* chat = fConversation->GetChat(chatId);
    if (!chat) return;
    QString subject;
    // The connection is tested after the dialog, because it may be lost while the dialog is open.
    // The chat pointer is not used past this point; the request goes by id.
    if (fFrontEnd.ConversationFrontEnd().RunChatSubject(MacToQString(chat->subject), subject) != 1 ||
        !IsConnected())
        return;
    // The subject changes here only when the server announces it.
    TFieldDataPtr fields(UFieldData::New());
    UFieldData::AddInteger(fields.get(), Field_ChatID, long(chatId));
    // Cut after the conversion, so the limit is 255 Mac Roman bytes, not QString characters.
    UFieldData::AddField(fields.get(), Field_ChatSubject, QStringToMac(subject).left(255));
    UTransact::SendTransaction(fTransactor, Tran_SetChatSubject, fields.get());
}

void CMyApplication::DoInviteToChat(uint32_t chatId, uint16_t userId) {
    if (!IsConnected() || userId == 0 || !fConversation->GetChat(chatId)) return;
    TFieldDataPtr fields(UFieldData::New());
    UFieldData::AddInteger(fields.get(), Field_UserID, userId);
    UFieldData::AddInteger(fields.get(), Field_ChatID, long(chatId));
    UTransact::SendTransaction(fTransactor, Tran_InviteToChat, fields.get());
}

// --- the hidden command window
// ------------------------------------------------------------------------------

int CMyApplication::SecretCommandOf(const QByteArray& word) {
    // The check values were made from lower-case words, so lowering the input makes case
    // irrelevant. The result is 1 to 3, or 0 for an unknown word.
    const QByteArray lower = word.toLower();
    const uint32_t sum = SecretChecksum(lower.constData(), size_t(lower.size()));
    for (int i = 0; i < 3; ++i)
        if (sum == kSecretChecks[i]) return i + 1;
    return 0;
}

QByteArray CMyApplication::GetRatioChatText() const {
    const SMyCounters& c = fPrefs->Counters();
    QByteArray text = "announces a LEECH RATING of >>>> ";
    // The zero cases come first because the ratio below would divide by them. \xB0 is the infinity
    // sign in Mac Roman: plain when nothing was uploaded, even if nothing was downloaded either,
    // and negative when only uploads exist.
    if (c.bytesUploaded == 0) return text + '\xB0';
    if (c.bytesDownloaded == 0) return text + "-\xB0";
    // The larger count is divided by the smaller, and the sign tells which is which: 300 down and
    // 100 up gives 3, 100 down and 300 up gives -3. Fractions are dropped, so 250 to 100 gives 2,
    // and equal counts give -1.
    const long ratio = c.bytesDownloaded > c.bytesUploaded ? long(c.bytesDownloaded / c.bytesUploaded)
                                                           : -long(c.bytesUploaded / c.bytesDownloaded);
    return text + QByteArray::number(qlonglong(ratio));
}

QByteArray CMyApplication::GetStatsChatText() {
    // Bring the connected time up to date before it is read.
    if (fConnectTime) {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // A clock set back would give a negative span, which would wrap to a huge unsigned number;
        // it counts as 0 instead.
        fPrefs->Counters().secondsConnected += uint32_t(std::max<qint64>(0, now - fConnectTime));
        // The start moves up so that no second is counted twice: from a start of 1000, a call at
        // 1060 adds 60 and one at 1070 adds only 10.
        fConnectTime = now;
    }
    const SMyCounters& c = fPrefs->Counters();
    // Only the last part of the folder's path is compared, and the match is exact.
    const bool leeched =
        QFileInfo(ClientHome::DownloadsFolder()).fileName() == QStringLiteral("Leeched Goods");
    return GetSizeText(c.bytesDownloaded, true, false) + ' ' + (leeched ? "leeched" : "downloaded") + ", " +
           GetSizeText(c.bytesUploaded, true, false) + " uploaded, " +
           GetSizeText(c.chatBytesSent, false, true) + " chat, " + GetTimeText(c.secondsConnected) +
           " online";
}

void CMyApplication::DoSecret() {
    QString word, value;
    if (fFrontEnd.RunSecret(word, value) != 1) return;
    switch (SecretCommandOf(QStringToMac(word))) {
    case 1: {
        bool ok = false;
        // Text that is not wholly a number, such as an empty value or "12a", clears `ok`; the
        // command then beeps and changes nothing.
        const long icon = value.trimmed().toLong(&ok);
        if (!ok) {
            fFrontEnd.Beep();
            return;
        }
        // Kept as 16 bits, so -1 is stored as 65535. The icon is saved offline as well; only the
        // message to the server needs a connection.
        fPrefs->SetIconID(uint16_t(icon));
        if (IsConnected()) {
            TFieldDataPtr fields(UFieldData::New());
            GetClientUserInfo(fields.get());
            UTransact::SendTransaction(fTransactor, Tran_SetClientUserInfo, fields.get());
        }
        break;
    }
    case 2:
        if (IsConnected()) {
            TFieldDataPtr fields(UFieldData::New());
            // Sent to the public chat with the option value that SendChatLine uses for an emote.
            // It does not pass through SendChatLine, so its bytes are not added to chatBytesSent.
            UFieldData::AddField(fields.get(), Field_Data, GetRatioChatText());
            UFieldData::AddInteger(fields.get(), Field_ChatOptions, 1);
            UTransact::SendTransaction(fTransactor, Tran_ChatSend, fields.get());
        }
        break;
    case 3:
        if (IsConnected()) {
            TFieldDataPtr fields(UFieldData::New());
            // Building this text also brings the stored connected time up to date. It goes out as
            // a plain line, without the emote option.
            UFieldData::AddField(fields.get(), Field_Data, GetStatsChatText());
            UTransact::SendTransaction(fTransactor, Tran_ChatSend, fields.get());
        }
        break;
    default:
        fFrontEnd.Beep();
        break;
    }
}
