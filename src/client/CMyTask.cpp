/*
 * Gives tasks their life cycle and the request/reply steps built on it. The base constructor lists
 * the task and the destructor unlists it; in between, processing passes call Process, and Finish
 * or the destructor announces the end, whichever comes first. A transaction task sends with
 * SendRequest, polls IsReplyComplete from its passes, then calls ReceiveReply, which reuses
 * fFields for the reply and closes the session.
 */
#include "client/CMyTask.h"

#include "client/CMyApplication.h"
#include "protocol/Catalogue.h"
#include "protocol/UTransact.h"

namespace {
// Ids are never reused in a run, so a waiter can never mistake a later task for the one it waits for.
uint64_t gLastTaskId = 0;
} // namespace

CMyTask::CMyTask(CMyApplication& app, const QByteArray& description, bool independent)
    : fIndependent(independent), fApp(app), fId(++gLastTaskId) {
    // Derived parts do not exist yet, so a virtual call made on the task from here would reach
    // CMyTask's version.
    fApp.AddTask(this, description);
}

CMyTask::~CMyTask() {
    // Unlisting comes first, so whoever hears the announcement no longer finds the task in the
    // list.
    fApp.RemoveTask(this);
    AnnounceEnd(fEndReason.value_or(ETaskEnd::Disconnected), fEndError);
}

void CMyTask::SetEndReason(ETaskEnd result, std::optional<SError> error) {
    if (fEndReason) return;
    fEndReason = result;
    fEndError = std::move(error);
}

void CMyTask::AnnounceEnd(ETaskEnd result, std::optional<SError> error) {
    if (fEndAnnounced) return;
    // Set before the call, so that a second announcement arriving during it is dropped.
    fEndAnnounced = true;
    fApp.GetTaskListView().AnnounceTaskEnd({fId, result, std::move(error)});
}

void CMyTask::Process() {}

bool CMyTask::QueueUnder() {
    return false;
}

bool CMyTask::CanKillTask() {
    return true;
}

void CMyTask::TryKillTask() {}

QByteArray CMyTask::GetShortDesc() {
    return {};
}

void CMyTask::Start() {
    if (fStage != 0) return;
    fStage = 1;
    fApp.GetTaskListView().TaskChanged(this);
    fApp.ScheduleTaskProcess();
}

void CMyTask::Finish() {
    fFinished = true;
    // This updates the bar and at most starts a timer, so the task is still alive for the
    // announcement below.
    fApp.FinishTask(this);
    // A task that gives up (a killed view, a window that would not open) says so before it finishes.
    AnnounceEnd(fEndReason.value_or(ETaskEnd::Succeeded), fEndError);
}

void CMyTask::SetProgress(uint32_t value, uint32_t maximum) {
    fApp.SetTaskProgress(this, value, maximum);
}

CMyTransactTask::CMyTransactTask(CMyApplication& app, const QByteArray& description, bool independent)
    : CMyTask(app, description, independent), fFields(UFieldData::New()) {}

CMyTransactTask::~CMyTransactTask() {
    DisposeSession();
}

void CMyTransactTask::SendRequest(uint16_t type) {
    DisposeSession();
    fSession = UTransact::NewSendSession(App().GetTransactor(), type);
    UTransact::SendSessionData(fSession, fFields.get());
}

// With no session open, before sending or after reading, the answer is false.
bool CMyTransactTask::IsReplyComplete() {
    return fSession && UTransact::IsSessionReceiveComplete(fSession);
}

long CMyTransactTask::ReceiveReply() {
    UTransact::ReceiveSessionData(fSession, fFields.get());
    // The code has to be read before DisposeSession, which gives the session up.
    const long code = long(UTransact::GetSessionReceiveError(fSession));
    DisposeSession();
    return code;
}

void CMyTransactTask::DisposeSession() {
    if (fSession) {
        UTransact::DisposeSession(fSession);
        fSession = nullptr;
    }
}

void CMyTransactTask::ShowReceiveProgress() {
    if (fSession)
        SetProgress(uint32_t(UTransact::GetSessionReceiveTransferedSize(fSession)),
                    uint32_t(UTransact::GetSessionReceiveSize(fSession)));
}

void CMyTransactTask::ProcessPlainReply() {
    if (!IsReplyComplete()) return;
    const long code = ReceiveReply();
    // A raised server error skips the lines below, so the task is not marked as finished.
    App().CheckServerError(code, fFields.get());
    SetProgress(2, 2);
    Finish();
}

CMyDummyTask::CMyDummyTask(CMyApplication& app, const QByteArray& description, bool isLoginTask)
    : CMyTask(app, description), fIsLoginTask(isLoginTask) {}

void CMyDummyTask::FinishDummyTask() {
    Finish();
}

CMyKeepConnectionAliveTask::CMyKeepConnectionAliveTask(CMyApplication& app) : CMyTransactTask(app, {}) {
    SendRequest(Tran_KeepConnectionAlive);
}

void CMyKeepConnectionAliveTask::Process() {
    if (!IsReplyComplete()) return;
    // The reply is only traffic: it is read and not checked.
    ReceiveReply();
    Finish();
}
