/*
 * Shows the tracker's tree through a sorting model, turns clicks, keys and menu choices into calls
 * on CMyTracker, and lets the user edit one tracker in a dialog. The view works with indexes of
 * the sorting model while CMyTracker takes those of its own, so rows pass through mapToSource
 * first. The window's place is kept in the tracker, which must outlive the window: it is read once
 * during construction and written back as the window changes. The editor only collects values; its
 * caller reads them with GetInfo and does the saving.
 */
#include "ui/servers/CMyServersWin.h"

#include "client/CMyApplication.h"
#include "client/MacText.h"
#include "servers/CMyTracker.h"
#include "ui/UWindowPlacement.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QTreeView>

#include <algorithm>

namespace {

// Servers sort among themselves; the Bookmarks row stays on top and the trackers keep their order.
class CMyServerSortModel : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    // Compares two rows with the same parent: top rows by position, the users column by number and
    // the rest by text.
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override {
        if (!left.parent().isValid()) {
            // For a descending sort Qt calls lessThan with the two rows swapped, so the test is
            // turned round to cancel that. With rows 0 and 1 it asks lessThan(row 1, row 0); 1 > 0
            // is true, and row 0 still comes first.
            const bool ascending = sortOrder() == Qt::AscendingOrder;
            return ascending ? left.row() < right.row() : left.row() > right.row();
        }
        // Compared as numbers, 9 users come before 10; as text "10" would come before "9".
        if (left.column() == CMyServerTreeModel::UsersColumn)
            return left.data(CMyServerTreeModel::UsersRole).toInt() <
                   right.data(CMyServerTreeModel::UsersRole).toInt();
        return QString::localeAwareCompare(left.data().toString(), right.data().toString()) < 0;
    }
};

} // namespace

CMyServersWin::CMyServersWin(CMyTracker& tracker, QWidget* parent)
    : CMyWindow(EMyUIKind::Servers, parent), fTracker(tracker) {
    setWindowTitle(QStringLiteral("Servers"));
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Search:"), this));
    fSearch = new QLineEdit(this);
    fSearch->setClearButtonEnabled(true);
    fSearch->setPlaceholderText(QStringLiteral("words, -word to leave out"));
    top->addWidget(fSearch, 1);
    fCount = new QLabel(this);
    top->addWidget(fCount);
    layout->addLayout(top);

    fSorted = new CMyServerSortModel(this);
    fSorted->setSourceModel(&tracker.Tree());
    fTree = new QTreeView(this);
    fTree->setModel(fSorted);
    fTree->setSortingEnabled(true);
    // Column -1 means no sort column: the rows keep the order of the tracker's model until the
    // user clicks a header.
    fTree->sortByColumn(-1, Qt::AscendingOrder);
    fTree->setUniformRowHeights(true);
    // F2 renames a bookmark; double-clicking connects.
    fTree->setEditTriggers(QAbstractItemView::EditKeyPressed);
    fTree->setAlternatingRowColors(true);
    fTree->header()->setStretchLastSection(true);
    fTree->setColumnWidth(CMyServerTreeModel::NameColumn, 220);
    fTree->setColumnWidth(CMyServerTreeModel::UsersColumn, 70);
    layout->addWidget(fTree, 1);

    auto* buttons = new QHBoxLayout;
    auto* connectButton = new QPushButton(QStringLiteral("Connect"), this);
    auto* addTracker = new QPushButton(QStringLiteral("Add Tracker"), this);
    fAddBookmark = new QPushButton(QStringLiteral("Add Bookmark"), this);
    fAddBookmark->setToolTip(QStringLiteral("Save a bookmark of the server you are connected to"));
    auto* refresh = new QPushButton(QStringLiteral("Refresh"), this);
    auto* remove = new QPushButton(QStringLiteral("Delete"), this);
    buttons->addWidget(connectButton);
    buttons->addWidget(addTracker);
    buttons->addWidget(fAddBookmark);
    buttons->addStretch(1);
    buttons->addWidget(refresh);
    buttons->addWidget(remove);
    layout->addLayout(buttons);

    // Alt is read at the moment of the click, and holding it asks for the connect dialog.
    auto alt = [] { return QApplication::keyboardModifiers().testFlag(Qt::AltModifier); };
    connect(connectButton, &QPushButton::clicked, this, [this, alt] { Connect(alt()); });
    connect(addTracker, &QPushButton::clicked, this,
            [this] { gApp->RunGuarded([&] { fTracker.NewTracker(); }); });
    connect(fAddBookmark, &QPushButton::clicked, this,
            [this] { gApp->RunGuarded([&] { fTracker.DoSaveServerBookmark(); }); });
    connect(refresh, &QPushButton::clicked, this,
            [this] { gApp->RunGuarded([&] { fTracker.RefreshTrackers(); }); });
    connect(remove, &QPushButton::clicked, this,
            [this] { gApp->RunGuarded([&] { fTracker.RemoveItem(SelectedRow()); }); });
    connect(fTree, &QTreeView::doubleClicked, this, [this, alt](const QModelIndex&) { Connect(alt()); });
    // Opening a tracker row lists it when it has nothing yet.
    connect(fTree, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        // The signal carries an index of the sorting model, which KindOf and OwnerOf would not
        // understand.
        const QModelIndex row = fSorted->mapToSource(index);
        if (fTracker.Tree().KindOf(row) == EMyServerRowKind::Tracker)
            gApp->RunGuarded([&] { fTracker.RefreshTracker(fTracker.Tree().OwnerOf(row), true); });
    });
    connect(fSearch, &QLineEdit::textEdited, this,
            [this](const QString& text) { fTracker.SetSearchText(text); });
    connect(fSearch, &QLineEdit::returnPressed, this, [this] {
        // The text goes over first, so that the immediate search uses what the field shows now.
        fTracker.SetSearchText(fSearch->text());
        fTracker.ApplySearchNow();
    });
    connect(&tracker.Tree(), &CMyServerTreeModel::CountsChanged, this, &CMyServersWin::UpdateCount);
    // Rows added under a tracker show at once.
    connect(fSorted, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent) {
        // An invalid parent means a new top row, and there is nothing above it to expand.
        if (parent.isValid()) fTree->expand(parent);
    });
    fTree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(fTree, &QTreeView::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex shown = fTree->indexAt(at);
        // The row under the mouse becomes the current one before the menu is made, because Connect
        // and Rename act on the current row.
        if (shown.isValid()) fTree->setCurrentIndex(shown);
        QMenu* menu = NewContextMenu(fSorted->mapToSource(shown));
        // popup returns at once, so the menu has to delete itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(fTree->viewport()->mapToGlobal(at));
    });
    // The signals report only later changes, so the label and the bookmark button get their first
    // state here.
    UpdateCount();
    ApplyAccess();
    fTree->expandAll();
    resize(640, 440);
    // The saved place comes after the default size and widths, which stay where nothing was saved.
    // Column changes are connected only after this, so that restoring the widths does not write
    // them back.
    ApplySavedPlace();
    connect(fTree->header(), &QHeaderView::sectionResized, this, [this] { StorePlace(isVisible()); });
    // A window closed for good may still be on screen until it is deleted.
    connect(this, &CMyWindow::Disposed, this, [this] { StorePlace(false); });
}

void CMyServersWin::ApplyAccess() {
    fAddBookmark->setEnabled(fTracker.CanSaveServerBookmark());
}

// Builds the menu from the kind of `row`. Connect, Edit Tracker and Rename work on the tree's
// current row, so a caller must make `row` current first; Delete keeps its own target.
QMenu* CMyServersWin::NewContextMenu(const QModelIndex& row) {
    auto* menu = new QMenu(this);
    const EMyServerRowKind kind = fTracker.Tree().KindOf(row);
    const bool listed = kind == EMyServerRowKind::Server || kind == EMyServerRowKind::Bookmark;
    if (listed) {
        menu->addAction(QStringLiteral("Connect"), this, [this] { Connect(false); });
        menu->addAction(QStringLiteral("Open in Connect Window..."), this, [this] { Connect(true); });
    }
    if (kind == EMyServerRowKind::Tracker)
        menu->addAction(QStringLiteral("Edit Tracker..."), this, [this] { Connect(false); });
    if (kind == EMyServerRowKind::Bookmark)
        menu->addAction(QStringLiteral("Rename"), this, [this] { fTree->edit(fTree->currentIndex()); });
    // With no entries for the row itself, as on the empty part of the tree, the menu starts
    // without a separator.
    if (!menu->isEmpty()) menu->addSeparator();
    QAction* bookmark = menu->addAction(QStringLiteral("Bookmark Current Server..."), this, [this] {
        gApp->RunGuarded([&] { fTracker.DoSaveServerBookmark(); });
    });
    bookmark->setEnabled(fTracker.CanSaveServerBookmark());
    menu->addAction(QStringLiteral("Add Tracker..."), this,
                    [this] { gApp->RunGuarded([&] { fTracker.NewTracker(); }); });
    menu->addAction(QStringLiteral("Refresh"), this,
                    [this] { gApp->RunGuarded([&] { fTracker.RefreshTrackers(); }); });
    if (kind == EMyServerRowKind::Tracker || kind == EMyServerRowKind::Bookmark) {
        menu->addSeparator();
        // Rows may come and go while the menu is open. A persistent index follows its row and
        // turns invalid when the row is removed, so Delete cannot hit another row that moved into
        // its place.
        const QPersistentModelIndex target(row);
        menu->addAction(QStringLiteral("Delete"), this, [this, target] {
            if (target.isValid()) gApp->RunGuarded([&] { fTracker.RemoveItem(target); });
        });
    }
    return menu;
}

// --- the window's place -----------------------------------------------------------------------------------

void CMyServersWin::ApplySavedPlace() {
    const CMyTracker::SWindowPlace& place = fTracker.WindowPlace();
    // An empty or reversed rectangle counts as nothing saved, and the window keeps its default
    // size.
    if (place.right > place.left && place.bottom > place.top) {
        // The stored right and bottom lie one past the edge, while QRect takes the last pixel
        // inside: left 100 and right 740 give a width of 640.
        const QRect saved(QPoint(place.left, place.top), QPoint(place.right - 1, place.bottom - 1));
        QList<QRect> screens;
        for (const QScreen* screen : QGuiApplication::screens())
            screens.append(screen->availableGeometry());
        // A monitor unplugged since, or a smaller screen: the window comes back where it can be seen.
        setGeometry(UWindowPlacement::ClampToScreens(saved, screens, {}));
    }
    uint16_t nameWidth = 0, usersWidth = 0;
    fTracker.GetTabs(nameWidth, usersWidth);
    // A width of 0 means none was saved, so the column keeps the one set by the constructor.
    if (nameWidth > 0) fTree->setColumnWidth(CMyServerTreeModel::NameColumn, nameWidth);
    if (usersWidth > 0) fTree->setColumnWidth(CMyServerTreeModel::UsersColumn, usersWidth);
    // Set last: until then StorePlace does nothing, so sizes passed through during construction
    // cannot overwrite the saved place.
    fPlaceApplied = true;
}

// Writes the rectangle, the open state and both column widths into the tracker. `visible` is
// passed in because during a hide or a disposal isVisible need not tell whether the window counts
// as open.
void CMyServersWin::StorePlace(bool visible) {
    if (!fPlaceApplied) return;
    // geometry leaves out the window frame, as setGeometry does, so the window does not creep each
    // time it is saved and restored.
    const QRect r = geometry();
    // The stored edges have 16 bits. A coordinate out of range stops at the limit, 40000 becoming
    // 32767, instead of wrapping to a negative number.
    auto clamp = [](int v) { return int16_t(std::clamp(v, -32768, 32767)); };
    CMyTracker::SWindowPlace& place = fTracker.WindowPlace();
    place.left = clamp(r.left());
    place.top = clamp(r.top());
    // Adds back the one that ApplySavedPlace takes off: a last pixel of 739 is stored as 740.
    place.right = clamp(r.right() + 1);
    place.bottom = clamp(r.bottom() + 1);
    place.visible = visible;
    auto width = [this](int column) { return uint16_t(std::clamp(fTree->columnWidth(column), 0, 65535)); };
    fTracker.SetTabs(width(CMyServerTreeModel::NameColumn), width(CMyServerTreeModel::UsersColumn));
}

void CMyServersWin::moveEvent(QMoveEvent* event) {
    CMyWindow::moveEvent(event);
    // Moves of a hidden window are left out, since storing them would mark a closed window as
    // open.
    if (isVisible()) StorePlace(true);
}

void CMyServersWin::resizeEvent(QResizeEvent* event) {
    CMyWindow::resizeEvent(event);
    if (isVisible()) StorePlace(true);
}

void CMyServersWin::showEvent(QShowEvent* event) {
    CMyWindow::showEvent(event);
    StorePlace(true);
}

void CMyServersWin::hideEvent(QHideEvent* event) {
    CMyWindow::hideEvent(event);
    // Minimised is still open; closed is not.
    StorePlace(event->spontaneous() && isMinimized());
}

QModelIndex CMyServersWin::SelectedRow() const {
    // With no current row the result is an invalid index, which callers have to expect.
    return fSorted->mapToSource(fTree->currentIndex());
}

void CMyServersWin::UpdateCount() {
    fCount->setText(fTracker.Tree().CountLabel());
}

// Hands the current row to the tracker whatever its kind; the menu's "Edit Tracker..." takes this
// way too. With no row selected nothing happens.
void CMyServersWin::Connect(bool showDialog) {
    const QModelIndex row = SelectedRow();
    if (!row.isValid()) return;
    gApp->RunGuarded([&] { fTracker.ConnectTo(row, showDialog); });
}

// --- the tracker editor -----------------------------------------------------------------------------------

CMyTrackerEditWin::CMyTrackerEditWin(const SMyTrackerInfo& info, bool isNew, QWidget* parent)
    : CMyDialog(EMyUIKind::Other, parent), fInfo(info), fNew(isNew) {
    setWindowTitle(isNew ? QStringLiteral("New Account") : MacToQString(info.name));
    auto* layout = new QVBoxLayout(this);

    auto* trackerBox = new QGroupBox(QStringLiteral("Tracker Info"), this);
    auto* trackerForm = new QFormLayout(trackerBox);
    fName = new QLineEdit(MacToQString(info.name), trackerBox);
    fName->setMaxLength(254);
    fAddress = new QLineEdit(MacToQString(info.address), trackerBox);
    fAddress->setMaxLength(254);
    fAddress->setPlaceholderText(QStringLiteral("tracker host (asked on port 5498)"));
    trackerForm->addRow(QStringLiteral("Name:"), fName);
    trackerForm->addRow(QStringLiteral("Address:"), fAddress);
    layout->addWidget(trackerBox);

    auto* connectionBox = new QGroupBox(QStringLiteral("Connection"), this);
    auto* connectionLayout = new QVBoxLayout(connectionBox);
    auto* choice = new QHBoxLayout;
    // Radio buttons with the same parent exclude each other, so checking one clears the other
    // without a button group.
    fGuest = new QRadioButton(QStringLiteral("Guest"), connectionBox);
    fAccount = new QRadioButton(QStringLiteral("Account"), connectionBox);
    choice->addWidget(fGuest);
    choice->addWidget(fAccount);
    choice->addStretch(1);
    connectionLayout->addLayout(choice);
    auto* accountForm = new QFormLayout;
    fLogin = new QLineEdit(MacToQString(info.login), connectionBox);
    fLogin->setMaxLength(254);
    fPassword = new QLineEdit(MacToQString(info.password), connectionBox);
    fPassword->setMaxLength(254);
    fPassword->setEchoMode(QLineEdit::Password);
    accountForm->addRow(QStringLiteral("Login:"), fLogin);
    accountForm->addRow(QStringLiteral("Password:"), fPassword);
    connectionLayout->addLayout(accountForm);
    layout->addWidget(connectionBox);
    (info.accountFlag == 1 ? fAccount : fGuest)->setChecked(true);

    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto* save = new QPushButton(QStringLiteral("Save"), this);
    AddButtonRow(layout, cancel, save);
    // The choice was made before this connection, so its signal went unheard and UpdateFields is
    // called once by hand. Listening to Account alone is enough, as it toggles whichever button is
    // clicked.
    connect(fAccount, &QRadioButton::toggled, this, &CMyTrackerEditWin::UpdateFields);
    UpdateFields();
    // The height is asked for once all rows are in the layout, so that it fits them.
    resize(360, sizeHint().height());
}

void CMyTrackerEditWin::UpdateFields() {
    fLogin->setEnabled(fAccount->isChecked());
    fPassword->setEnabled(fAccount->isChecked());
}

SMyTrackerInfo CMyTrackerEditWin::GetInfo() const {
    // Starting from the copy given to the constructor keeps whatever the dialog has no field for.
    SMyTrackerInfo info = fInfo;
    // Spaces around the name and address are dropped, so " Main " becomes "Main"; login and
    // password are taken exactly as typed.
    info.name = QStringToMac(fName->text().trimmed());
    info.address = QStringToMac(fAddress->text().trimmed());
    info.accountFlag = fAccount->isChecked() ? 1 : 0;
    // Disabled fields are read as well: after a switch to Guest the login and password stay in the
    // result, with accountFlag 0.
    info.login = QStringToMac(fLogin->text());
    info.password = QStringToMac(fPassword->text());
    return info;
}
