#pragma once
// "Tasks": every running task with its progress bar, "Kill Task" and "Begin Task" (for queued transfers),
// "Pause"/"Resume" and "Move to Top" for transfers; transfers are reordered by dragging their rows.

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
    QPushButton* PauseButton() const { return fPause; }
    QPushButton* TopButton() const { return fTop; }
    // What a drop of row `from` before row `to` does (the drag's end; tests call it directly).
    bool MoveRow(int from, int to);

private:
    CMyTaskListView* fModel;
    QListView* fList;
    QPushButton* fKill;
    QPushButton* fBegin;
    QPushButton* fPause;
    QPushButton* fTop;
};
