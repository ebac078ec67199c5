/*
 * Carries the account requests to the server as tasks. A constructor puts the request's data, if
 * it has any, into fFields and sends it; Process then waits for the whole reply, takes it and acts
 * on it. The same fFields holds first the request and later the reply, so what is needed from one
 * has to be taken before the other replaces it. The two edit tasks make this trip twice and use
 * fStage to tell the answer to their read from the answer to their write.
 */
#include "admin/AdminTasks.h"

#include "admin/AdminFrontEnd.h"
#include "admin/CMyAdmin.h"
#include "client/CMyApplication.h"
#include "protocol/Catalogue.h"

namespace {

// With the login "bob", "Creating account" becomes "Creating account: bob..."; with an empty login
// it is "Creating account...".
QByteArray Described(const char* what, const QByteArray& login) {
    return login.isEmpty() ? QByteArray(what) + "..." : QByteArray(what) + ": " + login + "...";
}

// Shared by the requests that send a whole account, Tran_NewUser and Tran_SetUser, so that both
// put login and password in the same form. The password comes in as typed or as the placeholder;
// one already passed through PasswordToWire would be converted twice.
void AddAccountFields(TFieldDataObj* fields, const QByteArray& name, const QByteArray& login,
                      const QByteArray& password, const SMyUserAccess& access) {
    UFieldData::AddField(fields, Field_UserLogin, UserAccess::Complement(login));
    UFieldData::AddField(fields, Field_UserPassword, UserAccess::PasswordToWire(password));
    UFieldData::AddField(fields, Field_UserName, name);
    UFieldData::AddField(fields, Field_UserAccess, access.ToBytes());
}

// Shows why a local step failed and ends the task as failed, already reported.
[[noreturn]] void FailWith(CMyApplication& app, const QByteArray& text) {
    app.DisplayStandardMessage("Server Message", text, 1002, 1, false);
    __Fail(ErrClass::General, 1, nullptr, 0, false, true);
}

} // namespace

SMyEditUserInfo ReadOpenUserReply(const TFieldDataObj* fields) {
    SMyEditUserInfo info;
    info.isNew = false;
    // Name and login are cut to the lengths used here, however long the server's fields are;
    // shorter ones stay as they are.
    info.name = UFieldData::GetFieldData(fields, Field_UserName).left(UserAccess::kMaxNameLength);
    info.login = UserAccess::Complement(
        UFieldData::GetFieldData(fields, Field_UserLogin).left(UserAccess::kMaxLoginLength));
    // The password bytes of the reply are not copied. A field with content only sets the
    // placeholder, which can go back through AddAccountFields to keep the password; an empty field
    // leaves info.password empty, so the two cases stay distinct.
    if (!UFieldData::GetFieldData(fields, Field_UserPassword).isEmpty())
        info.password = UserAccess::PasswordPlaceholder();
    info.access = SMyUserAccess::FromBytes(UFieldData::GetFieldData(fields, Field_UserAccess));
    return info;
}

// --- the account list

CMyOpenUserListTask::CMyOpenUserListTask(CMyApplication& app)
    : CMyTransactTask(app, "Transferring list of accounts...") {
    SendRequest(Tran_OpenUserList);
}

void CMyOpenUserListTask::Process() {
    // Process can run several times before the whole reply is in; until then it only updates the
    // progress.
    if (!IsReplyComplete()) {
        ShowReceiveProgress();
        return;
    }
    const long code = ReceiveReply();
    App().CheckServerError(code, fFields.get());
    // CMyAdmin gets a plain pointer, and the fields still belong to this task, so the list has to
    // be read during the call.
    App().Admin().ShowAdminWin(fFields.get());
    Finish();
}

QByteArray CMyOpenUserListTask::GetShortDesc() {
    return QByteArrayLiteral("Transferring list of accounts...");
}

CMySetUserListTask::CMySetUserListTask(CMyApplication& app, TFieldDataPtr changes)
    : CMyTransactTask(app, "Saving list of accounts...") {
    // The change list becomes the request itself. A null one is replaced by an empty field object,
    // so fFields is not null when the request goes out.
    fFields = std::move(changes);
    if (!fFields) fFields.reset(UFieldData::New());
    SendRequest(Tran_SetUserList);
    SetProgress(1, 2);
}

void CMySetUserListTask::Process() {
    ProcessPlainReply();
}

QByteArray CMySetUserListTask::GetShortDesc() {
    return QByteArrayLiteral("Saving list of accounts...");
}

// --- one account

CMyNewUserTask::CMyNewUserTask(CMyApplication& app, const QByteArray& name, const QByteArray& login,
                               const QByteArray& password, const SMyUserAccess& access)
    : CMyTransactTask(app, Described("Creating account", login)), fLogin(login) {
    AddAccountFields(fFields.get(), name, login, password, access);
    SendRequest(Tran_NewUser);
    SetProgress(1, 2);
}

void CMyNewUserTask::Process() {
    ProcessPlainReply();
}

QByteArray CMyNewUserTask::GetShortDesc() {
    return Described("Creating account", fLogin);
}

CMyDeleteUserTask::CMyDeleteUserTask(CMyApplication& app, const QByteArray& login)
    : CMyTransactTask(app, Described("Deleting account", login)), fLogin(login) {
    UFieldData::AddField(fFields.get(), Field_UserLogin, UserAccess::Complement(login));
    SendRequest(Tran_DeleteUser);
    SetProgress(1, 2);
}

void CMyDeleteUserTask::Process() {
    ProcessPlainReply();
}

QByteArray CMyDeleteUserTask::GetShortDesc() {
    return Described("Deleting account", fLogin);
}

CMyOpenUserTask::CMyOpenUserTask(CMyApplication& app, const QByteArray& login, Continuation then)
    : CMyTransactTask(app, Described("Opening account", login)), fLogin(login), fThen(std::move(then)) {
    // The one request that carries the login as typed.
    UFieldData::AddField(fFields.get(), Field_UserLogin, login);
    SendRequest(Tran_OpenUser);
    SetProgress(1, 2);
}

void CMyOpenUserTask::Process() {
    if (!IsReplyComplete()) return;
    const long code = ReceiveReply();
    App().CheckServerError(code, fFields.get());
    const SMyEditUserInfo info = ReadOpenUserReply(fFields.get());
    // An empty std::function tests as false, so without a continuation the account goes to the
    // editor.
    if (fThen)
        fThen(info);
    else
        App().Admin().ShowEditUserWin(info);
    SetProgress(2, 2);
    Finish();
}

QByteArray CMyOpenUserTask::GetShortDesc() {
    return Described("Opening account", fLogin);
}

CMySetUserTask::CMySetUserTask(CMyApplication& app, const QByteArray& name, const QByteArray& login,
                               const QByteArray& password, const SMyUserAccess& access)
    : CMyTransactTask(app, Described("Modifying account", login)), fLogin(login) {
    AddAccountFields(fFields.get(), name, login, password, access);
    SendRequest(Tran_SetUser);
    SetProgress(1, 2);
}

void CMySetUserTask::Process() {
    ProcessPlainReply();
}

QByteArray CMySetUserTask::GetShortDesc() {
    return Described("Modifying account", fLogin);
}

// --- two-step edits

CMyEditUserListTask::CMyEditUserListTask(CMyApplication& app, Edit edit)
    : CMyTransactTask(app, "Transferring list of accounts..."), fEdit(std::move(edit)) {
    SendRequest(Tran_OpenUserList);
    SetProgress(1, 3);
}

void CMyEditUserListTask::Process() {
    if (!IsReplyComplete()) return;
    const long code = ReceiveReply();
    App().CheckServerError(code, fFields.get());
    // The first reply is the account list, the second the answer to the changes. The second needs
    // no more than the error check above.
    if (fStage == 1) {
        if (!fList.AddListFromFields(fFields.get())) FailWith(App(), "Cannot read account list.");
        const QByteArray problem = fEdit(fList);
        if (!problem.isEmpty()) FailWith(App(), problem);
        // A null change list means the edit left nothing to send. The task then ends after one
        // request, with the progress going from 1 of 3 straight to 3 of 3.
        TFieldDataPtr changes = fList.GetFieldsFromList();
        if (!changes) {
            SetProgress(3, 3);
            Finish();
            return;
        }
        // The list was already read into fList, so the reply can be dropped and its place taken by
        // the changes.
        fFields = std::move(changes);
        SendRequest(Tran_SetUserList);
        fStage = 2;
        SetProgress(2, 3);
        return;
    }
    SetProgress(3, 3);
    Finish();
}

QByteArray CMyEditUserListTask::GetShortDesc() {
    return fStage == 1 ? QByteArrayLiteral("Transferring list of accounts...")
                       : QByteArrayLiteral("Saving list of accounts...");
}

CMyModifyUserTask::CMyModifyUserTask(CMyApplication& app, const QByteArray& login, Edit edit)
    : CMyTransactTask(app, Described("Modifying account", login)), fLogin(login), fEdit(std::move(edit)) {
    // Tran_OpenUser takes the login as typed, while the Tran_SetUser request further down carries
    // it complemented by AddAccountFields.
    UFieldData::AddField(fFields.get(), Field_UserLogin, login);
    SendRequest(Tran_OpenUser);
    SetProgress(1, 3);
}

void CMyModifyUserTask::Process() {
    if (!IsReplyComplete()) return;
    const long code = ReceiveReply();
    App().CheckServerError(code, fFields.get());
    if (fStage == 1) {
        SMyEditUserInfo info = ReadOpenUserReply(fFields.get());
        // The edit changes info in place, and info is what gets sent. A login altered here
        // therefore goes out in its new form; fLogin serves the description only.
        if (const QByteArray problem = fEdit(info); !problem.isEmpty()) FailWith(App(), problem);
        // fFields still holds the reply. A new object is needed, or the four account fields would
        // be added to those the server sent.
        fFields.reset(UFieldData::New());
        AddAccountFields(fFields.get(), info.name, info.login, info.password, info.access);
        SendRequest(Tran_SetUser);
        fStage = 2;
        SetProgress(2, 3);
        return;
    }
    SetProgress(3, 3);
    Finish();
}

QByteArray CMyModifyUserTask::GetShortDesc() {
    return Described("Modifying account", fLogin);
}
