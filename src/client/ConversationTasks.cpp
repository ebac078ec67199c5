// The conversation tasks: opening and joining private chats, private messages, broadcasts.
#include "client/ConversationTasks.h"

#include "client/CMyApplication.h"
#include "client/MacText.h"
#include "protocol/Catalogue.h"

// Adds one Field_UserID per invited user, so inviting three users puts three such fields in the
// request. The request leaves from the constructor; Process has nothing to do but wait for the
// reply.
CMyInviteNewChatTask::CMyInviteNewChatTask(CMyApplication& app, const uint16_t* userIds, unsigned count)
    : CMyTransactTask(app, "Opening private chat...") {
    for (unsigned i = 0; i < count; ++i)
        UFieldData::AddInteger(fFields.get(), Field_UserID, userIds[i]);
    SendRequest(Tran_InviteNewChat);
    SetProgress(1, 2);
}

void CMyInviteNewChatTask::Process() {
    if (!IsReplyComplete()) return;
    // ReceiveReply comes before any field is read: until then fFields is the request, afterwards
    // it is the reply that carries the new chat's ID.
    const long code = ReceiveReply();
    App().CheckServerError(code, fFields.get());
    App().OpenPrivateChatWin(uint32_t(UFieldData::GetInteger(fFields.get(), Field_ChatID)), fFields.get());
    SetProgress(2, 2);
    Finish();
}

QByteArray CMyInviteNewChatTask::GetShortDesc() {
    return QByteArrayLiteral("Opening private chat...");
}

CMyJoinChatTask::CMyJoinChatTask(CMyApplication& app, uint32_t chatId)
    : CMyTransactTask(app, "Joining private chat..."), fChatID(chatId) {
    UFieldData::AddInteger(fFields.get(), Field_ChatID, long(chatId));
    SendRequest(Tran_JoinChat);
}

void CMyJoinChatTask::Process() {
    if (!IsReplyComplete()) {
        ShowReceiveProgress();
        return;
    }
    const long code = ReceiveReply();
    if (code != 0) {
        // The chat cannot be joined: its window goes before the error is shown.
        if (App().GetChatWinByID(fChatID)) {
            App().Conversation().RemoveChat(fChatID);
            App().FrontEnd().ConversationFrontEnd().ClosePrivateChatWindow(fChatID);
        }
        App().CheckServerError(code, fFields.get());
    }
    // The chat is looked up by ID and not held as a pointer, because its window may have been
    // closed while the reply was on its way. A null result skips the update and the task still
    // finishes.
    if (SMyPrivateChat* chat = App().GetChatWinByID(fChatID)) {
        // Cut to 255 bytes while still Mac Roman, where one byte is one character, and converted
        // to Unicode just for the front end.
        chat->subject = UFieldData::GetFieldData(fFields.get(), Field_ChatSubject).left(255);
        App().FrontEnd().ConversationFrontEnd().SetPrivateChatSubject(
            fChatID, MacToQString(chat->subject), MacToQString(PrivateChatTitle(chat->subject)));
        // The old list goes first so that users missing from the reply do not stay behind.
        chat->users->DeleteAll();
        chat->users->AddListFromFields(fFields.get());
    }
    Finish();
}

QByteArray CMyJoinChatTask::GetShortDesc() {
    return QByteArrayLiteral("Joining private chat...");
}

CMySendPrivMsgTask::CMySendPrivMsgTask(CMyApplication& app, uint16_t userId, const void* text,
                                       unsigned long size, uint16_t options, const void* quote,
                                       unsigned long quoteSize)
    : CMyTransactTask(app, "Sending private message...") {
    UFieldData::AddInteger(fFields.get(), Field_UserID, userId);
    UFieldData::AddInteger(fFields.get(), Field_Options, options);
    if (text && size) UFieldData::AddField(fFields.get(), Field_Data, text, size);
    // Unlike the text, the quote is judged by its pointer alone: a non-null quote of size 0 still
    // adds the field.
    if (quote) UFieldData::AddField(fFields.get(), Field_QuotingMsg, quote, quoteSize);
    SendRequest(Tran_SendPrivMsg);
    SetProgress(1, 2);
}

void CMySendPrivMsgTask::Process() {
    ProcessPlainReply();
}

QByteArray CMySendPrivMsgTask::GetShortDesc() {
    return QByteArrayLiteral("Sending private message...");
}

CMyBroadcastTask::CMyBroadcastTask(CMyApplication& app, const void* text, unsigned long size)
    : CMyTransactTask(app, "Broadcasting...") {
    // Added without the test a private message makes, so the caller decides whether there is
    // anything to broadcast.
    UFieldData::AddField(fFields.get(), Field_Data, text, size);
    SendRequest(Tran_Broadcast);
    SetProgress(1, 2);
}

void CMyBroadcastTask::Process() {
    ProcessPlainReply();
}

QByteArray CMyBroadcastTask::GetShortDesc() {
    return QByteArrayLiteral("Sending broadcast...");
}
