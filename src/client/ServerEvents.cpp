// CMyApplication: the handlers of the transactions the server starts.
#include "client/CMyApplication.h"

#include "client/MacText.h"
#include "protocol/Catalogue.h"

#include <algorithm>

// Routes a transaction sent by the server to the code that handles it. Features are asked first,
// in list order, and the first to return true ends the dispatch, so a feature can take a type
// before the switch sees it. The handlers below turn the fields into posted messages, or into
// changes to the user list and the access bytes, and then refresh the chat, sounds and info bar
// that depend on them. State is changed before anything is told about it.
void CMyApplication::DispatchIncoming(uint16_t type, TFieldDataObj* fields) {
    // A feature's own transactions (news of a new article) go to it.
    for (const std::unique_ptr<CMyFeature>& feature : fFeatures)
        if (feature->HandleTransaction(type, fields)) return;
    switch (type) {
    case Tran_ServerMsg:
        ProcessTran_ServerMsg(fields);
        break;
    case Tran_ChatMsg:
        ProcessTran_ChatMsg(fields);
        break;
    case Tran_ShowAgreement:
        ProcessTran_ShowAgreement(fields);
        break;
    case Tran_DisconnectMsg:
        ProcessTran_DisconnectMsg(fields);
        break;
    case Tran_InviteToChat:
        ProcessTran_InviteToChat(fields);
        break;
    case Tran_NotifyChatChangeUser:
        ProcessTran_NotifyChatChangeUser(fields);
        break;
    case Tran_NotifyChatDeleteUser:
        ProcessTran_NotifyChatDeleteUser(fields);
        break;
    case Tran_NotifyChatSubject:
        ProcessTran_NotifyChatSubject(fields);
        break;
    case Tran_ServerBanner:
        ProcessTran_ServerBanner(fields);
        break;
    case Tran_DownloadInfo:
        ProcessTran_DownloadInfo(fields);
        break;
    case Tran_NotifyChangeUser:
        ProcessTran_NotifyChangeUser(fields);
        break;
    case Tran_NotifyDeleteUser:
        ProcessTran_NotifyDeleteUser(fields);
        break;
    case Tran_UserAccess:
        ProcessTran_UserAccess(fields);
        break;
    case Tran_UserBroadcast:
        ProcessTran_UserBroadcast(fields);
        break;
    default:
        break; // not a server event: read and ignored
    }
}

void CMyApplication::ProcessTran_UserBroadcast(TFieldDataObj* fields) {
    ShowStandardMessage(fields, "Administrator Message", true);
}

void CMyApplication::ShowStandardMessage(TFieldDataObj* fields, const QByteArray& title, bool withSound) {
    if (!fields || title.isEmpty()) return;
    // Text beyond 4096 bytes is dropped. A missing or empty text shows nothing at all, not an
    // empty box.
    const QByteArray text = UFieldData::GetFieldData(fields, Field_Data).left(4096);
    if (text.isEmpty()) return;
    // The title's length travels in a single byte, so the title may not exceed 255 bytes.
    const QByteArray shortTitle = title.left(255);
    // The message is a length byte, the title, then the text up to the end: "Administrator
    // Message" gives the byte 21, its 21 characters and the text.
    PostMessage(withSound ? kMsg_TitledMessageSound : kMsg_TitledMessage,
                char(shortTitle.size()) + shortTitle + text);
}

void CMyApplication::ProcessTran_DisconnectMsg(TFieldDataObj* fields) {
    // An empty text leaves the rest to the lost-connection path when the server closes.
    const QByteArray text = UFieldData::GetFieldData(fields, Field_Data).left(255);
    if (!text.isEmpty()) PostMessage(kMsg_DisconnectMsg, text);
}

void CMyApplication::ProcessTran_UserAccess(TFieldDataObj* fields) {
    // Without the field the stored privileges stay as they were, but the features and the front
    // end are still told below.
    if (fields && UFieldData::HasField(fields, Field_UserAccess)) {
        const QByteArray access = UFieldData::GetFieldData(fields, Field_UserAccess).left(8);
        // The copy writes as many bytes as the field has, which is why it was cut to 8 first.
        std::copy(access.begin(), access.end(), fUserAccess.begin());
    }
    // This must follow the copy, so that features and front end work from the new privileges.
    for (const std::unique_ptr<CMyFeature>& feature : fFeatures)
        feature->PrivilegesChanged();
    fFrontEnd.ApplyAccess();
}

void CMyApplication::ProcessTran_NotifyChangeUser(TFieldDataObj* fields) {
    const uint16_t id = uint16_t(UFieldData::GetInteger(fields, Field_UserID));
    const int16_t icon = int16_t(UFieldData::GetInteger(fields, Field_UserIconID));
    const uint16_t flags = uint16_t(UFieldData::GetInteger(fields, Field_UserFlags));
    const QByteArray name = UFieldData::GetFieldData(fields, Field_UserName).left(255);
    if (id == 0) return; // no user id: a damaged notice names nobody

    QByteArray previous;
    // True means the id was already listed; the entry is then updated in place and its old name
    // comes back in `previous`. False leads to the join path below.
    if (fUserListView.UpdateUser(id, icon, flags, name.constData(), unsigned(name.size()), previous)) {
        // A rename is the whole stored name changing, so an icon or flag change prints nothing.
        const bool renamed = previous != name.left(CMyUserListView::kMaxNameLength);
        // Only the public notice and its sound depend on the chat being visible; the list entry
        // has been updated by now.
        if (renamed && fFrontEnd.IsChatVisible()) {
            AppendToPublicChat(ChatNotice::Renamed(previous, name));
            PlaySoundIf(1, 129);
        }
        // Private chats show the rename too, without a sound.
        for (auto& [chatId, chat] : fConversation->Chats()) {
            // Each private chat has its own user list, so membership and the old name are checked
            // per chat.
            QByteArray before;
            if (chat.users->UpdateUser(id, icon, flags, name.constData(), unsigned(name.size()), before) &&
                before != name.left(CMyUserListView::kMaxNameLength))
                AppendToPrivateChat(chat, ChatNotice::Renamed(before, name));
        }
        return;
    }
    // A change notice for an id not yet listed is how a join arrives: the user is added and
    // announced.
    fUserListView.AddUser(id, icon, flags, name.constData(), unsigned(name.size()));
    PlaySoundIf(5, 130);
    // The option governs only the notice; the sound and the info bar do not depend on it.
    if (OptShowJoinLeave()) AppendToPublicChat(ChatNotice::Joined(name, ChatNotice::TimeNow()));
    UpdateInfoBar();
}

void CMyApplication::ProcessTran_NotifyDeleteUser(TFieldDataObj* fields) {
    const uint16_t id = uint16_t(UFieldData::GetInteger(fields, Field_UserID));
    QByteArray name;
    // The name for the notice comes from the removed entry, since only the id is read from the
    // transaction. An unlisted id gives neither notice nor sound.
    if (id != 0 && fUserListView.DeleteUserByID(id, name)) {
        if (OptShowJoinLeave()) AppendToPublicChat(ChatNotice::Left(name, ChatNotice::TimeNow()));
        PlaySoundIf(6, 131);
    }
    UpdateInfoBar();
}
