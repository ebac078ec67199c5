/*
 * Builds the window of one private chat, the two windows that show invitations to such chats, and
 * the dialog that asks for a chat's subject. The windows do no chat work themselves: a button or
 * Return becomes a command number that goes to CMyQtFrontEnd together with the window it came
 * from, and the chat meant is read back from that window's id or selected row. Text, subject,
 * colours and invitations come in from outside through the setters. A private chat window shows
 * its member list through a proxy model and turns a user dropped on it into an invitation.
 */
#include "ui/CMyPrivateChatWin.h"
#include "client/CommandNumbers.h"

#include "ui/CMyChatView.h"
#include "ui/CMyPublicChatWin.h"
#include "ui/CMyQtFrontEnd.h"
#include "ui/CMyUserListProxy.h"
#include "ui/UIcons.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QTreeView>

namespace {

// Passes the window along as the source, because the command router derives the chat id from it.
// Part 1 is the plain send and part 2 the emote; commands without that choice use the default of
// 1. Without a front end the hit does nothing.
void Hit(QWidget* window, uint32_t command, int part = 1) {
    if (CMyQtFrontEnd* fe = CMyQtFrontEnd::Instance())
        fe->WindowHit(command, part, QApplication::keyboardModifiers(), window);
}

} // namespace

CMyPrivateChatWin::CMyPrivateChatWin(uint32_t chatId, CMyUserListView& users, QWidget* parent)
    : CMyWindow(EMyUIKind::PrivateChat, parent), fChatID(chatId), fUsers(&users) {
    setWindowTitle(QStringLiteral("Private Chat"));
    setWindowIcon(UIcons::Icon(IconIDs::kPrivateChat));
    DisposeOnClose();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    fSubject = new QLineEdit(this);
    fSubject->setReadOnly(true);
    fSubject->setPlaceholderText(QStringLiteral("No subject"));
    fSubject->setAccessibleName(QStringLiteral("Subject"));
    layout->addWidget(fSubject);

    auto* splitter = new QSplitter(this);
    auto* left = new QWidget(splitter);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    fTranscript = new CMyChatView(left);
    fEntry = new CMyChatEntry(left);
    auto* send = new QPushButton(QStringLiteral("Send"), left);
    auto* emote = new QPushButton(QStringLiteral("Emote"), left);
    // Return is meant for the entry line, so a focused Send or Emote button must not take it as a
    // press.
    send->setAutoDefault(false);
    emote->setAutoDefault(false);
    auto* entryRow = new QHBoxLayout;
    entryRow->addWidget(fEntry, 1);
    entryRow->addWidget(send);
    entryRow->addWidget(emote);
    leftLayout->addWidget(fTranscript, 1);
    leftLayout->addLayout(entryRow);
    connect(send, &QPushButton::clicked, this, [this] { Hit(this, kCmd_PrivChatSend, 1); });
    connect(emote, &QPushButton::clicked, this, [this] { Hit(this, kCmd_PrivChatSend, 2); });
    // The view reads the member list through this proxy, while fUsers stays the source that holds
    // the selected user. fUsers is a plain pointer that the selection handler below dereferences,
    // so the list must outlive this window.
    fProxy = new CMyUserListProxy(this);
    fProxy->setSourceModel(fUsers);
    fList = new QTreeView(splitter);
    fList->setModel(fProxy);
    // A view does not take ownership of its delegate; the parent given here is what deletes it.
    fList->setItemDelegate(new CMyUserListDelegate(fList));
    fList->setRootIsDecorated(false);
    fList->setAccessibleName(QStringLiteral("Chat members"));
    fList->header()->setStretchLastSection(true);
    fList->setColumnWidth(0, 110);
    fList->setMinimumWidth(170);
    fList->setDragEnabled(true);
    fList->setDragDropMode(QAbstractItemView::DragOnly);
    setAcceptDrops(true);
    // The order matters: the chat side becomes index 0 and the member list index 1, which the
    // stretch factors and sizes below refer to. The starting widths of 430 and 170 add up to 600,
    // close to the 608 pixels that a 620 wide window leaves between its two margins of 6.
    splitter->addWidget(left);
    splitter->addWidget(fList);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({430, 170});
    layout->addWidget(splitter, 1);

    auto* buttons = new QHBoxLayout;
    auto* privMsg = new QPushButton(QStringLiteral("Private Message"), this);
    auto* info = new QPushButton(QStringLiteral("Get Client Info"), this);
    auto* subject = new QPushButton(QStringLiteral("Set Subject"), this);
    auto* invite = new QPushButton(QStringLiteral("Invite"), this);
    invite->setToolTip(QStringLiteral("Invite the user selected in Online Users (or drag a user here)"));
    for (QPushButton* b : {privMsg, info, subject, invite}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    // Giving the window the focus puts the cursor in the entry line, so the user can type at once.
    setFocusProxy(fEntry);

    // The entry reports Return as emote false and Ctrl+Return as emote true, which map to the same
    // parts 1 and 2 as the two buttons.
    connect(fEntry, &CMyChatEntry::Send, this,
            [this](bool emote) { Hit(this, kCmd_PrivChatSend, emote ? 2 : 1); });
    connect(privMsg, &QPushButton::clicked, this, [this] { Hit(this, kCmd_PrivateMessage); });
    connect(info, &QPushButton::clicked, this, [this] { Hit(this, kCmd_GetInfo); });
    connect(subject, &QPushButton::clicked, this, [this] { Hit(this, kCmd_SetChatSubject); });
    connect(invite, &QPushButton::clicked, this, [this] { Hit(this, kCmd_InviteToChat); });
    // The selection model is created by setModel, so this connection has to come after it; setting
    // another model later would leave the handler on the old selection model.
    connect(fList->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // The selected user is stored in the member list itself, not in the window. When
                // no row is current the id becomes 0, which stands for nobody.
                fUsers->SetSelectedUserID(
                    current.isValid() ? uint16_t(current.data(CMyUserListView::UserIdRole).toUInt()) : 0);
            });
    resize(620, 340);
}

void CMyPrivateChatWin::SetSubject(const QString& subject) {
    fSubjectText = subject;
    fSubject->setText(subject);
    // An empty subject gives the bare title; "Lunch" gives "Private Chat:  Lunch" with two spaces.
    // A caller that wants another title has to set it after this call.
    setWindowTitle(subject.isEmpty() ? QStringLiteral("Private Chat")
                                     : QStringLiteral("Private Chat:  ") + subject);
}

void CMyPrivateChatWin::SetColors(const SMyColorInfo& colors) {
    fTranscript->SetColors(colors);
}

void CMyPrivateChatWin::SetServerVersion(uint16_t version) {
    fProxy->SetServerVersion(version);
}

// Taking the text also empties the entry, so a second call for the same line returns an empty
// string.
QString CMyPrivateChatWin::TakeInput() {
    const QString text = fEntry->text();
    fEntry->clear();
    return text;
}

// Qt delivers the move and drop events only if the enter event was accepted, so both this handler
// and dragMoveEvent run the same test. A drag that carries no user id, reported as 0, is left to
// the base class.
void CMyPrivateChatWin::dragEnterEvent(QDragEnterEvent* event) {
    if (CMyUserListProxy::DraggedUserID(event->mimeData()))
        event->acceptProposedAction();
    else
        CMyWindow::dragEnterEvent(event);
}

void CMyPrivateChatWin::dragMoveEvent(QDragMoveEvent* event) {
    if (CMyUserListProxy::DraggedUserID(event->mimeData()))
        event->acceptProposedAction();
    else
        CMyWindow::dragMoveEvent(event);
}

// The id is read from the drag data again, as nothing is remembered from the enter event. The
// invitation then goes out for this window's chat, whatever user is selected elsewhere.
void CMyPrivateChatWin::dropEvent(QDropEvent* event) {
    const uint16_t userId = CMyUserListProxy::DraggedUserID(event->mimeData());
    if (!userId) {
        CMyWindow::dropEvent(event);
        return;
    }
    event->acceptProposedAction();
    if (CMyQtFrontEnd* fe = CMyQtFrontEnd::Instance()) fe->InviteDroppedUser(this, userId);
}

// The window only carries the chat id; Accept and Decline send a command with this window as
// source, and the router asks ChatID() for the chat to answer.
CMyChatInviteWin::CMyChatInviteWin(uint32_t chatId, const QString& inviter, QWidget* parent)
    : CMyWindow(EMyUIKind::ChatInvite, parent), fChatID(chatId) {
    setWindowTitle(QStringLiteral("Chat Invitation"));
    setWindowIcon(UIcons::Icon(IconIDs::kPrivateChat));
    DisposeOnClose();
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(UIcons::Pixmap(IconIDs::kPrivateChat, 32));
    auto* text = new QLabel(QStringLiteral("You are invited to chat with:"), this);
    row->addWidget(icon);
    row->addWidget(text, 1);
    layout->addLayout(row);
    auto* name = new QLabel(this);
    // A label guesses by default whether its text is rich text. Fixing it to plain text makes a
    // name with angle brackets in it show exactly as it was sent.
    name->setTextFormat(Qt::PlainText);
    name->setText(inviter);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(name);
    auto* buttons = new QHBoxLayout;
    auto* decline = new QPushButton(QStringLiteral("Decline"), this);
    auto* accept = new QPushButton(QStringLiteral("Accept"), this);
    accept->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(decline);
    buttons->addWidget(accept);
    layout->addLayout(buttons);
    connect(accept, &QPushButton::clicked, this, [this] { Hit(this, kCmd_AcceptChatInvite); });
    connect(decline, &QPushButton::clicked, this, [this] { Hit(this, kCmd_RejectChatInvite); });
    setFocusProxy(accept);
}

// Has the same window kind as the single invitation window, so code that goes by kind must also
// check the class before it casts.
CMyGatheredInvitesWin::CMyGatheredInvitesWin(QWidget* parent) : CMyWindow(EMyUIKind::ChatInvite, parent) {
    setWindowTitle(QStringLiteral("Chat Invitations"));
    setWindowIcon(UIcons::Icon(IconIDs::kPrivateChat));
    DisposeOnClose();
    auto* layout = new QVBoxLayout(this);
    auto* intro =
        new QLabel(QStringLiteral("Many invitation windows are open; further invitations are gathered here. "
                                  "You are invited to chat with:"),
                   this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    fList = new QListWidget(this);
    fList->setAccessibleName(QStringLiteral("Gathered invitations"));
    fList->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(fList, 1);
    fDropped = new QLabel(this);
    fDropped->setWordWrap(true);
    // Stays hidden until ShowDroppedNote; its visibility is also how DroppedNote knows whether
    // there is a note.
    fDropped->hide();
    layout->addWidget(fDropped);
    auto* buttons = new QHBoxLayout;
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    fDecline = new QPushButton(QStringLiteral("Decline"), this);
    fAccept = new QPushButton(QStringLiteral("Accept"), this);
    fAccept->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(close);
    buttons->addWidget(fDecline);
    buttons->addWidget(fAccept);
    layout->addLayout(buttons);
    // The local button named close hides QWidget::close in this scope, hence the explicit this.
    // Invitations still in the list are neither accepted nor declined by this button.
    connect(close, &QPushButton::clicked, this, [this] { this->close(); });
    // The command carries no chat id; the router fetches it through SelectedChatID, so a hit
    // without a current row would have no chat to act on.
    connect(fAccept, &QPushButton::clicked, this, [this] {
        if (fList->currentItem()) Hit(this, kCmd_AcceptChatInvite);
    });
    connect(fDecline, &QPushButton::clicked, this, [this] {
        if (fList->currentItem()) Hit(this, kCmd_RejectChatInvite);
    });
    connect(fList, &QListWidget::currentRowChanged, this, [this] { UpdateButtons(); });
    // Activating a row, by double click or Return depending on the platform, accepts that
    // invitation just as the button does.
    connect(fList, &QListWidget::itemActivated, this, [this] {
        if (fList->currentItem()) Hit(this, kCmd_AcceptChatInvite);
    });
    // The list is still empty here, so this starts both answer buttons disabled.
    UpdateButtons();
    resize(360, 320);
}

void CMyGatheredInvitesWin::AddInvitation(uint32_t chatId, const QString& inviter) {
    // List items draw their text as it is: a name never reads as markup.
    auto* item = new QListWidgetItem(inviter, fList);
    // The chat id travels with the row, so removing rows or moving the selection cannot mix up
    // which name belongs to which chat.
    item->setData(Qt::UserRole, chatId);
    // An empty list has current row -1, so the first invitation becomes selected and can be
    // answered right away. Later ones leave the user's selection alone.
    if (fList->currentRow() < 0) fList->setCurrentRow(0);
    UpdateButtons();
}

bool CMyGatheredInvitesWin::RemoveInvitation(uint32_t chatId) {
    for (int row = 0; row < fList->count(); ++row)
        if (fList->item(row)->data(Qt::UserRole).toUInt() == chatId) {
            // takeItem hands the item over to the caller, so it has to be deleted here. The
            // current row may change or vanish with it, which is why the buttons are updated next.
            delete fList->takeItem(row);
            UpdateButtons();
            return true;
        }
    return false;
}

// 0 is free to mean no selection because chat id 0 is used for the public chat when input is
// taken.
uint32_t CMyGatheredInvitesWin::SelectedChatID() const {
    const QListWidgetItem* item = fList->currentItem();
    return item ? item->data(Qt::UserRole).toUInt() : 0;
}

// Lists the ids from top to bottom, which is oldest first since AddInvitation appends. The owner
// uses it to report each remaining invitation when the window goes.
QList<uint32_t> CMyGatheredInvitesWin::ChatIDs() const {
    QList<uint32_t> ids;
    for (int row = 0; row < fList->count(); ++row)
        ids.append(fList->item(row)->data(Qt::UserRole).toUInt());
    return ids;
}

int CMyGatheredInvitesWin::Count() const {
    return fList->count();
}

// With kept at 50 the note reads "More than 50 invitations are waiting: the oldest are dropped." A
// later call replaces the text, and the note stays up for the rest of the window's life.
void CMyGatheredInvitesWin::ShowDroppedNote(int kept) {
    fDropped->setText(
        QStringLiteral("More than %1 invitations are waiting: the oldest are dropped.").arg(kept));
    fDropped->show();
}

QString CMyGatheredInvitesWin::DroppedNote() const {
    // isVisibleTo tells whether the label would show if the window did, so the note is also
    // reported while the window itself is still hidden; isVisible would give false then.
    return fDropped->isVisibleTo(this) ? fDropped->text() : QString();
}

void CMyGatheredInvitesWin::UpdateButtons() {
    const bool selected = fList->currentItem() != nullptr;
    fAccept->setEnabled(selected);
    fDecline->setEnabled(selected);
}

CMyChatSubjectWin::CMyChatSubjectWin(const QString& subject, QWidget* parent)
    : CMyDialog(EMyUIKind::ChatSubject, parent) {
    setWindowTitle(QStringLiteral("Chat Subject"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Enter a subject for this chat:"), this));
    fEdit = new QLineEdit(subject, this);
    // The limit also cuts the preset text: a subject of 300 characters is reduced to its first
    // 255. Cutting drops any selection, so selectAll has to follow.
    fEdit->setMaxLength(255);
    fEdit->selectAll();
    layout->addWidget(fEdit);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(box);
    // RunChatSubject takes a result of 1 as a new subject and any other as cancelled, so OK must
    // stay 1.
    connect(box, &QDialogButtonBox::accepted, this, [this] { Hit(1); });
    connect(box, &QDialogButtonBox::rejected, this, [this] { Hit(2); });
    resize(340, sizeHint().height());
}

QString CMyChatSubjectWin::Subject() const {
    return fEdit->text();
}
