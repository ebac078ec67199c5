#pragma once
// How the administration feature talks to a front end: the administrator window and the account editors.
// Messages and confirmations go through the session's own front end (CMyFrontEnd).

#include "client/UserAccess.h"

#include <QByteArray>

// What an account editor shows, and what it hands back to CMyAdmin::DoSaveEditUser.
struct SMyEditUserInfo {
    bool isNew = true; // "New Account"; else "Edit Account"
    QByteArray name;
    QByteArray login;
    // As typed; the placeholder (shown as a dummy password) keeps the account's password unchanged.
    QByteArray password;
    SMyUserAccess access;
};

class CMyAdminFrontEnd {
public:
    virtual ~CMyAdminFrontEnd() = default;
    // Opens the administrator window on CMyAdmin::AccountList(), or brings an open one to the front.
    virtual void ShowAdminWin() = 0;
    virtual void CloseAdminWin() = 0;
    // Opens a single-account editor.
    virtual void ShowEditUserWin(const SMyEditUserInfo& info) = 0;
};
