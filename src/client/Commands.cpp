// CMyApplication: turning command numbers from buttons, keys and menus into the session's operations.
// The front end says which window a command is aimed at; the window-only effects (showing, hiding,
// closing) go back to it.
#include "client/CMyApplication.h"

#include "client/CMyUserListView.h"
#include "client/CommandNumbers.h"
#include "client/Conversation.h"

bool CMyApplication::IsCommandAvailable(uint32_t command) {
    switch (command) {
    case kCmd_Connect:
    case kCmd_ConnectDisconnect:
    case kCmd_Options:
    case kCmd_ChatSend:
    case kCmd_ShowChat:
    case kCmd_Quit:
    case kCmd_ShowNews:
    case kCmd_ShowTasks:
    case kCmd_ShowUsers:
    case kCmd_PrivateChat:
    case kCmd_StopTask:
    case kCmd_About:
    case kCmd_PrivateMessage:
    case kCmd_ReplyPrivMsg:
    case kCmd_GetInfo:
    case kCmd_Refresh:
    case kCmd_StartTask:
    case kCmd_BringFrontPrivMsg:
    case kCmd_Secret:
    case kCmd_CloseWindow:
    case kCmd_PrivChatSend:
    case kCmd_AcceptChatInvite:
    case kCmd_RejectChatInvite:
    case kCmd_InviteToChat:
    case kCmd_SetChatSubject:
    case kCmd_Broadcast:
    case kCmd_NextWindow:
    case kCmd_ShowServerInfo:
    case kCmd_ToggleInfoBar:
    case kCmd_Delete:
    case kCmd_ConnectToTracked:
    case kCmd_ConnectToTrackedAlt:
    case kCmd_ShowTracker:
    case kCmd_SaveServerBookmark:
    case kCmd_ShowMsgBoard:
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
    // The features' own commands (and their windows' share of the common ones) go to them first.
    for (const std::unique_ptr<CMyFeature>& feature : fFeatures)
        if (feature->HandleCommand(command, part, modifiers, target)) return;
    switch (command) {
    case kCmd_Connect:
        DoShowConnect();
        break;
    case kCmd_ConnectDisconnect:
        if (alt || (!(fConnectionFlags & kConn_Established) && !fTransactor)) {
            DoShowConnect();
        } else {
            bool wantsWait = false;
            if (ConfirmDisconnect(wantsWait)) DoDisconnect();
        }
        break;
    case kCmd_Options:
        DoOptions();
        break;
    case kCmd_ChatSend:
        DoChatSend(part == 2);
        break;
    case kCmd_ShowChat:
        if (alt)
            fFrontEnd.ClearChat();
        else
            DoShowChatWin();
        break;
    case kCmd_Quit:
        if (ConfirmQuit()) UserQuit();
        break;
    case kCmd_ShowNews:
        // Without the modifier, the news window (the news feature's).
        if (alt) DoCloseWindow(target);
        break;
    case kCmd_ShowTasks:
        DoShowTasksWin();
        break;
    case kCmd_ShowUsers:
        DoShowUsersWin();
        break;
    case kCmd_PrivateChat:
    case kCmd_PrivateMessage:
    case kCmd_GetInfo: {
        // The selected user of the front user window: the users list, a private chat's members, or the
        // user an information window is about (Get Info there is its Refresh).
        QByteArray name;
        uint16_t id = 0;
        if (kind == EMyWindowKind::Users) {
            id = fUserListView.GetSelectedUserID(name);
        } else if (kind == EMyWindowKind::PrivateChat) {
            if (SMyPrivateChat* chat = fConversation->GetChat(target.chatId))
                id = chat->users->GetSelectedUserID(name);
        } else if (kind == EMyWindowKind::UserInfo && command != kCmd_GetInfo) {
            id = target.userId;
            name = target.userName;
        }
        if (id == 0) break;
        if (command == kCmd_PrivateChat)
            DoOpenPrivateChat(id);
        else if (command == kCmd_PrivateMessage)
            DoSendPrivMsg(id, name);
        else
            DoGetClientInfo(id, name);
        break;
    }
    case kCmd_StopTask:
        DoStopTask();
        break;
    case kCmd_About:
        DoAbout();
        break;
    case kCmd_ReplyPrivMsg:
        if (kind == EMyWindowKind::PrivMsg) {
            DoReplyPrivMsg(target.messageId);
        } else if (kind == EMyWindowKind::Message) {
            // The answered message goes away once the reply is sent.
            if (DoReplyStandardMessage(target.title, target.text))
                fFrontEnd.CloseWindow(target.window, false);
        }
        break;
    case kCmd_Refresh:
        if (kind == EMyWindowKind::UserInfo) DoGetClientInfo(target.userId, target.userName);
        break;
    case kCmd_StartTask:
        DoStartTask();
        break;
    case kCmd_BringFrontPrivMsg:
        DoBringFrontPrivMsg();
        break;
    case kCmd_Secret:
        DoSecret();
        break;
    case kCmd_CloseWindow:
        DoCloseWindow(target);
        break;
    case kCmd_PrivChatSend:
        if (kind == EMyWindowKind::PrivateChat) DoPrivChatSend(target.chatId, part == 2);
        break;
    case kCmd_AcceptChatInvite:
        if (kind == EMyWindowKind::ChatInvite) DoAcceptChatInvite(target.chatId);
        break;
    case kCmd_RejectChatInvite:
        if (kind == EMyWindowKind::ChatInvite) DoRejectChatInvite(target.chatId);
        break;
    case kCmd_InviteToChat:
        // The user dropped onto the chat, or the one selected in the users window.
        if (kind == EMyWindowKind::PrivateChat) {
            QByteArray name;
            DoInviteToChat(target.chatId,
                           target.userId ? target.userId : fUserListView.GetSelectedUserID(name));
        }
        break;
    case kCmd_SetChatSubject:
        if (kind == EMyWindowKind::PrivateChat) DoSetChatSubject(target.chatId);
        break;
    case kCmd_Broadcast:
        DoBroadcast();
        break;
    case kCmd_NextWindow:
        fFrontEnd.ActivateNextWindow();
        break;
    case kCmd_ToggleInfoBar:
        fFrontEnd.ToggleInfoBar();
        break;
    case kCmd_Delete:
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
    // A feature's window (the accounts window asks about unsaved changes first).
    for (const std::unique_ptr<CMyFeature>& feature : fFeatures)
        if (feature->CloseWindow(target)) return;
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
            fFrontEnd.ClosePrivateChatWindow(target.chatId);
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
        if (fFrontEnd.BringPrivateMessageToFront(it->first)) return;
}
