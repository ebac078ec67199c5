#pragma once
// Single-file transfers. A transfer is agreed with a transaction whose reply gives a reference number;
// the data then travels on a transfer connection of its own (port +1, +3 through the tunnel) that opens
// with a 16-byte header. Downloads land in NAME.vpf, renamed to NAME once the data fork is complete;
// uploads are complete once every byte has left and the server closed the connection.
//
// Download stages: 0 queued, 1 send the request, 2 await the reply, 3 await the connection, 4 receive,
// 10 wait in the server's queue. Upload stages: 0 queued, 1 send, 2 reply, 3 connection, 4 send.
// Every transfer: 20 waiting to try again after its connection failed, 30 paused by the user. Both
// left the transfer connection and keep the partial file; going on starts over from the request, resuming
// from what is on disk (or what the server kept).

#include "client/CMyTask.h"
#include "files/UFileSys.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

struct SError;
struct TTransportObj;
class CMyTimer;

// The running figures of a transfer's progress text (redrawn only when they change).
struct SMyTransferStats {
    uint64_t startTime = 0; // seconds
    uint64_t lastDone = 0;
    uint32_t lastSpeed = 0;
    uint32_t lastLeft = 0;
};

struct SMyTransferResult;

// A local file as it was when the user chose to replace it, known by its device and inode: a different
// file that appears under the same name later is not the one chosen and stays.
struct SMyChosenFile {
    bool set = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    // What `path` names now (not following a link); unset when nothing, or a folder, is there.
    static SMyChosenFile Of(const QString& path);
    // Whether `path` still names that very file.
    bool IsAt(const QString& path) const;
};

// What every transfer task shares: the server item, the local side, the transfer connection and the
// request that agrees the transfer (stages 0 and 1), and the report of how it ended.
class CMyTransferTask : public CMyTransactTask {
public:
    static constexpr uint16_t kStageRetry = 20;
    static constexpr uint16_t kStagePaused = 30;

    void Process() override;
    // A paused transfer holds nobody back; one waiting to try again keeps its place.
    bool QueueUnder() override { return !fFinished && fStage != kStagePaused; }
    bool IsTransferTask() const override { return true; }
    bool IsStartable() const override { return true; }
    void UserStopped() override { fUserStopped = true; }

    uint32_t RefNum() const { return fRefNum; }
    bool HasTransport() const { return fTransport != nullptr; }
    bool IsUpload() const { return fUpload; }
    bool IsQueuedTransfer() const { return fQueued; }
    const QByteArray& ServerPath() const { return fPath; }
    const QByteArray& ServerName() const { return fName; }
    const QString& LocalTarget() const { return fLocalPath; }
    uint64_t KeptId() const { return fKeptId; }

    // Pausing leaves the transfer connection at once (the partial file stays); false when the transfer
    // cannot go on later from where it is.
    bool CanPause() const;
    bool Pause();
    bool Resume();
    bool IsPaused() const { return fStage == kStagePaused; }
    bool IsRetrying() const { return fStage == kStageRetry; }
    // The attempt running or awaited (1 for the first).
    int Attempt() const { return fAttempt + 1; }
    // Seconds until the next attempt while retrying.
    uint32_t RetrySecondsLeft() const;

protected:
    CMyTransferTask(CMyApplication& app, const QByteArray& description, const QByteArray& path,
                    const QByteArray& name, const QString& localPath, bool queued, bool upload, bool folder);
    ~CMyTransferTask() override;

    virtual void ProcessStages() = 0;
    // Makes the task ready to send its request again, going on from what it has; false when it cannot.
    virtual bool CanRewind() const { return false; }
    virtual void RewindStages() {}
    // The transfer connection closed before the data was complete: the alert is shown only when no
    // further attempt follows.
    [[noreturn]] void ConnectionLost();
    // Leaves the transfer connection and sends the request again at once (the partial file as it is
    // now decides whether it resumes), keeping the task's place and attempts.
    void RequestAgain();
    // Stages 0 and 1: waits for the task's turn in the client's queue, then sends the request; a queued
    // task first shows `shown` as its text.
    void SendRequestInTurn(const QByteArray& shown, uint16_t type);
    // Stage 2: false while the reply is still coming; fails with the server's error.
    bool ReplyArrived();
    // Hands the progress to the files front end, with the item counts of a folder.
    void ShowProgress(uint64_t done, uint64_t total, const QByteArray* text);
    virtual uint32_t ItemsDone() const { return 0; }
    virtual uint32_t ItemsTotal() const { return 0; }
    // Tells the front end how the transfer ended (once); the variants add their own details.
    void Report(bool ok, const QString& error);
    // The report of a transfer that did not finish: its error, or "Cancelled.".
    void ReportUnfinished();
    virtual void FillResult(SMyTransferResult& result) const { (void)result; }
    // Seconds on the files feature's clock, which the transfer speeds are measured with.
    uint64_t NowSeconds() const;

    QByteArray fPath;   // the server folder
    QByteArray fName;   // the server item name
    QString fLocalPath; // the local file, or the local folder of a folder transfer
    bool fQueued;
    const bool fUpload;
    TTransportObj* fTransport = nullptr;
    uint32_t fRefNum = 0;
    bool fReported = false;
    QString fError;
    QString fServerError; // the text of the server's refusal
    SMyTransferStats fStats;

private:
    bool WillRetry() const;
    bool ScheduleRetry(const SError& err);
    void Rewind();
    void ShowHeld();
    void KeepState();

    uint64_t fKeptId = 0;
    bool fKeptExisted = false;
    bool fKeptFinal = false; // the kept entry says how it ended
    bool fProcessed = false;
    bool fUserStopped = false;
    int fAttempt = 0;
    int64_t fRetryDueMs = 0;
    QByteArray fDescription;
    std::unique_ptr<CMyTimer> fHoldTimer;
};

// The base of the file and folder downloads: the received count, the server's queue (its position
// shown, a keep-alive while waiting on older servers, the queue left when the task goes) and the
// progress shown to the files front end.
class CMyDownloadTask : public CMyTransferTask {
public:
    bool ShowWaitingCount(uint32_t refNum, uint32_t position) override;

    uint64_t Received() const { return fReceived; }
    uint32_t QueuePosition() const { return fQueuePosition; }

protected:
    CMyDownloadTask(CMyApplication& app, const QByteArray& description, const QByteArray& path,
                    const QByteArray& name, const QString& localPath, bool queued, bool folder);
    // The download part of going on again: the server's queue is left and the counts start over.
    void RewindDownload();
    // How much may be read now under the download limit (at most `want`); 0 arranges a later pass.
    uint32_t ReceiveAllowance(uint32_t want);
    ~CMyDownloadTask() override;

    // Opens the transfer connection (stage 3).
    void StartConnection();
    // Handles the reply's place in the server's queue: true when the task now waits there (stage 10).
    bool EnterServerQueue(uint32_t waiting);
    // Once connected: keeps a connection that waits in the server's queue alive until data comes.
    void StartWaitingKeepAlive();
    // Data arrived: the keep-alive is no longer needed.
    void DataArrived();
    // Shows "VERB "NAME" (speed, time left)" once the speed is known, the bare counts before.
    void ShowDownloadProgress(const char* verb, uint32_t done, uint32_t total);
    // Leaves the server's queue, stops the keep-alive and closes the connection; a second call does
    // nothing more.
    void DropTransfer();

    std::unique_ptr<CMyTimer> fWaitingTimer;
    uint64_t fTransferSize = 0;
    uint64_t fReceived = 0;
    uint32_t fQueuePosition = 0;
    uint32_t fHighestPosition = 0;
    bool fWaitingPending = false;
};

// The base of the file and folder uploads: the handed-over count, the growing chunk size and the
// progress (and "finishing") shown to the files front end.
class CMyUploadTask : public CMyTransferTask {
public:
    uint64_t HandedOver() const { return fSent; }

protected:
    CMyUploadTask(CMyApplication& app, const QByteArray& description, const QByteArray& path,
                  const QByteArray& name, const QString& localPath, bool queued, uint32_t chunkSize,
                  bool folder);
    // How much may be handed over now under the upload limit (at most `want`); 0 arranges a later pass.
    uint32_t SendAllowance(uint32_t want);
    ~CMyUploadTask() override;

    // Sends the transfer header once connected and starts the clock.
    void SendHeader(uint32_t dataSize, uint16_t kind);
    // The bytes handed over that have left this machine (the kernel may still hold some).
    uint64_t BytesGone() const;
    // Flattens the next `size` bytes of `file` and hands them over in one send behind `prefix`, counted
    // as sent (the prefix is not). The caller asks for the ready-to-send notice once its counts are right.
    void SendFlattened(CMyLocalFile* file, uint32_t size, const QByteArray& prefix = {});
    // Shows "(finishing)" once: the text when it was shown now, else nothing.
    QByteArray ShowFinishing(const QByteArray& shown);

    uint64_t fTotal = 0; // bytes to send (a resume lowers it by what the server has)
    uint64_t fSent = 0;  // handed to the connection
    uint32_t fChunkSize;
    uint64_t fLastSendTime = 0;
    bool fFinishingShown = false;
};

class CMyDownloadFileTask : public CMyDownloadTask {
public:
    struct SParams {
        QByteArray path;     // the server folder
        QByteArray name;     // the server item name
        QString localPath;   // the final local file (the partial file is localPath + ".vpf")
        bool resume = false; // continue the existing partial file
        bool queued = false; // wait in the client's queue (stage 0)
        bool viewAfter = false;
        // The file at localPath the user chose to replace: it goes to the trash when the download is
        // complete, and the download takes its name.
        SMyChosenFile replaces;
    };
    CMyDownloadFileTask(CMyApplication& app, const SParams& params);
    ~CMyDownloadFileTask() override;

    QByteArray GetShortDesc() override;

    uint32_t TransferSize() const { return uint32_t(fTransferSize); }
    const QString& LocalPath() const { return fLocalPath; }
    const QString& PartialPath() const { return fPartialPath; }

private:
    void ProcessStages() override;
    void ProcessDownloadStages();
    bool CanRewind() const override { return true; }
    void RewindStages() override;
    void PrepareLocalFile(bool resume, bool create);
    void FillResult(SMyTransferResult& result) const override;
    void Receive();
    void Complete();
    void ShowStats();
    // The server's data does not fit the partial file: it is set aside and the download starts over
    // from the beginning, once; false when that was done already (or nothing was resumed).
    bool StartOverUntrusted();

    QString fPartialPath;
    bool fViewAfter;
    std::unique_ptr<CMyLocalFile> fFile;
    uint32_t fFileSize = 0;
    bool fStartedOver = false; // an untrusted partial file was set aside once
    QString fSetAside;         // where the last untrusted partial file went
    SMyChosenFile fReplaces;
};

class CMyUploadFileTask : public CMyUploadTask {
public:
    // `name` is the name the file gets on the server (Mac Roman).
    CMyUploadFileTask(CMyApplication& app, const QByteArray& path, const QString& localFile,
                      const QByteArray& name, bool resume, bool queued);
    ~CMyUploadFileTask() override;

    QByteArray GetShortDesc() override;

    uint32_t TotalSize() const { return uint32_t(fTotal); }

private:
    void ProcessStages() override;
    bool CanRewind() const override { return true; }
    void RewindStages() override;
    void SendMore();

    std::unique_ptr<CMyLocalFile> fFile;
};

// Tells the server that a download waiting in its queue is no longer wanted.
class CMyKillDownloadTask : public CMyTransactTask {
public:
    CMyKillDownloadTask(CMyApplication& app, uint32_t refNum);
    void Process() override;
};

// The speed text of a transfer's progress: true (and the text, speed and seconds left) when the figures
// changed and are worth showing.
bool TransferStatsText(CMyApplication& app, SMyTransferStats& stats, uint64_t done, uint64_t total,
                       QByteArray& text, uint32_t& speed, uint32_t& left);
// Renames the finished partial file `from` to `target` in the folder `dirFd` (AT_FDCWD for paths) without
// replacing anything: a taken name becomes "NAME 2", "NAME 3"... Returns the name used.
QByteArray RenameNoReplaceAt(int dirFd, const QByteArray& from, const QByteArray& target);
// Fails unless the data fork announced by the stream being unflattened is all on disk.
void CheckUnflattenComplete(CMyLocalFile* file);
// Moves a local file to the freedesktop trash; false when it cannot.
bool MoveToTrash(const QString& path);
// Moves a partial file whose content cannot be trusted out of the way of a later resume, to
// "NAME.vpf.untrusted" ("... 2" when taken) in the folder `dirFd`. Returns the name used; an empty or missing
// file is removed instead (empty result).
QByteArray SetAsideUntrusted(int dirFd, const QByteArray& partial);
// Disposes a transfer connection (null is ignored).
void DisposeTransferTransport(TTransportObj*& transport);
