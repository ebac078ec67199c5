#pragma once
// The numbers of the commands of buttons, keys and menus, as the session, the windows and the terminal
// client pass them (CMyApplication::WindowHit, KeyCommand, the features' HandleCommand). The numbers are
// fixed: key tables and saved layouts name them.

#include <cstdint>

enum : uint32_t {
    kCmd_Connect = 1001,                // the selected tracked server, else the connect window
    kCmd_ConnectDisconnect = 1002,      // Alt: the connect window; else disconnect after asking
    kCmd_Options = 1003,                // DoOptions
    kCmd_ChatSend = 1004,               // the public chat's entry line (part 2: as an emote)
    kCmd_ShowChat = 1005,               // DoShowChatWin; Alt: clear the public chat
    kCmd_ShowFiles = 1006,              // DoShowPublicFiles
    kCmd_Quit = 1007,                   // ConfirmQuit
    kCmd_ShowNews = 1008,               // DoShowNewsWin; Alt: close the front window
    kCmd_ShowTasks = 1009,              // DoShowTasksWin
    kCmd_ShowUsers = 1010,              // DoShowUsersWin
    kCmd_PrivateChat = 1011,            // private chat with the user of the front user window
    kCmd_StopTask = 1012,               // DoStopTask
    kCmd_About = 1013,                  // DoAbout
    kCmd_PrivateMessage = 1014,         // private message to the user of the front user window
    kCmd_UserWindowOwn = 1016,          // the front user window's own command
    kCmd_SaveEditUser = 1017,           // account editor: save
    kCmd_CancelEditUser = 1018,         // account editor: cancel
    kCmd_DeleteEditUser = 1019,         // account editor: delete
    kCmd_NewUser = 1020,                // new account
    kCmd_OpenUser = 1021,               // open account
    kCmd_ReplyPrivMsg = 1024,           // reply to a received private message
    kCmd_GetInfo = 1025,                // Get Info (files: DoGetInfo; users: client information)
    kCmd_ConnectToTracked = 1026,       // connect to the selected tracked server
    kCmd_Refresh = 1027,                // Refresh of the front window
    kCmd_ConnectToTrackedAlt = 1028,    // connect to the selected tracked server (the second button)
    kCmd_ShowTracker = 1029,            // DoShowTracker
    kCmd_StartTask = 1031,              // DoStartTask
    kCmd_BringFrontPrivMsg = 1032,      // DoBringFrontPrivMsg
    kCmd_Secret = 1033,                 // DoSecret
    kCmd_CloseWindow = 1034,            // DoCloseWindow
    kCmd_PrivChatSend = 1035,           // a private chat's entry line (part 2: as an emote)
    kCmd_AcceptChatInvite = 1036,       // DoAcceptChatInvite
    kCmd_RejectChatInvite = 1037,       // DoRejectChatInvite
    kCmd_InviteToChat = 1038,           // from a private chat: invite the selected or dropped user
    kCmd_SetChatSubject = 1039,         // DoSetChatSubject
    kCmd_CloseAllFileWindows = 1040,    // DoCloseAllFileWindows
    kCmd_Broadcast = 1041,              // DoBroadcast
    kCmd_NextWindow = 1044,             // activate the next window
    kCmd_ShowServerInfo = 1045,         // DoShowServerInfo
    kCmd_SaveServerBookmark = 1046,     // DoSaveServerBookmark
    kCmd_OpenDloadFolder = 1057,        // DoOpenDloadFolder
    kCmd_ToggleInfoBar = 1060,          // the information bar between server and task texts
    kCmd_ShowMsgBoard = 1061,           // DoShowMsgBoardWin
    kCmd_OpenUserList = 1070,           // DoOpenUserList
    kCmd_GetUserAccountInfo = 1090,     // DoGetUserAccountInfo
    kCmd_View = 1099,                   // front file window: DoView
    kCmd_Download = 1100,               // front file window: DoDownload
    kCmd_Upload = 1101,                 // front file window: DoUpload
    kCmd_Delete = 1102,                 // file and news windows: delete; user windows: disconnect the user
    kCmd_DropOnList = 1104,             // local files dropped onto a file list window
    kCmd_NewFolder = 1105,              // file windows: DoNewFolder; news: create a new bundle
    kCmd_FileSaveInfo = 1107,           // file-info window: save the edited name and comment
    kCmd_FileInfoField = 1108,          // file-info window: its text fields' own command
    kCmd_OpenParent = 1109,             // file and news windows: go back to the parent
    kCmd_DropOnTree = 1110,             // local files dropped onto a file tree window
    kCmd_DropOnExplorerLeft = 1111,     // local files dropped onto an explorer's first pane
    kCmd_DropOnExplorerRight = 1112,    // local files dropped onto an explorer's second pane
    kCmd_OldPostNews = 1140,            // DoOldPostNewsWin
    kCmd_OpenArticle = 1150,            // open the selected article
    kCmd_OpenArticleTree = 1155,        // open the selected article (tree)
    kCmd_NewArticle = 1156,             // new article in the front article list
    kCmd_NewCategory = 1161,            // create a new category
    kCmd_OpenBundleItemList = 1166,     // news bundle list: open the selected item
    kCmd_OpenBundleItemTree = 1167,     // news bundle tree: open the selected item
    kCmd_OpenBundleItemExplorer = 1168, // news bundle explorer: open the selected item
    kCmd_OpenArticleExplorer = 1169,    // open the selected article (explorer)
    kCmd_ArticlePrev = 1170,            // DoNewsArticGoPrev
    kCmd_ArticleNext = 1171,            // DoNewsArticGoNext
    kCmd_ArticleReply = 1172,           // reply to the article
    kCmd_ArticleSend = 1173,            // DoNewsArticSend
    kCmd_ArticleSendAlt = 1174,         // DoNewsArticSend (the second button)
    kCmd_ArticleTitleChanged = 1175,    // DoNewsArticTitleChanged
    kCmd_ArticleParent = 1176,          // DoNewsArticGoParent
    kCmd_ArticleFirstChild = 1177,      // DoNewsArticGoFirstChild
    kCmd_AdminClose = 1180,             // DoAdminClose
    kCmd_AdminRevert = 1181,            // DoAdminRevertUsers
    kCmd_AdminSave = 1182,              // DoAdminSaveUsers
    kCmd_AdminNewUser = 1183,           // DoAdminNewUser
    kCmd_AdminOpenUser = 1184,          // DoAdminOpenUser
    kCmd_AdminDeleteUser = 1185,        // DoAdminDeleteUser
    kCmd_AdminOpenUserAlt = 1186,       // DoAdminOpenUser (the second button)
};
