/*
 * Checks what the logged-in user may do with accounts, keeps the administrator's list and starts
 * the tasks that talk to the server. DoOpenUserList starts a task whose reply comes back through
 * ShowAdminWin, which fills fList and opens the window. The window's edits change fList alone;
 * nothing is sent until SendChanges turns the differences into one request. Single accounts skip
 * the list and go straight from an editor or the terminal to a task. fAdminOpen records whether
 * the window is open, even when no front end is set.
 */
#include "admin/CMyAdmin.h"

#include "admin/AdminTasks.h"
#include "client/CMyApplication.h"
#include "client/CMyFrontEnd.h"
#include "client/MacText.h"

namespace {

// 0xD2 and 0xD3 are the opening and closing curly double quotes in Mac Roman, so the result is Mac
// text and needs MacToQString before Qt can show it, as Ask does.
QByteArray Quoted(const QByteArray& login) {
    return '\xD2' + login + '\xD3';
}

} // namespace

CMyAdmin::CMyAdmin(CMyApplication& app) : fApp(app) {}

// Read from the application at each call and not cached, so a change of privileges counts from the
// next check on. The method shares its name with the scope that holds DefaultAccess and the
// limits: before "::" C++ looks up only namespaces and types, so
// UserAccess::DefaultAccess(UserAccess()) uses both.
SMyUserAccess CMyAdmin::UserAccess() const {
    SMyUserAccess access;
    access.bytes = fApp.GetUserAccess();
    return access;
}

void CMyAdmin::Refuse(const QByteArray& text, const QByteArray& title) {
    fApp.DisplayStandardMessage(title, text, 1002, 1, false);
}

// The placeholder is let through whatever its length, since it stands for a password that is not
// being changed. An empty password passes too. The message spells out the limit, so it has to
// change together with kMaxPasswordLength.
bool CMyAdmin::CheckPassword(const QByteArray& password) {
    if (!UserAccess::IsPlaceholder(password) && password.size() > UserAccess::kMaxPasswordLength) {
        Refuse("Please select a password that is no longer than 31 characters.", "Password too long");
        return false;
    }
    return true;
}

// AskQuestion numbers the buttons from 1, so the button that confirms has to come first in the
// list. Every other answer counts as a no.
bool CMyAdmin::Ask(const QByteArray& title, const QByteArray& text, const QStringList& buttons) {
    return fApp.FrontEnd().AskQuestion(MacToQString(title), MacToQString(text), buttons) == 1;
}

// --- the administrator window ------------------------------------------------------------------------------

CMyTaskHandle CMyAdmin::DoOpenUserList() {
    if (!fApp.IsConnected()) return {};
    if (fApp.GetServerVersion() < 184) {
        fApp.FrontEnd().Beep();
        return {};
    }
    // An open window is not loaded again, which would replace the list and the unsaved changes in
    // it.
    if (fAdminOpen) {
        if (fFrontEnd) fFrontEnd->ShowAdminWin();
        return {};
    }
    if (HasPriv(Priv::kReadAccounts)) {
        return (new CMyOpenUserListTask(fApp))->Handle();
    } else if (HasPriv(Priv::kCreateAccounts)) {
        ShowAdminWin(nullptr);
    } else {
        Refuse(kNotAllowedAdminister);
    }
    return {};
}

// Also called without a reply, by DoOpenUserList for a user who may create accounts but not read
// them; the list then starts empty. If the reply cannot be read, a window that was open is closed
// and fAdminOpen reset, so the next DoOpenUserList starts afresh.
void CMyAdmin::ShowAdminWin(const TFieldDataObj* fields) {
    if (!fields) {
        fList.Clear("All New Accounts");
    } else if (!fList.AddListFromFields(fields)) {
        Refuse("Cannot read account list.");
        if (fAdminOpen && fFrontEnd) fFrontEnd->CloseAdminWin();
        fAdminOpen = false;
        return;
    }
    fAdminOpen = true;
    if (fFrontEnd) fFrontEnd->ShowAdminWin();
}

int CMyAdmin::AdminAddNewUser(const QByteArray& name, const QByteArray& login, const QByteArray& password) {
    if (!HasPriv(Priv::kCreateAccounts)) {
        Refuse(kNotAllowedCreate);
        return -1;
    }
    if (name.isEmpty() || login.isEmpty() || !CheckPassword(password)) return -1;
    // FindLogin gives a row, and row 0 is a valid match, hence the comparison with 0.
    if (fList.FindLogin(login) >= 0) {
        Refuse("Cannot create account " + Quoted(login) +
                   " because there is already an account with that login.",
               "New Account");
        return -1;
    }
    // The list keeps the password in its wire form, so it is converted here and not when the
    // changes are sent. The new account starts with default privileges worked out from the
    // administrator's own.
    return fList.AddNewUser(name, login, UserAccess::PasswordToWire(password),
                            UserAccess::DefaultAccess(UserAccess()));
}

int CMyAdmin::AdminModifyUser(int row, const QByteArray& name, const QByteArray& login,
                              const QByteArray& password) {
    if (row < 0 || row >= fList.Count()) return -1;
    // A new account exists only in this list, so correcting it does not take the privilege to
    // modify accounts.
    if (!fList.At(row).IsNew() && !HasPriv(Priv::kModifyAccounts)) {
        Refuse(kNotAllowedModify);
        return -1;
    }
    if (name.isEmpty() || login.isEmpty() || !CheckPassword(password)) return -1;
    // The row being edited is passed along so that an account keeping its login does not count as
    // its own duplicate.
    if (fList.FindLogin(login, row) >= 0) {
        Refuse("Cannot rename account " + Quoted(login) +
                   " because there is already an account with that login.",
               "Edit Account");
        return -1;
    }
    return fList.ModifyUser(row, name, login, UserAccess::PasswordToWire(password));
}

bool CMyAdmin::AdminDeleteUsers(const std::vector<int>& rows, bool confirm) {
    if (rows.empty()) return false;
    // The privilege to delete is needed as soon as one selected account exists on the server. With
    // a new account in row 2 and a saved one in row 5, deleting row 2 alone needs no privilege,
    // but deleting both does. Rows outside the list are passed over in this check.
    bool anyExisting = false;
    for (int row : rows)
        if (row >= 0 && row < fList.Count() && !fList.At(row).IsNew()) anyExisting = true;
    if (anyExisting && !HasPriv(Priv::kDeleteAccounts)) {
        Refuse(kNotAllowedDelete);
        return false;
    }
    if (confirm) {
        const QByteArray text = rows.size() == 1
                                    ? "Delete account " + Quoted(fList.At(rows.front()).current.login) +
                                          " and all associated files?"
                                    : QByteArray("Delete selected accounts and all associated files?");
        if (!Ask("Delete Accounts", text, {QStringLiteral("Delete"), QStringLiteral("Cancel")})) return false;
    }
    fList.DeleteUsers(rows);
    return true;
}

bool CMyAdmin::AdminSetAccess(const std::vector<int>& rows, unsigned bit, UserAccess::ETriState state) {
    const std::vector<int> targets = rows;
    bool anyExisting = false;
    // An empty selection means all accounts here, unlike in AdminDeleteUsers, where it means
    // nothing to do. One saved account among them is enough to require the privilege to modify.
    if (targets.empty()) {
        for (int i = 0; i < fList.Count(); ++i)
            anyExisting = anyExisting || !fList.At(i).IsNew();
    } else {
        for (int row : targets)
            if (row >= 0 && row < fList.Count() && !fList.At(row).IsNew()) anyExisting = true;
    }
    if (anyExisting && !HasPriv(Priv::kModifyAccounts)) {
        Refuse(kNotAllowedModify);
        return false;
    }
    fList.SetUsersAccess(targets, bit, state);
    return true;
}

// The next state depends on the present one and on whether the saved privileges of these accounts
// differ among themselves. After the change the state is read from the list again, so the box
// shows what the list really holds.
UserAccess::ETriState CMyAdmin::AdminClickPriv(const std::vector<int>& rows, unsigned bit) {
    const UserAccess::ETriState now = fList.AccessState(rows, bit);
    if (!CanChangePriv(bit)) return now;
    const UserAccess::ETriState next = UserAccess::NextTriState(now, fList.SavedAccessMixed(rows, bit));
    if (!AdminSetAccess(rows, bit, next)) return now;
    return fList.AccessState(rows, bit);
}

bool CMyAdmin::SendChanges() {
    // Any one of the three privileges is enough to get past this point. Which of them a particular
    // change needs was checked when it was made in the list.
    if (!HasPriv(Priv::kCreateAccounts) && !HasPriv(Priv::kModifyAccounts) &&
        !HasPriv(Priv::kDeleteAccounts)) {
        Refuse(kNotAllowedModify);
        return false;
    }
    // The changes have to be taken out before the list may be cleared below. Null means there is
    // nothing to send, which counts as success, so DoAdminClose can go on.
    TFieldDataPtr changes = fList.GetFieldsFromList();
    if (!changes) return true;
    new CMySetUserListTask(fApp, std::move(changes));
    // Without "Can Read Accounts" the accounts just made cannot be shown as the server has them.
    if (!HasPriv(Priv::kReadAccounts)) fList.Clear("All New Accounts");
    return true;
}

bool CMyAdmin::DoAdminSaveUsers(bool ask) {
    // SendChanges makes the same check, but here it comes before the question, so a user who
    // cannot save is not asked whether to.
    if (!HasPriv(Priv::kCreateAccounts) && !HasPriv(Priv::kModifyAccounts) &&
        !HasPriv(Priv::kDeleteAccounts)) {
        Refuse(kNotAllowedModify);
        return false;
    }
    if (!fList.GetUserListStatus()) {
        if (ask) Refuse("No modification to save.", "Save");
        return false;
    }
    if (ask &&
        !Ask("Save", "Save all the modifications?", {QStringLiteral("Save"), QStringLiteral("Cancel")}))
        return false;
    return SendChanges();
}

void CMyAdmin::DoAdminRevertUsers(bool ask) {
    // No privilege is checked, because reverting changes only the local list. With ask false, a
    // list without changes is left alone silently.
    if (!fList.GetUserListStatus()) {
        if (ask) Refuse("No modification to revert.", "Revert");
        return;
    }
    if (ask &&
        !Ask("Revert", "Revert all the modifications?", {QStringLiteral("Revert"), QStringLiteral("Cancel")}))
        return;
    fList.RevertUserList();
}

bool CMyAdmin::DoAdminClose() {
    if (fList.GetUserListStatus()) {
        const int answer = fApp.FrontEnd().AskQuestion(
            QStringLiteral("Close"), QStringLiteral("Save all the modifications?"),
            {QStringLiteral("Save"), QStringLiteral("Discard"), QStringLiteral("Cancel")});
        // The answers are 1 for Save, 2 for Discard and 3 for Cancel. Zero or less is treated like
        // Cancel, so the changes are lost only on an explicit Discard, which falls through to the
        // clearing below.
        if (answer == 3 || answer <= 0) return false;
        // If saving is refused, the window stays open and the changes stay in the list.
        if (answer == 1 && !SendChanges()) return false;
    }
    // The flag and the list are reset before the front end is called, so anything it asks of this
    // class while closing finds the window already marked as closed.
    fAdminOpen = false;
    fList.Clear("All New Accounts");
    if (fFrontEnd) fFrontEnd->CloseAdminWin();
    return true;
}

// --- single accounts ---------------------------------------------------------------------------------------

void CMyAdmin::DoNewUser() {
    if (!fApp.IsConnected()) return;
    if (!HasPriv(Priv::kCreateAccounts)) {
        Refuse(kNotAllowedCreate);
        return;
    }
    // Only fills the editor, with a generated password and default privileges; the account is
    // created once DoSaveEditUser is called with the result.
    SMyEditUserInfo info;
    info.isNew = true;
    info.password = UserAccess::GeneratePassword();
    info.access = UserAccess::DefaultAccess(UserAccess());
    if (fFrontEnd) fFrontEnd->ShowEditUserWin(info);
}

CMyTaskHandle CMyAdmin::DoOpenUser(const QByteArray& login,
                                   std::function<void(const SMyEditUserInfo&)> then) {
    if (!fApp.IsConnected() || login.isEmpty()) return {};
    if (!HasPriv(Priv::kReadAccounts)) {
        Refuse(kNotAllowedRead);
        return {};
    }
    return (new CMyOpenUserTask(fApp, login.left(UserAccess::kMaxLoginLength), std::move(then)))->Handle();
}

void CMyAdmin::ShowEditUserWin(const SMyEditUserInfo& info) {
    if (fFrontEnd) fFrontEnd->ShowEditUserWin(info);
}

bool CMyAdmin::DoSaveEditUser(SMyEditUserInfo info, CMyTaskHandle* task) {
    if (!fApp.IsConnected()) return false;
    if (info.login.isEmpty()) {
        Refuse("Please enter a login name for the account.", info.isNew ? "New Account" : "Edit Account");
        return false;
    }
    if (!CheckPassword(info.password)) return false;
    if (info.name.isEmpty()) info.name = "unnamed";
    if (info.isNew) {
        if (!HasPriv(Priv::kCreateAccounts)) {
            Refuse(kNotAllowedCreate);
            return false;
        }
        const CMyTaskHandle started =
            (new CMyNewUserTask(fApp, info.name, info.login, info.password, info.access))->Handle();
        if (task) *task = started;
    } else {
        if (!HasPriv(Priv::kModifyAccounts)) {
            Refuse(kNotAllowedModify);
            return false;
        }
        const CMyTaskHandle started =
            (new CMySetUserTask(fApp, info.name, info.login, info.password, info.access))->Handle();
        if (task) *task = started;
    }
    return true;
}

bool CMyAdmin::DoDeleteEditUser(const SMyEditUserInfo& info, bool confirm, CMyTaskHandle* task) {
    if (info.isNew) return true; // never saved: the editor just closes
    if (!HasPriv(Priv::kDeleteAccounts)) {
        Refuse(kNotAllowedDelete);
        return false;
    }
    if (confirm &&
        !Ask("Delete Account", "Delete account " + Quoted(info.login) + " and all associated files?",
             {QStringLiteral("Delete"), QStringLiteral("Cancel")}))
        return false;
    // Checked after the question, since the connection may have ended while it was open.
    if (!fApp.IsConnected()) return false;
    const CMyTaskHandle started = (new CMyDeleteUserTask(fApp, info.login))->Handle();
    if (task) *task = started;
    return true;
}

CMyTaskHandle CMyAdmin::NewUser(const QByteArray& name, const QByteArray& login, const QByteArray& password,
                                const SMyUserAccess* access) {
    SMyEditUserInfo info;
    info.isNew = true;
    info.name = name;
    info.login = login;
    info.password = password;
    info.access = access ? *access : UserAccess::DefaultAccess(UserAccess());
    // Stays empty when DoSaveEditUser refuses, so the caller can tell that no task was started.
    CMyTaskHandle task;
    DoSaveEditUser(info, &task);
    return task;
}

CMyTaskHandle CMyAdmin::DeleteUser(const QByteArray& login) {
    SMyEditUserInfo info;
    // Needed because isNew is true by default, and DoDeleteEditUser returns at once for a new
    // account without sending anything.
    info.isNew = false;
    info.login = login;
    CMyTaskHandle task;
    DoDeleteEditUser(info, false, &task);
    return task;
}

CMyAdmin& CMyApplication::Admin() {
    return RequireFeature<CMyAdmin>();
}

// The result tells whether the target was the administrator window, not whether it closed: it is
// true even when the user cancels.
bool CMyAdmin::CloseWindow(const SMyCommandTarget& target) {
    if (target.kind != EMyWindowKind::Admin) return false;
    // Unsaved changes are asked about first.
    DoAdminClose();
    return true;
}

void CMyAdmin::ClearSession() {
    // Kept because the flag is reset before the front end is told. Unsaved changes are dropped
    // without a question, as there is no longer a connection to save them over.
    const bool wasOpen = fAdminOpen;
    fAdminOpen = false;
    fList.Clear("All New Accounts");
    if (wasOpen && fFrontEnd) fFrontEnd->CloseAdminWin();
}
