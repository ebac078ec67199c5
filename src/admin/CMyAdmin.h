#pragma once
// The administration feature: the logged-in user's privileges as checked before sending, the
// administrator's account list with its local changes, and the single-account editors. The application
// owns one CMyAdmin (CMyApplication::Admin()); front ends implement CMyAdminFrontEnd.
//
// Every operation refuses locally, with a message and nothing sent, what the user's privileges do not
// allow; errors of the tasks go through the session's server-error check.

#include "admin/AccountList.h"
#include "admin/AdminFrontEnd.h"
#include "client/CMyFeature.h"
#include "client/CMyTask.h"
#include "client/UserAccess.h"

#include <QByteArray>

#include <functional>
#include <vector>

class CMyApplication;

class CMyAdmin : public CMyFeature {
public:
    explicit CMyAdmin(CMyApplication& app);
    CMyAdmin(const CMyAdmin&) = delete;
    CMyAdmin& operator=(const CMyAdmin&) = delete;

    void SetFrontEnd(CMyAdminFrontEnd* frontEnd) { fFrontEnd = frontEnd; }

    // The logged-in user's privileges.
    SMyUserAccess UserAccess() const;
    bool HasPriv(unsigned bit) const { return UserAccess().HasPriv(bit); }
    // Whether a privilege box of the editors may be changed: only privileges the administrator holds,
    // and "Don't Show Agreement" always.
    bool CanChangePriv(unsigned bit) const { return bit == Priv::kNoAgreement || HasPriv(bit); }

    // --- the administrator window
    // Loads the list (with "Can Read Accounts"), or opens it empty for new accounts (with only "Can Create
    // Accounts"); an open window comes to the front.
    CMyTaskHandle DoOpenUserList();
    // The list's reply has arrived (null: open without one).
    void ShowAdminWin(const TFieldDataObj* fields);
    bool IsAdminOpen() const { return fAdminOpen; }
    CMyAccountList& AccountList() { return fList; }

    // A new account in the list; `password` as typed. Returns its row, or -1 when refused (shown).
    int AdminAddNewUser(const QByteArray& name, const QByteArray& login, const QByteArray& password);
    // Edits account `row`; `password` as typed, or the placeholder to keep it. Returns its new row, or -1.
    int AdminModifyUser(int row, const QByteArray& name, const QByteArray& login, const QByteArray& password);
    // Deletes the accounts after asking (when `confirm`); false when refused or cancelled.
    bool AdminDeleteUsers(const std::vector<int>& rows, bool confirm = true);
    // A click on the privilege box of `bit` for these accounts (all with an empty list): the box's new
    // state, or its old one when the change is refused.
    UserAccess::ETriState AdminClickPriv(const std::vector<int>& rows, unsigned bit);
    // Sets one bit of the accounts; false (shown) when an existing account may not be modified.
    bool AdminSetAccess(const std::vector<int>& rows, unsigned bit, UserAccess::ETriState state);
    // Save, revert and close, each asking first when `ask` (the window's buttons).
    bool DoAdminSaveUsers(bool ask = true);
    void DoAdminRevertUsers(bool ask = true);
    // True when the window may close (and it has been closed).
    bool DoAdminClose();

    // --- single accounts
    void DoNewUser();
    // Reads an account; the reply opens the editor, or is handed to `then` when given.
    CMyTaskHandle DoOpenUser(const QByteArray& login, std::function<void(const SMyEditUserInfo&)> then = {});
    void ShowEditUserWin(const SMyEditUserInfo& info);
    // Sends what an editor holds (new account or changes); false when refused (shown) and the editor stays.
    // `task` gets the task that sends it.
    bool DoSaveEditUser(SMyEditUserInfo info, CMyTaskHandle* task = nullptr);
    // Deletes an editor's account after asking; false when refused or cancelled.
    bool DoDeleteEditUser(const SMyEditUserInfo& info, bool confirm = true, CMyTaskHandle* task = nullptr);

    // The terminal's own operations, with the same checks: an account made with given privileges (they
    // are the defaults for the administrator when `access` is null) and a deletion without asking.
    CMyTaskHandle NewUser(const QByteArray& name, const QByteArray& login, const QByteArray& password,
                          const SMyUserAccess* access);
    CMyTaskHandle DeleteUser(const QByteArray& login);

    // The connection ended: the list and its window go.
    void ClearSession() override;
    // The accounts window's close box: DoAdminClose.
    bool CloseWindow(const SMyCommandTarget& target) override;

    // Refusals shown when a privilege is missing.
    static constexpr const char* kNotAllowedAdminister = "You are not allowed to administer accounts.";
    static constexpr const char* kNotAllowedCreate = "You are not allowed to create new accounts.";
    static constexpr const char* kNotAllowedModify = "You are not allowed to modify account information.";
    static constexpr const char* kNotAllowedDelete = "You are not allowed to delete accounts.";
    static constexpr const char* kNotAllowedRead = "You are not allowed to get account information.";

private:
    void Refuse(const QByteArray& text, const QByteArray& title = "Server Message");
    bool CheckPassword(const QByteArray& password);
    bool Ask(const QByteArray& title, const QByteArray& text, const QStringList& buttons);
    bool SendChanges();

    CMyApplication& fApp;
    CMyAdminFrontEnd* fFrontEnd = nullptr;
    CMyAccountList fList;
    bool fAdminOpen = false;
};
