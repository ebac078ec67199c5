#pragma once
// The task list as a model: one row per task in creation order, with its text and progress bar values.
// The tasks window binds a view to it and decides how the rows look.

#include <QAbstractListModel>
#include <QByteArray>

#include <cstdint>
#include <vector>

class CMyTask;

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

    CMyTask* GetSelectedTask() const;
    void SetSelectedRow(int row); // -1: none
    int GetItemCount() const { return int(fRows.size()); }
    const SMyTaskNameInfo* GetRow(int row) const;
    const SMyTaskNameInfo* Find(const CMyTask* task) const;

private:
    int RowOf(const CMyTask* task) const;

    std::vector<SMyTaskNameInfo> fRows;
    CMyTask* fSelected = nullptr;
};
