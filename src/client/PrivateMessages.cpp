// CMyApplication: private messages (sending, replying with quotation, showing on arrival), the automatic
// response and the refusals of messages and chats, and broadcasts.
#include "client/CMyApplication.h"

#include "client/ConversationTasks.h"
#include "client/MacText.h"
#include "client/Prefs.h"
#include "client/UserAccess.h"
#include "protocol/Catalogue.h"

namespace {

// Used by both automatic-response methods when the user has set no text of their own.
const QByteArray kDefaultAutomaticResponse = "I'm not able to respond right now. Please try later!";

} // namespace

void CMyApplication::ShowServerMessage(const QByteArray& text) {
    DisplayStandardMessage("Server Message", text, 1002, 1, false);
}

// Returns true only when a send task was started. replyTo is the window id of the received message
// being answered, or 0 when there is none; a non-empty quote is handed to the task along with the
// text.
bool CMyApplication::SendPrivMsgFromWindow(const SMyPrivMsgSendInfo& info, const QByteArray& quote,
                                           uint32_t replyTo) {
    for (;;) {
        QString entered;
        if (fFrontEnd.ConversationFrontEnd().RunSendPrivMsg(info, entered) != 1) return false;
        if (!IsConnected()) return false;
        const QByteArray text = QStringToMac(entered);
        if (text.isEmpty()) {
            // The window stays open for a text.
            fFrontEnd.Beep();
            continue;
        }
        QByteArray present;
        // The user may have left during typing. The text then goes to ShowUnsentPrivMsg, so what
        // was written is not lost.
        if (!fUserListView.GetUserByID(info.userId, present)) {
            CouldNotSendPrivMsg(QStringToMac(info.userName), text);
            return false;
        }
        // Replies sent from a received message are not logged.
        if (replyTo == 0 && quote.isEmpty()) LogToChatLog("PrivMsg", QStringToMac(info.userName), text);
        if (quote.isEmpty())
            new CMySendPrivMsgTask(*this, info.userId, text.constData(), unsigned(text.size()),
                                   kPrivMsg_Normal);
        else
            new CMySendPrivMsgTask(*this, info.userId, text.constData(), unsigned(text.size()),
                                   kPrivMsg_Normal, quote.constData(), unsigned(quote.size()));
        // The answered message may already be gone, because PrivMsgWinClosed removes it when its
        // window closes; the window is closed here only if the message is still stored.
        if (replyTo != 0 && fConversation->GetMessage(replyTo)) {
            fConversation->RemoveMessage(replyTo);
            fFrontEnd.ConversationFrontEnd().ClosePrivateMessage(replyTo);
        }
        return true;
    }
}

void CMyApplication::DoSendPrivMsg(uint16_t userId, const QByteArray& userName) {
    if (!IsConnected() || userId == 0) {
        fFrontEnd.Beep();
        return;
    }
    // The send privilege counts only from server version 182; with an older server the window
    // opens without this test.
    if (fServerVersion >= 182 && !HasGeneralPriv(Priv::kSendMessages)) {
        ShowServerMessage("You are not allowed to send private messages.");
        return;
    }
    SMyPrivMsgSendInfo info;
    info.userId = userId;
    info.userName = MacToQString(userName);
    SendPrivMsgFromWindow(info, {}, 0);
}

// Common gate of both reply paths. It tells the user itself why a reply is not possible, so the
// callers just return.
bool CMyApplication::CanReply() {
    if (!IsConnected()) {
        DisplayStandardMessage("Connection Closed", "You are no longer connected to the Server.", 1002, 1,
                               false);
        return false;
    }
    if (fServerVersion >= 182 && !HasGeneralPriv(Priv::kSendMessages)) {
        ShowServerMessage("You are not allowed to send private messages.");
        return false;
    }
    return true;
}

void CMyApplication::DoReplyPrivMsg(uint32_t windowId) {
    const SMyReceivedPrivMsg* message = fConversation->GetMessage(windowId);
    if (!message || !CanReply()) return;
    QByteArray present;
    if (!fUserListView.GetUserByID(message->senderId, present)) {
        ShowServerMessage("The user " + message->senderName + " is no longer connected to the Server.");
        return;
    }
    SMyPrivMsgSendInfo info;
    info.userId = message->senderId;
    info.userName = MacToQString(message->senderName);
    info.quote = MacToQString(message->text);
    // The window may close while the send window is open: keep what the reply needs.
    const QByteArray quote = message->text;
    // Passing windowId as replyTo makes a successful reply remove the stored message and close its
    // window.
    SendPrivMsgFromWindow(info, quote, windowId);
}

// Recovers the sender from a notice title, so the prefix must match the one DoShowMessage builds.
// "Private message from: Guest" gives "Guest"; "Server Message" gives an empty name, and
// DoReplyStandardMessage then sends nothing.
QByteArray CMyApplication::StandardMessageSender(const QByteArray& title) {
    static const QByteArray prefix = "Private message from: ";
    return title.startsWith(prefix) ? title.mid(prefix.size()) : QByteArray();
}

bool CMyApplication::DoReplyStandardMessage(const QByteArray& title, const QByteArray& text) {
    const QByteArray name = StandardMessageSender(title);
    if (name.isEmpty() || !CanReply()) return false;
    // The notice carries the sender's name only; the first online user of that name gets the reply.
    const uint16_t userId = fUserListView.FindUserByName(name);
    if (userId == 0) {
        ShowServerMessage("The user " + name + " is no longer connected to the Server.");
        return false;
    }
    SMyPrivMsgSendInfo info;
    info.userId = userId;
    info.userName = MacToQString(name);
    info.quote = MacToQString(text);
    return SendPrivMsgFromWindow(info, text, 0);
}

void CMyApplication::PrivMsgWinClosed(uint32_t windowId) {
    fConversation->RemoveMessage(windowId);
}

void CMyApplication::DoShowMessage(TFieldDataObj* fields) {
    const auto sender = uint16_t(UFieldData::GetInteger(fields, Field_UserID));
    const QByteArray name = UFieldData::GetFieldData(fields, Field_UserName).left(63);
    const long options = UFieldData::GetInteger(fields, Field_Options);
    const bool answerOrRefusal = options == kPrivMsg_RefusedMessage || options == kPrivMsg_RefusedChat ||
                                 options == kPrivMsg_AutomaticResponse;
    // Older servers do not filter for us. Automatic answers and refusals are never answered, so two clients
    // cannot keep answering each other.
    if (fServerVersion < 151 && AutomaticResponseOrRefuseMsg(sender, !answerOrRefusal)) return;

    const QByteArray title = "Private message from: " + name;
    // Refusals become plain notices: they are neither logged here nor stored in fConversation, so
    // the title is what DoReplyStandardMessage needs to find the sender.
    if (options == kPrivMsg_RefusedMessage || options == kPrivMsg_RefusedChat) {
        ShowStandardMessage(fields, title, OptSound(0) && OptSound(4));
        return;
    }
    // Two copies are made: message keeps the Mac bytes that a reply will quote, info carries the
    // converted text for the window.
    SMyReceivedPrivMsg message;
    message.senderId = sender;
    message.senderName = name;
    message.text = UFieldData::GetFieldData(fields, Field_Data);
    message.automaticResponse = options == kPrivMsg_AutomaticResponse;
    SMyPrivMsgInfo info;
    info.senderId = sender;
    info.senderName = MacToQString(name);
    info.title = MacToQString(title);
    info.text = MacToQString(message.text);
    info.quote = MacToQString(UFieldData::GetFieldData(fields, Field_QuotingMsg));
    info.automaticResponse = message.automaticResponse;
    info.atBack = fPrefs->Options().showPrivMsgAtBack;
    // The log line has to precede AddMessage, since message is handed over by move there and its
    // text may be gone afterwards. The returned id must be in info before the window is shown,
    // because replying and closing refer to it.
    LogToChatLog("PrivMsg", name, message.text);
    info.windowId = fConversation->AddMessage(std::move(message));
    PlaySoundIf(4, 132);
    fFrontEnd.ConversationFrontEnd().ShowPrivateMessage(info);
}

void CMyApplication::CouldNotSendPrivMsg(const QByteArray& name, const QByteArray& text) {
    fFrontEnd.ConversationFrontEnd().ShowUnsentPrivMsg(MacToQString(name), MacToQString(text));
}

// Returns true when the caller should drop the message. An automatic response takes precedence
// over a refusal, so with both options on the sender gets the response text and the message is
// still dropped. sendReply false suppresses only the answer: with refusal on, an arriving
// automatic response is dropped without one.
bool CMyApplication::AutomaticResponseOrRefuseMsg(uint16_t userId, bool sendReply) {
    // Without the privilege no answer is sent, and the result is false even when the user refuses
    // messages, so the caller goes on.
    if (fServerVersion >= 182 && !HasGeneralPriv(Priv::kSendMessages)) return false;
    const SMyOptions& o = fPrefs->Options();
    if (o.automaticResponse) {
        if (sendReply) {
            const QByteArray response = o.automaticResponseText.isEmpty() ? kDefaultAutomaticResponse
                                                                          : o.automaticResponseText.left(127);
            new CMySendPrivMsgTask(*this, userId, response.constData(), unsigned(response.size()),
                                   kPrivMsg_AutomaticResponse);
        }
        return o.refusePrivateMessages;
    }
    if (o.refusePrivateMessages) {
        if (sendReply) new CMySendPrivMsgTask(*this, userId, nullptr, 0, kPrivMsg_RefusedMessage);
        return true;
    }
    return false;
}

// Same precedence as for messages, but governed by refusePrivateChat and without a way to suppress
// the answer: past the privilege test, a call that finds either option on sends one task.
bool CMyApplication::AutomaticResponseOrRefuseChat(uint16_t userId) {
    if (fServerVersion >= 182 && !HasGeneralPriv(Priv::kSendMessages)) return false;
    const SMyOptions& o = fPrefs->Options();
    if (o.automaticResponse) {
        const QByteArray response =
            o.automaticResponseText.isEmpty() ? kDefaultAutomaticResponse : o.automaticResponseText.left(127);
        // Goes out as an automatic response even when the chat is refused; a client that gets this
        // kind in DoShowMessage does not answer it.
        new CMySendPrivMsgTask(*this, userId, response.constData(), unsigned(response.size()),
                               kPrivMsg_AutomaticResponse);
        return o.refusePrivateChat;
    }
    if (o.refusePrivateChat) {
        new CMySendPrivMsgTask(*this, userId, nullptr, 0, kPrivMsg_RefusedChat);
        return true;
    }
    return false;
}

void CMyApplication::DoBroadcast() {
    // broadcastOpen keeps a second broadcast window from opening while one is running.
    if (!IsConnected() || fConversation->broadcastOpen) {
        fFrontEnd.Beep();
        return;
    }
    if (!HasGeneralPriv(Priv::kBroadcast)) {
        ShowServerMessage("You are not allowed to broadcast.");
        return;
    }
    fConversation->broadcastOpen = true;
    QString entered;
    const int hit = fFrontEnd.ConversationFrontEnd().RunBroadcast(entered);
    // Cleared before any return below, otherwise further broadcasts would stay blocked.
    fConversation->broadcastOpen = false;
    if (hit != 1) return;
    const QByteArray text = QStringToMac(entered);
    // The connection may have dropped while the window was open. Unlike in SendPrivMsgFromWindow,
    // an empty text ends the call and does not reopen the window.
    if (!IsConnected() || text.isEmpty()) {
        fFrontEnd.Beep();
        return;
    }
    new CMyBroadcastTask(*this, text.constData(), unsigned(text.size()));
}
