#pragma once
// One private chat ("Private Chat", or "Private Chat:  " and the subject): its transcript, entry line and
// its own member list; plus the invitation window and the subject dialog of private chats.

#include "client/CMyUserListView.h"
#include "client/PrefsFile.h"
#include "ui/CMyWindow.h"

#include <QList>

#include <cstdint>

class CMyChatView;
class CMyChatEntry;
class CMyUserListProxy;
class QLabel;
class QLineEdit;
class QListWidget;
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

// Once many invitation windows are open, further invitations gather here, one line each, so a flood of them
// cannot bury the desktop; the selected one is accepted or declined like one in its own window.
class CMyGatheredInvitesWin : public CMyWindow {
    Q_OBJECT

public:
    explicit CMyGatheredInvitesWin(QWidget* parent = nullptr);
    void AddInvitation(uint32_t chatId, const QString& inviter);
    // False when the invitation is not here.
    bool RemoveInvitation(uint32_t chatId);
    // 0 when none is selected.
    uint32_t SelectedChatID() const;
    QList<uint32_t> ChatIDs() const;
    int Count() const;
    QListWidget* List() const { return fList; }
    // More came than are kept waiting: says that the oldest are dropped.
    void ShowDroppedNote(int kept);
    QString DroppedNote() const;

private:
    void UpdateButtons();
    QListWidget* fList;
    QLabel* fDropped;
    QPushButton* fAccept;
    QPushButton* fDecline;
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
