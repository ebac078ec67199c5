/*
 * Opens, finds, fills and closes the windows for user information, private chats, chat invitations
 * and private messages, and runs the modal dialogs that go with them. Single windows are held in
 * maps from an id to a guarded pointer, and handlers on each window's Disposed and destroyed
 * signals take it out again. When the session closes a chat, invitation or message by id, the
 * entry is erased first, so the handler finds nothing and reports nothing back. Invitations and
 * messages beyond a limit share one gathering window per kind.
 */
#include "ui/CMyQtConversationWindows.h"

#include "client/CMyApplication.h"
#include "client/Prefs.h"
#include "ui/CMyBannerToolbarWin.h"
#include "ui/CMyChatView.h"
#include "ui/CMyPrivateChatWin.h"
#include "ui/CMyPublicChatWin.h"
#include "ui/CMyQtFrontEnd.h"
#include "ui/CMyQtSessionMessages.h"
#include "ui/CMyQtTrayNotifications.h"
#include "ui/CMyQtWindowPlacement.h"
#include "ui/CMyUserInfoWin.h"
#include "ui/CMyWindow.h"
#include "ui/MessageWindows.h"
#include "ui/PrivMsgWindows.h"
#include "ui/UDesktopNotifier.h"

#include <QApplication>
#include <QTimer>

namespace {

// Takes `window` out of `windows` when it is still there under `key` (or gone already); false when the key
// names another window or nothing.
template <class Map, class Key> bool Forget(Map& windows, Key key, const QObject* window) {
    auto it = windows.find(key);
    // A guarded pointer is already null when QObject::destroyed is emitted, so an empty entry
    // counts as a match. An entry that points to a newer window under the same id is kept.
    if (it == windows.end() || (it->second && it->second.data() != window)) return false;
    windows.erase(it);
    return true;
}

} // namespace

CMyQtConversationWindows::CMyQtConversationWindows(CMyQtFrontEnd& ui) : fUi(ui) {}

CMyQtConversationWindows::~CMyQtConversationWindows() {
    // The windows' handlers use the maps of this object, so the windows have to go while the maps
    // still exist.
    DeleteWindows();
}

void CMyQtConversationWindows::DeleteWindows() {
    // Each window takes itself out of the map as it goes, so the map is emptied first.
    for (const auto& [id, win] : std::exchange(fUserInfo, {}))
        delete win.data();
    for (const auto& [id, win] : std::exchange(fPrivateChats, {}))
        delete win.data();
    for (const auto& [id, win] : std::exchange(fInvitations, {}))
        delete win.data();
    for (const auto& [id, win] : std::exchange(fPrivMsgs, {}))
        delete win.data();
    // Either pointer is null if nothing was ever gathered or the window has gone, and deleting
    // null does nothing.
    delete fGathered.data();
    delete fGatheredInvites.data();
}

// --- the public chat and user information ----------------------------------------------------------------

void CMyQtConversationWindows::AppendChat(const QString& text) {
    if (CMyPublicChatWin* chat = fUi.ChatWindow()) chat->Transcript()->Append(text);
    fUi.Desktop().NotifyChatLine(text, QStringLiteral("chat"),
                                 [this] { fUi.ShowLastingWindow(fUi.ChatWindow()); });
}

void CMyQtConversationWindows::ClearChat() {
    if (CMyPublicChatWin* chat = fUi.BuiltChatWindow()) chat->Transcript()->Clear();
}

bool CMyQtConversationWindows::IsChatVisible() {
    CMyPublicChatWin* chat = fUi.BuiltChatWindow();
    return chat && chat->isVisible();
}

QString CMyQtConversationWindows::TakeChatInput(uint32_t chatId) {
    // Chat id 0 means the public chat and any other id a private one. If the window does not exist
    // the result is an empty string, the same as for an empty entry.
    if (chatId == 0) {
        CMyPublicChatWin* chat = fUi.BuiltChatWindow();
        return chat ? chat->TakeInput() : QString();
    }
    CMyPrivateChatWin* win = PrivateChatWindow(chatId);
    return win ? win->TakeInput() : QString();
}

CMyUserInfoWin* CMyQtConversationWindows::UserInfoWindow(uint16_t userId) const {
    auto it = fUserInfo.find(userId);
    return it == fUserInfo.end() ? nullptr : it->second.data();
}

// There is one window per user: asking again for the same user replaces the content of the open
// window and leaves it where the user put it.
void CMyQtConversationWindows::ShowUserInfo(uint16_t userId, const QString& title, const QString& text) {
    CMyUserInfoWin* win = UserInfoWindow(userId);
    if (!win) {
        win = new CMyUserInfoWin(userId);
        fUserInfo[userId] = win;
        // Both signals can arrive for one window. The first call erases the entry, so the second
        // finds nothing and the session is told only once.
        auto forget = [this, userId, win] {
            if (Forget(fUserInfo, userId, win) && gApp) gApp->UserInfoWinClosed(userId);
        };
        connect(win, &CMyWindow::Disposed, this, forget);
        connect(win, &QObject::destroyed, this, forget);
        // Steps new windows to the right so they do not cover each other. The new window is
        // already counted: the first is moved by 40 + 20 = 60, the seventh by 180, and the eighth
        // starts over at 40.
        if (CMyBannerToolbarWin* main = fUi.MainWindow())
            win->move(main->geometry().topLeft() + QPoint(40 + 20 * int(fUserInfo.size() % 8), 120));
    }
    win->SetContent(title, text);
    win->ApplyAccess();
    win->show();
    fUi.BringToFront(win);
}

void CMyQtConversationWindows::ApplyAccess() {
    for (auto& [id, win] : fUserInfo)
        if (win) win->ApplyAccess();
}

void CMyQtConversationWindows::CloseSessionWindows() {
    // Walks a list of top-level windows that Qt returns by value, so closing one cannot upset the
    // loop, whereas a handler may erase from the maps. Going by kind also covers the window of
    // gathered invitations. Private message windows are not among these kinds and stay open.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        switch (KindOf(w)) {
        case EMyUIKind::UserInfo:
        case EMyUIKind::PrivateChat:
        case EMyUIKind::ChatInvite:
            if (auto* win = qobject_cast<CMyWindow*>(w)) win->ForceClose();
            break;
        default:
            break;
        }
    }
}

// --- private chats ---------------------------------------------------------------------------------------

CMyPrivateChatWin* CMyQtConversationWindows::PrivateChatWindow(uint32_t chatId) const {
    auto it = fPrivateChats.find(chatId);
    return it == fPrivateChats.end() ? nullptr : it->second.data();
}

void CMyQtConversationWindows::SetPrivateChatColors(const SMyColorInfo& colors) {
    for (const auto& [chatId, win] : fPrivateChats)
        if (win) win->SetColors(colors);
}

// A chat that already has a window is only shown and brought forward; `users`, colours and
// position are applied just when the window is built.
void CMyQtConversationWindows::OpenPrivateChatWindow(uint32_t chatId, CMyUserListView& users) {
    CMyPrivateChatWin* win = PrivateChatWindow(chatId);
    if (!win) {
        win = new CMyPrivateChatWin(chatId, users);
        fPrivateChats[chatId] = win;
        // Unlike the handlers for user information, invitations and messages, this one only drops
        // the entry and does not tell the session.
        auto forget = [this, chatId, win] { Forget(fPrivateChats, chatId, win); };
        connect(win, &CMyWindow::Disposed, this, forget);
        connect(win, &QObject::destroyed, this, forget);
        win->SetColors(gApp->Prefs().Options().colors[kColorPrivateChat]);
        win->SetServerVersion(fUi.ServerVersion());
        if (CMyPublicChatWin* chat = fUi.ChatWindow()) win->move(chat->geometry().topLeft() + QPoint(30, 30));
    }
    win->show();
    fUi.BringToFront(win);
    win->Entry()->setFocus(Qt::ActiveWindowFocusReason);
}

void CMyQtConversationWindows::ClosePrivateChatWindow(uint32_t chatId) {
    if (CMyPrivateChatWin* win = PrivateChatWindow(chatId)) {
        // Erased before closing, so the chat counts as having no window from here on, even while
        // the close is still under way.
        fPrivateChats.erase(chatId);
        win->ForceClose();
    }
}

void CMyQtConversationWindows::AppendPrivateChat(uint32_t chatId, const QString& text) {
    CMyPrivateChatWin* win = PrivateChatWindow(chatId);
    if (!win) return;
    win->Transcript()->Append(text);
    // The action looks the window up by id when it runs, since the chat may have been closed since
    // the line came in. The tag holds the chat id, such as "private-chat-7", so each chat has its
    // own.
    fUi.Desktop().NotifyChatLine(text, QStringLiteral("private-chat-%1").arg(chatId), [this, chatId] {
        if (CMyPrivateChatWin* chat = PrivateChatWindow(chatId)) fUi.BringToFront(chat);
    });
}

void CMyQtConversationWindows::SetPrivateChatSubject(uint32_t chatId, const QString& subject,
                                                     const QString& title) {
    if (CMyPrivateChatWin* win = PrivateChatWindow(chatId)) {
        win->SetSubject(subject);
        // SetSubject puts its own title on the window, so the session's title has to be set after
        // it.
        win->setWindowTitle(title);
    }
}

// --- invitations -----------------------------------------------------------------------------------------

void CMyQtConversationWindows::ShowChatInvitation(uint32_t chatId, const QString& inviterName) {
    fUi.Desktop().NotifyIfAway(
        QStringLiteral("Chat Invitation"),
        QStringLiteral("%1 invites you to a private chat.").arg(inviterName),
        [this, chatId] {
            if (CMyChatInviteWin* win = ChatInvitationWindow(chatId))
                fUi.BringToFront(win);
            else if (fGatheredInvites && fGatheredInvites->isVisible())
                fUi.BringToFront(fGatheredInvites);
        },
        QStringLiteral("chat-invitation"));
    // The session shows each chat's invitation once; a window still open for it stays as it is.
    if (fInvitations.count(chatId)) return;
    // Once invitations gather, later ones join them, so a flood does not keep opening windows while the
    // oldest are dropped.
    if (int(fInvitations.size()) >= kMaxInviteWindows ||
        (fGatheredInvites && fGatheredInvites->Count() > 0)) {
        // Reached when the single windows are at their limit, or when the gathering window still
        // holds something even though there is room again. Only once that list is empty do new
        // invitations get their own window.
        GatherInvitation(chatId, inviterName);
        return;
    }
    auto* win = new CMyChatInviteWin(chatId, inviterName);
    fInvitations[chatId] = win;
    // Closed by the user without an answer: the session forgets it; those the session closed are gone.
    auto forget = [this, chatId, win] {
        if (Forget(fInvitations, chatId, win) && gApp) gApp->ChatInvitationClosed(chatId);
    };
    connect(win, &CMyWindow::Disposed, this, forget);
    connect(win, &QObject::destroyed, this, forget);
    fUi.Messages().ShowOrKeep(win);
}

CMyGatheredInvitesWin* CMyQtConversationWindows::GatheredInvitationsWindow() const {
    return fGatheredInvites.data();
}

CMyChatInviteWin* CMyQtConversationWindows::ChatInvitationWindow(uint32_t chatId) const {
    const auto it = fInvitations.find(chatId);
    return it == fInvitations.end() ? nullptr : it->second.data();
}

void CMyQtConversationWindows::GatherInvitation(uint32_t chatId, const QString& inviterName) {
    CMyQtSessionMessages& messages = fUi.Messages();
    if (!fGatheredInvites) {
        auto* win = new CMyGatheredInvitesWin;
        fGatheredInvites = win;
        // The pointer is cleared first, so an invitation that arrives from now on builds a new
        // window instead of joining the one that is going. Invitations still listed were never
        // answered, and the session is told of each; answered ones were removed earlier by
        // CloseChatInvitation.
        connect(win, &CMyWindow::Disposed, this, [this, win] {
            if (fGatheredInvites == win) fGatheredInvites = nullptr;
            fUi.Messages().Forget(win);
            for (uint32_t id : win->ChatIDs())
                if (gApp) gApp->ChatInvitationClosed(id);
        });
        if (CMyBannerToolbarWin* main = fUi.MainWindow())
            win->move(main->geometry().topLeft() + QPoint(80, 160));
    }
    fGatheredInvites->AddInvitation(chatId, inviterName);
    // A window that is visible or already kept for later needs no second showing; the new row is
    // enough.
    if (fGatheredInvites->isVisible() || messages.IsKept(fGatheredInvites.data())) return;
    // Shown once; later invitations only join the list, so a flood does not keep taking the focus.
    messages.ShowOrKeep(fGatheredInvites);
}

void CMyQtConversationWindows::CloseChatInvitation(uint32_t chatId) {
    auto it = fInvitations.find(chatId);
    if (it == fInvitations.end()) {
        // The row is removed first and the count read after it, so the gathering window closes
        // only when its last invitation has just gone. An id that is not listed changes nothing.
        if (fGatheredInvites && fGatheredInvites->RemoveInvitation(chatId) && fGatheredInvites->Count() == 0)
            fGatheredInvites->ForceClose();
        return;
    }
    // The guarded pointer is copied because erasing destroys the one in the map. Erasing before
    // ForceClose keeps the handler from reporting an unanswered invitation to the session that
    // asked for this, and the copy is tested again in case the window is already gone.
    QPointer<CMyChatInviteWin> win = it->second;
    fInvitations.erase(it);
    fUi.Messages().Forget(win.data());
    if (win) win->ForceClose();
}

void CMyQtConversationWindows::ChatInvitationsDropped(int kept) {
    // Said where the invitations gather: by then most wait there.
    if (fGatheredInvites) fGatheredInvites->ShowDroppedNote(kept);
}

// --- private messages ------------------------------------------------------------------------------------

CMyPrivMsgWin* CMyQtConversationWindows::PrivateMessageWindow(uint32_t windowId) const {
    auto it = fPrivMsgs.find(windowId);
    return it == fPrivMsgs.end() ? nullptr : it->second.data();
}

// A message lives either in its own window or as a row of the gathering window, so both places are
// searched.
bool CMyQtConversationWindows::HasMessage(uint32_t windowId) const {
    return fPrivMsgs.count(windowId) || (fGathered && fGathered->MessageIDs().contains(windowId));
}

void CMyQtConversationWindows::ShowPrivateMessage(const SMyPrivMsgInfo& message) {
    CMyQtTrayNotifications& desktop = fUi.Desktop();
    desktop.NotifyIfAway(
        QStringLiteral("Private message from %1").arg(message.senderName), FirstLineOf(message.text),
        [this, id = message.windowId] {
            // If the message can no longer be brought forward, the main window comes up instead,
            // so the user's click is not lost.
            if (!BringPrivateMessageToFront(id)) fUi.ShowLastingWindow(fUi.MainWindow());
        },
        QStringLiteral("private-message-%1").arg(message.senderId));
    desktop.MessageArrived(message.windowId);
    // Only the number of single windows counts here, unlike for invitations: when one closes, the
    // next message gets its own window even if others are still gathered.
    if (int(fPrivMsgs.size()) >= kMaxPrivMsgWindows) {
        GatherPrivateMessage(message);
        return;
    }
    auto* win = new CMyPrivMsgWin(message.windowId, message.senderId, message.senderName);
    win->setWindowTitle(message.title);
    win->SetContent(message.text, message.quote, message.automaticResponse);
    win->ApplyAccess(gApp && gApp->IsConnected());
    const uint32_t id = message.windowId;
    fPrivMsgs[id] = win;
    // Windows the user closes are reported; those the session closed are already forgotten.
    auto forget = [this, id, win] {
        if (Forget(fPrivMsgs, id, win) && gApp) gApp->PrivMsgWinClosed(id);
        // Runs even if Forget found nothing, so the tray is also refreshed for windows the session
        // closed.
        fUi.Desktop().UpdateTraySoon();
    };
    connect(win, &CMyWindow::Disposed, this, forget);
    connect(win, &QObject::destroyed, this, forget);
    // Nothing is shown while the main window is minimised. The window is handed over to be kept,
    // together with whether it belongs at the back.
    if (fUi.IsMainMinimised()) {
        fUi.Messages().Keep(win, message.atBack);
        return;
    }
    if (message.atBack) {
        // Behind the other windows, without taking the focus.
        win->setAttribute(Qt::WA_ShowWithoutActivating);
        win->show();
        win->lower();
        return;
    }
    win->show();
    fUi.BringToFront(win);
}

CMyGatheredMsgsWin* CMyQtConversationWindows::GatheredMessagesWindow() const {
    return fGathered.data();
}

void CMyQtConversationWindows::GatherPrivateMessage(const SMyPrivMsgInfo& message) {
    if (!fGathered) {
        auto* win = new CMyGatheredMsgsWin;
        fGathered = win;
        // Messages that leave the window are forgotten by the session too.
        connect(win, &CMyGatheredMsgsWin::MessageDropped, this, [](uint32_t id) {
            if (gApp) gApp->PrivMsgWinClosed(id);
        });
        // As with gathered invitations, the pointer goes first and then each message left in the
        // list is reported closed. Messages that leave the list while the window stays open are
        // reported by the MessageDropped handler above.
        connect(win, &CMyWindow::Disposed, this, [this, win] {
            if (fGathered == win) fGathered = nullptr;
            fUi.Messages().Forget(win);
            for (uint32_t id : win->MessageIDs())
                if (gApp) gApp->PrivMsgWinClosed(id);
        });
        if (CMyBannerToolbarWin* main = fUi.MainWindow())
            win->move(main->geometry().topLeft() + QPoint(60, 140));
    }
    fGathered->AddMessage(message);
    // Refreshed with each message, because the connection may have changed since the window was
    // built.
    fGathered->ApplyAccess(gApp && gApp->IsConnected());
    if (fGathered->isVisible()) return;
    // Shown once; later messages only join the list, so a flood does not keep taking the focus.
    if (fUi.IsMainMinimised()) {
        // Further messages may arrive while the window is being kept, and it must be handed over
        // only once.
        if (!fUi.Messages().IsKept(fGathered.data())) fUi.Messages().Keep(fGathered.data(), false);
        return;
    }
    if (message.atBack) {
        fGathered->setAttribute(Qt::WA_ShowWithoutActivating);
        fGathered->show();
        fGathered->lower();
        return;
    }
    fGathered->show();
    fUi.BringToFront(fGathered);
}

// Follows the same steps as CloseChatInvitation: an id without its own window is looked for in the
// gathering window, and the map entry is erased before the close so that the session is not told
// of its own request. The tray is updated at the end only for a single window.
void CMyQtConversationWindows::ClosePrivateMessage(uint32_t windowId) {
    auto it = fPrivMsgs.find(windowId);
    if (it == fPrivMsgs.end()) {
        if (fGathered && fGathered->RemoveMessage(windowId) && fGathered->Count() == 0)
            fGathered->ForceClose();
        return;
    }
    QPointer<CMyPrivMsgWin> win = it->second;
    fPrivMsgs.erase(it);
    fUi.Messages().Forget(win.data());
    if (win) win->ForceClose();
    fUi.Desktop().UpdateTray();
}

bool CMyQtConversationWindows::BringPrivateMessageToFront(uint32_t messageId) {
    // The gathering window is tried first, and Select both finds the row and makes it current. A
    // hidden window of either sort counts as not found, so the caller gets false and can show
    // something else.
    if (fGathered && fGathered->isVisible() && fGathered->Select(messageId)) {
        fUi.BringToFront(fGathered);
        return true;
    }
    CMyPrivMsgWin* win = PrivateMessageWindow(messageId);
    if (!win || !win->isVisible()) return false;
    fUi.BringToFront(win);
    return true;
}

// --- modal windows ---------------------------------------------------------------------------------------

int CMyQtConversationWindows::RunSendPrivMsg(const SMyPrivMsgSendInfo& info, QString& text) {
    CMyModal<CMySendPrivMsgWin> win(fUi.Placement().Owner(), fUi.Placement().Over(), info.userName,
                                    info.quote);
    for (;;) {
        if (win.Exec() != 1) return 2;
        // An empty message is not sent; the window stays for the text.
        if (win->Text().isEmpty()) {
            QApplication::beep();
            continue;
        }
        text = win->Text();
        return 1;
    }
}

void CMyQtConversationWindows::ShowUnsentPrivMsg(const QString& name, const QString& text) {
    CMyModal<CMyCouldNotSendPrivMsgWin> win(fUi.Placement().Owner(), fUi.Placement().Over(), name, text);
    win.Exec();
}

// Uses the same results of 1 and 2, but an empty text is returned as it is, so the caller has to
// deal with it.
int CMyQtConversationWindows::RunBroadcast(QString& text) {
    CMyModal<CMyBroadcastWin> win(fUi.Placement().Owner(), fUi.Placement().Over());
    if (win.Exec() != 1) return 2;
    text = win->Text();
    return 1;
}

// The dialog starts with `current` selected. An empty result with 1 means the user confirmed an
// empty subject, which differs from 2, where `subject` is left unchanged.
int CMyQtConversationWindows::RunChatSubject(const QString& current, QString& subject) {
    CMyModal<CMyChatSubjectWin> win(fUi.Placement().Owner(), fUi.Placement().Over(), current);
    if (win.Exec() != 1) return 2;
    subject = win->Subject();
    return 1;
}
