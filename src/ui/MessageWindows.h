#pragma once
// Message windows: the non-modal titled message (server and administrator messages, broadcasts, error
// alerts), the modal question with numbered buttons (numbered message boxes, "Confirm Quit",
// "Confirm Disconnect") and the "Waiting for Tasks to Complete" window of quitting and disconnecting.

#include "client/CMyFrontEnd.h"
#include "ui/CMyWindow.h"

#include <QStringList>

class QLabel;
class QPushButton;
class QTimer;

class CMyMessageWin : public CMyWindow {
    Q_OBJECT

public:
    // `reply`: the window has a Reply button (command 1024).
    CMyMessageWin(const QString& title, const QString& text, int iconId, bool reply = false,
                  QWidget* parent = nullptr);
    QString Text() const;
    // Title and text as they were given (the label shows the text with line breaks converted).
    QString MessageTitle() const { return fTitle; }
    QString MessageText() const { return fMessage; }

private:
    QLabel* fText;
    QString fTitle;
    QString fMessage;
};

class CMyQuestionWin : public CMyDialog {
    Q_OBJECT

public:
    // exec() returns the 1-based number of the button pressed; the first button is the default.
    CMyQuestionWin(const QString& title, const QString& text, const QStringList& buttons, int iconId,
                   QWidget* parent = nullptr);
    QString Text() const;
    QPushButton* ButtonAt(int oneBased) const;
    // Escape presses the "Cancel" button when there is one, else nothing.
    void reject() override;

private:
    QLabel* fText;
    QList<QPushButton*> fButtons;
};

// "Confirm Quit" and "Confirm Disconnect" are questions with their own titles.
using CMyConfirmQuitWin = CMyQuestionWin;
using CMyConfirmDisconnectWin = CMyQuestionWin;

class CMyWaitWin : public CMyDialog {
    Q_OBJECT

public:
    explicit CMyWaitWin(const SMyWaitWindowInfo& info, QWidget* parent = nullptr);
    // Re-reads the count: the text follows it, and at 0 the window ends as if the second button was pressed.
    void Refresh();
    QString Text() const;
    void reject() override { Hit(1); }

private:
    SMyWaitWindowInfo fInfo;
    QLabel* fText;
    QTimer* fTimer;
};

using CMyWaitQuitWin = CMyWaitWin;
using CMyWaitDisconnectWin = CMyWaitWin;

// Texts arrive with carriage returns between lines.
QString DisplayLines(QString text);
