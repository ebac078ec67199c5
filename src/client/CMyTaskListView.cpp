/*
 * Keeps one row per task, reports each row change through the Qt model signals, and matches task
 * ends with the callbacks that wait for them. Calls that take a task find its row by pointer
 * through RowOf and do nothing when it has none. An end enters through AnnounceTaskEnd, which
 * remembers it and releases the waiters. WhenEnded looks through the remembered ends first and the
 * rows second, so it can be asked before or after the end. Both finish in Deliver.
 */
#include "client/CMyTaskListView.h"

#include "client/CMyTask.h"
#include "client/MacText.h"

#include <QMetaObject>

#include <algorithm>

int CMyTaskListView::rowCount(const QModelIndex& parent) const {
    // The list is flat, so a valid parent has no children; without this a tree view would nest the
    // list under each row.
    return parent.isValid() ? 0 : int(fRows.size());
}

QVariant CMyTaskListView::data(const QModelIndex& index, int role) const {
    // An invalid index has row -1, for which GetRow returns null, so no row is read before the
    // validity test.
    const SMyTaskNameInfo* row = GetRow(index.row());
    if (!index.isValid() || !row) return {};
    switch (role) {
    case Qt::DisplayRole:
    case TextRole:
        return MacToQString(row->text);
    case TextBytesRole:
        return row->text;
    case ProgressValueRole:
        return qulonglong(row->value);
    case ProgressMaximumRole:
        return qulonglong(row->maximum);
    case QueuedRole:
        return row->task && row->task->fStage == 0;
    case FinishedRole:
        return row->task && row->task->fFinished;
    default:
        return {};
    }
}

QHash<int, QByteArray> CMyTaskListView::roleNames() const {
    return {{TextRole, "text"},
            {TextBytesRole, "textBytes"},
            {ProgressValueRole, "progressValue"},
            {ProgressMaximumRole, "progressMaximum"},
            {QueuedRole, "queued"},
            {FinishedRole, "finished"}};
}

void CMyTaskListView::AddTask(CMyTask* task, const QByteArray& text) {
    const int row = int(fRows.size());
    beginInsertRows({}, row, row);
    fRows.push_back({task, 0, 0, text.left(255)});
    endInsertRows();
}

// The selection is a bare task pointer, so it is dropped with the row; otherwise GetSelectedTask
// would go on returning a task that is no longer listed.
void CMyTaskListView::RemoveTask(CMyTask* task) {
    const int row = RowOf(task);
    if (row < 0) return;
    beginRemoveRows({}, row, row);
    fRows.erase(fRows.begin() + row);
    endRemoveRows();
    if (fSelected == task) fSelected = nullptr;
}

bool CMyTaskListView::SetTaskProgress(CMyTask* task, uint32_t value, uint32_t maximum,
                                      const QByteArray* text) {
    const int row = RowOf(task);
    if (row < 0) return false;
    SMyTaskNameInfo& info = fRows[size_t(row)];
    bool changed = false;
    if (info.value != value || info.maximum != maximum) {
        info.value = value;
        info.maximum = maximum;
        changed = true;
    }
    // Compared in the cut form that is stored; a 300-byte text would otherwise differ from its 255
    // stored bytes on each call and redraw the row for nothing.
    if (text && info.text != text->left(255)) {
        info.text = text->left(255);
        changed = true;
    }
    if (changed) emit dataChanged(index(row), index(row));
    return changed;
}

void CMyTaskListView::ShowFinishedBar(CMyTask* task) {
    const SMyTaskNameInfo* info = Find(task);
    if (!info) return;
    // A bar at 500 of 500 keeps its numbers and the row is only refreshed; 0 of 0 or 20 of 50
    // becomes 100 of 100.
    if (info->maximum != 0 && info->value >= info->maximum) {
        TaskChanged(task);
        return;
    }
    SetTaskProgress(task, 100, 100, nullptr);
    TaskChanged(task);
}

void CMyTaskListView::TaskChanged(CMyTask* task) {
    const int row = RowOf(task);
    if (row >= 0) emit dataChanged(index(row), index(row));
}

void CMyTaskListView::MoveTask(CMyTask* task, int row) {
    const int from = RowOf(task);
    // A move onto its own row has to stop here, because beginMoveRows refuses it and endMoveRows
    // must not follow a refused move.
    if (from < 0 || row < 0 || row >= int(fRows.size()) || row == from) return;
    // Qt names the row the moved one goes before, counted before the move.
    beginMoveRows({}, from, from, {}, row > from ? row + 1 : row);
    // `row` is the final position, counted once the task is taken out. Moving B from 1 to 3 in A B
    // C D E tells Qt 4; the erase leaves A C D E and the insert at 3 gives A C D B E.
    SMyTaskNameInfo info = fRows[size_t(from)];
    fRows.erase(fRows.begin() + from);
    fRows.insert(fRows.begin() + row, info);
    endMoveRows();
}

CMyTask* CMyTaskListView::GetSelectedTask() const {
    return fSelected;
}

void CMyTaskListView::SetSelectedRow(int row) {
    // A row out of range, such as -1, clears the selection. What is kept is the task, so the
    // selection follows it through MoveTask.
    const SMyTaskNameInfo* info = GetRow(row);
    fSelected = info ? info->task : nullptr;
}

const SMyTaskNameInfo* CMyTaskListView::GetRow(int row) const {
    // The pointer leads into the vector, so it holds only until rows are added, removed or moved.
    return (row >= 0 && row < int(fRows.size())) ? &fRows[size_t(row)] : nullptr;
}

const SMyTaskNameInfo* CMyTaskListView::Find(const CMyTask* task) const {
    return GetRow(RowOf(task));
}

int CMyTaskListView::RowOf(const CMyTask* task) const {
    if (!task) return -1;
    for (size_t i = 0; i < fRows.size(); ++i)
        if (fRows[i].task == task) return int(i);
    return -1;
}

void CMyTaskListView::AnnounceTaskEnd(const SMyTaskEnd& end) {
    // Stored before the signal goes out, so a slot that calls WhenEnded for the same id finds the
    // end.
    fRecentEnds.push_back(end);
    if (fRecentEnds.size() > kRememberedEnds) fRecentEnds.pop_front();
    auto [first, last] = fWaiters.equal_range(end.id);
    // The waiters are taken out of the map before the signal, so a slot that registers more of
    // them cannot disturb this loop, and none is called twice.
    std::vector<std::function<void(const SMyTaskEnd&)>> waiting;
    for (auto it = first; it != last; ++it)
        waiting.push_back(std::move(it->second));
    fWaiters.erase(first, last);
    emit TaskEnded(end);
    for (auto& then : waiting)
        Deliver(std::move(then), end);
}

void CMyTaskListView::WhenEnded(uint64_t id, std::function<void(const SMyTaskEnd&)> then) {
    if (!then) return;
    // Searched from the newest end back, so the latest one counts if an id occurs twice.
    const auto ended = std::find_if(fRecentEnds.rbegin(), fRecentEnds.rend(),
                                    [id](const SMyTaskEnd& e) { return e.id == id; });
    if (ended != fRecentEnds.rend()) {
        Deliver(std::move(then), *ended);
    } else if (const CMyTask* task = FindTask(id); task && !task->fFinished) {
        fWaiters.emplace(id, std::move(then));
    } else if (task) {
        // The task is still listed and finished, but its end is not among the remembered ones:
        // success is reported, without further detail.
        Deliver(std::move(then), {id, ETaskEnd::Succeeded, std::nullopt});
    } else {
        Deliver(std::move(then), {id, ETaskEnd::Disconnected, std::nullopt});
    }
}

bool CMyTaskListView::IsRunning(uint64_t id) const {
    const CMyTask* task = FindTask(id);
    return task && !task->fFinished;
}

CMyTask* CMyTaskListView::FindTask(uint64_t id) const {
    if (id == 0) return nullptr;
    const auto it = std::find_if(fRows.begin(), fRows.end(),
                                 [id](const SMyTaskNameInfo& r) { return r.task->Id() == id; });
    return it == fRows.end() ? nullptr : it->task;
}

// The callback and the end are copied into the queued call, so the caller's `end` may go out of
// scope. With the model as context, Qt drops calls still pending when the model is destroyed.
void CMyTaskListView::Deliver(std::function<void(const SMyTaskEnd&)> then, const SMyTaskEnd& end) {
    // Never inside the handler that ended the task: what it does after the end (showing a listing, posting
    // the server's text) comes first.
    QMetaObject::invokeMethod(
        this, [then = std::move(then), end] { then(end); }, Qt::QueuedConnection);
}
