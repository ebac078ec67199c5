#include "files/TransferTasks.h"

#include "base/ByteOrder.h"
#include "base/UError.h"
#include "client/CMyApplication.h"
#include "client/CMyTimer.h"
#include "client/MacText.h"
#include "client/Prefs.h"
#include "files/CMyFiles.h"
#include "protocol/Catalogue.h"
#include "protocol/UTransact.h"
#include "protocol/UTransport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What one processing pass reads from a transfer connection at most, so one fast transfer cannot keep
// the event loop from everything else; the socket notifier brings the next pass.
constexpr uint32_t kReceiveChunk = 256 * 1024;
constexpr uint32_t kReceivePerPass = 4 * 1024 * 1024;
constexpr uint32_t kMaxChunk = 2097152;
constexpr unsigned long kWaitingKeepAlive = 180000;

uint64_t NowSeconds() {
    return gApp->Files().NowSeconds();
}

QByteArray Quoted(const QByteArray& name) {
    return CMyFiles::Quoted(name);
}

QString ErrorText(const SError& err) {
    return QString::fromStdString(UError::GetMessage(err));
}

void TransportMessage(void* context, void* object, unsigned long msg, const void*, unsigned long) {
    (void)context;
    (void)object;
    if (gApp) gApp->RunGuarded([&] { gApp->HandleMessage(uint16_t(msg), {}); });
}

// Drains the bytes still queued in the kernel towards the peer: true once all have left.
bool SendQueueEmpty(TTransportObj* t) {
    return UTransport::GetUnsentSize(t) == 0;
}

} // namespace

bool TransferStatsText(SMyTransferStats& s, uint64_t done, uint64_t total, QByteArray& text, uint32_t& speed,
                       uint32_t& left) {
    // Nothing but the bar until more than 1024 bytes moved, a second passed and the count exceeds the
    // seconds; true (and the new text) only when the figures changed.
    const uint64_t elapsed = s.startTime ? NowSeconds() - s.startTime : 0;
    if (elapsed == 0 || done <= elapsed || done <= 1024) return false;
    speed = uint32_t(std::min<uint64_t>(done / elapsed, 0xFFFFFFFFu));
    left = speed ? uint32_t(std::min<uint64_t>((total > done ? total - done : 0) / speed, 0xFFFFFFFFu)) : 0;
    if (done == s.lastDone && speed == s.lastSpeed && left == s.lastLeft) return false;
    s.lastDone = done;
    s.lastSpeed = speed;
    s.lastLeft = left;
    text = gApp->GetTransferStatText(uint32_t(std::min<uint64_t>(done, 0xFFFFFFFFu)),
                                     uint32_t(std::min<uint64_t>(total, 0xFFFFFFFFu)), speed, left);
    return true;
}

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
            if (errno == EEXIST) continue;
        }
        FailSystemError(errno);
    }
    __Fail(1, FileErr::NoLocalName);
}

void CheckUnflattenComplete(CMyLocalFile* file) {
    // Complete means the data fork's announced size is on disk, not merely that bytes stopped coming.
    uint32_t dataSize = 0;
    if (!UFileSys::GetUnflattenDataSize(file, dataSize) ||
        UFileSys::GetUnflattenDataWritten(file) != dataSize)
        __Fail(1, FileErr::Incomplete);
}

void DisposeTransferTransport(TTransportObj*& transport) {
    if (!transport) return;
    UTransport::SetMessageHandler(transport, nullptr, nullptr);
    UTransport::Dispose(transport);
    transport = nullptr;
}

TTransportObj* CMyFiles::StartTransferTransportConnect() {
    TTransportObj* transact = fApp.GetTransactor() ? UTransact::GetTransport(fApp.GetTransactor()) : nullptr;
    const bool tunnel = transact ? !UTransport::IsRegular(transact) : fApp.OptTunnel();
    TTransportObj* t = UTransport::New(1, !tunnel, 0);
    try {
        UTransport::SetMessageHandler(t, TransportMessage, nullptr);
        SMyAddress address = fApp.GetServerAddress();
        address.port = uint16_t(address.port + (tunnel ? 3 : 1));
        const QByteArray record = address.Record();
        const SMyAddress& firewall = fApp.GetFirewallAddress();
        if (!firewall.IsEmpty()) {
            const QByteArray fw = firewall.Record();
            UTransport::StartConnectThruFirewall(t, record.constData(), unsigned(record.size()),
                                                 fw.constData(), unsigned(fw.size()), 30, 0);
        } else {
            UTransport::StartConnect(t, record.constData(), unsigned(record.size()), 30);
        }
    } catch (...) {
        DisposeTransferTransport(t);
        throw;
    }
    return t;
}

// --- download ---------------------------------------------------------------------------------------------

CMyDownloadFileTask::CMyDownloadFileTask(const SParams& p)
    : CMyTransactTask(p.queued ? "Downloading " + Quoted(p.name) + " (queued)"
                               : "Downloading " + Quoted(p.name)),
      fPath(p.path), fName(p.name), fLocalPath(p.localPath),
      fPartialPath(p.localPath + QStringLiteral(".vpf")), fQueued(p.queued), fViewAfter(p.viewAfter) {
    SetProgress(0, 1);
    UFieldData::AddField(fFields.get(), Field_FileName, fName);
    if (!fPath.isEmpty()) UFieldData::AddField(fFields.get(), Field_FilePath, fPath);
    fFile = std::make_unique<CMyLocalFile>(fPartialPath);
    if (p.resume) {
        fResumeRecord = UFileSys::ResumeUnflatten(fFile.get());
    } else {
        // A new partial file; an existing one of that name is not ours to overwrite.
        const int fd = ::open(QFile::encodeName(fPartialPath).constData(),
                              O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) FailSystemError(errno);
        ::close(fd);
        UFileSys::StartUnflatten(fFile.get());
    }
    fStage = fQueued ? 0 : 1;
}

CMyDownloadFileTask::~CMyDownloadFileTask() {
    if (fStage == 10 && fRefNum && gApp) {
        QByteArray ref(4, '\0');
        PutU32BE(ref.data(), fRefNum);
        gApp->PostMessage(kMsg_KillDownload, ref);
    }
    fWaitingTimer.reset();
    DisposeTransferTransport(fTransport);
    if (fFile) {
        fFile->Close();
        // A partial file that holds nothing is not worth keeping for a resume.
        QFileInfo partial(fPartialPath);
        if (partial.exists() && partial.size() == 0) QFile::remove(fPartialPath);
    }
    if (!fFinished) Report(false, fError.isEmpty() ? QStringLiteral("Cancelled.") : fError);
}

void CMyDownloadFileTask::Report(bool ok, const QString& error) {
    if (fReported || !gApp) return;
    fReported = true;
    SMyTransferResult r;
    r.task = this;
    r.ok = ok;
    r.name = MacToQString(fName);
    r.localPath = ok ? fLocalPath : fPartialPath;
    r.error = error;
    if (CMyFilesFrontEnd* fe = gApp->Files().FrontEnd()) fe->TransferEnded(r);
}

QByteArray CMyDownloadFileTask::GetShortDesc() {
    return fName.isEmpty() ? QByteArrayLiteral("Downloading file...") : "Downloading file: " + fName + "...";
}

void CMyDownloadFileTask::Process() {
    try {
        ProcessStages();
    } catch (const SError& err) {
        fError = ErrorText(err);
        throw;
    }
}

void CMyDownloadFileTask::ProcessStages() {
    switch (fStage) {
    case 0:
        if (!gApp->IsFirstQueuedTask(this)) return;
        fStage = 1;
        [[fallthrough]];
    case 1: {
        if (fQueued) {
            const QByteArray text = "Downloading " + Quoted(fName);
            gApp->SetTaskProgress(this, 0, 10, &text);
        }
        if (!fResumeRecord.isEmpty())
            UFieldData::AddField(fFields.get(), Field_FileResumeData, std::exchange(fResumeRecord, {}));
        SendRequest(Tran_DownloadFile);
        fStage = 2;
        return;
    }
    case 2: {
        if (!IsReplyComplete()) return;
        const long code = ReceiveReply();
        gApp->CheckServerError(code, fFields.get());
        // Sizes are unsigned 32-bit on the wire: 2 GiB and more stay positive.
        fTransferSize = uint32_t(UFieldData::GetInteger(fFields.get(), Field_TransferSize));
        fFileSize = uint32_t(UFieldData::GetInteger(fFields.get(), Field_FileSize));
        fRefNum = uint32_t(UFieldData::GetInteger(fFields.get(), Field_RefNum));
        const auto waiting = uint32_t(UFieldData::GetInteger(fFields.get(), Field_WaitingCount));
        UFieldData::DeleteAllFields(fFields.get());
        if (waiting != 0) {
            ShowWaitingCount(fRefNum, waiting);
            if (gApp->GetServerVersion() >= 185) {
                fStage = 10;
                return;
            }
            fWaitingPending = true;
        }
        StartConnection();
        return;
    }
    case 3: {
        if (!fTransport) {
            // The connection could not be made: that is a failure, never a finished download.
            __Fail(1, FileErr::TransferFailed);
        }
        if (UTransport::GetConnectStatus(fTransport) != kTransportStatus_Connected) return;
        const QByteArray header = MakeTransferHeader(fRefNum, 0, 0);
        UTransport::Send(fTransport, header.constData(), unsigned(header.size()));
        fStats.startTime = NowSeconds();
        if (fWaitingPending && UTransport::IsRegular(fTransport)) {
            fWaitingTimer = gApp->TimerSource().NewTimer([this] {
                if (fTransport && UTransport::IsConnected(fTransport)) {
                    const char zero = 0;
                    UTransport::Send(fTransport, &zero, 1);
                }
            });
            fWaitingTimer->Start(kWaitingKeepAlive, true);
        }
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

void CMyDownloadFileTask::StartConnection() {
    fTransport = gApp->Files().StartTransferTransportConnect();
    fStage = 3;
    gApp->ScheduleTaskProcess();
}

bool CMyDownloadFileTask::ShowWaitingCount(uint32_t refNum, uint32_t position) {
    if (refNum != fRefNum || fRefNum == 0) return false;
    fQueuePosition = position;
    fHighestPosition = std::max(fHighestPosition, position);
    const QByteArray text = "All downloads slots are full. " + Quoted(fName) + " is number " +
                            QByteArray::number(position) + " in the server queue. Please wait...";
    gApp->SetTaskProgress(this, fHighestPosition - position, fHighestPosition, &text);
    if (CMyFilesFrontEnd* fe = gApp->Files().FrontEnd()) {
        SMyTransferProgress p;
        p.task = this;
        p.name = MacToQString(fName);
        p.total = fTransferSize;
        p.queuePosition = position;
        p.text = MacToQString(text);
        fe->TransferProgress(p);
    }
    if (position == 0) {
        if (fWaitingTimer) fWaitingTimer->Stop();
        fWaitingPending = false;
        fStats.startTime = NowSeconds();
        if (!fTransport && fStage == 10) StartConnection();
    }
    return true;
}

void CMyDownloadFileTask::Receive() {
    // What the connection delivered is stored first; only then does a closed connection count as lost,
    // so a server that sends the last bytes and closes at once completes the download.
    static thread_local std::vector<char> buffer(kReceiveChunk);
    uint32_t thisPass = 0;
    bool more = true;
    while (fReceived < fTransferSize && thisPass < kReceivePerPass) {
        const unsigned long n = UTransport::Receive(fTransport, buffer.data(), kReceiveChunk);
        if (n == 0) {
            more = false;
            break;
        }
        // Stop at the announced size: anything beyond it is not part of this file and is dropped (the data
        // fork must still be complete for the download to count).
        const auto use = uint32_t(std::min<uint64_t>(n, fTransferSize - fReceived));
        UFileSys::ProcessUnflatten(fFile.get(), buffer.data(), use);
        fReceived += use;
        thisPass += uint32_t(n);
        gApp->Files().CountDownloaded(n);
        if (fWaitingTimer) {
            fWaitingTimer.reset();
            fWaitingPending = false;
        }
    }
    if (fReceived >= fTransferSize) {
        Complete();
        return;
    }
    if (more) gApp->ScheduleTaskProcess(); // the pass limit stopped us; more is waiting
    ShowStats();
    if (!UTransport::IsConnected(fTransport) && UTransport::GetReceiveSize(fTransport) == 0) {
        gApp->PostMessage(kMsg_TransferMessage);
        __Fail(ErrClass::Network, 102);
    }
}

void CMyDownloadFileTask::ShowStats() {
    if (fReceived == 0) return;
    QByteArray stats;
    uint32_t speed = 0, left = 0;
    const uint32_t received = uint32_t(std::min<uint64_t>(fReceived, fTransferSize));
    if (TransferStatsText(fStats, fReceived, fTransferSize, stats, speed, left)) {
        const QByteArray text = "Downloading " + Quoted(fName) + " (" + stats + ')';
        gApp->SetTaskProgress(this, received, fTransferSize, &text);
        if (CMyFilesFrontEnd* fe = gApp->Files().FrontEnd()) {
            SMyTransferProgress p;
            p.task = this;
            p.name = MacToQString(fName);
            p.done = fReceived;
            p.total = fTransferSize;
            p.bytesPerSec = speed;
            p.secondsLeft = left;
            p.text = MacToQString(text);
            fe->TransferProgress(p);
        }
    } else {
        gApp->SetTaskProgress(this, received, fTransferSize);
        if (CMyFilesFrontEnd* fe = gApp->Files().FrontEnd()) {
            SMyTransferProgress p;
            p.task = this;
            p.name = MacToQString(fName);
            p.done = fReceived;
            p.total = fTransferSize;
            p.bytesPerSec = fStats.lastSpeed;
            p.secondsLeft = fStats.lastLeft;
            fe->TransferProgress(p);
        }
    }
}

void CMyDownloadFileTask::Complete() {
    CheckUnflattenComplete(fFile.get());
    UFileSys::StopUnflatten(fFile.get());
    fFile.reset();
    // Renamed without replacing anything: a taken name becomes "NAME 2", "NAME 3"...
    fLocalPath = QFile::decodeName(
        RenameNoReplaceAt(AT_FDCWD, QFile::encodeName(fPartialPath), QFile::encodeName(fLocalPath)));
    DisposeTransferTransport(fTransport);
    gApp->SetTaskProgress(this, fTransferSize, fTransferSize);
    Finish();
    Report(true, {});
    if (fViewAfter) {
        if (CMyFilesFrontEnd* fe = gApp->Files().FrontEnd()) {
            // Programs and scripts are never run: their folder is opened instead.
            const QFileInfo info(fLocalPath);
            fe->OpenLocal(info.isExecutable() ? info.absolutePath() : fLocalPath);
        }
    } else {
        gApp->PlaySoundIf(3, 135);
    }
}

// --- upload -----------------------------------------------------------------------------------------------

CMyUploadFileTask::CMyUploadFileTask(const QByteArray& path, const QString& localFile, const QByteArray& name,
                                     bool resume, bool queued)
    : CMyTransactTask(queued ? "Uploading " + Quoted(name) + " (queued)" : "Uploading " + Quoted(name)),
      fPath(path), fName(name), fLocalPath(localFile), fResume(resume), fQueued(queued) {
    SetProgress(0, 1);
    UFieldData::AddField(fFields.get(), Field_FileName, fName);
    if (!fPath.isEmpty()) UFieldData::AddField(fFields.get(), Field_FilePath, fPath);
    fFile = std::make_unique<CMyLocalFile>(fLocalPath);
    if (fResume) {
        UFieldData::AddInteger(fFields.get(), Field_FileTransferOptions, 1);
    } else {
        UFileSys::StartFlatten(fFile.get());
        fTotal = UFileSys::GetFlattenSize(fFile.get());
        UFieldData::AddInteger(fFields.get(), Field_TransferSize, long(fTotal));
    }
    gApp->Files().MarkChanged(fPath);
    fStage = fQueued ? 0 : 1;
}

CMyUploadFileTask::~CMyUploadFileTask() {
    DisposeTransferTransport(fTransport);
    fFile.reset();
    if (!fFinished) Report(false, fError.isEmpty() ? QStringLiteral("Cancelled.") : fError);
}

void CMyUploadFileTask::Report(bool ok, const QString& error) {
    if (fReported || !gApp) return;
    fReported = true;
    SMyTransferResult r;
    r.task = this;
    r.upload = true;
    r.ok = ok;
    r.name = MacToQString(fName);
    r.localPath = fLocalPath;
    r.error = error;
    if (CMyFilesFrontEnd* fe = gApp->Files().FrontEnd()) fe->TransferEnded(r);
}

QByteArray CMyUploadFileTask::GetShortDesc() {
    return fName.isEmpty() ? QByteArrayLiteral("Uploading file...") : "Uploading file: " + fName + "...";
}

void CMyUploadFileTask::Process() {
    try {
        ProcessStages();
    } catch (const SError& err) {
        fError = ErrorText(err);
        throw;
    }
}

void CMyUploadFileTask::ProcessStages() {
    switch (fStage) {
    case 0:
        if (!gApp->IsFirstQueuedTask(this)) return;
        fStage = 1;
        [[fallthrough]];
    case 1: {
        if (fQueued) {
            const QByteArray text = "Uploading " + Quoted(fName);
            gApp->SetTaskProgress(this, 0, 10, &text);
        }
        SendRequest(Tran_UploadFile);
        fStage = 2;
        return;
    }
    case 2: {
        if (!IsReplyComplete()) return;
        const long code = ReceiveReply();
        gApp->CheckServerError(code, fFields.get());
        if (!UFileSys::IsFlattening(fFile.get())) {
            const QByteArray record = UFieldData::GetFieldData(fFields.get(), Field_FileResumeData)
                                          .left(int(Flat::kMaxResumeRecord));
            if (record.isEmpty()) __Fail(1, 7);
            UFileSys::ResumeFlatten(fFile.get(), record);
            fTotal = UFileSys::GetFlattenSize(fFile.get());
        }
        fRefNum = uint32_t(UFieldData::GetInteger(fFields.get(), Field_RefNum));
        UFieldData::DeleteAllFields(fFields.get());
        fTransport = gApp->Files().StartTransferTransportConnect();
        fStage = 3;
        return;
    }
    case 3: {
        if (!fTransport) __Fail(1, FileErr::TransferFailed);
        if (UTransport::GetConnectStatus(fTransport) != kTransportStatus_Connected) return;
        const QByteArray header = MakeTransferHeader(fRefNum, fTotal, 0);
        UTransport::Send(fTransport, header.constData(), unsigned(header.size()));
        fStats.startTime = NowSeconds();
        fLastSendTime = fStats.startTime;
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

void CMyUploadFileTask::SendMore() {
    if (!UTransport::IsConnected(fTransport)) {
        // Done only when everything was handed over, every byte left, and the server closed.
        if (fSent < fTotal || !SendQueueEmpty(fTransport)) {
            gApp->PostMessage(kMsg_TransferMessage);
            __Fail(ErrClass::Network, 102);
        }
        DisposeTransferTransport(fTransport);
        fFile.reset();
        gApp->SetTaskProgress(this, 10, 10);
        Finish();
        Report(true, {});
        gApp->PlaySoundIf(3, 135);
        return;
    }
    if (fFile && UFileSys::IsFlattening(fFile.get()) && fSent < fTotal) {
        const unsigned long unsent = UTransport::GetUnsentSize(fTransport);
        if (unsent <= fChunkSize || UTransport::IsReadyToSend(fTransport)) {
            const uint64_t now = NowSeconds();
            if (unsent == 0) fChunkSize += 20480;
            if (now - fLastSendTime < 10) fChunkSize += 51200;
            fChunkSize = std::min(fChunkSize, kMaxChunk);
            fLastSendTime = now;
            const auto size = uint32_t(std::min<uint64_t>(fChunkSize, fTotal - fSent));
            void* buffer = UTransport::NewBuffer(size);
            uint32_t filled = 0;
            try {
                filled = UFileSys::ProcessFlatten(fFile.get(), buffer, size);
            } catch (...) {
                UTransport::DisposeBuffer(buffer);
                throw;
            }
            if (filled != size) {
                UTransport::DisposeBuffer(buffer);
                __Fail(1, FileErr::Incomplete);
            }
            UTransport::SendBuffer(fTransport, buffer);
            fSent += size;
            gApp->Files().CountUploaded(size);
            UTransport::NotifyReadyToSend(fTransport);
            if (fSent >= fTotal) {
                fFile.reset();
                // Watch for the server's close, which ends the upload.
                UTransport::IsReadyToReceive(fTransport, 1);
            }
        }
    }
    const unsigned long unsent = UTransport::GetUnsentSize(fTransport);
    const uint64_t done = fSent > unsent ? fSent - unsent : 0;
    if (done < fTotal) {
        QByteArray stats;
        uint32_t speed = 0, left = 0;
        if (TransferStatsText(fStats, done, fTotal, stats, speed, left)) {
            const QByteArray text = "Uploading " + Quoted(fName) + " (" + stats + ')';
            gApp->SetTaskProgress(this, uint32_t(done), fTotal, &text);
        } else {
            gApp->SetTaskProgress(this, uint32_t(done), fTotal);
        }
        if (CMyFilesFrontEnd* fe = gApp->Files().FrontEnd()) {
            SMyTransferProgress p;
            p.task = this;
            p.upload = true;
            p.name = MacToQString(fName);
            p.done = done;
            p.total = fTotal;
            p.bytesPerSec = fStats.lastSpeed;
            p.secondsLeft = fStats.lastLeft;
            fe->TransferProgress(p);
        }
    } else if (!fFinishingShown) {
        fFinishingShown = true;
        const QByteArray text = "Uploading " + Quoted(fName) + " (finishing)";
        gApp->SetTaskProgress(this, 10, 10, &text);
    }
}

// --- kill download ----------------------------------------------------------------------------------------

CMyKillDownloadTask::CMyKillDownloadTask(uint32_t refNum) : CMyTransactTask({}) {
    UFieldData::AddInteger(fFields.get(), Field_RefNum, long(refNum));
    SendRequest(Tran_KillDownload);
}

void CMyKillDownloadTask::Process() {
    ProcessPlainReply();
}
