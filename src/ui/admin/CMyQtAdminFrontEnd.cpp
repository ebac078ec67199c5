/*
 * Puts account administration on screen: one administrator window, a modal sub-window for an
 * account in its list, and separate editors for single accounts. The object registers with the
 * core as its front end; HandleCommand takes a command number and either calls the core directly
 * or runs a method here that gathers input first. Changes go to gApp->Admin() inside RunGuarded,
 * and the result decides whether a window closes or stays open. A sub-window runs its own event
 * loop, in which the session may end, so windows are held in QPointers and gApp and fAdmin are
 * tested again afterwards.
 */
#include "ui/admin/CMyQtAdminFrontEnd.h"

#include "admin/CMyAdmin.h"
#include "client/CMyApplication.h"
#include "client/CommandNumbers.h"
#include "client/MacText.h"
#include "client/Prefs.h"
#include "ui/CMyBannerToolbarWin.h"
#include "ui/CMyQtFrontEnd.h"
#include "ui/CMyUserInfoWin.h"
#include "ui/admin/AccountEditors.h"
#include "ui/admin/CMyAdminWin.h"

#include <QApplication>
#include <QRegularExpression>

namespace {

bool Connected() {
    return gApp && gApp->IsConnected();
}

// A refusal, shown as the session shows its own.
void Refuse(const char* text) {
    // gApp is used untested here, so a caller must have checked it first, as AddNewUser,
    // ModifySelectedUser and OpenUser do.
    gApp->RunGuarded([&] { gApp->DisplayStandardMessage("Server Message", text, 1002, 1, false); });
}

// SMyRect's right and bottom lie just outside the area, while QRect's corner points belong to it.
// Left 10 and right 110 become columns 10 to 109, a width of 100.
QRect RectOf(const SMyRect& r) {
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}

// The inverse of RectOf: QRect::right() is 109 for left 10 and width 100, so adding 1 gives back
// 110. Without it a stored window would shrink by a pixel each time it was closed and reopened.
SMyRect SMyRectOf(const QRect& r) {
    return SMyRect{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
}

// The login a user's information names ("Account: alice" or "Login: alice" on a line of its own).
QString LoginInInfo(const QString& text) {
    // Multiline matching lets ^ and $ work on each line, and the lazy capture leaves trailing
    // blanks out: "Login:  bob  " gives "bob". The first matching line wins. Being static, the
    // pattern is built once.
    static const QRegularExpression line(QStringLiteral("^\\s*(?:account|login)\\s*:\\s*(\\S.*?)\\s*$"),
                                         QRegularExpression::CaseInsensitiveOption |
                                             QRegularExpression::MultilineOption);
    QString plain = text;
    // The multiline anchors look for line feeds, so a login line that follows a carriage return
    // would otherwise not count as starting a line.
    plain.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QRegularExpressionMatch match = line.match(plain);
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace

CMyQtAdminFrontEnd::CMyQtAdminFrontEnd(CMyQtFrontEnd& ui) : fUi(ui) {
    if (gApp) gApp->Admin().SetFrontEnd(this);
}

// The windows were created without a parent, so they are deleted here. A QPointer to a window
// already gone yields null, which delete ignores, and deleting an editor clears its pointer
// without changing the list being walked. The core is told last, so that it keeps no pointer to
// this object.
CMyQtAdminFrontEnd::~CMyQtAdminFrontEnd() {
    delete fAdmin.data();
    for (const QPointer<CMyEditUserWin>& w : fEditors)
        delete w.data();
    if (gApp) gApp->Admin().SetFrontEnd(nullptr);
}

QWidget* CMyQtAdminFrontEnd::Owner() const {
    return fUi.MainWindow();
}

QWidget* CMyQtAdminFrontEnd::Over() const {
    QWidget* front = QApplication::activeWindow();
    return front ? front : Owner();
}

// A disposed window can still exist for a while, so a non-null pointer alone does not mean the
// window is usable.
CMyAdminWin* CMyQtAdminFrontEnd::AdminWindow() const {
    return fAdmin && !fAdmin->IsDisposed() ? fAdmin.data() : nullptr;
}

// Returns a new list, so a caller may close and dispose of windows while it walks the result.
QList<CMyEditUserWin*> CMyQtAdminFrontEnd::EditWindows() const {
    QList<CMyEditUserWin*> out;
    for (const QPointer<CMyEditUserWin>& w : fEditors)
        if (w && !w->IsDisposed()) out.append(w.data());
    return out;
}

// --- the administrator window ------------------------------------------------------------------------------

void CMyQtAdminFrontEnd::ShowAdminWin() {
    if (!gApp) return;
    if (fAdmin && !fAdmin->IsDisposed()) {
        if (fAdmin->isMinimized()) fAdmin->showNormal();
        fAdmin->show();
        fUi.BringToFront(fAdmin);
        return;
    }
    auto* win = new CMyAdminWin(gApp->Admin().AccountList());
    fAdmin = win;
    const SMyOptions& options = gApp->Prefs().Options();
    // Without a stored rectangle the window goes 40 pixels right of and below the main window's
    // bottom left corner.
    if (options.adminWindow.IsSet())
        win->setGeometry(RectOf(options.adminWindow));
    else if (QWidget* main = fUi.MainWindow())
        win->move(main->geometry().bottomLeft() + QPoint(40, 40));
    win->show();
    // The shares are percentages of a width, so they are applied after the window has its geometry
    // and is shown.
    win->SetPanePercent(options.adminPanePercent);
    win->SetColumnPercents(options.adminColumnPercents);
    win->SelectRoot();
    fUi.BringToFront(win);
}

void CMyQtAdminFrontEnd::RememberPlacement(const CMyAdminWin& win) {
    if (!gApp) return;
    SMyOptions& options = gApp->Prefs().Options();
    options.adminWindow = SMyRectOf(win.geometry());
    // A pane share of 0 or less is not stored; the preference then keeps its last usable value.
    if (const int pane = win.PanePercent(); pane > 0) options.adminPanePercent = uint8_t(pane);
    options.adminColumnPercents = win.ColumnPercents();
}

void CMyQtAdminFrontEnd::CloseAdminWin() {
    // fAdmin is cleared before the window closes, so code that runs during the closing finds no
    // administrator window and a nested call returns at once. The placement has to be read while
    // the window still exists.
    const QPointer<CMyAdminWin> win = std::exchange(fAdmin, nullptr);
    if (!win || win->IsDisposed()) return;
    RememberPlacement(*win);
    win->ForceClose();
    win->Dispose();
}

void CMyQtAdminFrontEnd::RunAdminEditUser(bool isNew, const QByteArray& name, const QByteArray& login,
                                          const QByteArray& password,
                                          const std::function<bool(CMyAdminEditUserWin*)>& save) {
    CMyModal<CMyAdminEditUserWin> win(Owner(), Over(), isNew);
    win->Fields()->SetAccount(name, login, password, isNew);
    // The same sub-window is run again after an empty name or login, or after a failed save, so
    // what the user typed is kept. An empty password is let through to `save`. Any result other
    // than 1 leaves without saving.
    for (;;) {
        if (win.Exec() != 1) return;
        // The administrator window may have gone (the connection ended) while the sub-window was open.
        if (!fAdmin || !gApp || !gApp->Admin().IsAdminOpen()) return;
        if (win->Fields()->Name().isEmpty() || win->Fields()->Login().isEmpty()) {
            QApplication::beep();
            continue;
        }
        if (save(win.Get())) return;
    }
}

void CMyQtAdminFrontEnd::AddNewUser() {
    if (!fAdmin || !gApp) return;
    CMyAdmin& admin = gApp->Admin();
    if (!admin.HasPriv(Priv::kCreateAccounts)) {
        Refuse(CMyAdmin::kNotAllowedCreate);
        return;
    }
    RunAdminEditUser(true, {}, {}, UserAccess::GeneratePassword(), [this, &admin](CMyAdminEditUserWin* w) {
        // Stays -1 if the core refuses or the call ends before assigning, which keeps the
        // sub-window open for another try.
        int row = -1;
        gApp->RunGuarded([&] {
            row = admin.AdminAddNewUser(w->Fields()->Name(), w->Fields()->Login(), w->Fields()->Password());
        });
        if (row < 0) return false;
        fAdmin->SelectUser(row);
        return true;
    });
}

void CMyQtAdminFrontEnd::ModifySelectedUser() {
    if (!fAdmin || !gApp) return;
    CMyAdmin& admin = gApp->Admin();
    const int row = fAdmin->GetSelectedUser();
    // The row is checked against the list before At uses it; -1 means that no account is selected.
    if (row < 0 || row >= admin.AccountList().Count()) return;
    const SMyAccount& account = admin.AccountList().At(row);
    // An account that is still new may be edited without the modify privilege.
    if (!account.IsNew() && !admin.HasPriv(Priv::kModifyAccounts)) {
        Refuse(CMyAdmin::kNotAllowedModify);
        return;
    }
    // A password typed in this window before the account was saved is still known; a saved one is not.
    const QByteArray& stored = account.current.password;
    const QByteArray shown = UserAccess::IsPlaceholder(stored) ? stored : UserAccess::Complement(stored);
    // Copied, because `account` refers into the list, which may change while the sub-window is
    // open; the login is the key used to find the row again.
    const QByteArray login = account.current.login;
    RunAdminEditUser(false, account.current.name, login, shown,
                     [this, &admin, login](CMyAdminEditUserWin* w) {
                         // Find the account again: the list may have changed while the sub-window was open.
                         const int at = admin.AccountList().FindLogin(login);
                         // The account is no longer in the list, so there is nothing to change;
                         // true ends the loop and closes the sub-window.
                         if (at < 0) return true;
                         int now = -1;
                         gApp->RunGuarded([&] {
                             now = admin.AdminModifyUser(at, w->Fields()->Name(), w->Fields()->Login(),
                                                         w->Fields()->Password());
                         });
                         if (now < 0) return false;
                         // The core returns the row to select, which need not be the one found
                         // before the change.
                         fAdmin->SelectUser(now);
                         return true;
                     });
}

void CMyQtAdminFrontEnd::DeleteSelectedUsers() {
    if (!fAdmin || !gApp) return;
    bool root = false;
    const std::vector<int> rows = fAdmin->SelectedRows(&root);
    // The root row stands for all accounts when privilege boxes are clicked, but deletion does not
    // accept it: only accounts selected themselves can be deleted.
    if (root || rows.empty()) {
        QApplication::beep();
        return;
    }
    bool deleted = false;
    gApp->RunGuarded([&] { deleted = gApp->Admin().AdminDeleteUsers(rows); });
    // The old row numbers no longer fit the shortened list, so the selection returns to the root.
    if (deleted && fAdmin) fAdmin->SelectRoot();
}

// --- single accounts
// -------------------------------------------------------------------------------------------

void CMyQtAdminFrontEnd::ShowEditUserWin(const SMyEditUserInfo& info) {
    // An account already open comes to the front instead of opening twice.
    if (!info.isNew)
        for (CMyEditUserWin* win : EditWindows())
            if (!win->IsNew() && win->OpenedLogin() == info.login) {
                if (win->isMinimized()) win->showNormal();
                fUi.BringToFront(win);
                return;
            }
    auto* win = new CMyEditUserWin(info);
    // Editors destroyed since the last call have left null pointers behind; they are dropped
    // before the new one is added.
    fEditors.removeAll(nullptr);
    fEditors.append(win);
    // Staggers the editors by the list's size, the new one included: size 1 gives an offset of 80,
    // size 7 gives 200, and size 8 wraps round to 60.
    if (QWidget* main = fUi.MainWindow())
        win->move(main->geometry().bottomLeft() + QPoint(60 + 20 * int(fEditors.size() % 8), 40));
    win->show();
    fUi.BringToFront(win);
}

void CMyQtAdminFrontEnd::OpenUser(const QString& suggested) {
    if (!Connected()) return;
    // Refused before the login is asked for, not after.
    if (!gApp->Admin().HasPriv(Priv::kReadAccounts)) {
        Refuse(CMyAdmin::kNotAllowedRead);
        return;
    }
    CMyModal<CMyOpenUserWin> win(Owner(), Over(), suggested);
    // gApp is tested again because the sub-window ran an event loop, during which the application
    // object may have gone.
    if (win.Exec() != 1 || !gApp) return;
    const QByteArray login = win->Login();
    gApp->RunGuarded([&] { gApp->Admin().DoOpenUser(login); });
}

void CMyQtAdminFrontEnd::OpenUserOfInfoWindow(QWidget* infoWindow) {
    auto* info = qobject_cast<CMyUserInfoWin*>(infoWindow);
    if (!info || !Connected()) return;
    const QString login = LoginInInfo(info->Text());
    // A missing privilege takes this path too: OpenUser checks it first and shows the refusal
    // without asking for a login.
    if (login.isEmpty() || !gApp->Admin().HasPriv(Priv::kReadAccounts)) {
        // Without a login in the information the user names the account (the user's name to start with).
        OpenUser(MacToQString(info->UserName()));
        return;
    }
    gApp->RunGuarded([&] { gApp->Admin().DoOpenUser(QStringToMac(login)); });
}

// --- commands
// ------------------------------------------------------------------------------------------------

bool CMyQtAdminFrontEnd::HandleCommand(uint32_t command, QWidget* target) {
    if (!gApp) return false;
    QWidget* window = target ? target->window() : nullptr;
    switch (command) {
    case kCmd_NewUser:
        gApp->RunGuarded([] { gApp->Admin().DoNewUser(); });
        return true;
    case kCmd_OpenUser:
        OpenUser();
        return true;
    case kCmd_OpenUserList:
        gApp->RunGuarded([] { gApp->Admin().DoOpenUserList(); });
        return true;
    case kCmd_GetUserAccountInfo:
        if (KindOf(window) != EMyUIKind::UserInfo) return false;
        OpenUserOfInfoWindow(window);
        return true;
    case kCmd_SaveEditUser:
    case kCmd_CancelEditUser:
    case kCmd_DeleteEditUser: {
        auto* editor = qobject_cast<CMyEditUserWin*>(window);
        if (!editor) return false;
        // The core call may itself get rid of the editor, so afterwards it is reached through this
        // pointer and not through `editor`.
        QPointer<CMyEditUserWin> guard(editor);
        // Cancel closes at once. Save and delete close the editor only if the core returns true;
        // otherwise it stays open with its contents.
        bool done = command == kCmd_CancelEditUser;
        const SMyEditUserInfo info = editor->Info();
        if (command == kCmd_SaveEditUser)
            gApp->RunGuarded([&] { done = gApp->Admin().DoSaveEditUser(info); });
        if (command == kCmd_DeleteEditUser)
            gApp->RunGuarded([&] { done = gApp->Admin().DoDeleteEditUser(info); });
        if (done && guard) {
            guard->ForceClose();
            guard->Dispose();
        }
        return true;
    }
    default:
        break;
    }
    // The range test relies on kCmd_AdminClose and kCmd_AdminOpenUserAlt being the lowest and
    // highest numbers of the administrator window's commands. A number in between without a case
    // of its own still counts as handled.
    if (command < kCmd_AdminClose || command > kCmd_AdminOpenUserAlt) return false;
    if (!fAdmin || window != fAdmin.data()) return false;
    switch (command) {
    case kCmd_AdminClose:
        gApp->RunGuarded([] { gApp->Admin().DoAdminClose(); });
        break;
    case kCmd_AdminRevert:
        gApp->RunGuarded([] { gApp->Admin().DoAdminRevertUsers(); });
        // Reverting, like saving below, can change the rows, so the selection goes back to the
        // root, provided the window is still there.
        if (fAdmin) fAdmin->SelectRoot();
        break;
    case kCmd_AdminSave:
        gApp->RunGuarded([] { gApp->Admin().DoAdminSaveUsers(); });
        if (fAdmin) fAdmin->SelectRoot();
        break;
    case kCmd_AdminNewUser:
        AddNewUser();
        break;
    case kCmd_AdminOpenUser:
    case kCmd_AdminOpenUserAlt:
        ModifySelectedUser();
        break;
    case kCmd_AdminDeleteUser:
        DeleteSelectedUsers();
        break;
    default:
        break;
    }
    return true;
}

void CMyQtAdminFrontEnd::CloseSessionWindows() {
    CloseAdminWin();
    for (CMyEditUserWin* win : EditWindows()) {
        win->ForceClose();
        win->Dispose();
    }
}

void CMyQtAdminFrontEnd::ApplyAccess() {
    if (fAdmin) fAdmin->UpdateAccessView();
    for (CMyEditUserWin* win : EditWindows())
        win->ApplyAccess();
}
