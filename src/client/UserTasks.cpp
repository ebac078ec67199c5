// The online-user tasks and the CMyApplication operations that start them.
#include "client/UserTasks.h"

#include "client/CMyApplication.h"
#include "client/MacText.h"
#include "client/UserAccess.h"
#include "protocol/Catalogue.h"

namespace {

// A name between the typographic quotation marks of the Mac Roman set.
QByteArray Quoted(const QByteArray& name) {
    return '\xD2' + name + '\xD3';
}

} // namespace

CMyGetOnlineUsersTask::CMyGetOnlineUsersTask(CMyApplication& app, const QByteArray& description)
    : CMyTransactTask(app, description) {
    // Constructing the task sends the request, so creating one is all a caller does to start it.
    SendRequest(Tran_GetOnlineUsers);
    if (!description.isEmpty()) App().GetUserListView().SetStatus(CMyUserListView::Status_Loading);
}

void CMyGetOnlineUsersTask::Process() {
    // Until the reply is complete, each call only updates the progress and returns; the task
    // finishes on the call that finds it complete.
    if (!IsReplyComplete()) {
        ShowReceiveProgress();
        return;
    }
    // The reply must be received before `fFields` is read, since the error check and the list both
    // take their data from it.
    const long code = ReceiveReply();
    App().CheckServerError(code, fFields.get());
    App().SetOnlineUsers(fFields.get());
    Finish();
}

QByteArray CMyGetOnlineUsersTask::GetShortDesc() {
    return QByteArrayLiteral("Getting list of online users...");
}

CMyGetClientInfoTask::CMyGetClientInfoTask(CMyApplication& app, uint16_t userId, const QByteArray& name)
    : CMyTransactTask(app, "Get info for " + Quoted(name)), fUserID(userId), fName(name) {
    // Request fields have to be in `fFields` before SendRequest. The same member is read again in
    // Process once the reply has been received.
    UFieldData::AddInteger(fFields.get(), Field_UserID, userId);
    SendRequest(Tran_GetClientInfo);
    // Progress has two steps: request sent, then reply handled.
    SetProgress(1, 2);
}

void CMyGetClientInfoTask::Process() {
    if (!IsReplyComplete()) return;
    const long code = ReceiveReply();
    App().CheckServerError(code, fFields.get());
    // The id picks the window, and the name kept since the request serves as its title if the
    // reply has none.
    App().SetUserInfoWinContent(fUserID, fName, fFields.get());
    SetProgress(2, 2);
    Finish();
}

QByteArray CMyGetClientInfoTask::GetShortDesc() {
    return fName.isEmpty() ? QByteArrayLiteral("Get user info...") : "Get info for: " + fName + "...";
}

CMyDisconnectUserTask::CMyDisconnectUserTask(CMyApplication& app, uint16_t userId, const QByteArray& name,
                                             uint16_t mode)
    : CMyTransactTask(app, "Disconnect user " + Quoted(name)), fName(name) {
    UFieldData::AddInteger(fFields.get(), Field_UserID, userId);
    // A plain disconnect, mode 0, leaves the options field out altogether.
    if (mode != 0) UFieldData::AddInteger(fFields.get(), Field_Options, mode);
    // Only mode 2 also sends the user's name, and only when there is one.
    if (mode == 2 && !name.isEmpty()) UFieldData::AddField(fFields.get(), Field_Data, name);
    SendRequest(Tran_DisconnectUser);
    SetProgress(1, 2);
}

void CMyDisconnectUserTask::Process() {
    ProcessPlainReply();
}

QByteArray CMyDisconnectUserTask::GetShortDesc() {
    return fName.isEmpty() ? QByteArrayLiteral("Disconnecting user...")
                           : "Disconnecting user: " + fName + "...";
}

// --- CMyApplication ------------------------------------------------------------------------------------

void CMyApplication::SetOnlineUsers(TFieldDataObj* fields) {
    // Clearing first makes the reply replace the list, so users who are no longer in it disappear.
    fUserListView.DeleteAll();
    fUserListView.AddListFromFields(fields);
    // Ends the loading status set when the request was started.
    fUserListView.SetStatus(CMyUserListView::Status_Listed);
    UpdateInfoBar();
}

void CMyApplication::StartUserListRequest() {
    new CMyGetOnlineUsersTask(*this, "Transferring list of online users...");
    fUserListView.SetStatus(CMyUserListView::Status_Loading);
}

CMyTaskHandle CMyApplication::DoGetClientInfo(uint16_t userId, const QByteArray& name) {
    // An empty handle means that no task was started, here and in the operations below.
    if (!IsConnected() || userId == 0) return {};
    if (!HasGeneralPriv(Priv::kGetClientInfo)) {
        DisplayStandardMessage("Server Message", "You are not allowed to get client information.", 1002, 1,
                               false);
        return {};
    }
    // An open window comes to the front; a new one starts empty under the name the request is made with.
    auto it = fUserInfoWins.find(userId);
    // `fUserInfoWins` maps a user id to its window title, which keeps it to one entry per user.
    // The request goes out in both cases, so asking again refreshes a window that is already
    // there.
    if (it == fUserInfoWins.end()) {
        fUserInfoWins[userId] = name;
        fFrontEnd.ConversationFrontEnd().ShowUserInfo(userId, MacToQString(name), {});
    }
    return (new CMyGetClientInfoTask(*this, userId, name))->Handle();
}

void CMyApplication::SetUserInfoWinContent(uint16_t userId, const QByteArray& name, TFieldDataObj* fields) {
    // The name in the reply, cut to 63 bytes, takes precedence over the one the request was made
    // with.
    QByteArray title = UFieldData::GetFieldData(fields, Field_UserName).left(63);
    if (title.isEmpty()) title = name;
    const QByteArray text = UFieldData::GetFieldData(fields, Field_Data);
    // This adds the entry if there is none, so a reply is shown even when its id is not in the
    // map.
    fUserInfoWins[userId] = title;
    fFrontEnd.ConversationFrontEnd().ShowUserInfo(userId, MacToQString(title), MacToQString(text));
}

// Acts on the user selected in the list, then hands over to the overload that takes an id.
CMyTaskHandle CMyApplication::DoDisconnectUser(uint16_t modifiers) {
    if (!IsConnected()) return {};
    if (!HasGeneralPriv(Priv::kDisconnectUsers)) {
        DisplayStandardMessage("Server Message", "You are not allowed to disconnect users.", 1002, 1, false);
        return {};
    }
    QByteArray name;
    // An id of 0 means there is no user to act on; otherwise `name` is used for the prompt and the
    // task.
    const uint16_t userId = fUserListView.GetSelectedUserID(name);
    if (userId == 0) return {};
    return DoDisconnectUser(userId, name, modifiers);
}

CMyTaskHandle CMyApplication::DoDisconnectUser(uint16_t userId, const QByteArray& name, uint16_t modifiers) {
    // The checks are repeated because this overload can also be called directly, without going
    // through the selection.
    if (!IsConnected()) return {};
    if (!HasGeneralPriv(Priv::kDisconnectUsers)) {
        DisplayStandardMessage("Server Message", "You are not allowed to disconnect users.", 1002, 1, false);
        return {};
    }
    if (userId == 0) return {};
    // Bit 2 is tested first and wins when both are set: modifiers of 6 ask with box 149 and use
    // mode 1, not mode 2.
    if (modifiers & kDisconnectModifierBit2) {
        // Any answer other than 1 falls through to the empty handle at the end, and nothing is
        // sent.
        if (fFrontEnd.AskMessageBox(149, {MacToQString(name)}) == 1)
            return (new CMyDisconnectUserTask(*this, userId, name, 1))->Handle();
    } else if (modifiers & kDisconnectModifierBit1) {
        if (fFrontEnd.AskMessageBox(151, {MacToQString(name)}) == 1)
            return (new CMyDisconnectUserTask(*this, userId, name, 2))->Handle();
    } else {
        // With neither bit set, the request goes out at once without asking.
        return (new CMyDisconnectUserTask(*this, userId, name, 0))->Handle();
    }
    return {};
}
