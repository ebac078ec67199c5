#pragma once
// The task list as a model: one row per task in creation order, with its text and progress bar values.
// The tasks window binds a view to it and decides how the rows look.
//
// It lives as long as the application, so it is also where a task's end is announced: TaskEnded is
// emitted as the task ends (inside the handler that ended it), and the callbacks given to WhenEnded run
// once that handler has returned, on the next turn of the event loop.

#include "client/CMyTask.h"

#include <QAbstractListModel>
#include <QByteArray>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

// One row of the task list.
struct SMyTaskNameInfo {
    CMyTask* task = nullptr;
    uint32_t value = 0;
    uint32_t maximum = 0;
    QByteArray text; // Mac Roman, at most 255 bytes
};

class CMyTaskListView : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        TextRole = Qt::UserRole + 1, // QString, also Qt::DisplayRole
        TextBytesRole,               // QByteArray as on the wire
        ProgressValueRole,
        ProgressMaximumRole,
        QueuedRole,   // stage 0: waiting to be started
        FinishedRole, // done, about to disappear
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void AddTask(CMyTask* task, const QByteArray& text);
    void RemoveTask(CMyTask* task);
    // Returns true when something changed (and the row was redrawn).
    bool SetTaskProgress(CMyTask* task, uint32_t value, uint32_t maximum, const QByteArray* text);
    // Value and maximum 100, unless the bar is already full with a non-zero maximum.
    void ShowFinishedBar(CMyTask* task);
    // The task's stage or finished flag changed.
    void TaskChanged(CMyTask* task);
    // Moves the task's row to `row`.
    void MoveTask(CMyTask* task, int row);

    // Called once by each task as it ends.
    void AnnounceTaskEnd(const SMyTaskEnd& end);
    // Calls `then` with the end of task `id` after the handler that ended it has returned; at once (on the
    // next turn) when it has ended already. An id that was never given, or ended too long ago to be
    // remembered, is reported as a task that ended with its session.
    void WhenEnded(uint64_t id, std::function<void(const SMyTaskEnd&)> then);
    // True while task `id` is in the list and has not ended.
    bool IsRunning(uint64_t id) const;
    CMyTask* FindTask(uint64_t id) const;

    CMyTask* GetSelectedTask() const;
    void SetSelectedRow(int row); // -1: none
    int GetItemCount() const { return int(fRows.size()); }
    const SMyTaskNameInfo* GetRow(int row) const;
    const SMyTaskNameInfo* Find(const CMyTask* task) const;

signals:
    void TaskEnded(const SMyTaskEnd& end);

private:
    int RowOf(const CMyTask* task) const;
    void Deliver(std::function<void(const SMyTaskEnd&)> then, const SMyTaskEnd& end);

    // The ends of the latest tasks, for a waiter that asks after the end (an operation whose task failed
    // before it returned).
    static constexpr size_t kRememberedEnds = 1024;
    std::deque<SMyTaskEnd> fRecentEnds;
    std::multimap<uint64_t, std::function<void(const SMyTaskEnd&)>> fWaiters;

    std::vector<SMyTaskNameInfo> fRows;
    CMyTask* fSelected = nullptr;
};
