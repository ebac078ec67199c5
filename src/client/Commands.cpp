// CMyApplication: turning command numbers from buttons, keys and menus into the session's operations.
// The front end says which window a command is aimed at; the window-only effects (showing, hiding,
// closing) go back to it.
#include "client/CMyApplication.h"
#include "servers/CMyTracker.h"
#include "services/Banners.h"

#include "admin/CMyAdmin.h"
#include "client/CMyUserListView.h"
#include "client/Conversation.h"
#include "news/CMyNews.h"

bool CMyApplication::IsCommandAvailable(uint32_t command) {
    switch (command) {
    case 1001:
    case 1002:
    case 1003:
    case 1004:
    case 1005:
    case 1007:
    case 1008:
    case 1009:
    case 1010:
    case 1011:
    case 1012:
    case 1013:
    case 1014:
    case 1024:
    case 1025:
    case 1027:
    case 1031:
    case 1032:
    case 1033:
    case 1034:
    case 1035:
    case 1036:
    case 1037:
    case 1038:
    case 1039:
    case 1041:
    case 1044:
    case 1045:
    case 1060:
    case 1102:
    case 1026:
    case 1028:
    case 1029:
    case 1046:
    case 1061:
        return true;
    default:
        return false;
    }
}

bool CMyApplication::KeyCommand(uint32_t command, const SMyCommandTarget& target) {
    if (fFrontEnd.IsMainWindowMinimised() || !IsCommandAvailable(command)) return false;
    WindowHit(command, 1, 0, target);
    return true;
}

void CMyApplication::WindowHit(uint32_t command, int part, uint16_t modifiers,
                               const SMyCommandTarget& target) {
    const bool alt = modifiers & kCmdMod_Alt;
    const EMyWindowKind kind = target.kind;
    if (fTracker->WindowHit(command, modifiers, target)) return;
    switch (command) {
    case 1001:
        DoShowConnect();
        break;
    case 1002:
        if (alt || (!(fConnectionFlags & kConn_Established) && !fTransactor)) {
            DoShowConnect();
        } else {
            bool wantsWait = false;
            if (ConfirmDisconnect(wantsWait)) DoDisconnect();
        }
        break;
    case 1003:
        DoOptions();
        break;
    case 1004:
        DoChatSend(part == 2);
        break;
    case 1005:
        if (alt)
            fFrontEnd.ConversationFrontEnd().ClearChat();
        else
            DoShowChatWin();
        break;
    case 1007:
        if (ConfirmQuit()) UserQuit();
        break;
    case 1008:
        if (alt)
            DoCloseWindow(target);
        else
            fNews->DoShowNewsWin();
        break;
    case 1061:
        fNews->DoShowMsgBoardWin();
        break;
    case 1140:
        fNews->DoOldPostNewsWin();
        break;
    case 1009:
        DoShowTasksWin();
        break;
    case 1010:
        DoShowUsersWin();
        break;
    case 1011:
    case 1014:
    case 1025: {
        // The selected user of the front user window: the users list, a private chat's members, or the
        // user an information window is about (Get Info there is its Refresh).
        QByteArray name;
        uint16_t id = 0;
        if (kind == EMyWindowKind::Users) {
            id = fUserListView.GetSelectedUserID(name);
        } else if (kind == EMyWindowKind::PrivateChat) {
            if (SMyPrivateChat* chat = fConversation->GetChat(target.chatId))
                id = chat->users->GetSelectedUserID(name);
        } else if (kind == EMyWindowKind::UserInfo && command != 1025) {
            id = target.userId;
            name = target.userName;
        }
        if (id == 0) break;
        if (command == 1011)
            DoOpenPrivateChat(id);
        else if (command == 1014)
            DoSendPrivMsg(id, name);
        else
            DoGetClientInfo(id, name);
        break;
    }
    case 1012:
        DoStopTask();
        break;
    case 1013:
        DoAbout();
        break;
    case 1024:
        if (kind == EMyWindowKind::PrivMsg) {
            DoReplyPrivMsg(target.messageId);
        } else if (kind == EMyWindowKind::Message) {
            // The answered message goes away once the reply is sent.
            if (DoReplyStandardMessage(target.title, target.text))
                fFrontEnd.CloseWindow(target.window, false);
        }
        break;
    case 1027:
        if (kind == EMyWindowKind::UserInfo) DoGetClientInfo(target.userId, target.userName);
        break;
    case 1031:
        DoStartTask();
        break;
    case 1032:
        DoBringFrontPrivMsg();
        break;
    case 1033:
        DoSecret();
        break;
    case 1034:
        DoCloseWindow(target);
        break;
    case 1035:
        if (kind == EMyWindowKind::PrivateChat) DoPrivChatSend(target.chatId, part == 2);
        break;
    case 1036:
        if (kind == EMyWindowKind::ChatInvite) DoAcceptChatInvite(target.chatId);
        break;
    case 1037:
        if (kind == EMyWindowKind::ChatInvite) DoRejectChatInvite(target.chatId);
        break;
    case 1038:
        // The user dropped onto the chat, or the one selected in the users window.
        if (kind == EMyWindowKind::PrivateChat) {
            QByteArray name;
            DoInviteToChat(target.chatId,
                           target.userId ? target.userId : fUserListView.GetSelectedUserID(name));
        }
        break;
    case 1039:
        if (kind == EMyWindowKind::PrivateChat) DoSetChatSubject(target.chatId);
        break;
    case 1041:
        DoBroadcast();
        break;
    case 1044:
        fFrontEnd.ActivateNextWindow();
        break;
    case 1045:
        Banners().DoShowServerInfo();
        break;
    case 1060:
        fFrontEnd.ToggleInfoBar();
        break;
    case 1102:
        // Delete in file and news windows once they exist; disconnect in the user windows.
        if (kind == EMyWindowKind::Users)
            DoDisconnectUser(modifiers);
        else if (kind == EMyWindowKind::UserInfo)
            DoDisconnectUser(target.userId, target.userName, modifiers);
        break;
    default:
        break;
    }
}

void CMyApplication::DoCloseWindow(const SMyCommandTarget& target) {
    switch (target.kind) {
    case EMyWindowKind::Toolbar:
        if (ConfirmQuit()) UserQuit();
        break;
    case EMyWindowKind::Tasks:
    case EMyWindowKind::PublicChat:
    case EMyWindowKind::Users:
        fFrontEnd.CloseWindow(target.window, true);
        break;
    case EMyWindowKind::PrivateChat:
        // Leaving the chat closes its window; a window the session no longer knows just closes.
        if (fConversation->GetChat(target.chatId))
            DoClosePrivateChat(target.chatId);
        else
            fFrontEnd.ConversationFrontEnd().ClosePrivateChatWindow(target.chatId);
        break;
    case EMyWindowKind::Admin:
        // Unsaved changes are asked about first.
        fAdmin->DoAdminClose();
        break;
    case EMyWindowKind::Other:
        break;
    default:
        fFrontEnd.CloseWindow(target.window, false);
        break;
    }
}

void CMyApplication::DoAbout() {
    // An open about window comes forward; otherwise the session words its version text.
    if (fAboutOpen)
        fFrontEnd.ShowWindow(EMyWindowKind::About);
    else
        PostMessage(kMsg_About);
}

void CMyApplication::DoBringFrontPrivMsg() {
    // The newest received message still on screen.
    const auto& messages = fConversation->Messages();
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        if (fFrontEnd.ConversationFrontEnd().BringPrivateMessageToFront(it->first)) return;
}
