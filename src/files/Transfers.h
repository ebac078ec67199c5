#pragma once
// What the transfers of a session share beyond each task: the kept queue (TransferQueue.h) that the
// tasks' lifecycle writes, the number of queued transfers running at once, the bandwidth limits (one
// bucket for downloads, one for uploads), pausing, resuming and reordering, and taking up the kept
// transfers of a server again. The files feature owns one (CMyFiles::Transfers).

#include "files/RateLimiter.h"
#include "files/TransferQueue.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class CMyApplication;
class CMyTask;
class CMyTimer;
class CMyTransferTask;

class CMyTransfers {
public:
    explicit CMyTransfers(CMyApplication& app);
    ~CMyTransfers();
    CMyTransfers(const CMyTransfers&) = delete;
    CMyTransfers& operator=(const CMyTransfers&) = delete;

    // The kept queue, read from the client home's Data folder when first asked for.
    CMyTransferQueue& Queue();
    // The kept settings, with what was set for this run only in their place.
    const SMyTransferSettings& Settings();
    // Keeps the settings and applies them (limits at once; the running count from the next start). What
    // was set for this run only is neither kept nor replaced.
    void SetSettings(const SMyTransferSettings& settings);
    // `--limit-rate`: both limits for this run, without keeping them.
    void SetRateLimits(uint64_t downloadBytesPerSec, uint64_t uploadBytesPerSec);
    // `--retries`: how often a cut transfer is tried again in this run (0: never), without keeping it.
    void SetRetriesForRun(int retries);

    CMyRateLimiter& Limiter(bool upload) { return upload ? fUpLimiter : fDownLimiter; }
    // How much the transfer `who` may move now (at most `want`): everything without a limit, else one
    // fair slice, the bucket shared evenly by the transfers asking; 0 arranges a pass for later. Inline so
    // that without a limit a transfer pays one comparison, and nothing where the limiter is compiled out.
    uint64_t Allowance(bool upload, const void* who, uint64_t want) {
        return Limiter(upload).IsLimited() ? LimitedAllowance(upload, who, want) : want;
    }
    // A transfer found the bucket empty: a processing pass comes when `bytes` may move.
    void WakeWhenAvailable(bool upload, uint64_t bytes);

    // The connected server and login, as the kept queue names them.
    QString ServerText() const;
    QString LoginText() const;

    // --- the tasks' lifecycle
    uint64_t TaskCreated(const CMyTransferTask& task, bool folder, bool& existed);
    // Whether a queued transfer may start now: fewer than the running limit ahead of it or running.
    bool MayStart(const CMyTask* task) const;

    // --- user operations on transfer tasks (false when the task cannot do it)
    bool Pause(CMyTask* task);
    bool Resume(CMyTask* task);
    // Moves a transfer to `row` of the task list (0 is the top); the kept queue follows.
    bool Move(CMyTask* task, int row);
    // The transfer tasks of the list, in order.
    std::vector<CMyTransferTask*> Tasks() const;

    // --- kept transfers of the connected server
    // The entries of this server and login that no task is running.
    std::vector<SMyKeptTransfer> PendingKept();
    // Starts a task for each (queued, from its partial file); returns how many started.
    int ResumeKept();
    // After a login: resumes at once when the user chose "always" for this server, else asks.
    void OfferKept();
    // Removes an entry that no task runs.
    void Forget(uint64_t id);

private:
    uint64_t LimitedAllowance(bool upload, const void* who, uint64_t want);

    CMyApplication& fApp;
    std::unique_ptr<CMyTransferQueue> fQueue;
    CMyRateLimiter fDownLimiter;
    CMyRateLimiter fUpLimiter;
    std::unique_ptr<CMyTimer> fWake;
    CMyRateShare fShares[2]; // downloads, uploads
    bool fOfferPending = false;
    std::optional<int> fRunMaxAttempts; // --retries + 1
    SMyTransferSettings fEffective;     // what Settings() gives
};
