/*
 * Moves files between the client and a server as tasks that advance one step per call of Process.
 * The stage number carries the state: 0 waits for a turn, 1 sends the request, 2 waits for the
 * reply, 3 connects, 4 moves data, 10 waits in the server's queue, and two more stand for paused
 * and waiting to retry. The shared base wraps these steps with error handling, retrying, pausing
 * and the kept queue entry, while the download and upload tasks supply the steps themselves. Data
 * goes from the transfer connection through a buffer into a partial file, which gets its final
 * name only when complete, or from the local file into send buffers. To begin again, a task
 * rewinds: the connection and request fields are dropped first and then built anew, so the request
 * can ask to go on from what has already arrived.
 */
#include "files/TransferTasks.h"

#include "base/ByteOrder.h"
#include "base/UError.h"
#include "client/CMyApplication.h"
#include "client/CMyTimer.h"
#include "client/MacText.h"
#include "client/Prefs.h"
#include "files/CMyFiles.h"
#include "files/SafeOpen.h"
#include "files/TransferRetry.h"
#include "files/Transfers.h"
#include "protocol/Catalogue.h"
#include "protocol/UTransact.h"
#include "protocol/UTransport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What one processing pass reads from a transfer connection at most, so one fast transfer cannot keep
// the event loop from everything else; the socket notifier brings the next pass. Each read takes up to
// a chunk, written to the file as it is.
constexpr uint32_t kReceiveChunk = 1024 * 1024;
constexpr uint32_t kReceivePerPass = 4 * 1024 * 1024;
// Upper bound for an upload's chunk size, which starts at 51200 and grows in SendMore.
constexpr uint32_t kMaxChunk = 2097152;
// Milliseconds between the single bytes that keep an idle waiting connection open: 180000 is three
// minutes.
constexpr unsigned long kWaitingKeepAlive = 180000;

QByteArray Quoted(const QByteArray& name) {
    return CMyFiles::Quoted(name);
}

QString ErrorText(const SError& err) {
    return QString::fromStdString(UError::GetMessage(err));
}

// Retry times are measured on the steady clock, so setting the computer's clock neither shortens
// nor prolongs a wait.
int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Drains the bytes still queued in the kernel towards the peer: true once all have left.
bool SendQueueEmpty(TTransportObj* t) {
    return UTransport::GetUnsentSize(t) == 0;
}

} // namespace

// The speed is the average since startTime, not the momentary rate. With 10000 of 50000 bytes done
// after 4 seconds it is 2500, and the 40000 left give 16 seconds. On an early return speed and
// left may not have been assigned, so callers set them to 0 beforehand.
bool TransferStatsText(CMyApplication& app, SMyTransferStats& s, uint64_t done, uint64_t total,
                       QByteArray& text, uint32_t& speed, uint32_t& left) {
    // Nothing but the bar until more than 1024 bytes moved, a second passed and the count exceeds the
    // seconds; true (and the new text) only when the figures changed.
    const uint64_t elapsed = s.startTime ? app.Files().NowSeconds() - s.startTime : 0;
    // A start time of 0 gives an elapsed time of 0 and ends here, which also keeps the division
    // below from dividing by zero. With done greater than elapsed the speed is at least 1.
    if (elapsed == 0 || done <= elapsed || done <= 1024) return false;
    speed = uint32_t(std::min<uint64_t>(done / elapsed, 0xFFFFFFFFu));
    left = speed ? uint32_t(std::min<uint64_t>((total > done ? total - done : 0) / speed, 0xFFFFFFFFu)) : 0;
    if (done == s.lastDone && speed == s.lastSpeed && left == s.lastLeft) return false;
    s.lastDone = done;
    s.lastSpeed = speed;
    s.lastLeft = left;
    // The text takes 32-bit counts, so larger ones are capped instead of wrapping round to small
    // numbers.
    text = app.GetTransferStatText(uint32_t(std::min<uint64_t>(done, 0xFFFFFFFFu)),
                                   uint32_t(std::min<uint64_t>(total, 0xFFFFFFFFu)), speed, left);
    return true;
}

// Returns the name actually taken, which callers must use instead of the one they asked for. The
// target is tried first, then "target 2" up to "target 999". The kernel checks and renames in one
// step, so a file that appears in between is not overwritten, as it could be with a separate test
// for existence.
QByteArray RenameNoReplaceAt(int dirFd, const QByteArray& from, const QByteArray& target) {
    for (int n = 1; n < 1000; ++n) {
        const QByteArray to = n == 1 ? target : target + ' ' + QByteArray::number(n);
        if (::renameat2(dirFd, from.constData(), dirFd, to.constData(), RENAME_NOREPLACE) == 0) return to;
        if (errno == EEXIST) continue;
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system without the flag: link and unlink never replace either.
            if (::linkat(dirFd, from.constData(), dirFd, to.constData(), 0) == 0) {
                ::unlinkat(dirFd, from.constData(), 0);
                return to;
            }
            // The link failed because the name is taken, so the next number is tried. Another
            // error falls through and is reported with the errno the link left.
            if (errno == EEXIST) continue;
        }
        FailSystemError(errno);
    }
    __Fail(1, FileErr::NoLocalName);
}

void CheckUnflattenComplete(CMyLocalFile* file) {
    // Complete means the data fork's announced size is on disk, not merely that bytes stopped coming.
    if (!UFileSys::IsUnflattenComplete(file)) __Fail(1, FileErr::Incomplete);
}

// Remembers a file by device and inode instead of by name. lstat looks at a symbolic link itself,
// not at what it points to. An empty path, a missing file or a folder leaves the result unset, and
// an unset one matches nothing in IsAt.
SMyChosenFile SMyChosenFile::Of(const QString& path) {
    SMyChosenFile f;
    struct stat st {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISDIR(st.st_mode))
        return f;
    f.set = true;
    f.device = uint64_t(st.st_dev);
    f.inode = uint64_t(st.st_ino);
    return f;
}

// Looks the path up afresh, so a different file that has since taken the same name does not match
// and is not treated as the one the user chose.
bool SMyChosenFile::IsAt(const QString& path) const {
    const SMyChosenFile now = Of(path);
    return set && now.set && now.device == device && now.inode == inode;
}

bool MoveToTrash(const QString& path) {
    // The trash of the home partition lives in the user's data folder, which must exist for it: without
    // it the trash would be made in the current folder.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty() || !QDir().mkpath(data)) return false;
    return QFile::moveToTrash(path);
}

// Returns the new name, or an empty one when nothing was kept: no such file, not a regular file,
// or an empty file, which is deleted. "a.vpf" becomes "a.vpf.untrusted", or "a.vpf.untrusted 2" if
// that is taken. In the first and last of these cases and after a rename, the partial's own name
// is free for a new download.
QByteArray SetAsideUntrusted(int dirFd, const QByteArray& partial) {
    struct stat st {};
    if (::fstatat(dirFd, partial.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return {};
    if (st.st_size == 0) {
        ::unlinkat(dirFd, partial.constData(), 0);
        return {};
    }
    return RenameNoReplaceAt(dirFd, partial, partial + ".untrusted");
}

// The handler is taken off first, so that disposing the transport cannot call back into a task
// being torn down. The caller's pointer is cleared, which makes a second call do nothing;
// destructors at several levels rely on that.
void DisposeTransferTransport(TTransportObj*& transport) {
    if (!transport) return;
    UTransport::SetMessageHandler(transport, nullptr, nullptr);
    UTransport::Dispose(transport);
    transport = nullptr;
}

// An existing session decides by the kind of transport it really uses; the option counts only
// while there is none.
bool CMyFiles::TransfersUseTunnel() const {
    TTransportObj* transact = fApp.GetTransactor() ? UTransact::GetTransport(fApp.GetTransactor()) : nullptr;
    return transact ? !UTransport::IsRegular(transact) : fApp.OptTunnel();
}

bool CMyFiles::TransfersConnectDirectly() const {
    return !TransfersUseTunnel() && fApp.GetFirewallAddress().IsEmpty();
}

TTransportObj* CMyFiles::StartTransferTransportConnect() {
    return fApp.StartTransferTransportConnect();
}

// --- shared bases -----------------------------------------------------------------------------------------

CMyTransferTask::CMyTransferTask(CMyApplication& app, const QByteArray& description, const QByteArray& path,
                                 const QByteArray& name, const QString& localPath, bool queued, bool upload,
                                 bool folder)
    : CMyTransactTask(app, queued ? description + " (queued)" : description), fPath(path), fName(name),
      fLocalPath(localPath), fQueued(queued), fUpload(upload), fDescription(description) {
    SetProgress(0, 1);
    // Runs before the derived part of the task is built, so virtual calls made on the task from
    // here reach only this class's versions. fKeptExisted matters again in the destructor.
    fKeptId = App().Files().Transfers().TaskCreated(*this, folder, fKeptExisted);
}

// Decides what becomes of the kept entry. fKeptFinal means that Report or Process has already
// settled it. A finished or user-stopped transfer is removed, and so is a new one that was never
// processed; an entry that existed before survives even without a pass. The derived destructors
// have run by now, so only the members of this class may be used.
CMyTransferTask::~CMyTransferTask() {
    DisposeTransferTransport(fTransport);
    if (fKeptFinal || !fKeptId) return;
    CMyTransferQueue& queue = App().Files().Transfers().Queue();
    if (fFinished || fUserStopped || (!fProcessed && !fKeptExisted))
        queue.Remove(fKeptId);
    else
        // Closed, disconnected or killed with the session: it goes on at the next connection.
        queue.SetState(
            fKeptId, fStage == kStagePaused ? SMyKeptTransfer::State::Paused : SMyKeptTransfer::State::Queued,
            fAttempt, fError);
}

// Wraps the derived ProcessStages. A failure either becomes a scheduled retry, and the caller sees
// nothing of it, or is recorded as Failed and thrown on.
void CMyTransferTask::Process() {
    fProcessed = true;
    if (fStage == kStagePaused) return;
    if (fStage == kStageRetry) {
        // A pass can come before the wait is over, since passes are also scheduled for other
        // reasons; it must not cut the wait short.
        if (SteadyMs() < fRetryDueMs) return;
        fHoldTimer.reset();
        // A queued transfer goes back to stage 0 and must get its turn from MayStart again; the
        // others send their request at once.
        fStage = fQueued ? 0 : 1;
        App().SetTaskProgress(this, 0, 1, &fDescription);
    }
    try {
        ProcessStages();
    } catch (const SError& err) {
        // Set before ScheduleRetry, which puts this text into the kept entry and into the
        // countdown.
        fError = ErrorText(err);
        if (ScheduleRetry(err)) return;
        if (fKeptId) {
            // Keeps the destructor from turning the Failed entry back into a Queued one.
            fKeptFinal = true;
            App().Files().Transfers().Queue().SetState(fKeptId, SMyKeptTransfer::State::Failed, fAttempt,
                                                       fServerError.isEmpty() ? fError : fServerError);
        }
        throw;
    }
    KeepState();
}

// Stages 3 to 9 mark the transfer as started, so connecting already counts. Waiting in the
// server's queue (stage 10) is kept as Running but does not set the mark.
void CMyTransferTask::KeepState() {
    if (!fKeptId || fFinished) return;
    CMyTransferQueue& queue = App().Files().Transfers().Queue();
    const bool moving = fStage >= 3 && fStage < 10;
    if (moving) queue.SetStarted(fKeptId);
    queue.SetState(fKeptId, fStage == 0 ? SMyKeptTransfer::State::Queued : SMyKeptTransfer::State::Running,
                   fAttempt);
}

// fAttempt counts the retries made, so fAttempt + 1 is the number of attempts including the
// current one. With a limit of 8, a failure at fAttempt 6 still retries (7 < 8) and one at 7 does
// not. The smaller of the built-in limit and the setting decides; a setting of 1 gives no retry at
// all.
bool CMyTransferTask::WillRetry() const {
    return fAttempt + 1 < TransferRetry::kMaxAttempts && CanRewind() &&
           fAttempt + 1 < App().Files().Transfers().Settings().maxAttempts;
}

// Error 102 of the network class is the one IsRetryable accepts for a dropped connection. The
// message is posted only when no retry can follow, so a drop that is about to be retried does not
// announce itself as an end.
void CMyTransferTask::ConnectionLost() {
    if (!WillRetry()) App().PostMessage(kMsg_TransferMessage);
    __Fail(ErrClass::Network, 102);
}

// Returns true when the error has been dealt with by a planned retry. If rewinding itself fails,
// for instance because the partial file cannot be opened, the result is false and Process reports
// the original error, not the second one.
bool CMyTransferTask::ScheduleRetry(const SError& err) {
    if (!TransferRetry::IsRetryable(err) || !WillRetry()) return false;
    try {
        Rewind();
    } catch (const SError&) {
        return false;
    }
    ++fAttempt;
    // fAttempt has just been raised, so the first failure asks for the delay before attempt 2.
    // With a first delay of 2000 the waits are 2000, 4000, 8000 and so on, and the one before
    // attempt 8 is 2000 shifted by 6, which is 128000 ms.
    const uint32_t delay =
        TransferRetry::DelayMs(fAttempt + 1, App().Files().Transfers().Settings().retryFirstDelayMs);
    fRetryDueMs = SteadyMs() + delay;
    fStage = kStageRetry;
    fHoldTimer = App().TimerSource().NewTimer([this] {
        ShowHeld();
        if (SteadyMs() >= fRetryDueMs) App().ScheduleTaskProcess();
    });
    // Ticks of at most a second keep the countdown shown by ShowHeld current; a delay under a
    // second is used as it is. The tick only asks for a pass, and Process does the actual leaving
    // of the retry stage.
    fHoldTimer->Start(std::min<uint32_t>(delay, 1000), true);
    if (fKeptId)
        App().Files().Transfers().Queue().SetState(fKeptId, SMyKeptTransfer::State::Retrying, fAttempt,
                                                   fError);
    ShowHeld();
    return true;
}

// Rounds up, so 1500 ms shows as 2 and the countdown does not read 0 while time is left.
uint32_t CMyTransferTask::RetrySecondsLeft() const {
    if (fStage != kStageRetry) return 0;
    const int64_t left = fRetryDueMs - SteadyMs();
    return left <= 0 ? 0 : uint32_t((left + 999) / 1000);
}

// Shows the text of a task that is paused or waiting to retry; in other stages it does nothing.
// The bar is emptied, because the progress figures belonged to the connection that was dropped.
void CMyTransferTask::ShowHeld() {
    QByteArray text;
    if (fStage == kStagePaused) {
        text = "Paused: " + fDescription;
    } else if (fStage == kStageRetry) {
        text = "Retrying in " + QByteArray::number(RetrySecondsLeft()) + " s (attempt " +
               QByteArray::number(Attempt()) + " of " +
               QByteArray::number(
                   std::min(TransferRetry::kMaxAttempts, App().Files().Transfers().Settings().maxAttempts)) +
               "): " + fDescription;
        // Task texts are in the Mac character set, so the error, kept as a QString, is converted
        // back.
        if (!fError.isEmpty()) text += " \xD0 " + QStringToMac(fError);
    } else {
        return;
    }
    App().SetTaskProgress(this, 0, 1, &text);
    App().GetTaskListView().TaskChanged(this);
    ShowProgress(0, 0, &text);
}

// Starts over at stage 1, so a transfer that already had its turn does not queue for it again.
// fAttempt stays as it is: this is not counted as a retry.
void CMyTransferTask::RequestAgain() {
    Rewind();
    fStage = 1;
    App().SetTaskProgress(this, 0, 1, &fDescription);
    App().ScheduleTaskProcess();
}

// Clears what belongs to one request and its connection. The fields must be emptied before
// RewindStages, which adds those of the next request; the other way round the new request would go
// out without them. The file on disk is left for RewindStages to deal with.
void CMyTransferTask::Rewind() {
    DisposeSession();
    DisposeTransferTransport(fTransport);
    fRefNum = 0;
    fStats = {};
    UFieldData::DeleteAllFields(fFields.get());
    RewindStages();
}

// At stage 0 nothing has been sent, so even a task that cannot rewind can be paused there.
bool CMyTransferTask::CanPause() const {
    return !fFinished && fStage != kStagePaused && (fStage == 0 || CanRewind());
}

bool CMyTransferTask::Pause() {
    if (!CanPause()) return false;
    // A queued transfer has sent nothing yet; one under way leaves its connection and goes on later.
    if (fStage != 0) Rewind();
    fError.clear();
    fHoldTimer.reset();
    fStage = kStagePaused;
    if (fKeptId)
        App().Files().Transfers().Queue().SetState(fKeptId, SMyKeptTransfer::State::Paused, fAttempt);
    ShowHeld();
    // This task's own Process returns at once while paused; the pass is for the other tasks.
    App().ScheduleTaskProcess();
    return true;
}

// Also ends a retry countdown early. The attempt count goes back to 0, so a resumed transfer has
// its full number of retries again, and KeepState replaces the Paused or Retrying state in the
// kept queue.
bool CMyTransferTask::Resume() {
    if (fStage != kStagePaused && fStage != kStageRetry) return false;
    fHoldTimer.reset();
    fAttempt = 0;
    fStage = fQueued ? 0 : 1;
    const QByteArray text = fQueued ? fDescription + " (queued)" : fDescription;
    App().SetTaskProgress(this, 0, 1, &text);
    App().GetTaskListView().TaskChanged(this);
    KeepState();
    App().ScheduleTaskProcess();
    return true;
}

// While MayStart refuses, the task stays at stage 0 and asks again on the next pass. Once allowed,
// it goes through stage 1 to sending within the same call.
void CMyTransferTask::SendRequestInTurn(const QByteArray& shown, uint16_t type) {
    if (fStage == 0) {
        if (!App().Files().Transfers().MayStart(this)) return;
        fStage = 1;
    }
    if (fQueued) App().SetTaskProgress(this, 0, 10, &shown);
    SendRequest(type);
    fStage = 2;
}

// Returns false until the whole reply is there, so callers simply leave and come back with the
// next pass. The reply's fields remain in fFields for the caller to read and then delete.
bool CMyTransferTask::ReplyArrived() {
    if (!IsReplyComplete()) return false;
    const long code = ReceiveReply();
    // The server's own words say why it refused; they are what the kept queue remembers.
    if (code != 0) {
        // The text must be saved before CheckServerError is called, since Process prefers
        // fServerError over fError when it records the failure. It is cut to 255 bytes.
        const QByteArray text = UFieldData::GetFieldData(fFields.get(), Field_ErrorText).left(255);
        if (!text.isEmpty()) fServerError = MacToQString(text);
    }
    App().CheckServerError(code, fFields.get());
    return true;
}

// Speed and time left are the last figures TransferStatsText stored, so they stay as they were
// between changes.
void CMyTransferTask::ShowProgress(uint64_t done, uint64_t total, const QByteArray* text) {
    CMyFilesFrontEnd* fe = App().Files().FrontEnd();
    if (!fe) return;
    SMyTransferProgress p;
    p.taskId = Id();
    p.upload = fUpload;
    p.name = MacToQString(fName);
    p.done = done;
    p.total = total;
    p.bytesPerSec = fStats.lastSpeed;
    p.secondsLeft = fStats.lastLeft;
    p.itemsDone = ItemsDone();
    p.itemsTotal = ItemsTotal();
    if (text) p.text = MacToQString(*text);
    fe->TransferProgress(p);
}

// Only the first call counts. A task that has reported success can therefore still call
// ReportUnfinished from its destructor without a second, contrary result.
void CMyTransferTask::Report(bool ok, const QString& error) {
    if (fReported) return;
    fReported = true;
    if (ok && fKeptId) {
        // Complete: nothing is left to take up again.
        App().Files().Transfers().Queue().Remove(fKeptId);
        fKeptFinal = true;
    }
    SMyTransferResult r;
    r.taskId = Id();
    r.upload = fUpload;
    r.ok = ok;
    r.name = MacToQString(fName);
    r.localPath = fLocalPath;
    r.error = error;
    // Lets the derived task correct the path and the error text before the front end sees them.
    FillResult(r);
    if (CMyFilesFrontEnd* fe = App().Files().FrontEnd()) fe->TransferEnded(r);
}

uint64_t CMyTransferTask::NowSeconds() const {
    return App().Files().NowSeconds();
}

// Called from the destructors of the derived classes, not from the base: by the time the base
// destructor runs, their FillResult could no longer be reached.
void CMyTransferTask::ReportUnfinished() {
    if (!fFinished) Report(false, fError.isEmpty() ? QStringLiteral("Cancelled.") : fError);
}

CMyDownloadTask::CMyDownloadTask(CMyApplication& app, const QByteArray& description, const QByteArray& path,
                                 const QByteArray& name, const QString& localPath, bool queued, bool folder)
    : CMyTransferTask(app, description, path, name, localPath, queued, false, folder) {
    UFieldData::AddField(fFields.get(), Field_FileName, fName);
    if (!fPath.isEmpty()) UFieldData::AddField(fFields.get(), Field_FilePath, fPath);
}

CMyDownloadTask::~CMyDownloadTask() {
    DropTransfer();
}

// A download waiting in the server's queue has no connection to close, so the server is asked by
// message to drop it, with the reference number as four big-endian bytes. One that is already
// connected ends by disposing its transport. Both the derived and this class's destructor call
// this; the stage reset keeps the request from being posted twice.
void CMyDownloadTask::DropTransfer() {
    if (fStage == 10 && fRefNum) {
        QByteArray ref(4, '\0');
        PutU32BE(ref.data(), fRefNum);
        App().PostMessage(kMsg_KillDownload, ref);
        fStage = 0; // asked once
    }
    fWaitingTimer.reset();
    DisposeTransferTransport(fTransport);
}

void CMyDownloadTask::RewindDownload() {
    DropTransfer();
    fTransferSize = 0;
    fReceived = 0;
    fQueuePosition = 0;
    fHighestPosition = 0;
    fWaitingPending = false;
    // Rewind has emptied the request fields, so the name and path the constructor added are needed
    // again.
    UFieldData::AddField(fFields.get(), Field_FileName, fName);
    if (!fPath.isEmpty()) UFieldData::AddField(fFields.get(), Field_FilePath, fPath);
}

uint32_t CMyDownloadTask::ReceiveAllowance(uint32_t want) {
    return uint32_t(App().Files().Transfers().Allowance(false, this, want));
}

// A transport that could not be created is not noticed here; stage 3 finds the null pointer and
// fails.
void CMyDownloadTask::StartConnection() {
    fTransport = App().Files().StartTransferTransportConnect();
    fStage = 3;
    App().ScheduleTaskProcess();
}

// Returns true when the caller must not connect yet. From version 185 on the task waits at stage
// 10 until ShowWaitingCount reports position 0 and connects then. With older servers it connects
// at once and waits on the open connection. fRefNum must be set beforehand, as ShowWaitingCount
// ignores a reference of 0.
bool CMyDownloadTask::EnterServerQueue(uint32_t waiting) {
    if (waiting == 0) return false;
    ShowWaitingCount(fRefNum, waiting);
    if (App().GetServerVersion() >= 185) {
        fStage = 10;
        return true;
    }
    fWaitingPending = true;
    return false;
}

// Needed only for a wait on an open connection, and only for a regular transport, not a tunnelled
// one. The header must have been sent first, since the extra zero bytes would otherwise come
// before it.
void CMyDownloadTask::StartWaitingKeepAlive() {
    if (!fWaitingPending || !UTransport::IsRegular(fTransport)) return;
    fWaitingTimer = App().TimerSource().NewTimer([this] {
        if (fTransport && UTransport::IsConnected(fTransport)) {
            const char zero = 0;
            UTransport::Send(fTransport, &zero, 1);
        }
    });
    fWaitingTimer->Start(kWaitingKeepAlive, true);
}

void CMyDownloadTask::DataArrived() {
    if (fWaitingTimer) {
        fWaitingTimer.reset();
        fWaitingPending = false;
    }
}

// Returns false when the reference belongs to another download, so that a caller can tell whether
// this task was meant.
bool CMyDownloadTask::ShowWaitingCount(uint32_t refNum, uint32_t position) {
    if (refNum != fRefNum || fRefNum == 0) return false;
    fQueuePosition = position;
    fHighestPosition = std::max(fHighestPosition, position);
    const QByteArray text = "All downloads slots are full. " + Quoted(fName) + " is number " +
                            QByteArray::number(position) + " in the server queue. Please wait...";
    // The bar runs from the highest position seen down to 0: first told 5 and now 2, it stands at
    // 3 of 5.
    App().SetTaskProgress(this, fHighestPosition - position, fHighestPosition, &text);
    if (CMyFilesFrontEnd* fe = App().Files().FrontEnd()) {
        SMyTransferProgress p;
        p.taskId = Id();
        p.name = MacToQString(fName);
        p.total = fTransferSize;
        p.queuePosition = position;
        p.itemsTotal = ItemsTotal();
        p.text = MacToQString(text);
        fe->TransferProgress(p);
    }
    if (position == 0) {
        if (fWaitingTimer) fWaitingTimer->Stop();
        fWaitingPending = false;
        // The clock starts anew, so that the time spent waiting does not lower the average speed.
        fStats.startTime = NowSeconds();
        // Both conditions are needed: a repeated position 0 must not open a second connection, and
        // a task that has left stage 10 must not be put back to stage 3.
        if (!fTransport && fStage == 10) StartConnection();
    }
    return true;
}

CMyUploadTask::CMyUploadTask(CMyApplication& app, const QByteArray& description, const QByteArray& path,
                             const QByteArray& name, const QString& localPath, bool queued,
                             uint32_t chunkSize, bool folder)
    : CMyTransferTask(app, description, path, name, localPath, queued, true, folder), fChunkSize(chunkSize) {}

uint32_t CMyUploadTask::SendAllowance(uint32_t want) {
    return uint32_t(App().Files().Transfers().Allowance(true, this, want));
}

CMyUploadTask::~CMyUploadTask() = default;

void CMyUploadTask::SendHeader(uint32_t dataSize, uint16_t kind) {
    const QByteArray header = MakeTransferHeader(fRefNum, dataSize, kind);
    UTransport::Send(fTransport, header.constData(), unsigned(header.size()));
    fStats.startTime = NowSeconds();
    fLastSendTime = fStats.startTime;
}

// fSent counts file data handed to the transport, part of which may still be queued there. The
// queue can also hold the header, which fSent leaves out, so unsent may be the larger one; the
// result is then 0 instead of wrapping round. With 50000 handed over and 20000 unsent it is 30000.
uint64_t CMyUploadTask::BytesGone() const {
    const unsigned long unsent = UTransport::GetUnsentSize(fTransport);
    return fSent > unsent ? fSent - unsent : 0;
}

// Puts the prefix and the file data into one buffer and hands it to the transport. Until
// SendBuffer the buffer belongs to this method, so both failure paths dispose of it. The prefix is
// not counted in fSent.
void CMyUploadTask::SendFlattened(CMyLocalFile* file, uint32_t size, const QByteArray& prefix) {
    const auto before = uint32_t(prefix.size());
    void* buffer = UTransport::NewBuffer(before + size);
    if (before) std::memcpy(buffer, prefix.constData(), before);
    uint32_t filled = 0;
    try {
        filled = UFileSys::ProcessFlatten(file, static_cast<char*>(buffer) + before, size);
    } catch (...) {
        UTransport::DisposeBuffer(buffer);
        throw;
    }
    // The header has announced an exact size, so a file that yields fewer bytes than asked for
    // must fail; going on would leave the server with a wrong count.
    if (filled != size) {
        UTransport::DisposeBuffer(buffer);
        __Fail(1, FileErr::Incomplete);
    }
    UTransport::SendBuffer(fTransport, buffer);
    fSent += size;
    App().Files().CountUploaded(size);
}

// Returns the text the first time and an empty array afterwards, so the finishing text is set once
// however many passes wait for the server's close.
QByteArray CMyUploadTask::ShowFinishing(const QByteArray& shown) {
    if (fFinishingShown) return {};
    fFinishingShown = true;
    const QByteArray text = "Uploading " + shown + " (finishing)";
    App().SetTaskProgress(this, 10, 10, &text);
    return text;
}

// --- download ---------------------------------------------------------------------------------------------

CMyDownloadFileTask::CMyDownloadFileTask(CMyApplication& app, const SParams& p)
    : CMyDownloadTask(app, "Downloading " + Quoted(p.name), p.path, p.name, p.localPath, p.queued, false),
      fPartialPath(p.localPath + QStringLiteral(".vpf")), fViewAfter(p.viewAfter), fReplaces(p.replaces) {
    // The base constructors have already added the name and path, so the resume record joins them
    // in the same request.
    PrepareLocalFile(p.resume, true);
    fStage = fQueued ? 0 : 1;
}

// On a resume, the record tells the server what is already on disk; when it is empty no such field
// is sent. Without a resume, the exclusive open makes an existing partial file an error instead of
// emptying it.
void CMyDownloadFileTask::PrepareLocalFile(bool resume, bool create) {
    fFile = std::make_unique<CMyLocalFile>(fPartialPath);
    if (resume) {
        const QByteArray record = UFileSys::ResumeUnflatten(fFile.get());
        if (!record.isEmpty()) UFieldData::AddField(fFields.get(), Field_FileResumeData, record);
    } else {
        // A new partial file; an existing one of that name is not ours to overwrite.
        const int fd = ::open(QFile::encodeName(fPartialPath).constData(),
                              create ? O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC : O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) FailSystemError(errno);
        ::close(fd);
        UFileSys::StartUnflatten(fFile.get());
    }
}

void CMyDownloadFileTask::RewindStages() {
    // The old file object goes before a new one is made for the same path, so two never work on
    // the partial file at once.
    fFile.reset();
    RewindDownload();
    fFileSize = 0;
    // Goes on from what the partial file holds; one that went missing meanwhile starts over.
    PrepareLocalFile(QFileInfo::exists(fPartialPath), true);
}

CMyDownloadFileTask::~CMyDownloadFileTask() {
    DropTransfer();
    if (fFile) {
        fFile->Close();
        // A partial file that holds nothing is not worth keeping for a resume.
        QFileInfo partial(fPartialPath);
        if (partial.exists() && partial.size() == 0) QFile::remove(fPartialPath);
    }
    // Comes after the empty partial has been removed, because FillResult looks at whether it still
    // exists.
    ReportUnfinished();
}

void CMyDownloadFileTask::FillResult(SMyTransferResult& r) const {
    if (r.ok) return;
    r.localPath = fPartialPath;
    if (!fSetAside.isEmpty() && !QFileInfo::exists(fPartialPath)) {
        r.localPath = fSetAside;
        r.error += QStringLiteral(" What had arrived was kept as \u201C%1\u201D.").arg(fSetAside);
    }
}

QByteArray CMyDownloadFileTask::GetShortDesc() {
    return fName.isEmpty() ? QByteArrayLiteral("Downloading file...") : "Downloading file: " + fName + "...";
}

void CMyDownloadFileTask::ProcessStages() {
    try {
        ProcessDownloadStages();
    } catch (const SError& err) {
        // The conditions are tested in order, so StartOverUntrusted, which moves the partial file,
        // runs only for an answer that does not fit.
        if (err.errClass != 1 || err.code != FileErr::DoesNotFit || !StartOverUntrusted()) throw;
    }
}

bool CMyDownloadFileTask::StartOverUntrusted() {
    // Must be read before the file object is released in the next step.
    const uint64_t had = UFileSys::GetUnflattenBaseOffset(fFile.get());
    fFile.reset();
    // What is on disk and what the server sends do not belong to the same file: the partial file goes
    // aside, where no later resume takes it up.
    const QByteArray aside = SetAsideUntrusted(AT_FDCWD, QFile::encodeName(fPartialPath));
    if (!aside.isEmpty()) fSetAside = QFile::decodeName(aside);
    // Only one fresh start per task, and only if there were earlier bytes to blame. With none, or
    // on a second misfit, a new request would meet the same answer, so the error goes on to the
    // caller.
    if (fStartedOver || had == 0) return false;
    fStartedOver = true;
    QByteArray text = "The server's answer for " + Quoted(fName) + " does not fit the " +
                      QByteArray::number(qulonglong(had)) + " bytes already downloaded";
    if (!fSetAside.isEmpty())
        text += "; they were set aside as " + Quoted(QStringToMac(QFileInfo(fSetAside).fileName()));
    text += ". The download starts over from the beginning.";
    App().DisplayStandardMessage("Download Started Over", text, 1002, 0, false);
    // With the partial moved away, the rewind finds no file, creates a new one and sends a request
    // without a resume record.
    RequestAgain();
    return true;
}

void CMyDownloadFileTask::ProcessDownloadStages() {
    switch (fStage) {
    case 0:
    case 1:
        SendRequestInTurn("Downloading " + Quoted(fName), Tran_DownloadFile);
        return;
    case 2: {
        if (!ReplyArrived()) return;
        // Sizes are unsigned 32-bit on the wire: 2 GiB and more stay positive.
        fTransferSize = uint32_t(UFieldData::GetInteger(fFields.get(), Field_TransferSize));
        fFileSize = uint32_t(UFieldData::GetInteger(fFields.get(), Field_FileSize));
        // A missing field also needs telling apart from a size of 0, so its presence is noted
        // before the fields are deleted.
        const bool sized = UFieldData::HasField(fFields.get(), Field_FileSize);
        fRefNum = uint32_t(UFieldData::GetInteger(fFields.get(), Field_RefNum));
        const auto waiting = uint32_t(UFieldData::GetInteger(fFields.get(), Field_WaitingCount));
        UFieldData::DeleteAllFields(fFields.get());
        // The whole file's size: what is on disk plus the data fork must come to it exactly.
        if (sized) UFileSys::SetUnflattenFileSize(fFile.get(), fFileSize);
        if (EnterServerQueue(waiting)) return;
        StartConnection();
        return;
    }
    case 3: {
        if (!fTransport) {
            // The connection could not be made: that is a failure, never a finished download.
            __Fail(1, FileErr::TransferFailed);
        }
        if (UTransport::GetConnectStatus(fTransport) != kTransportStatus_Connected) return;
        // The header names the transfer by its reference number; a download has nothing to send,
        // so its size is 0.
        const QByteArray header = MakeTransferHeader(fRefNum, 0, 0);
        UTransport::Send(fTransport, header.constData(), unsigned(header.size()));
        fStats.startTime = NowSeconds();
        StartWaitingKeepAlive();
        fStage = 4;
        [[fallthrough]];
    }
    case 4:
        Receive();
        return;
    case 10:
    default:
        return;
    }
}

// Reads in chunks of 1 MiB up to 4 MiB a pass, then yields. The buffer is shared by the downloads
// on a thread, which works because each chunk is written to the file before the next read.
void CMyDownloadFileTask::Receive() {
    // What the connection delivered is stored first; only then does a closed connection count as lost,
    // so a server that sends the last bytes and closes at once completes the download.
    static thread_local std::vector<char> buffer(kReceiveChunk);
    uint32_t thisPass = 0;
    bool more = true;
    while (fReceived < fTransferSize && thisPass < kReceivePerPass) {
        const uint32_t allowed = ReceiveAllowance(kReceiveChunk);
        if (allowed == 0) {
            more = false; // the limit's wake-up brings the next pass
            break;
        }
        const unsigned long n = UTransport::Receive(fTransport, buffer.data(), allowed);
        const bool limited = App().Files().Transfers().Limiter(false).IsLimited();
        // The allowance was taken before it was known how much had arrived; the unused part goes
        // back, so that an idle download does not use up the limit.
        if (n < allowed && limited) App().Files().Transfers().Limiter(false).GiveBack(allowed - n);
        if (n == 0 || limited) more = false; // under a limit, one slice a pass leaves the others theirs
        if (n == 0) break;
        // Stop at the announced size: anything beyond it is not part of this file and is dropped (the data
        // fork must still be complete for the download to count).
        const auto use = uint32_t(std::min<uint64_t>(n, fTransferSize - fReceived));
        UFileSys::ProcessUnflatten(fFile.get(), buffer.data(), use);
        fReceived += use;
        thisPass += uint32_t(n);
        App().Files().CountDownloaded(n);
        DataArrived();
        if (limited) break;
    }
    // An announced size of 0 gets here without a read; Complete still checks the file, so that
    // alone does not make a download count as finished.
    if (fReceived >= fTransferSize) {
        Complete();
        return;
    }
    if (more) App().ScheduleTaskProcess(); // the pass limit stopped us; more is waiting
    ShowStats();
    if (!UTransport::IsConnected(fTransport) && UTransport::GetReceiveSize(fTransport) == 0) ConnectionLost();
}

// Before the first byte the text is left alone, so the queue message stays visible while an older
// server keeps the connection waiting.
void CMyDownloadFileTask::ShowStats() {
    if (fReceived == 0) return;
    const auto total = uint32_t(fTransferSize);
    ShowDownloadProgress("Downloading ", uint32_t(std::min<uint64_t>(fReceived, total)), total);
}

void CMyDownloadTask::ShowDownloadProgress(const char* verb, uint32_t done, uint32_t total) {
    QByteArray stats;
    uint32_t speed = 0, left = 0;
    if (TransferStatsText(App(), fStats, fReceived, total, stats, speed, left)) {
        const QByteArray text = verb + Quoted(fName) + " (" + stats + ')';
        App().SetTaskProgress(this, done, total, &text);
        ShowProgress(fReceived, total, &text);
    } else {
        App().SetTaskProgress(this, done, total);
        ShowProgress(fReceived, total, nullptr);
    }
}

void CMyDownloadFileTask::Complete() {
    // This check comes before the rename, so a file that is short fails while it still has its
    // partial name and can be resumed.
    CheckUnflattenComplete(fFile.get());
    UFileSys::StopUnflatten(fFile.get());
    fFile.reset();
    // The file the user chose to replace goes to the trash first (should the trash refuse it, it stays and
    // the download takes the next free name).
    if (fReplaces.IsAt(fLocalPath) && !MoveToTrash(fLocalPath))
        qWarning("The file to be replaced could not be moved to the trash.");
    // Renamed without replacing anything: a taken name becomes "NAME 2", "NAME 3"...
    fLocalPath = QFile::decodeName(
        RenameNoReplaceAt(AT_FDCWD, QFile::encodeName(fPartialPath), QFile::encodeName(fLocalPath)));
    // From here on fLocalPath is the name really given, which the report and the opening below
    // use.
    DisposeTransferTransport(fTransport);
    App().SetTaskProgress(this, uint32_t(fTransferSize), uint32_t(fTransferSize));
    Finish();
    Report(true, {});
    if (fViewAfter) {
        if (CMyFilesFrontEnd* fe = App().Files().FrontEnd()) {
            // Programs, scripts and launchers are never run: their folder is opened instead.
            const QFileInfo info(fLocalPath);
            fe->OpenLocal(IsSafeToOpenLocalFile(fLocalPath) ? fLocalPath : info.absolutePath());
        }
    } else {
        App().PlaySoundIf(3, 135);
    }
}

// --- upload -----------------------------------------------------------------------------------------------

CMyUploadFileTask::CMyUploadFileTask(CMyApplication& app, const QByteArray& path, const QString& localFile,
                                     const QByteArray& name, bool resume, bool queued)
    : CMyUploadTask(app, "Uploading " + Quoted(name), path, name, localFile, queued, 51200, false) {
    UFieldData::AddField(fFields.get(), Field_FileName, fName);
    if (!fPath.isEmpty()) UFieldData::AddField(fFields.get(), Field_FilePath, fPath);
    fFile = std::make_unique<CMyLocalFile>(fLocalPath);
    // A resumed upload cannot know its size yet, as that depends on the server's record; it sends
    // option 1 instead, and stage 2 works out fTotal.
    if (resume) {
        UFieldData::AddInteger(fFields.get(), Field_FileTransferOptions, 1);
    } else {
        UFileSys::StartFlatten(fFile.get());
        fTotal = UFileSys::GetFlattenSize(fFile.get());
        UFieldData::AddInteger(fFields.get(), Field_TransferSize, long(fTotal));
    }
    App().Files().MarkChanged(fPath);
    fStage = fQueued ? 0 : 1;
}

void CMyUploadFileTask::RewindStages() {
    // Goes on from what the server kept of the file.
    fFile = std::make_unique<CMyLocalFile>(fLocalPath);
    UFieldData::AddField(fFields.get(), Field_FileName, fName);
    if (!fPath.isEmpty()) UFieldData::AddField(fFields.get(), Field_FilePath, fPath);
    // A rewound upload asks to resume even if it was first started as a new one.
    UFieldData::AddInteger(fFields.get(), Field_FileTransferOptions, 1);
    fTotal = 0;
    fSent = 0;
    fChunkSize = 51200;
    fFinishingShown = false;
}

CMyUploadFileTask::~CMyUploadFileTask() {
    DisposeTransferTransport(fTransport);
    fFile.reset();
    ReportUnfinished();
}

QByteArray CMyUploadFileTask::GetShortDesc() {
    return fName.isEmpty() ? QByteArrayLiteral("Uploading file...") : "Uploading file: " + fName + "...";
}

void CMyUploadFileTask::ProcessStages() {
    switch (fStage) {
    case 0:
    case 1:
        SendRequestInTurn("Uploading " + Quoted(fName), Tran_UploadFile);
        return;
    case 2: {
        if (!ReplyArrived()) return;
        // A new upload was prepared in the constructor. A resumed one starts here, from the
        // server's record, and cannot go on without it.
        if (!UFileSys::IsFlattening(fFile.get())) {
            const QByteArray record = UFieldData::GetFieldData(fFields.get(), Field_FileResumeData)
                                          .left(int(Flat::kMaxResumeRecord));
            if (record.isEmpty()) __Fail(1, 7);
            UFileSys::ResumeFlatten(fFile.get(), record);
            fTotal = UFileSys::GetFlattenSize(fFile.get());
        }
        fRefNum = uint32_t(UFieldData::GetInteger(fFields.get(), Field_RefNum));
        UFieldData::DeleteAllFields(fFields.get());
        fTransport = App().Files().StartTransferTransportConnect();
        fStage = 3;
        return;
    }
    case 3: {
        if (!fTransport) __Fail(1, FileErr::TransferFailed);
        if (UTransport::GetConnectStatus(fTransport) != kTransportStatus_Connected) return;
        SendHeader(uint32_t(fTotal), 0);
        fStage = 4;
        [[fallthrough]];
    }
    case 4:
        SendMore();
        return;
    default:
        return;
    }
}

// Called once per pass until the server closes the connection, which is the only sign that the
// upload has ended. Each pass hands over at most one chunk.
void CMyUploadFileTask::SendMore() {
    if (!UTransport::IsConnected(fTransport)) {
        // Done only when everything was handed over, every byte left, and the server closed.
        // A reset (the server stopped reading) is not a finished upload, even with everything handed over.
        if (fSent < fTotal || !SendQueueEmpty(fTransport) || UTransport::GetCloseError(fTransport) != 0)
            ConnectionLost();
        DisposeTransferTransport(fTransport);
        fFile.reset();
        App().SetTaskProgress(this, 10, 10);
        Finish();
        Report(true, {});
        App().PlaySoundIf(3, 135);
        return;
    }
    if (fFile && UFileSys::IsFlattening(fFile.get()) && fSent < fTotal) {
        const unsigned long unsent = UTransport::GetUnsentSize(fTransport);
        // More is handed over only when no more than a chunk is still queued or the socket can
        // take it, so a slow connection does not pile the file up in memory.
        if (unsent <= fChunkSize || UTransport::IsReadyToSend(fTransport)) {
            const uint64_t now = NowSeconds();
            // The chunk grows while the connection keeps up. With nothing unsent and the last send
            // under 10 seconds ago, 51200 becomes 51200 + 20480 + 51200 = 122880, and so on up to
            // the cap.
            if (unsent == 0) fChunkSize += 20480;
            if (now - fLastSendTime < 10) fChunkSize += 51200;
            fChunkSize = std::min(fChunkSize, kMaxChunk);
            fLastSendTime = now;
            const uint32_t allowed = SendAllowance(uint32_t(std::min<uint64_t>(fChunkSize, fTotal - fSent)));
            // An allowance of 0 means the bandwidth limit is used up; nothing is sent in this
            // pass, and the chunk size keeps its growth.
            if (allowed) {
                SendFlattened(fFile.get(), allowed);
                UTransport::NotifyReadyToSend(fTransport);
            }
            if (fSent >= fTotal) {
                fFile.reset();
                // Watch for the server's close, which ends the upload.
                UTransport::IsReadyToReceive(fTransport, 1);
            }
        }
    }
    // Progress counts what has left the machine, not what was handed over, so the bar does not run
    // ahead of the network.
    const uint64_t done = BytesGone();
    if (done < fTotal) {
        QByteArray stats;
        uint32_t speed = 0, left = 0;
        const auto total = uint32_t(fTotal);
        if (TransferStatsText(App(), fStats, done, total, stats, speed, left)) {
            const QByteArray text = "Uploading " + Quoted(fName) + " (" + stats + ')';
            App().SetTaskProgress(this, uint32_t(done), total, &text);
        } else {
            App().SetTaskProgress(this, uint32_t(done), total);
        }
        ShowProgress(done, total, nullptr);
    } else {
        ShowFinishing(Quoted(fName));
    }
}

// --- kill download ----------------------------------------------------------------------------------------

CMyKillDownloadTask::CMyKillDownloadTask(CMyApplication& app, uint32_t refNum) : CMyTransactTask(app, {}) {
    UFieldData::AddInteger(fFields.get(), Field_RefNum, long(refNum));
    // The request goes out from the constructor, without stages or a turn in the transfer queue;
    // Process then only handles the reply.
    SendRequest(Tran_KillDownload);
}

void CMyKillDownloadTask::Process() {
    ProcessPlainReply();
}
