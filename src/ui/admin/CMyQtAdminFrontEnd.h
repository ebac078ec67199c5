#pragma once
// The windowed program's side of the administration feature: the administrator window, its account
// sub-window, the single-account editors and "Open Account", and the account commands (1017-1021, 1070,
// 1090, 1180-1186) aimed at them.

#include "admin/AdminFrontEnd.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>

class CMyAdminEditUserWin;
class CMyAdminWin;
class CMyEditUserWin;
class CMyQtFrontEnd;
class QWidget;

class CMyQtAdminFrontEnd : public QObject, public CMyAdminFrontEnd {
    Q_OBJECT
public:
    explicit CMyQtAdminFrontEnd(CMyQtFrontEnd& ui);
    ~CMyQtAdminFrontEnd() override;

    // --- CMyAdminFrontEnd
    void ShowAdminWin() override;
    void CloseAdminWin() override;
    void ShowEditUserWin(const SMyEditUserInfo& info) override;

    // An account command: false when it is not one, or the window it is aimed at is not of its kind (the
    // command then goes on to the session).
    bool HandleCommand(uint32_t command, QWidget* target);

    // The connection ended: every account window closes.
    void CloseSessionWindows();
    // The user's privileges changed: the boxes and buttons follow.
    void ApplyAccess();

    CMyAdminWin* AdminWindow() const;
    QList<CMyEditUserWin*> EditWindows() const;

    // What the administrator window's buttons do.
    void AddNewUser();
    void ModifySelectedUser();
    void DeleteSelectedUsers();
    // What the account commands outside it do.
    void OpenUser(const QString& suggested = {});
    // "Open Account" of a user's information window: the account its text names, else asks.
    void OpenUserOfInfoWindow(QWidget* infoWindow);

private:
    // Runs the sub-window until it is saved (`save` returns true) or cancelled.
    void RunAdminEditUser(bool isNew, const QByteArray& name, const QByteArray& login,
                          const QByteArray& password, const std::function<bool(CMyAdminEditUserWin*)>& save);
    // The window's rectangle, pane and columns go into the preferences.
    void RememberPlacement(const CMyAdminWin& win);
    QWidget* Owner() const;
    QWidget* Over() const;
    CMyQtFrontEnd& fUi;
    QPointer<CMyAdminWin> fAdmin;
    QList<QPointer<CMyEditUserWin>> fEditors;
};
