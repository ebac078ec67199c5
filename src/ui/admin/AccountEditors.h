#pragma once
// The account editors and the login prompt:
// - CMyAdminEditUserWin, the administrator window's sub-window for one account of its list ("New Account",
//   "Edit Account": name, login, password);
// - CMyEditUserWin, the single-account editor that saves straight to the server (the same fields and the
//   privilege boxes, Save and Delete);
// - CMyOpenUserWin, "Open Account": the login of the account to open.

#include "admin/AdminFrontEnd.h"
#include "ui/CMyWindow.h"

#include <QByteArray>

class CMyAdminUserAccessView;
class QLineEdit;
class QPushButton;

// Name, login and password with a button that generates a password. A password the user has not
// touched stays what it was given as (the placeholder behind a dummy, or the password as typed).
class CMyAccountFields : public QWidget {
    Q_OBJECT
public:
    explicit CMyAccountFields(QWidget* parent = nullptr);
    // `password`: the placeholder shows a dummy; anything else shows as it is, in the clear when
    // `visible` (a generated password the administrator has to pass on).
    void SetAccount(const QByteArray& name, const QByteArray& login, const QByteArray& password,
                    bool visible);
    QByteArray Name() const;
    QByteArray Login() const;
    QByteArray Password() const;
    void SetLoginEditable(bool editable);
    // Fills the password with a new generated one, shown in the clear.
    void GeneratePassword();

    QLineEdit* NameField() const { return fName; }
    QLineEdit* LoginField() const { return fLogin; }
    QLineEdit* PasswordField() const { return fPassword; }

private:
    QLineEdit* fName;
    QLineEdit* fLogin;
    QLineEdit* fPassword;
    QByteArray fOriginal;
    bool fEdited = false;
};

class CMyAdminEditUserWin : public CMyDialog {
    Q_OBJECT
public:
    // Hits: 1 Save, 2 Cancel.
    CMyAdminEditUserWin(bool isNew, QWidget* parent = nullptr);
    CMyAccountFields* Fields() const { return fFields; }

private:
    CMyAccountFields* fFields;
};

class CMyEditUserWin : public CMyWindow {
    Q_OBJECT
public:
    explicit CMyEditUserWin(const SMyEditUserInfo& info, QWidget* parent = nullptr);
    // What the editor holds now, as CMyAdmin::DoSaveEditUser takes it.
    SMyEditUserInfo Info() const;
    // The login the editor was opened with (empty for a new account).
    const QByteArray& OpenedLogin() const { return fOpened.login; }
    bool IsNew() const { return fOpened.isNew; }
    CMyAccountFields* Fields() const { return fFields; }
    CMyAdminUserAccessView* AccessView() const { return fAccess; }
    QPushButton* Button(uint32_t command) const;
    // Privilege boxes follow the user's own privileges.
    void ApplyAccess();

private:
    SMyEditUserInfo fOpened;
    CMyAccountFields* fFields;
    CMyAdminUserAccessView* fAccess;
    QPushButton* fSave;
    QPushButton* fDelete;
};

class CMyOpenUserWin : public CMyDialog {
    Q_OBJECT
public:
    // Hits: 1 Open, 2 Cancel.
    explicit CMyOpenUserWin(const QString& login, QWidget* parent = nullptr);
    QByteArray Login() const;
    QLineEdit* LoginField() const { return fLogin; }

private:
    QLineEdit* fLogin;
    QPushButton* fOpen;
};
