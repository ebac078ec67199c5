// CMyApplication: the task list, its counts and the information bar.
#include "client/CMyApplication.h"

#include "client/CMyTask.h"
#include "client/LoginTasks.h"
#include "client/MacText.h"
#include "client/TaskTexts.h"

#include <algorithm>

// Keeps fTasks and the rows of fTaskListView in step, carries out the user's start, stop and move
// commands, and fills the information bar. A task enters through AddTask, called by the CMyTask
// constructor, and leaves through RemoveTask, called by its destructor, so deleting a task is what
// unlists it. Position in fTasks is queue order: IsFirstQueuedTask looks only at what stands
// ahead. Adding, removing or moving a task posts a message for a processing pass instead of
// running one on the spot.
void CMyApplication::AddTask(CMyTask* task, const QByteArray& description) {
    if (!task) return;
    ScheduleTaskProcess();
    fTaskListView.AddTask(task, description);
    fTasks.push_back(task);
}

void CMyApplication::RemoveTask(CMyTask* task) {
    if (!task) return;
    // The pointer is only compared, so a task that was already taken out changes nothing here.
    auto it = std::find(fTasks.begin(), fTasks.end(), task);
    if (it == fTasks.end()) return;
    fTasks.erase(it);
    fTaskListView.RemoveTask(task);
    ScheduleTaskProcess();
}

bool CMyApplication::IsTaskInList(const CMyTask* task) const {
    return task && std::find(fTasks.begin(), fTasks.end(), task) != fTasks.end();
}

void CMyApplication::FinishTask(CMyTask* task) {
    if (!task) return;
    fTaskListView.ShowFinishedBar(task);
    // The full bar stays visible for a moment before the row goes.
    if (fTimers[2]) fTimers[2]->Start(500, false);
}

void CMyApplication::DestroyTask(CMyTask* task) {
    // The destructor takes the task out of the list and the view.
    delete task;
}

void CMyApplication::KillFinishedTasks() {
    // DestroyTask shrinks fTasks through RemoveTask, which would invalidate an iterator, hence the
    // index. With A and B finished and C running, position 0 deletes A, then B, then keeps C, and
    // the loop ends at 1.
    for (size_t i = 0; i < fTasks.size();) {
        if (fTasks[i]->fFinished)
            DestroyTask(fTasks[i]); // re-read the same position: the list has shrunk
        else
            ++i;
    }
}

bool CMyApplication::IsFirstQueuedTask(const CMyTask* task) const {
    for (CMyTask* t : fTasks) {
        // The match is tested before QueueUnder, so a task never blocks itself: of two queueing
        // transfers the first gets true and the second false.
        if (t == task) return true;
        if (t->QueueUnder()) return false;
    }
    // "Task not in list!": a task that is not listed waits for nobody.
    return true;
}

void CMyApplication::ScheduleTaskProcess() {
    PostMessage(kMsg_ProcessTasks);
}

void CMyApplication::SetTaskProgress(CMyTask* task, uint32_t value, uint32_t maximum,
                                     const QByteArray* text) {
    if (!task) return;
    fTaskListView.SetTaskProgress(task, value, maximum, text);
}

void CMyApplication::DoStartTask() {
    CMyTask* task = fTaskListView.GetSelectedTask();
    // Membership is checked before fFinished is read, so a selected pointer that is no longer
    // listed is not dereferenced.
    if (!task || !IsTaskInList(task) || task->fFinished) return;
    if (task->IsStartable()) task->Start();
}

void CMyApplication::DoStopTask() {
    CMyTask* task = fTaskListView.GetSelectedTask();
    if (!task || !IsTaskInList(task) || task->fFinished) return;
    StopTask(task);
}

// True means the stop was passed on, not that the task is gone: one that cannot be killed yet
// stays listed.
bool CMyApplication::StopTask(CMyTaskHandle handle) {
    CMyTask* task = fTaskListView.FindTask(handle.id);
    if (!task || task->fFinished) return false;
    StopTask(task);
    return true;
}

void CMyApplication::StopTask(CMyTask* task) {
    auto* dummy = dynamic_cast<CMyDummyTask*>(task);
    const bool loginChain = dynamic_cast<CMyConnectTask*>(task) || dynamic_cast<CMyLoginTask*>(task) ||
                            dynamic_cast<CMyAgreedTask*>(task) || (dummy && dummy->IsLoginTask());
    if (loginChain) {
        // Stopping any step of the login ends the whole session.
        task->SetEndReason(ETaskEnd::Stopped);
        if ((fConnectionFlags & kConn_Established) || fTransactor) KillTasksAndDisconnect();
        DestroyCrypt();
    } else if (dummy) {
        return;
    } else if (!task->CanKillTask()) {
        task->TryKillTask();
    } else {
        // Both calls need the live task: its destructor announces the reason set here, or
        // Disconnected without one, and can no longer reach a derived UserStopped.
        task->SetEndReason(ETaskEnd::Stopped);
        task->UserStopped();
        DestroyTask(task);
    }
}

void CMyApplication::MoveTask(CMyTask* task, int row) {
    const auto it = std::find(fTasks.begin(), fTasks.end(), task);
    if (it == fTasks.end()) return;
    const int from = int(it - fTasks.begin());
    // The early return above guarantees at least one task, so the upper bound is never below 0.
    // With four tasks, row 9 becomes 3; after the erase three remain, and inserting at 3 appends.
    const int to = std::clamp(row, 0, int(fTasks.size()) - 1);
    if (from == to) return;
    fTasks.erase(it);
    fTasks.insert(fTasks.begin() + to, task);
    fTaskListView.MoveTask(task, to);
    ScheduleTaskProcess();
}

unsigned long CMyApplication::GetTransferTaskCount() const {
    return unsigned(
        std::count_if(fTasks.begin(), fTasks.end(), [](CMyTask* t) { return t->IsTransferTask(); }));
}

unsigned long CMyApplication::GetSignificantTaskCount() const {
    return unsigned(
        std::count_if(fTasks.begin(), fTasks.end(), [](CMyTask* t) { return t->IsSignificantTask(); }));
}

QByteArray CMyApplication::GetTransferStatText(uint32_t done, uint32_t total, uint32_t bytesPerSec,
                                               uint32_t secondsLeft) {
    return GetSizeText(bytesPerSec, false, true) + "/sec " + GetSizeText(done, false, false) + '/' +
           GetSizeText(total, false, false) + ' ' + GetTimeText(secondsLeft);
}

void CMyApplication::UpdateInfoBar() {
    QByteArray serverText;
    if (fConnectionFlags & kConn_Established) {
        const unsigned long users = unsigned(fUserListView.GetItemCount());
        serverText = "Connected to: " + fServerName + "   " + QByteArray::number(qulonglong(users)) + ' ' +
                     (users == 1 ? "User" : "Users") + " Online    ";
    } else {
        serverText = "Not Connected     ";
    }
    const QByteArray taskText = "Tasks: " + QByteArray::number(fActiveTaskCount) + " Active, " +
                                QByteArray::number(fQueuedTaskCount) + " Queued    ";
    // The cut to 255 is made on bytes, before the conversion to QString.
    const QByteArray second = fTasks.empty() ? QByteArray() : fTasks.front()->GetShortDesc().left(255);
    fFrontEnd.SetInfoBar(MacToQString(serverText), MacToQString(taskText), MacToQString(second));
}
