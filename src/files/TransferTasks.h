#pragma once
// Single-file transfers. A transfer is agreed with a transaction whose reply gives a reference number;
// the data then travels on a transfer connection of its own (port +1, +3 through the tunnel) that opens
// with a 16-byte header. Downloads land in NAME.vpf, renamed to NAME once the data fork is complete;
// uploads are complete once every byte has left and the server closed the connection.
//
// Download stages: 0 queued, 1 send the request, 2 await the reply, 3 await the connection, 4 receive,
// 10 wait in the server's queue. Upload stages: 0 queued, 1 send, 2 reply, 3 connection, 4 send.

#include "client/CMyTask.h"
#include "files/UFileSys.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

struct TTransportObj;
class CMyTimer;

// The running figures of a transfer's progress text (redrawn only when they change).
struct SMyTransferStats {
    uint64_t startTime = 0; // seconds
    uint64_t lastDone = 0;
    uint32_t lastSpeed = 0;
    uint32_t lastLeft = 0;
};

class CMyDownloadFileTask : public CMyTransactTask {
public:
    struct SParams {
        QByteArray path;     // the server folder
        QByteArray name;     // the server item name
        QString localPath;   // the final local file (the partial file is localPath + ".vpf")
        bool resume = false; // continue the existing partial file
        bool queued = false; // wait in the client's queue (stage 0)
        bool viewAfter = false;
    };
    explicit CMyDownloadFileTask(const SParams& params);
    ~CMyDownloadFileTask() override;

    void Process() override;
    bool QueueUnder() override { return !fFinished; }
    QByteArray GetShortDesc() override;
    bool IsTransferTask() const override { return true; }
    bool IsStartable() const override { return true; }
    bool ShowWaitingCount(uint32_t refNum, uint32_t position) override;

    uint32_t RefNum() const { return fRefNum; }
    uint32_t TransferSize() const { return fTransferSize; }
    uint64_t Received() const { return fReceived; }
    uint32_t QueuePosition() const { return fQueuePosition; }
    const QString& LocalPath() const { return fLocalPath; }
    const QString& PartialPath() const { return fPartialPath; }
    bool HasTransport() const { return fTransport != nullptr; }

private:
    void ProcessStages();
    void StartConnection();
    void Receive();
    void Complete();
    void ShowStats();
    void Report(bool ok, const QString& error);

    QByteArray fPath;
    QByteArray fName;
    QString fLocalPath;
    QString fPartialPath;
    bool fQueued;
    bool fViewAfter;
    std::unique_ptr<CMyLocalFile> fFile;
    QByteArray fResumeRecord;
    TTransportObj* fTransport = nullptr;
    std::unique_ptr<CMyTimer> fWaitingTimer;
    uint32_t fRefNum = 0;
    uint32_t fTransferSize = 0;
    uint32_t fFileSize = 0;
    uint64_t fReceived = 0;
    uint32_t fQueuePosition = 0;
    uint32_t fHighestPosition = 0;
    bool fWaitingPending = false;
    bool fReported = false;
    QString fError;
    SMyTransferStats fStats;
};

class CMyUploadFileTask : public CMyTransactTask {
public:
    // `name` is the name the file gets on the server (Mac Roman).
    CMyUploadFileTask(const QByteArray& path, const QString& localFile, const QByteArray& name, bool resume,
                      bool queued);
    ~CMyUploadFileTask() override;

    void Process() override;
    bool QueueUnder() override { return !fFinished; }
    QByteArray GetShortDesc() override;
    bool IsTransferTask() const override { return true; }
    bool IsStartable() const override { return true; }

    uint32_t RefNum() const { return fRefNum; }
    uint32_t TotalSize() const { return fTotal; }
    uint64_t HandedOver() const { return fSent; }

private:
    void ProcessStages();
    void SendMore();
    void Report(bool ok, const QString& error);

    QByteArray fPath;
    QByteArray fName;
    QString fLocalPath;
    bool fResume;
    bool fQueued;
    std::unique_ptr<CMyLocalFile> fFile;
    TTransportObj* fTransport = nullptr;
    uint32_t fRefNum = 0;
    uint32_t fTotal = 0;
    uint64_t fSent = 0;
    uint32_t fChunkSize = 51200;
    uint64_t fLastSendTime = 0;
    bool fFinishingShown = false;
    bool fReported = false;
    QString fError;
    SMyTransferStats fStats;
};

// Tells the server that a download waiting in its queue is no longer wanted.
class CMyKillDownloadTask : public CMyTransactTask {
public:
    explicit CMyKillDownloadTask(uint32_t refNum);
    void Process() override;
};

// The speed text of a transfer's progress: true (and the text, speed and seconds left) when the figures
// changed and are worth showing.
bool TransferStatsText(SMyTransferStats& stats, uint64_t done, uint64_t total, QByteArray& text,
                       uint32_t& speed, uint32_t& left);
// Renames the finished partial file `from` to `target` in the folder `dirFd` (AT_FDCWD for paths) without
// replacing anything: a taken name becomes "NAME 2", "NAME 3"... Returns the name used.
QByteArray RenameNoReplaceAt(int dirFd, const QByteArray& from, const QByteArray& target);
// Fails unless the data fork announced by the stream being unflattened is all on disk.
void CheckUnflattenComplete(CMyLocalFile* file);
// Disposes a transfer connection (null is ignored).
void DisposeTransferTransport(TTransportObj*& transport);
