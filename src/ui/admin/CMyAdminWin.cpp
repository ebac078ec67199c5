/*
 * Shows the account list as a tree beside three-state privilege boxes and turns buttons, keys and
 * double clicks into commands for the front end. The selection drives the rest: whenever it or the
 * list changes, UpdateAccessView recomputes the boxes and the buttons from the list. A click on a
 * box goes the other way, through UpdateUserAccess to the administrator logic, which decides the
 * new state. Pane and column widths are read and set as percentages, with 0 meaning unknown.
 */
#include "ui/admin/CMyAdminWin.h"

#include "admin/AccountList.h"
#include "admin/CMyAdmin.h"
#include "client/CMyApplication.h"
#include "client/CommandNumbers.h"
#include "ui/CMyQtFrontEnd.h"
#include "ui/UIcons.h"
#include "ui/admin/CMyAdminUserAccessView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>

namespace {

struct SButton {
    const char* text;
    uint32_t command;
    const char* tip;
};

// The array order is the order on the bar; a null tip means no tooltip.
constexpr SButton kButtons[] = {
    {"New Account", kCmd_AdminNewUser, nullptr},        {"Open Account", kCmd_AdminOpenUser, nullptr},
    {"Delete Accounts", kCmd_AdminDeleteUser, nullptr}, {"Save", kCmd_AdminSave, "Save all changes"},
    {"Revert", kCmd_AdminRevert, "Revert all changes"}, {"Close", kCmd_AdminClose, nullptr},
};

void Hit(QWidget* window, uint32_t command) {
    if (CMyQtFrontEnd* fe = CMyQtFrontEnd::Instance())
        fe->WindowHit(command, 1, QApplication::keyboardModifiers(), window);
}

} // namespace

// --- the tree ----------------------------------------------------------------------------------------------

CMyAdminUserTreeView::CMyAdminUserTreeView(QWidget* parent) : QTreeView(parent) {
    // Lets the view measure one row instead of all of them, which holds only while the rows are
    // equally high.
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAllColumnsShowFocus(true);
    setItemsExpandable(true);
}

void CMyAdminUserTreeView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Keys carry no row: the receiver has to work out from the selection which accounts are
        // meant.
        emit OpenWanted();
        return;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        emit DeleteWanted();
        return;
    default:
        QTreeView::keyPressEvent(event);
    }
}

void CMyAdminUserTreeView::mouseDoubleClickEvent(QMouseEvent* event) {
    const QModelIndex at = indexAt(event->position().toPoint());
    // The root row opens and closes as usual; an account opens its editor.
    if (at.isValid() && at.parent().isValid()) {
        emit OpenWanted();
        return;
    }
    QTreeView::mouseDoubleClickEvent(event);
}

// --- the window --------------------------------------------------------------------------------------------

CMyAdminWin::CMyAdminWin(CMyAccountList& list, QWidget* parent)
    : CMyWindow(EMyUIKind::Admin, parent), fList(list), fTree(new CMyAdminUserTreeView(this)),
      fAccess(new CMyAdminUserAccessView(true, this)), fSplitter(new QSplitter(Qt::Horizontal, this)) {
    setWindowTitle(QStringLiteral("Vantrel Administrator"));
    setWindowIcon(UIcons::Icon(IconIDs::kStatusAdmin));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    auto* bar = new QHBoxLayout;
    bar->setSpacing(4);
    for (const SButton& b : kButtons) {
        auto* button = new QPushButton(QString::fromLatin1(b.text), this);
        button->setAutoDefault(false);
        // Clicking a button leaves the keyboard focus where it was, so the tree's keys go on
        // working.
        button->setFocusPolicy(Qt::NoFocus);
        if (b.tip) button->setToolTip(PlainToolTip(QString::fromLatin1(b.tip)));
        const uint32_t command = b.command;
        connect(button, &QPushButton::clicked, this, [this, command] { Hit(this, command); });
        fButtons.emplace_back(command, button);
        // The stretch goes in just before Save, which pushes Save, Revert and Close to the right
        // end.
        if (command == kCmd_AdminSave) bar->addStretch();
        bar->addWidget(button);
    }
    layout->addLayout(bar);

    // Must come before the connections below. It creates the selection model they use, and it
    // connects the view's own reset handling first, so SelectRoot runs after that handling has
    // cleared the selection. The view does not own the list, which has to outlive this window.
    fTree->setModel(&fList);
    fTree->header()->setStretchLastSection(true);
    fTree->header()->resizeSection(CMyAccountList::Column_Login, 150);
    fSplitter->addWidget(fTree);
    fSplitter->addWidget(fAccess);
    // Neither pane can be dragged shut, so the tree and the boxes both stay reachable.
    fSplitter->setChildrenCollapsible(false);
    fSplitter->setStretchFactor(0, 2);
    fSplitter->setStretchFactor(1, 3);
    layout->addWidget(fSplitter, 1);

    fAccess->SetClickHandler([this](unsigned bit) { return UpdateUserAccess(bit); });
    connect(fTree, &CMyAdminUserTreeView::OpenWanted, this, [this] { Hit(this, kCmd_AdminOpenUserAlt); });
    connect(fTree, &CMyAdminUserTreeView::DeleteWanted, this, [this] { Hit(this, kCmd_AdminDeleteUser); });
    connect(fTree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CMyAdminWin::UpdateAccessView);
    // A list loaded, saved or reverted anew: the root is opened and selected.
    connect(&fList, &QAbstractItemModel::modelReset, this, &CMyAdminWin::SelectRoot);
    // The boxes show what the list holds, so a change to its data or a removed row has to be read
    // back even if the selection stays the same.
    connect(&fList, &QAbstractItemModel::dataChanged, this, &CMyAdminWin::UpdateAccessView);
    connect(&fList, &QAbstractItemModel::rowsRemoved, this, &CMyAdminWin::UpdateAccessView);
    // A list filled before this window was made sends no reset now, so the first selection is made
    // by hand.
    SelectRoot();
    resize(760, 560);
}

std::vector<int> CMyAdminWin::SelectedRows(bool* rootSelected) const {
    std::vector<int> rows;
    bool root = false;
    for (const QModelIndex& index : fTree->selectionModel()->selectedRows()) {
        const int row = fList.AccountRow(index);
        if (row < 0)
            root = true;
        else
            rows.push_back(row);
    }
    if (rootSelected) *rootSelected = root;
    // The root overrides single accounts: root plus accounts 2 and 5 gives an empty result with
    // rootSelected true. An empty result alone therefore does not mean that nothing is selected.
    if (root) rows.clear();
    // Qt does not promise list order: picking 5 and then 2 still has to give {2, 5}, and
    // GetSelectedUser relies on the front being the topmost.
    std::sort(rows.begin(), rows.end());
    return rows;
}

int CMyAdminWin::GetSelectedUser() const {
    const int current = fList.AccountRow(fTree->currentIndex());
    bool root = false;
    const std::vector<int> rows = SelectedRows(&root);
    // The current row may have been deselected with Ctrl, so it counts only if it is among the
    // selected ones. With {2, 5} selected, current 5 gives 5 and current 7 gives 2; with the root
    // selected the result is -1.
    if (current >= 0 && std::find(rows.begin(), rows.end(), current) != rows.end()) return current;
    return rows.empty() ? -1 : rows.front();
}

void CMyAdminWin::SelectRoot() {
    fTree->expand(fList.RootIndex());
    // The Rows flag selects every column, which selectedRows needs before it reports a row.
    fTree->selectionModel()->setCurrentIndex(fList.RootIndex(),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // No selectionChanged comes when the root was already the whole selection, so the refresh is
    // called directly.
    UpdateAccessView();
}

void CMyAdminWin::SelectUser(int row) {
    const QModelIndex index = fList.AccountIndex(row);
    // An unknown row leaves the present selection as it is.
    if (!index.isValid()) return;
    fTree->expand(fList.RootIndex());
    fTree->selectionModel()->setCurrentIndex(index,
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    fTree->scrollTo(index);
    UpdateAccessView();
}

void CMyAdminWin::UpdateAccessView() {
    bool root = false;
    const std::vector<int> rows = SelectedRows(&root);
    // With no accounts in the list there is nothing to show, even while the root is selected: the
    // boxes are then off and disabled.
    const bool any = fList.Count() > 0 && (root || !rows.empty());
    const bool connected = gApp && gApp->IsConnected();
    for (const SMyPrivRow& row : UserAccess::PrivilegeTable())
        if (row.kind == EMyPrivRowKind::Privilege)
            fAccess->SetState(row.bit, any ? fList.AccessState(rows, row.bit) : UserAccess::ETriState::Off);
    fAccess->Enable(any && connected, [](unsigned bit) { return gApp && gApp->Admin().CanChangePriv(bit); });
    const bool oneAccount = !root && rows.size() >= 1;
    // Buttons not named here, Revert and Close among them, keep their enabled state.
    for (auto& [command, button] : fButtons) {
        if (command == kCmd_AdminOpenUser) button->setEnabled(oneAccount);
        if (command == kCmd_AdminDeleteUser) button->setEnabled(!rows.empty() && !root);
        if (command == kCmd_AdminNewUser || command == kCmd_AdminSave) button->setEnabled(connected);
    }
}

UserAccess::ETriState CMyAdminWin::UpdateUserAccess(unsigned bit) {
    // The box's present state is the fallback, returned when there is no application or the
    // guarded call ends before assigning a new one. Boxes are disabled while nothing is selected,
    // so an empty row list here stands for the root.
    UserAccess::ETriState state = fAccess->State(bit);
    if (!gApp) return state;
    gApp->RunGuarded([&] { state = gApp->Admin().AdminClickPriv(SelectedRows(), bit); });
    return state;
}

QPushButton* CMyAdminWin::Button(uint32_t command) const {
    for (const auto& [c, button] : fButtons)
        if (c == command) return button;
    return nullptr;
}

int CMyAdminWin::PanePercent() const {
    const QList<int> sizes = fSplitter->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    // Panes of 300 and 450 give 40. The clamp keeps a real measurement within what SetPanePercent
    // accepts, while 0, for panes without width, is ignored there.
    return total > 0 ? std::clamp(sizes.value(0) * 100 / total, 1, 99) : 0;
}

void CMyAdminWin::SetPanePercent(int percent) {
    if (percent <= 0 || percent >= 100) return;
    const int total = std::max(100, fSplitter->width());
    // The second pane gets the remainder, so rounding loses no pixel: 33 percent of 755 gives 249
    // and 506. For a very narrow splitter the total of 100 serves only as a ratio, which Qt scales
    // to the real width.
    fSplitter->setSizes({total * percent / 100, total - total * percent / 100});
}

std::array<uint8_t, 2> CMyAdminWin::ColumnPercents() const {
    const int width = fTree->viewport()->width();
    std::array<uint8_t, 2> out{};
    // Without a visible width both values stay 0, which SetColumnPercents ignores.
    if (width <= 0) return out;
    for (int c = 0; c < 2; ++c)
        out[size_t(c)] = uint8_t(std::clamp(fTree->header()->sectionSize(c) * 100 / width, 1, 100));
    return out;
}

void CMyAdminWin::SetColumnPercents(const std::array<uint8_t, 2>& percents) {
    // Only the first column is set: the last one takes the rest.
    if (percents[0] == 0 || percents[0] >= 100) return;
    // Reverses ColumnPercents: 150 of 600 pixels is stored as 25, and 25 percent of 600 gives 150
    // again.
    const int width = std::max(100, fTree->viewport()->width());
    fTree->header()->resizeSection(CMyAccountList::Column_Login, width * percents[0] / 100);
}
