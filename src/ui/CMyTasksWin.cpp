/*
 * Shows the task list with buttons that act on the current row, and lets transfers be reordered by
 * dragging. The view works on a proxy that adds drag and drop, while the window asks the task list
 * itself; both number their rows alike, so a row number is valid in either. A drop and the "Move
 * to Top" button both end in MoveRow, which has the core make the move. Kill and Begin are passed
 * to the front end as commands. Selection and model changes lead to UpdateButtons, which works out
 * the button states afresh.
 */
#include "ui/CMyTasksWin.h"

#include "client/CMyApplication.h"
#include "client/CMyTaskListView.h"
#include "client/CommandNumbers.h"
#include "files/CMyFiles.h"
#include "files/TransferTasks.h"
#include "files/Transfers.h"
#include "ui/CMyQtFrontEnd.h"
#include "ui/CMyTaskDelegate.h"
#include "ui/UIcons.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QIdentityProxyModel>
#include <QListView>
#include <QMimeData>
#include <QPushButton>

namespace {

constexpr const char* kRowMime = "application/x-vantrel-task-row";

// Gives null both when the list has no entry for the row and when its task is not a transfer, so
// callers need to test only the pointer.
CMyTransferTask* TransferAt(CMyTaskListView* model, int row) {
    const SMyTaskNameInfo* info = model->GetRow(row);
    return info ? dynamic_cast<CMyTransferTask*>(info->task) : nullptr;
}

// The task list as the view shows it, with transfer rows that can be dragged to another place.
class CMyTaskDragModel : public QIdentityProxyModel {
public:
    CMyTaskDragModel(CMyTaskListView* tasks, CMyTasksWin* win)
        : QIdentityProxyModel(win), fTasks(tasks), fWin(win) {
        setSourceModel(tasks);
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        Qt::ItemFlags f = QIdentityProxyModel::flags(index);
        // An invalid index stands for the empty space around the rows; the flag lets a row be
        // dropped there.
        if (!index.isValid()) return f | Qt::ItemIsDropEnabled;
        if (TransferAt(fTasks, index.row())) f |= Qt::ItemIsDragEnabled;
        return f;
    }
    // Both said here: a proxy would otherwise pass these questions to the task list, which knows no drag
    // and refuses every drop, so a row could be picked up but never let go.
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int, int,
                         const QModelIndex&) const override {
        return action == Qt::MoveAction && data && data->hasFormat(QString::fromLatin1(kRowMime));
    }
    QStringList mimeTypes() const override { return {QString::fromLatin1(kRowMime)}; }
    QMimeData* mimeData(const QModelIndexList& indexes) const override {
        if (indexes.isEmpty()) return nullptr;
        auto* data = new QMimeData;
        // The drag carries just the row number as decimal text, and MoveRow looks the task up
        // again from it. The list allows a single selection, so the first index is the dragged
        // row.
        data->setData(QString::fromLatin1(kRowMime), QByteArray::number(indexes.first().row()));
        return data;
    }
    bool dropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                      const QModelIndex& parent) override {
        if (!data->hasFormat(QString::fromLatin1(kRowMime))) return false;
        bool ok = false;
        const int from = data->data(QString::fromLatin1(kRowMime)).toInt(&ok);
        if (!ok) return false;
        // Dropped on a row: before it; below the last row: at the end.
        int to = row >= 0 ? row : parent.isValid() ? parent.row() : fTasks->rowCount();
        fWin->MoveRow(from, to);
        // The move was made in the core; the view must not remove the dragged row itself.
        return false;
    }

private:
    CMyTaskListView* fTasks;
    CMyTasksWin* fWin;
};

} // namespace

CMyTasksWin::CMyTasksWin(CMyTaskListView* model, QWidget* parent)
    : CMyWindow(EMyUIKind::Tasks, parent), fModel(model) {
    setWindowTitle(QStringLiteral("Tasks"));
    setWindowIcon(UIcons::Icon(IconIDs::kTasks));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    // The window keeps the size the user gave it, even when its row of buttons is wider.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    fList = new QListView(this);
    fList->setModel(new CMyTaskDragModel(model, this));
    fList->setItemDelegate(new CMyTaskDelegate(fList));
    fList->setSelectionMode(QAbstractItemView::SingleSelection);
    fList->setUniformItemSizes(true);
    fList->setDragEnabled(true);
    fList->setAcceptDrops(true);
    fList->setDropIndicatorShown(true);
    fList->setDragDropMode(QAbstractItemView::DragDrop);
    fList->setDefaultDropAction(Qt::MoveAction);
    fList->setAccessibleName(QStringLiteral("Tasks"));
    layout->addWidget(fList, 1);

    auto* buttons = new QHBoxLayout;
    fKill = new QPushButton(QStringLiteral("Kill Task"), this);
    fBegin = new QPushButton(QStringLiteral("Begin Task"), this);
    fPause = new QPushButton(QStringLiteral("Pause"), this);
    fTop = new QPushButton(QStringLiteral("Move to Top"), this);
    buttons->addWidget(fKill);
    buttons->addWidget(fBegin);
    buttons->addWidget(fPause);
    buttons->addWidget(fTop);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    // Each button's lambda keeps its own copy of this one, so it may outlive the constructor. It
    // captures only the window, which is also the connections' context object.
    auto hit = [this](uint32_t command) {
        if (CMyQtFrontEnd* fe = CMyQtFrontEnd::Instance())
            fe->WindowHit(command, 1, QApplication::keyboardModifiers(), this);
    };
    connect(fKill, &QPushButton::clicked, this, [hit] { hit(kCmd_StopTask); });
    connect(fBegin, &QPushButton::clicked, this, [hit] { hit(kCmd_StartTask); });
    connect(fPause, &QPushButton::clicked, this, [this] {
        const int row = fList->currentIndex().row();
        CMyTransferTask* task = TransferAt(fModel, row);
        if (!task || !gApp) return;
        gApp->RunGuarded([&] {
            // A transfer waiting to retry counts as held, just like a paused one. UpdateButtons
            // uses the same test for the label, so the two must stay alike, or the button would do
            // something other than it says.
            if (task->IsPaused() || task->IsRetrying())
                gApp->Files().Transfers().Resume(task);
            else
                gApp->Files().Transfers().Pause(task);
        });
        UpdateButtons();
    });
    connect(fTop, &QPushButton::clicked, this, [this] {
        const int row = fList->currentIndex().row();
        MoveRow(row, 0);
    });
    // This has to come after setModel, which gives the view a new selection model; a connection to
    // an earlier one would hear nothing.
    connect(fList->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // The task list must learn the row before the buttons are updated, since
                // UpdateButtons asks it for the selected task. With no current row it is told -1.
                fModel->SetSelectedRow(current.isValid() ? current.row() : -1);
                UpdateButtons();
            });
    // The selected task can end, move or change its state without a new selection, so the buttons
    // follow the model's changes as well.
    connect(model, &QAbstractItemModel::rowsRemoved, this, &CMyTasksWin::UpdateButtons);
    connect(model, &QAbstractItemModel::rowsMoved, this, &CMyTasksWin::UpdateButtons);
    connect(model, &QAbstractItemModel::dataChanged, this, &CMyTasksWin::UpdateButtons);
    UpdateButtons();
    resize(420, 220);
}

// Returns whether the core made the move. Tasks that are not transfers cannot be moved and give
// false.
bool CMyTasksWin::MoveRow(int from, int to) {
    CMyTransferTask* task = TransferAt(fModel, from);
    if (!task || !gApp) return false;
    // Rows are counted before the move: dropping below itself lands one higher.
    const int target = to > from ? to - 1 : to;
    bool moved = false;
    gApp->RunGuarded([&] { moved = gApp->Files().Transfers().Move(task, target); });
    if (moved) {
        // The selection follows the moved transfer. The index is taken from the view's own model,
        // the proxy, since an index of the task list would not belong to the view.
        const QModelIndex index = fList->model()->index(target, 0);
        fList->setCurrentIndex(index);
    }
    UpdateButtons();
    return moved;
}

void CMyTasksWin::UpdateButtons() {
    const QModelIndex current = fList->currentIndex();
    const bool selected = current.isValid() && fModel->GetSelectedTask() != nullptr;
    fKill->setEnabled(selected);
    fBegin->setEnabled(selected && current.data(CMyTaskListView::QueuedRole).toBool());
    // Stays null for tasks of other kinds, which disables Pause and Move to Top while Kill remains
    // available.
    CMyTransferTask* transfer = selected ? TransferAt(fModel, current.row()) : nullptr;
    const bool held = transfer && (transfer->IsPaused() || transfer->IsRetrying());
    fPause->setText(held ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    // A held transfer can be resumed whatever CanPause says; a finished one can be neither paused
    // nor resumed.
    fPause->setEnabled(transfer && !transfer->fFinished && (held || transfer->CanPause()));
    fTop->setEnabled(transfer && current.row() > 0);
}
