/*
 * Shows the online users in a two-column list, or a status line in its place while the model has
 * no items, with command buttons below. The model feeds the proxy, which feeds the tree view, and
 * row signals from the model make UpdateStatus choose the page. A change of current row is written
 * back to the model as the selected user id, while clicks hand the front end just a command, the
 * modifiers and this window. Column widths are exchanged as percents, which wait in
 * fPendingPercents until the list has a real width.
 */
#include "ui/CMyUserListWin.h"

#include "client/CMyApplication.h"
#include "client/CMyUserListView.h"
#include "client/CommandNumbers.h"
#include "ui/CMyQtFrontEnd.h"
#include "ui/CMyUserListProxy.h"
#include "ui/UIcons.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeView>

namespace {

bool IsDark(const QPalette& palette) {
    // Base is the background of item views. Lightness runs from 0 to 255, so white (255) counts as
    // light and a grey of 30 as dark.
    return palette.color(QPalette::Base).lightness() < 128;
}

} // namespace

CMyUserListWin::CMyUserListWin(CMyUserListView* model, QWidget* parent)
    : CMyWindow(EMyUIKind::Users, parent), fModel(model) {
    setWindowTitle(QStringLiteral("Online Users"));
    setWindowIcon(UIcons::Icon(IconIDs::kUsers));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);

    fProxy = new CMyUserListProxy(this);
    fProxy->setSourceModel(model);
    fProxy->SetDarkBackground(IsDark(palette()));
    fList = new QTreeView(this);
    fList->setModel(fProxy);
    // The view doesn't take ownership of a delegate, so the list is made its parent to have it
    // deleted along with the list.
    fList->setItemDelegate(new CMyUserListDelegate(fList));
    fList->setRootIsDecorated(false);
    fList->setUniformRowHeights(true);
    fList->setSelectionMode(QAbstractItemView::SingleSelection);
    // A user dragged onto a private chat is invited to it.
    fList->setDragEnabled(true);
    fList->setDragDropMode(QAbstractItemView::DragOnly);
    fList->setAccessibleName(QStringLiteral("Online users"));
    fList->header()->setStretchLastSection(true);
    fList->setColumnWidth(0, 170);
    fList->viewport()->installEventFilter(this);

    fStatus = new QLabel(this);
    fStatus->setTextFormat(Qt::PlainText);
    fStatus->setAlignment(Qt::AlignCenter);
    fStatus->setWordWrap(true);
    fStatus->setForegroundRole(QPalette::PlaceholderText);
    fStack = new QStackedWidget(this);
    fStack->addWidget(fList);
    fStack->addWidget(fStatus);
    layout->addWidget(fStack, 1);

    auto* buttons = new QHBoxLayout;
    fChat = new QPushButton(UIcons::Icon(IconIDs::kPrivateChat), QStringLiteral("Private Chat"), this);
    fMessage =
        new QPushButton(UIcons::Icon(IconIDs::kPrivateMessage), QStringLiteral("Private Message"), this);
    fInfo = new QPushButton(UIcons::Icon(IconIDs::kUserInfo), QStringLiteral("Get Client Info"), this);
    fDisconnect = new QPushButton(UIcons::Icon(IconIDs::kDisconnect), QStringLiteral("Disconnect"), this);
    fChat->setToolTip(QStringLiteral("Private chat with the selected user (Ctrl+F4)"));
    fMessage->setToolTip(QStringLiteral("Private message to the selected user (Ctrl+F9)"));
    fInfo->setToolTip(QStringLiteral("Client information of the selected user"));
    fDisconnect->setToolTip(QStringLiteral("Disconnect the selected user (Shift or Alt: keep them away)"));
    for (QPushButton* b : {fChat, fMessage, fInfo, fDisconnect}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);

    auto hit = [this](uint32_t command) {
        // Modifiers are read at the moment of the click, so the front end can tell a plain
        // Disconnect from one with Shift or Alt held.
        if (CMyQtFrontEnd* fe = CMyQtFrontEnd::Instance())
            fe->WindowHit(command, 1, QApplication::keyboardModifiers(), this);
    };
    connect(fChat, &QPushButton::clicked, this, [hit] { hit(kCmd_PrivateChat); });
    connect(fMessage, &QPushButton::clicked, this, [hit] { hit(kCmd_PrivateMessage); });
    connect(fInfo, &QPushButton::clicked, this, [hit] { hit(kCmd_GetInfo); });
    connect(fDisconnect, &QPushButton::clicked, this, [hit] { hit(kCmd_Delete); });
    connect(fList, &QTreeView::activated, this, [hit] { hit(kCmd_GetInfo); });
    // This must come after setModel, which creates the selection model; another setModel call
    // would replace it and lose this connection.
    connect(fList->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // The current cell may be in either column, since the proxy passes the user id
                // role through for both. With no current row the model is told 0.
                fModel->SetSelectedUserID(
                    current.isValid() ? uint16_t(current.data(CMyUserListView::UserIdRole).toUInt()) : 0);
                ApplyAccess();
            });
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(model, signal, this, &CMyUserListWin::UpdateStatus);
    // modelReset has a different signature from the two row signals, so it can't share the loop
    // above.
    connect(model, &QAbstractItemModel::modelReset, this, &CMyUserListWin::UpdateStatus);
    UpdateStatus();
    ApplyAccess();
    resize(280, 320);
}

QPushButton* CMyUserListWin::Button(uint32_t command) const {
    switch (command) {
    case kCmd_PrivateChat:
        return fChat;
    case kCmd_PrivateMessage:
        return fMessage;
    case kCmd_GetInfo:
        return fInfo;
    case kCmd_Delete:
        return fDisconnect;
    default:
        return nullptr;
    }
}

void CMyUserListWin::SetServerVersion(uint16_t version) {
    fProxy->SetServerVersion(version);
}

// Needs calling from outside when the connection or the privileges change; in this class only
// construction and a change of current row trigger it. The three plain commands need a connection
// and a current row, and Disconnect also needs a privilege.
void CMyUserListWin::ApplyAccess() {
    const bool connected = gApp && gApp->IsConnected();
    const bool selected = fList->currentIndex().isValid();
    fChat->setEnabled(connected && selected);
    fMessage->setEnabled(connected && selected);
    fInfo->setEnabled(connected && selected);
    fDisconnect->setEnabled(connected && selected && gApp->HasGeneralPriv(22));
}

void CMyUserListWin::UpdateStatus() {
    // Items take precedence over the status: once the first user is there the list shows, even if
    // loading still goes on.
    if (fModel->GetItemCount() > 0) {
        fStack->setCurrentWidget(fList);
        return;
    }
    switch (fModel->GetStatus()) {
    case CMyUserListView::Status_NotConnected:
        fStatus->setText(QStringLiteral("You are not connected.\n\nClick Connect in the toolbar (Ctrl+K) "
                                        "to connect to a server."));
        break;
    case CMyUserListView::Status_Loading:
        fStatus->setText(QStringLiteral("Loading the list of online users..."));
        break;
    default:
        fStatus->setText(QStringLiteral("No users are online."));
        break;
    }
    fStack->setCurrentWidget(fStatus);
}

std::array<uint8_t, 2> CMyUserListWin::ColumnPercents() const {
    // Widths not yet applied are returned as they were set, so saving before the list was ever
    // laid out keeps them instead of storing a placeholder width.
    if (fPendingPercents[0] != 0) return fPendingPercents;
    const int total = std::max(1, fList->viewport()->width());
    std::array<uint8_t, 2> p{};
    // A first column of 170 in a viewport 280 wide gives 17000 / 280 = 60 after truncation, and
    // the second entry becomes 40. Clamping before the cast keeps a column wider than the viewport
    // from wrapping in 8 bits.
    p[0] = uint8_t(std::clamp(fList->columnWidth(0) * 100 / total, 0, 100));
    p[1] = uint8_t(std::clamp(100 - int(p[0]), 0, 100));
    return p;
}

void CMyUserListWin::SetColumnPercents(const std::array<uint8_t, 2>& percents) {
    // A first entry of 0 also marks "nothing pending", and 100 or more would leave no room for the
    // status column, so both are ignored and the current widths stay.
    if (percents[0] == 0 || percents[0] >= 100) return;
    fPendingPercents = percents;
    ApplyPendingPercents();
}

void CMyUserListWin::ApplyPendingPercents() {
    // Until the list is on screen its width is a placeholder (the window may open on the status line, with
    // the list laid out only once users arrive).
    if (fPendingPercents[0] == 0 || !isVisible() || fStack->currentWidget() != fList || !fList->isVisible())
        return;
    // Only the first percent is applied; the last section stretches over the rest. 60 percent of
    // 280 gives 168.
    fList->setColumnWidth(0, fList->viewport()->width() * fPendingPercents[0] / 100);
    // Cleared after one use, so later resizes don't undo a width the user has dragged.
    fPendingPercents = {};
}

bool CMyUserListWin::eventFilter(QObject* watched, QEvent* event) {
    // The viewport's resize is the moment a real width becomes known. The event is still passed
    // on, so the view lays itself out as usual.
    if (watched == fList->viewport() && event->type() == QEvent::Resize) ApplyPendingPercents();
    return CMyWindow::eventFilter(watched, event);
}

void CMyUserListWin::changeEvent(QEvent* event) {
    CMyWindow::changeEvent(event);
    // The proxy holds its own dark flag and can't see the palette, so without this names would
    // keep the colour chosen for the old background.
    if (event->type() == QEvent::PaletteChange) fProxy->SetDarkBackground(IsDark(palette()));
}
