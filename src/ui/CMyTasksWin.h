#pragma once
// "Tasks": every running task with its progress bar, "Kill Task" and "Begin Task" (for queued transfers).

#include "ui/CMyWindow.h"

class CMyTaskListView;
class QListView;
class QPushButton;

class CMyTasksWin : public CMyWindow {
    Q_OBJECT

public:
    explicit CMyTasksWin(CMyTaskListView* model, QWidget* parent = nullptr);
    QListView* List() const { return fList; }
    // Buttons follow the selection.
    void UpdateButtons();

private:
    CMyTaskListView* fModel;
    QListView* fList;
    QPushButton* fKill;
    QPushButton* fBegin;
};
