#pragma once
// One user's client information: the server's description of the user, with Private Chat, Private
// Message, Refresh, Open Account and Disconnect.

#include "ui/CMyWindow.h"

#include <QByteArray>

#include <cstdint>

class QPlainTextEdit;
class QPushButton;

class CMyUserInfoWin : public CMyWindow {
    Q_OBJECT

public:
    CMyUserInfoWin(uint16_t userId, QWidget* parent = nullptr);

    uint16_t UserID() const { return fUserID; }
    // The name the window stands for, as the wire has it.
    const QByteArray& UserName() const { return fName; }
    void SetContent(const QString& title, const QString& text);
    QString Text() const;
    QPushButton* Button(uint32_t command) const;
    void ApplyAccess();

private:
    uint16_t fUserID;
    QByteArray fName;
    QPlainTextEdit* fText;
    QPushButton* fChat;
    QPushButton* fMessage;
    QPushButton* fRefresh;
    QPushButton* fAccount;
    QPushButton* fDisconnect;
};
