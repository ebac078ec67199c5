#pragma once
// "Connect": server address, login, password and "Secure login and Encryption", and "Save..." to keep
// them as a bookmark.

#include "ui/CMyWindow.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

class CMyLoginWin : public CMyDialog {
    Q_OBJECT

public:
    explicit CMyLoginWin(QWidget* parent = nullptr);

    void SetInfo(const QString& address, const QString& login, const QString& password, bool secure);
    void GetInfo(QString& address, QString& login, QString& password, bool& secure) const;
    // Connect is possible once a server is given.
    void UpdateButtons();

    QLineEdit* ServerField() const { return fServer; }
    QLineEdit* LoginField() const { return fLogin; }
    QLineEdit* PasswordField() const { return fPassword; }
    QCheckBox* SecureBox() const { return fSecure; }
    QPushButton* ConnectButton() const { return fConnect; }
    QPushButton* SaveButton() const { return fSave; }

private:
    QLineEdit* fServer;
    QLineEdit* fLogin;
    QLineEdit* fPassword;
    QCheckBox* fSecure;
    QPushButton* fConnect;
    QPushButton* fSave;
};
