#pragma once
// The account tasks: the account list, one account at a time, and the two-step edits the terminal client
// makes (read, then send what changed).

#include "admin/AccountList.h"
#include "admin/AdminFrontEnd.h"
#include "client/CMyTask.h"
#include "client/UserAccess.h"

#include <QByteArray>

#include <functional>
#include <memory>

class CMyOpenUserListTask : public CMyTransactTask {
public:
    explicit CMyOpenUserListTask(CMyApplication& app);
    void Process() override;
    QByteArray GetShortDesc() override;
    bool IsSignificantTask() const override { return true; }
};

class CMySetUserListTask : public CMyTransactTask {
public:
    CMySetUserListTask(CMyApplication& app, TFieldDataPtr changes);
    void Process() override;
    QByteArray GetShortDesc() override;
    bool IsSignificantTask() const override { return true; }
};

class CMyNewUserTask : public CMyTransactTask {
public:
    // `password` as typed.
    CMyNewUserTask(CMyApplication& app, const QByteArray& name, const QByteArray& login,
                   const QByteArray& password, const SMyUserAccess& access);
    void Process() override;
    QByteArray GetShortDesc() override;
    bool IsSignificantTask() const override { return true; }

private:
    QByteArray fLogin;
};

class CMyDeleteUserTask : public CMyTransactTask {
public:
    CMyDeleteUserTask(CMyApplication& app, const QByteArray& login);
    void Process() override;
    QByteArray GetShortDesc() override;
    bool IsSignificantTask() const override { return true; }

private:
    QByteArray fLogin;
};

// Reads one account; the reply opens the account editor (CMyAdmin::ShowEditUserWin), or, given `then`,
// is handed to it instead.
class CMyOpenUserTask : public CMyTransactTask {
public:
    using Continuation = std::function<void(const SMyEditUserInfo&)>;
    CMyOpenUserTask(CMyApplication& app, const QByteArray& login, Continuation then = {});
    void Process() override;
    QByteArray GetShortDesc() override;
    bool IsSignificantTask() const override { return true; }

private:
    QByteArray fLogin;
    Continuation fThen;
};

class CMySetUserTask : public CMyTransactTask {
public:
    // `password` as typed, or the placeholder to keep it.
    CMySetUserTask(CMyApplication& app, const QByteArray& name, const QByteArray& login,
                   const QByteArray& password, const SMyUserAccess& access);
    void Process() override;
    QByteArray GetShortDesc() override;
    bool IsSignificantTask() const override { return true; }

private:
    QByteArray fLogin;
};

// Loads the account list, applies `edit` to it locally and sends the resulting change list in one request.
// `edit` returns an empty text when it could make its changes, else why not (shown, nothing is sent).
class CMyEditUserListTask : public CMyTransactTask {
public:
    using Edit = std::function<QByteArray(CMyAccountList&)>;
    CMyEditUserListTask(CMyApplication& app, Edit edit);
    void Process() override;
    QByteArray GetShortDesc() override;
    bool IsSignificantTask() const override { return true; }

private:
    Edit fEdit;
    CMyAccountList fList;
};

// Reads one account, applies `edit` to what arrived and sends it back with Tran_SetUser. `edit` returns
// an empty text when it could make its changes, else why not (shown, nothing is sent).
class CMyModifyUserTask : public CMyTransactTask {
public:
    using Edit = std::function<QByteArray(SMyEditUserInfo&)>;
    CMyModifyUserTask(CMyApplication& app, const QByteArray& login, Edit edit);
    void Process() override;
    QByteArray GetShortDesc() override;
    bool IsSignificantTask() const override { return true; }

private:
    QByteArray fLogin;
    Edit fEdit;
};

// The editor's view of an account read by Tran_OpenUser (login complemented back, password as placeholder).
SMyEditUserInfo ReadOpenUserReply(const TFieldDataObj* fields);
