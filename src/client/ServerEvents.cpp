// CMyApplication: the handlers of the transactions the server starts.
#include "client/CMyApplication.h"

#include "client/MacText.h"
#include "protocol/Catalogue.h"

#include <QLocale>
#include <QTime>

#include <algorithm>

namespace {

// The current local time as the chat notices show it.
QByteArray TimeNow() {
    return QStringToMac(QLocale::system().toString(QTime::currentTime(), QLocale::ShortFormat));
}

} // namespace

void CMyApplication::DispatchIncoming(uint16_t type, TFieldDataObj* fields) {
    switch (type) {
    case Tran_NewMsg:
        ProcessTran_NewMsg(fields);
        break;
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

// Events whose features do not exist yet. Each is read and dropped until its feature arrives:
// the message board (Tran_NewMsg), messages and chat (Tran_ServerMsg, Tran_ChatMsg),
// private chats (Tran_InviteToChat, Tran_NotifyChat*), banners (Tran_ServerBanner) and the server's
// download queue (Tran_DownloadInfo).
void CMyApplication::ProcessTran_NewMsg(TFieldDataObj* fields) {
    (void)fields; // NOT HANDLED YET: message board
}

void CMyApplication::ProcessTran_ServerMsg(TFieldDataObj* fields) {
    (void)fields; // NOT HANDLED YET: private and administrator messages
}

void CMyApplication::ProcessTran_ChatMsg(TFieldDataObj* fields) {
    (void)fields; // NOT HANDLED YET: public and private chat
}

void CMyApplication::ProcessTran_InviteToChat(TFieldDataObj* fields) {
    (void)fields; // NOT HANDLED YET: private chat invitations
}

void CMyApplication::ProcessTran_NotifyChatChangeUser(TFieldDataObj* fields) {
    (void)fields; // NOT HANDLED YET: private chat members
}

void CMyApplication::ProcessTran_NotifyChatDeleteUser(TFieldDataObj* fields) {
    (void)fields; // NOT HANDLED YET: private chat members
}

void CMyApplication::ProcessTran_NotifyChatSubject(TFieldDataObj* fields) {
    (void)fields; // NOT HANDLED YET: private chat subjects
}

void CMyApplication::ProcessTran_ServerBanner(TFieldDataObj* fields) {
    (void)fields; // NOT HANDLED YET: server banners
}

void CMyApplication::ProcessTran_DownloadInfo(TFieldDataObj* fields) {
    (void)fields; // NOT HANDLED YET: positions in the server's download queue
}

void CMyApplication::ProcessTran_UserBroadcast(TFieldDataObj* fields) {
    ShowStandardMessage(fields, "Administrator Message", true);
}

void CMyApplication::ShowStandardMessage(TFieldDataObj* fields, const QByteArray& title, bool withSound) {
    if (!fields || title.isEmpty()) return;
    const QByteArray text = UFieldData::GetFieldData(fields, Field_Data).left(4096);
    if (text.isEmpty()) return;
    const QByteArray shortTitle = title.left(255);
    PostMessage(withSound ? kMsg_TitledMessageSound : kMsg_TitledMessage,
                char(shortTitle.size()) + shortTitle + text);
}

void CMyApplication::ProcessTran_DisconnectMsg(TFieldDataObj* fields) {
    // An empty text leaves the rest to the lost-connection path when the server closes.
    const QByteArray text = UFieldData::GetFieldData(fields, Field_Data).left(255);
    if (!text.isEmpty()) PostMessage(kMsg_DisconnectMsg, text);
}

void CMyApplication::ProcessTran_UserAccess(TFieldDataObj* fields) {
    if (fields && UFieldData::HasField(fields, Field_UserAccess)) {
        const QByteArray access = UFieldData::GetFieldData(fields, Field_UserAccess).left(8);
        std::copy(access.begin(), access.end(), fUserAccess.begin());
    }
    fFrontEnd.ApplyAccess();
}

void CMyApplication::ProcessTran_NotifyChangeUser(TFieldDataObj* fields) {
    const uint16_t id = uint16_t(UFieldData::GetInteger(fields, Field_UserID));
    const int16_t icon = int16_t(UFieldData::GetInteger(fields, Field_UserIconID));
    const uint16_t flags = uint16_t(UFieldData::GetInteger(fields, Field_UserFlags));
    const QByteArray name = UFieldData::GetFieldData(fields, Field_UserName).left(255);
    if (id == 0) return; // no user id: a damaged notice names nobody

    QByteArray previous;
    if (fUserListView.UpdateUser(id, icon, flags, name.constData(), unsigned(name.size()), previous)) {
        // A rename is the whole stored name changing, so an icon or flag change prints nothing.
        if (previous != name.left(CMyUserListView::kMaxNameLength) && fFrontEnd.IsChatVisible()) {
            fFrontEnd.AppendChat(MacToQString("\r <<< " + previous + " is now known as " + name + " >>>"));
            PlaySoundIf(1, 129);
        }
        return;
    }
    fUserListView.AddUser(id, icon, flags, name.constData(), unsigned(name.size()));
    PlaySoundIf(5, 130);
    if (OptShowJoinLeave())
        fFrontEnd.AppendChat(MacToQString("\r <<<   " + name + " has joined at " + TimeNow() + " >>>"));
    UpdateInfoBar();
}

void CMyApplication::ProcessTran_NotifyDeleteUser(TFieldDataObj* fields) {
    const uint16_t id = uint16_t(UFieldData::GetInteger(fields, Field_UserID));
    QByteArray name;
    if (id != 0 && fUserListView.DeleteUserByID(id, name)) {
        if (OptShowJoinLeave())
            fFrontEnd.AppendChat(MacToQString("\r <<<   " + name + " has left at " + TimeNow() + " >>>"));
        PlaySoundIf(6, 131);
    }
    UpdateInfoBar();
}
