#pragma once
// "Public Chat" ("Chat (server)" while connected): the subject line, the transcript and the entry line.
// Return sends the line (command 1004, part 1); Ctrl+Return or "Emote" sends it as an action (part 2).

#include "client/PrefsFile.h"
#include "ui/CMyWindow.h"

#include <QLineEdit>

class CMyChatView;
class QPushButton;

// The entry line of a chat: Return is part 1 of its command, Ctrl+Return part 2.
class CMyChatEntry : public QLineEdit {
    Q_OBJECT

public:
    explicit CMyChatEntry(QWidget* parent = nullptr);

signals:
    void Send(bool emote);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class CMyPublicChatWin : public CMyWindow {
    Q_OBJECT

public:
    explicit CMyPublicChatWin(QWidget* parent = nullptr);

    CMyChatView* Transcript() const { return fTranscript; }
    CMyChatEntry* Entry() const { return fEntry; }
    QLineEdit* SubjectLine() const { return fSubject; }
    void SetColors(const SMyColorInfo& colors);
    void SetSubject(const QString& subject);
    // The entry's text, leaving the entry empty.
    QString TakeInput();

private:
    QLineEdit* fSubject;
    CMyChatView* fTranscript;
    CMyChatEntry* fEntry;
    QPushButton* fSend;
    QPushButton* fEmote;
};
