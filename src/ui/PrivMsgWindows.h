#pragma once
// The windows of private messages: composing one ("Send Message"), one received ("Received:", with the
// quotation of the user's own earlier message when it is a reply), the messages gathered in one window once
// many are open ("Private Messages"), and the copy of a message that could not be delivered ("User has
// Disconnected"); and the broadcast dialog.

#include "client/CMyFrontEnd.h"
#include "ui/CMyWindow.h"

#include <QByteArray>
#include <QList>

#include <cstdint>

class QLabel;
class QListWidget;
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

// Once many message windows are open, further messages gather here, one line each, so a flood of them
// cannot bury the desktop; the selected one is shown whole and can be answered or removed. It keeps at most
// kMaxMessages; the oldest go.
class CMyGatheredMsgsWin : public CMyWindow {
    Q_OBJECT

public:
    static constexpr int kMaxMessages = 200;

    explicit CMyGatheredMsgsWin(QWidget* parent = nullptr);
    void AddMessage(const SMyPrivMsgInfo& message);
    // False when the message is not here. Reports nothing: the caller has forgotten it already.
    bool RemoveMessage(uint32_t windowId);
    bool Select(uint32_t windowId);
    uint32_t SelectedID() const;
    QList<uint32_t> MessageIDs() const;
    int Count() const;
    QListWidget* List() const { return fList; }
    QString SelectedText() const;
    void ApplyAccess(bool mayReply);

signals:
    // A message left by the user's Remove, or as the oldest of too many.
    void MessageDropped(uint32_t windowId);

private:
    void ShowSelected();
    QListWidget* fList;
    QPlainTextEdit* fText;
    QPushButton* fReply;
    QPushButton* fRemove;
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
