#pragma once
// The windows of private messages: composing one ("Send Message"), one received ("Received:", with the
// quotation of the user's own earlier message when it is a reply), and the copy of a message that could not
// be delivered ("User has Disconnected"); and the broadcast dialog.

#include "ui/CMyWindow.h"

#include <QByteArray>

#include <cstdint>

class QLabel;
class QPlainTextEdit;
class QPushButton;

class CMySendPrivMsgWin : public CMyDialog {
    Q_OBJECT

public:
    // `quotation`: the received text a reply quotes (empty for a new message).
    CMySendPrivMsgWin(const QString& userName, const QString& quotation, QWidget* parent = nullptr);
    QString Text() const;
    QPlainTextEdit* Editor() const { return fText; }
    QPushButton* SendButton() const { return fSend; }

private:
    QPlainTextEdit* fText;
    QPushButton* fSend;
};

class CMyPrivMsgWin : public CMyWindow {
    Q_OBJECT

public:
    // `windowId` names the window to the session (replies, closing).
    CMyPrivMsgWin(uint32_t windowId, uint16_t senderId, const QString& senderName, QWidget* parent = nullptr);
    uint32_t WindowID() const { return fWindowID; }
    void SetContent(const QString& text, const QString& quotation, bool automaticResponse);
    uint16_t SenderID() const { return fSenderID; }
    const QByteArray& SenderName() const { return fSenderName; }
    QString Text() const;
    QString Quotation() const;
    void ApplyAccess(bool mayReply);

private:
    uint32_t fWindowID;
    uint16_t fSenderID;
    QByteArray fSenderName;
    QLabel* fAuto;
    QPlainTextEdit* fText;
    QLabel* fQuoteLabel;
    QPlainTextEdit* fQuote;
    QPushButton* fReply;
};

class CMyCouldNotSendPrivMsgWin : public CMyDialog {
    Q_OBJECT

public:
    CMyCouldNotSendPrivMsgWin(const QString& userName, const QString& text, QWidget* parent = nullptr);
};

class CMyBroadcastWin : public CMyDialog {
    Q_OBJECT

public:
    explicit CMyBroadcastWin(QWidget* parent = nullptr);
    QString Text() const;
    QPlainTextEdit* Editor() const { return fText; }

private:
    QPlainTextEdit* fText;
};
