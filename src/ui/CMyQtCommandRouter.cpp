/*
 * Routes each button hit or key to whoever handles it. The front ends for files, accounts and news
 * are asked in that order, and the first to return true ends the search; otherwise the command
 * goes to gApp with a target that TargetOf reads from the window. Calls into gApp that run
 * commands go through RunGuarded. The other direction is here too: the session asks for windows to
 * be shown, hidden or closed through ShowWindow and CloseWindow.
 */
#include "ui/CMyQtCommandRouter.h"

#include "client/CMyApplication.h"
#include "client/CommandNumbers.h"
#include "client/MacText.h"
#include "ui/CMyBannerToolbarWin.h"
#include "ui/CMyKeyTable.h"
#include "ui/CMyPrivateChatWin.h"
#include "ui/CMyPublicChatWin.h"
#include "ui/CMyQtFrontEnd.h"
#include "ui/CMyQtTrayNotifications.h"
#include "ui/CMyTasksWin.h"
#include "ui/CMyUserInfoWin.h"
#include "ui/CMyUserListWin.h"
#include "ui/CMyWindow.h"
#include "ui/MessageWindows.h"
#include "ui/PrivMsgWindows.h"
#include "ui/admin/CMyQtAdminFrontEnd.h"
#include "ui/files/CMyQtFilesFrontEnd.h"
#include "ui/news/CMyQtNewsFrontEnd.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>

namespace {

// Hit modifiers as the disconnect command reads them: bit 1 Alt, bit 2 Shift (bit 0 Ctrl).
uint16_t ModifierBits(Qt::KeyboardModifiers mods) {
    // Alt and Shift together give 2 + 4 = 6, and Ctrl alone gives 1. Other modifiers are dropped.
    uint16_t bits = 0;
    if (mods & Qt::ControlModifier) bits |= 1u << 0;
    if (mods & Qt::AltModifier) bits |= 1u << 1;
    if (mods & Qt::ShiftModifier) bits |= 1u << 2;
    return bits;
}

} // namespace

CMyQtCommandRouter::CMyQtCommandRouter(CMyQtFrontEnd& ui) : fUi(ui) {}

// Takes a snapshot of what the window is about, so the session needs no widget pointer to learn
// the chat, message or user. A null window gives a default target, and kinds not listed carry only
// the kind and the window.
SMyCommandTarget CMyQtCommandRouter::TargetOf(QWidget* window) {
    SMyCommandTarget target;
    if (!window) return target;
    target.kind = KindOf(window);
    target.window = window;
    switch (target.kind) {
    case EMyUIKind::PrivateChat:
        target.chatId = static_cast<CMyPrivateChatWin*>(window)->ChatID();
        break;
    case EMyUIKind::ChatInvite:
        // Two classes share this kind, so the class is checked at run time. For the gathering
        // window the selected row decides which chat is meant, and 0 comes back if none is
        // selected.
        if (auto* invitation = qobject_cast<CMyChatInviteWin*>(window))
            target.chatId = invitation->ChatID();
        else if (auto* gathered = qobject_cast<CMyGatheredInvitesWin*>(window))
            target.chatId = gathered->SelectedChatID();
        break;
    case EMyUIKind::PrivMsg:
        if (auto* message = qobject_cast<CMyPrivMsgWin*>(window))
            target.messageId = message->WindowID();
        else if (auto* gathered = qobject_cast<CMyGatheredMsgsWin*>(window))
            target.messageId = gathered->SelectedID();
        break;
    case EMyUIKind::UserInfo: {
        // Unlike the shared kinds above, this one is cast unchecked, so a window may report this
        // kind only if it really is a CMyUserInfoWin.
        auto* info = static_cast<CMyUserInfoWin*>(window);
        target.userId = info->UserID();
        target.userName = info->UserName();
        break;
    }
    case EMyUIKind::Message: {
        auto* message = static_cast<CMyMessageWin*>(window);
        target.title = QStringToMac(message->MessageTitle());
        target.text = QStringToMac(message->MessageText());
        break;
    }
    default:
        break;
    }
    return target;
}

void CMyQtCommandRouter::WindowHit(uint32_t command, int part, Qt::KeyboardModifiers modifiers,
                                   QWidget* source) {
    if (!gApp) return;
    // The window is looked up again for each: a feature's front end may have changed which is in front.
    auto window = [&] { return source ? source->window() : fUi.FrontWindow(); };
    if (fUi.Files() && fUi.Files()->HandleCommand(command, modifiers, window())) return;
    if (fUi.Admin() && fUi.Admin()->HandleCommand(command, window())) return;
    if (fUi.News() && fUi.News()->HandleCommand(command, modifiers, window())) return;
    // Read only after the front ends have declined, so the target describes the window as it is
    // now.
    const SMyCommandTarget target = TargetOf(window());
    gApp->RunGuarded([&] { gApp->WindowHit(command, part, ModifierBits(modifiers), target); });
}

// Works like WindowHit but always aims at the front window and reports whether the key was used.
// While the main window is minimised the three front ends are skipped, yet the session is still
// asked.
bool CMyQtCommandRouter::KeyCommand(uint32_t command) {
    if (!gApp) return false;
    if (fUi.Files() && !fUi.IsMainMinimised() &&
        fUi.Files()->HandleCommand(command, QApplication::keyboardModifiers(), fUi.FrontWindow()))
        return true;
    if (fUi.Admin() && !fUi.IsMainMinimised() && fUi.Admin()->HandleCommand(command, fUi.FrontWindow()))
        return true;
    if (fUi.News() && !fUi.IsMainMinimised() &&
        fUi.News()->HandleCommand(command, QApplication::keyboardModifiers(), fUi.FrontWindow()))
        return true;
    bool taken = false;
    const SMyCommandTarget target = TargetOf(fUi.FrontWindow());
    gApp->RunGuarded([&] { taken = gApp->KeyCommand(command, target); });
    return taken;
}

bool CMyQtCommandRouter::KeyPressed(const QKeyEvent& key) {
    const uint32_t command = CMyKeyTable::Match(key);
    // Match gives 0 for a key without a command, which ends here as not taken.
    return command && KeyCommand(command);
}

void CMyQtCommandRouter::InviteDroppedUser(QWidget* chatWindow, uint16_t userId) {
    if (!gApp || !chatWindow) return;
    // The chat comes from the window the user was dropped on, and the dropped user's id is then
    // added to the target, so the selection in the user list plays no part.
    SMyCommandTarget target = TargetOf(chatWindow);
    target.userId = userId;
    gApp->RunGuarded([&] { gApp->WindowHit(kCmd_InviteToChat, 1, 0, target); });
}

void CMyQtCommandRouter::DoCloseWindow(QWidget* window) {
    if (!window) return;
    // The main window may go to the tray instead of closing; CloseToTray returning true means the
    // matter is settled and the session is not told.
    if (window == fUi.MainWindow() && fUi.Desktop().CloseToTray()) return;
    if (gApp) {
        const SMyCommandTarget target = TargetOf(window);
        gApp->RunGuarded([&] { gApp->DoCloseWindow(target); });
    } else {
        // With no session to decide, the window is closed directly.
        CloseWindow(window, false);
    }
}

void CMyQtCommandRouter::ShowWindow(EMyWindowKind kind) {
    switch (kind) {
    case EMyUIKind::Tasks:
        fUi.ShowLastingWindow(fUi.TasksWindow());
        break;
    case EMyUIKind::PublicChat:
        fUi.ShowLastingWindow(fUi.ChatWindow());
        break;
    case EMyUIKind::Users:
        fUi.ShowLastingWindow(fUi.UsersWindow());
        break;
    case EMyUIKind::Toolbar:
        fUi.ShowLastingWindow(fUi.MainWindow());
        break;
    case EMyUIKind::About:
        fUi.RaiseAbout();
        break;
    default:
        break;
    }
}

// Hiding comes first and applies to any widget, without asking about unsent text. A dialog is
// rejected so that a running exec loop ends as if cancelled. Other windows must be a CMyWindow and
// are closed and disposed of; a widget that is neither is left alone.
void CMyQtCommandRouter::CloseWindow(QObject* window, bool hideOnly) {
    auto* widget = qobject_cast<QWidget*>(window);
    if (!widget) return;
    if (hideOnly) {
        widget->hide();
    } else if (auto* dialog = qobject_cast<QDialog*>(widget)) {
        dialog->reject();
    } else if (auto* win = qobject_cast<CMyWindow*>(widget)) {
        // An article not sent yet is asked about first.
        if (fUi.News() && !fUi.News()->MayClose(win)) return;
        win->ForceClose();
        win->Dispose();
    }
}
