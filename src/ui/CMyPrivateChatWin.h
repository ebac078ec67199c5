#pragma once
// One private chat ("Private Chat", or "Private Chat:  " and the subject): its transcript, entry line and
// its own member list; plus the invitation window and the subject dialog of private chats.

#include "client/CMyUserListView.h"
#include "client/PrefsFile.h"
#include "ui/CMyWindow.h"

#include <cstdint>

class CMyChatView;
class CMyChatEntry;
class CMyUserListProxy;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeView;

class CMyPrivateChatWin : public CMyWindow {
    Q_OBJECT

public:
    // `users` is the member list the session keeps for this chat.
    CMyPrivateChatWin(uint32_t chatId, CMyUserListView& users, QWidget* parent = nullptr);

    uint32_t ChatID() const { return fChatID; }
    CMyUserListView& Users() { return *fUsers; }
    CMyChatView* Transcript() const { return fTranscript; }
    CMyChatEntry* Entry() const { return fEntry; }
    QTreeView* UserList() const { return fList; }
    void SetSubject(const QString& subject);
    QString Subject() const { return fSubjectText; }
    void SetColors(const SMyColorInfo& colors);
    void SetServerVersion(uint16_t version);
    QString TakeInput();

protected:
    // A user dragged here from a user list is invited to this chat.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    uint32_t fChatID;
    QString fSubjectText;
    CMyUserListView* fUsers;
    CMyUserListProxy* fProxy;
    QLineEdit* fSubject;
    CMyChatView* fTranscript;
    CMyChatEntry* fEntry;
    QTreeView* fList;
};

// "Chat Invitation": who invites, Accept or "Decline".
class CMyChatInviteWin : public CMyWindow {
    Q_OBJECT

public:
    CMyChatInviteWin(uint32_t chatId, const QString& inviter, QWidget* parent = nullptr);
    uint32_t ChatID() const { return fChatID; }

private:
    uint32_t fChatID;
};

// "Chat Subject": the subject to set, preset with the current one, all of it selected.
class CMyChatSubjectWin : public CMyDialog {
    Q_OBJECT

public:
    explicit CMyChatSubjectWin(const QString& subject, QWidget* parent = nullptr);
    QString Subject() const;

private:
    QLineEdit* fEdit;
};
