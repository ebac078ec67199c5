/*
 * Keeps the client's transfers across sessions and shares out bandwidth and starting turns among
 * the running ones. A new transfer is recorded as an entry of the kept queue under its server and
 * login; after a login, entries without an unfinished task are offered again and turned back into
 * queued tasks. Running tasks ask here how many bytes they may move, and when the answer is none,
 * a shared timer brings the next task pass. The queue is loaded on first use, and that load also
 * sets both rate limiters.
 */
#include "files/Transfers.h"

#include "base/UError.h"
#include "client/CMyApplication.h"
#include "client/CMyTimer.h"
#include "client/MacText.h"
#include "files/CMyFiles.h"
#include "files/FolderTransfers.h"
#include "files/TransferRetry.h"
#include "files/TransferTasks.h"
#include "platform/ClientHome.h"

#include <QFileInfo>
#include <QMetaObject>

#include <algorithm>
#include <chrono>

CMyTransfers::CMyTransfers(CMyApplication& app) : fApp(app) {}

CMyTransfers::~CMyTransfers() = default;

CMyTransferQueue& CMyTransfers::Queue() {
    if (!fQueue) {
        fQueue = std::make_unique<CMyTransferQueue>(ClientHome::DataFolder());
        fQueue->Load();
        const SMyTransferSettings& s = fQueue->Settings();
        // The settings count in units of 1000 bytes, so 50 gives a rate of 50000. The cast comes
        // first so that the product is formed in 64 bits.
        fDownLimiter.SetRate(uint64_t(s.downloadKBps) * 1000);
        fUpLimiter.SetRate(uint64_t(s.uploadKBps) * 1000);
    }
    return *fQueue;
}

// The result refers to one member that each call fills anew, with the attempt limit of this run
// laid over the stored one. Copy it before changing it, as OfferKept does.
const SMyTransferSettings& CMyTransfers::Settings() {
    fEffective = Queue().Settings();
    if (fRunMaxAttempts) fEffective.maxAttempts = *fRunMaxAttempts;
    return fEffective;
}

void CMyTransfers::SetSettings(const SMyTransferSettings& settings) {
    SMyTransferSettings kept = settings;
    // While a limit for this run is in force, the stored one is put back, so settings read through
    // Settings() and handed in again don't make the override permanent.
    if (fRunMaxAttempts) kept.maxAttempts = Queue().Settings().maxAttempts;
    Queue().SetSettings(kept);
    const SMyTransferSettings& s = Queue().Settings();
    fDownLimiter.SetRate(uint64_t(s.downloadKBps) * 1000);
    fUpLimiter.SetRate(uint64_t(s.uploadKBps) * 1000);
    // A higher running limit or rate may let waiting tasks go on, so a pass is requested at once.
    fApp.ScheduleTaskProcess();
}

void CMyTransfers::SetRateLimits(uint64_t down, uint64_t up) {
    // Loads the queue first: a later first load would overwrite these rates with the stored ones.
    Queue();
    fDownLimiter.SetRate(down);
    fUpLimiter.SetRate(up);
}

void CMyTransfers::SetRetriesForRun(int retries) {
    // Retries exclude the first attempt: 2 retries become 3 attempts, and 0 or less becomes 1. The
    // upper clamp keeps the sum within kMaxAttempts.
    fRunMaxAttempts = std::clamp(retries, 0, TransferRetry::kMaxAttempts - 1) + 1;
}

uint64_t CMyTransfers::LimitedAllowance(bool upload, const void* who, uint64_t want) {
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    uint64_t wakeBytes = 0;
    const uint64_t granted = fShares[upload ? 1 : 0].Take(Limiter(upload), who, want, now, wakeBytes);
    if (granted == 0) WakeWhenAvailable(upload, wakeBytes);
    return granted;
}

void CMyTransfers::WakeWhenAvailable(bool upload, uint64_t bytes) {
    // At least 1 ms, so a wait rounded down to zero still goes through the timer.
    const uint32_t ms = std::max<uint32_t>(1, Limiter(upload).MillisecondsUntil(bytes));
    if (!fWake) fWake = fApp.TimerSource().NewTimer([this] { fApp.ScheduleTaskProcess(); });
    // One wake-up serves every waiting transfer: the earliest one asked for is kept.
    if (fWake->IsRunning()) return;
    fWake->Start(ms, false);
}

// Together with LoginText this is the key of a kept entry. TaskCreated and PendingKept must form
// it alike, or stored entries are no longer found.
QString CMyTransfers::ServerText() const {
    const SMyAddress& address = fApp.GetServerAddress();
    return MacToQString(address.text) + QLatin1Char(':') + QString::number(address.port);
}

QString CMyTransfers::LoginText() const {
    return MacToQString(fApp.GetUserLogin());
}

uint64_t CMyTransfers::TaskCreated(const CMyTransferTask& task, bool folder, bool& existed) {
    SMyKeptTransfer entry;
    entry.server = ServerText();
    entry.login = LoginText();
    entry.upload = task.IsUpload();
    entry.folder = folder;
    entry.path = task.ServerPath();
    entry.name = task.ServerName();
    entry.localPath = task.LocalTarget();
    entry.state = SMyKeptTransfer::State::Queued;
    // Returns 0, meaning no kept entry, and leaves `existed` untouched.
    if (entry.name.isEmpty() || entry.localPath.isEmpty()) return 0;
    return Queue().Keep(entry, &existed);
}

std::vector<CMyTransferTask*> CMyTransfers::Tasks() const {
    std::vector<CMyTransferTask*> out;
    for (CMyTask* t : fApp.GetTasks())
        if (auto* transfer = dynamic_cast<CMyTransferTask*>(t)) out.push_back(transfer);
    return out;
}

// With a limit of 2 and one unfinished task ahead, holding is 1 and the task may start; a queued
// transfer behind it already at stage 4 makes it 2, and it waits. Those behind still at stage 0
// don't count, or two waiting transfers would block each other. Before the queue is loaded the
// limit is 1.
bool CMyTransfers::MayStart(const CMyTask* task) const {
    // Those ahead that are unfinished hold it back, as do queued transfers moved behind it that already
    // run; it starts while they are fewer than the limit (1: strictly one after another).
    const int limit = fQueue ? fQueue->Settings().maxRunning : 1;
    int holding = 0;
    bool behind = false;
    for (CMyTask* t : fApp.GetTasks()) {
        if (t == task) {
            behind = true;
            continue;
        }
        if (!behind) {
            if (t->QueueUnder()) ++holding;
            continue;
        }
        const auto* transfer = dynamic_cast<const CMyTransferTask*>(t);
        if (transfer && transfer->IsQueuedTransfer() && t->QueueUnder() && t->fStage != 0) ++holding;
    }
    return holding < limit;
}

bool CMyTransfers::Pause(CMyTask* task) {
    auto* transfer = dynamic_cast<CMyTransferTask*>(task);
    return transfer && fApp.IsTaskInList(task) && transfer->Pause();
}

bool CMyTransfers::Resume(CMyTask* task) {
    auto* transfer = dynamic_cast<CMyTransferTask*>(task);
    return transfer && fApp.IsTaskInList(task) && transfer->Resume();
}

bool CMyTransfers::Move(CMyTask* task, int row) {
    if (!fApp.IsTaskInList(task) || !dynamic_cast<CMyTransferTask*>(task)) return false;
    fApp.MoveTask(task, row);
    std::vector<uint64_t> ids;
    // Tasks() follows the application's list, so the ids come out in the new order; transfers
    // without a kept entry have id 0 and are left out.
    for (CMyTransferTask* t : Tasks())
        if (t->KeptId()) ids.push_back(t->KeptId());
    Queue().Reorder(ids);
    return true;
}

// Returns copies, so ResumeKept can remove or change queue entries while walking the result. A
// finished task still listed doesn't hide its entry.
std::vector<SMyKeptTransfer> CMyTransfers::PendingKept() {
    std::vector<SMyKeptTransfer> out;
    if (!fApp.IsConnected()) return out;
    const std::vector<CMyTransferTask*> live = Tasks();
    for (const SMyKeptTransfer& e : Queue().ForServer(ServerText(), LoginText())) {
        const bool running = std::any_of(live.begin(), live.end(), [&e](const CMyTransferTask* t) {
            return t->KeptId() == e.id && !t->fFinished;
        });
        if (!running) out.push_back(e);
    }
    return out;
}

void CMyTransfers::Forget(uint64_t id) {
    // Unlike in PendingKept, even a finished task protects its entry as long as it is listed.
    for (CMyTransferTask* t : Tasks())
        if (t->KeptId() == id) return;
    Queue().Remove(id);
}

int CMyTransfers::ResumeKept() {
    int started = 0;
    for (const SMyKeptTransfer& e : PendingKept()) {
        if (!fApp.IsConnected()) break;
        try {
            if (!e.upload && !e.folder) {
                CMyDownloadFileTask::SParams p;
                p.path = e.path;
                p.name = e.name;
                p.localPath = e.localPath;
                p.resume = QFileInfo::exists(e.localPath + QStringLiteral(".vpf"));
                if (!p.resume && QFileInfo::exists(e.localPath)) {
                    // Finished after the queue was last written.
                    Queue().Remove(e.id);
                    continue;
                }
                p.queued = true;
                new CMyDownloadFileTask(fApp, p);
            } else if (!e.upload) {
                CMyDownloadFldrTask::SParams p;
                p.path = e.path;
                p.name = e.name;
                p.localFolder = e.localPath;
                p.resume = QFileInfo(e.localPath).isDir();
                p.queued = true;
                new CMyDownloadFldrTask(fApp, p);
            } else if (!e.folder) {
                // An upload has no partial file here to look at, so the entry's own started mark
                // decides whether it resumes.
                new CMyUploadFileTask(fApp, e.path, e.localPath, e.name, e.started, true);
            } else {
                new CMyUploadFldrTask(fApp, e.path, e.localPath, e.started, true);
            }
            ++started;
        } catch (const SError& err) {
            // A task that cannot be created marks just its own entry as failed, with the attempt
            // count unchanged, and the loop goes on.
            Queue().SetState(e.id, SMyKeptTransfer::State::Failed, e.attempt,
                             QString::fromStdString(UError::GetMessage(err)));
        }
    }
    return started;
}

void CMyTransfers::OfferKept() {
    // Several calls before the queued one runs lead to a single question.
    if (fOfferPending) return;
    fOfferPending = true;
    // Asked after the login has finished its pass: the question may run a nested loop.
    QMetaObject::invokeMethod(
        &fApp,
        [this] {
            fOfferPending = false;
            fApp.RunGuarded([this] {
                const std::vector<SMyKeptTransfer> pending = PendingKept();
                if (pending.empty()) return;
                const QString key = SMyTransferSettings::ServerKey(ServerText(), LoginText());
                if (Settings().alwaysResume.contains(key)) {
                    ResumeKept();
                    return;
                }
                CMyFilesFrontEnd* fe = fApp.Files().FrontEnd();
                if (!fe) return;
                const int answer = fe->AskResumeKept(MacToQString(fApp.GetServerName()), int(pending.size()));
                // 1 resumes this time, 2 also remembers this server and login for later; other
                // answers leave the entries kept.
                if (answer == 2) {
                    SMyTransferSettings s = Settings();
                    s.alwaysResume << key;
                    SetSettings(s);
                }
                // The connection may have gone while the question was open. ResumeKept also builds
                // the pending list anew instead of using the one counted above.
                if ((answer == 1 || answer == 2) && fApp.IsConnected()) ResumeKept();
            });
        },
        Qt::QueuedConnection);
}
