// CMyApplication: the server events of the conversation features (chat lines, messages, invitations,
// private chat members and subjects), the banner notice and the download queue position.
#include "base/FourCC.h"
#include "client/CMyApplication.h"

#include "client/CMyTask.h"
#include "client/MacText.h"
#include "client/Prefs.h"
#include "client/ServerBanner.h"
#include "protocol/Catalogue.h"
#include "protocol/UTransact.h"

namespace {

uint32_t ChatIdOf(TFieldDataObj* fields) {
    return uint32_t(UFieldData::GetInteger(fields, Field_ChatID));
}

} // namespace

void CMyApplication::AppendToPublicChat(QByteArray text, bool dropLeadingBreak) {
    // The first text shown loses its break, so "\rHello" opens an empty chat as "Hello", while a
    // following "\rHi" keeps its break and starts a new line. A lone "\r" becomes empty here and
    // returns before the flag is set, so the next text still counts as the first.
    if (dropLeadingBreak && !fConversation->publicChatHasText && text.startsWith('\r')) text.remove(0, 1);
    if (text.isEmpty()) return;
    fConversation->publicChatHasText = true;
    fFrontEnd.AppendChat(MacToQString(text));
}

void CMyApplication::AppendToPrivateChat(SMyPrivateChat& chat, QByteArray text, bool dropLeadingBreak) {
    // The same rule as for the public chat, but with a flag for each chat, so every transcript
    // drops its own first break.
    if (dropLeadingBreak && !chat.hasText && text.startsWith('\r')) text.remove(0, 1);
    if (text.isEmpty()) return;
    chat.hasText = true;
    fFrontEnd.AppendPrivateChat(chat.chatId, MacToQString(text));
}

void CMyApplication::ProcessTran_ServerMsg(TFieldDataObj* fields) {
    fFrontEnd.DrawAttention();
    // A sender's user id makes this a private message, which DoShowMessage handles. With id 0 the
    // text is posted as a server or administrator message, cut to 4096 bytes.
    if (UFieldData::GetInteger(fields, Field_UserID) != 0) {
        DoShowMessage(fields);
        return;
    }
    const QByteArray text = UFieldData::GetFieldData(fields, Field_Data).left(4096);
    if (text.isEmpty()) return;
    PostMessage(UFieldData::GetInteger(fields, Field_ChatOptions) == 1 ? kMsg_ServerMessage
                                                                       : kMsg_AdminMessage,
                text);
}

void CMyApplication::ProcessTran_ChatMsg(TFieldDataObj* fields) {
    const uint32_t chatId = ChatIdOf(fields);
    if (chatId != 0) {
        SMyPrivateChat* chat = fConversation->GetChat(chatId);
        // Lines for a chat that is not open are dropped before they reach the log or make a sound.
        if (!chat) return;
        const QByteArray text = UFieldData::GetFieldData(fields, Field_Data);
        if (text.isEmpty()) return;
        LogToChatLog("PrivChat", {}, text);
        AppendToPrivateChat(*chat, text, true);
        PlaySoundIf(1, 129);
        return;
    }
    const QByteArray text = UFieldData::GetFieldData(fields, Field_Data);
    if (text.isEmpty()) return;
    // The log skips the leading line break the chat window drops, so it needs no rule of its own.
    LogToChatLog("Chat", {}, text);
    AppendToPublicChat(text, true);
    // The line is appended even while the public chat is hidden; visibility decides only about the
    // sound. Private chat lines ask for the sound without that test.
    if (fFrontEnd.IsChatVisible()) PlaySoundIf(1, 129);
}

void CMyApplication::ProcessTran_InviteToChat(TFieldDataObj* fields) {
    const uint32_t chatId = ChatIdOf(fields);
    const auto inviter = uint16_t(UFieldData::GetInteger(fields, Field_UserID));
    const QByteArray name = UFieldData::GetFieldData(fields, Field_UserName).left(255);
    // Newer servers refuse for us from the options we sent them.
    if (fServerVersion < 151 && AutomaticResponseOrRefuseChat(inviter)) {
        // The refusal is sent before anything is recorded, so a refused chat leaves no pending
        // entry, sound or window. From server version 151 on, the condition stops at the version
        // and AutomaticResponseOrRefuseChat is not called.
        TFieldDataPtr reject(UFieldData::New());
        UFieldData::AddInteger(reject.get(), Field_ChatID, long(chatId));
        UTransact::SendTransaction(fTransactor, Tran_RejectChatInvite, reject.get());
        return;
    }
    // One invitation per chat: a repeated one is already on screen.
    CMyPendingInvitations& pending = fConversation->invitations;
    // Add would also detect the duplicate, but only after the sound and the call for attention.
    if (pending.Contains(chatId)) return;
    PlaySoundIf(9, 136);
    fFrontEnd.DrawAttention();
    // This must be read before Add, which sets the flag itself when it drops an entry; read
    // afterwards, it would be true at every drop and the user would never be told. With 100
    // waiting and nothing dropped so far, the 101st reads false and the notice appears; the 102nd
    // reads true and only closes the oldest window.
    const bool toldOfDropping = pending.HasDropped();
    uint32_t dropped = 0;
    if (pending.Add(chatId, name, &dropped) == CMyPendingInvitations::EAdded::AddedDroppingOldest) {
        // The dropped invitation's window closes too, so that the screen matches the pending list.
        fFrontEnd.CloseChatInvitation(dropped);
        if (!toldOfDropping) fFrontEnd.ChatInvitationsDropped(int(CMyPendingInvitations::kMax));
    }
    fFrontEnd.ShowChatInvitation(chatId, MacToQString(name));
}

void CMyApplication::ProcessTran_NotifyChatChangeUser(TFieldDataObj* fields) {
    SMyPrivateChat* chat = fConversation->GetChat(ChatIdOf(fields));
    if (!chat) return;
    const auto id = uint16_t(UFieldData::GetInteger(fields, Field_UserID));
    const auto icon = int16_t(UFieldData::GetInteger(fields, Field_UserIconID));
    const auto flags = uint16_t(UFieldData::GetInteger(fields, Field_UserFlags));
    const QByteArray name = UFieldData::GetFieldData(fields, Field_UserName).left(255);
    if (id == 0) return;
    QByteArray previous;
    // One event serves both changes and arrivals: UpdateUser succeeds for a member already listed
    // and hands back the former name; otherwise the user is added below as having joined.
    if (chat->users->UpdateUser(id, icon, flags, name.constData(), unsigned(name.size()), previous)) {
        // The new name is cut to the list's limit before comparing, so the extra bytes of a long
        // name do not pass for a rename. A change of icon or flags alone adds no line.
        if (previous != name.left(CMyUserListView::kMaxNameLength)) {
            AppendToPrivateChat(*chat, ChatNotice::Renamed(previous, name), true);
            PlaySoundIf(1, 129);
        }
        return;
    }
    chat->users->AddUser(id, icon, flags, name.constData(), unsigned(name.size()));
    PlaySoundIf(5, 130);
    // The option governs only the notice line; the join sound above is requested regardless.
    if (OptShowJoinLeave()) AppendToPrivateChat(*chat, ChatNotice::JoinedChat(name, ChatNotice::TimeNow()));
}

void CMyApplication::ProcessTran_NotifyChatDeleteUser(TFieldDataObj* fields) {
    SMyPrivateChat* chat = fConversation->GetChat(ChatIdOf(fields));
    if (!chat) return;
    const auto id = uint16_t(UFieldData::GetInteger(fields, Field_UserID));
    QByteArray name;
    // The deletion supplies the name for the notice, since only the id is read from the event. An
    // id that is 0 or not in the list ends here, without sound or line.
    if (id == 0 || !chat->users->DeleteUserByID(id, name)) return;
    PlaySoundIf(6, 131);
    if (OptShowJoinLeave()) AppendToPrivateChat(*chat, ChatNotice::LeftChat(name, ChatNotice::TimeNow()));
}

void CMyApplication::ProcessTran_NotifyChatSubject(TFieldDataObj* fields) {
    SMyPrivateChat* chat = fConversation->GetChat(ChatIdOf(fields));
    if (!chat) return;
    // The stored, shortened subject feeds both the window's subject and its title, so they agree.
    // An empty one brings the title back to "Private Chat".
    chat->subject = UFieldData::GetFieldData(fields, Field_ChatSubject).left(255);
    fFrontEnd.SetPrivateChatSubject(chat->chatId, MacToQString(chat->subject),
                                    MacToQString(PrivateChatTitle(chat->subject)));
}

void CMyApplication::ProcessTran_ServerBanner(TFieldDataObj* fields) {
    // The previous banner is forgotten whatever follows; the new one comes from the web ("URL ") or
    // through the server.
    fAgreementBanner = SMyBannerInfo();
    CMyServerBanner* banner = ServerBanner();
    if (!banner) return;
    banner->ClearServerBanner();
    const QByteArray type = UFieldData::GetFieldData(fields, Field_ServerBannerType);
    const QByteArray url = UFieldData::GetFieldData(fields, Field_ServerBannerUrl);
    // The checks below need four bytes of type. A shorter type ends here with the old banner
    // already cleared.
    if (type.size() < 4) return;
    if (type.left(4) == "URL ") {
        banner->StartGetBanner("Loading Server Banner...", url, kMsg_ShowBannerToolbar);
        return;
    }
    // Any type other than "URL " has its first four bytes turned into a number for the download.
    banner->StartDownloadBanner(FourCC::FromBytes(type.constData()).ToU32(), url.left(255));
}

void CMyApplication::ProcessTran_DownloadInfo(TFieldDataObj* fields) {
    const auto refNum = uint32_t(UFieldData::GetInteger(fields, Field_RefNum));
    const auto count = uint32_t(UFieldData::GetInteger(fields, Field_WaitingCount));
    // A task may finish and go while it is told; walk a copy.
    const std::vector<CMyTask*> tasks = fTasks;
    // IsTaskInList has to come first: a pointer in the copy may belong to a task that is already
    // gone, and must not be followed until it is found in the live list. Tasks at stage 0 are
    // passed over, and the walk stops at the first task whose ShowWaitingCount returns true.
    for (CMyTask* task : tasks)
        if (IsTaskInList(task) && task->fStage != 0 && task->ShowWaitingCount(refNum, count)) break;
}
