/*
 * Shows a server file in a window while it is still arriving. CMyViews classifies the file, picks
 * or makes a window and starts a CMyViewFileTask, or hands a file that cannot be viewed to an
 * ordinary download. The task requests the file and passes the bytes of texts and pictures to its
 * CMyViewedFile, which keeps them for the pane and in a temporary file. Media come from a reader
 * of the window's own, whose progress returns through CMyViews, or from the task through a feed
 * when transfers cannot connect directly. Task and window point at each other, so whichever goes
 * first must detach the other. A closing window is marked, and CloseMarked removes it once its
 * reader has stopped.
 */
#include "files/ViewTask.h"

#include "base/FourCC.h"
#include "base/UError.h"
#include "client/CMyApplication.h"
#include "client/MacText.h"
#include "client/Prefs.h"
#include "client/UMime.h"
#include "files/CMyFiles.h"
#include "files/StreamReader.h"
#include "files/UFileSys.h"
#include "protocol/Catalogue.h"
#include "protocol/UTransact.h"
#include "protocol/UTransport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>

#include <algorithm>
#include <vector>

#include <sys/stat.h>

namespace {

constexpr uint32_t kReceiveChunk = 256 * 1024;
// Receive tests this bound before each chunk, so one pass takes sixteen full chunks and then
// leaves the rest to a newly scheduled pass, which lets other work run in between.
constexpr uint32_t kReceivePerPass = 4 * 1024 * 1024;

QByteArray Quoted(const QByteArray& name) {
    return CMyFiles::Quoted(name);
}

// Media is the fallback for every type not listed here, unknown ones included. Classify then asks
// the front end whether the player can really play it.
EMyViewKind KindOfType(uint32_t type) {
    if (type == FourCC("TEXT").ToU32()) return EMyViewKind::Text;
    if (type == FourCC("BMP ").ToU32() || type == FourCC("JPEG").ToU32() || type == FourCC("PICT").ToU32() ||
        type == FourCC("GIFf").ToU32())
        return EMyViewKind::Image;
    return EMyViewKind::Media;
}

} // namespace

// A head longer than the limit is the sign that the text was cut: InsertText keeps one byte more
// than the limit for this purpose. A text of exactly kTextPreviewLimit bytes is returned whole and
// without the note.
QByteArray TextPreviewText(const QByteArray& head) {
    if (head.size() <= kTextPreviewLimit) return head;
    return head.left(kTextPreviewLimit) + "\r\r" + QByteArray(48, '-') +
           "\rThis is just a preview. For the entire text, save or download the file.";
}

// --- the viewed file ---------------------------------------------------------------------------------------

CMyViewedFile::CMyViewedFile(CMyViews& owner) : fOwner(owner) {}

CMyViewedFile::~CMyViewedFile() {
    // The task may outlive its window, so it is told first and does not go on using a destroyed
    // object.
    if (fTask) fTask->WindowGone();
    if (fPane && fKind == EMyViewKind::Media) fPane->StopMedia();
    fReader.reset(); // stops and waits for the reading thread before its file goes
    fFeed.reset();
}

CMyGrowingSource* CMyViewedFile::Source() const {
    if (fReader) return fReader.get();
    return fFeed.get();
}

QString CMyViewedFile::TempFilePath() const {
    return fTemp ? fTemp->fileName() : QString();
}

// Resets the window for a new file and, for media, starts the data source and then the player.
// fTask is set before the steps that can fail, so after a false return the caller still has to
// detach the task, as MakeViewFileWindow does.
bool CMyViewedFile::SetViewFileWin(CMyViewFileTask* task, const QByteArray& path, const QByteArray& name,
                                   const QString& localName, uint32_t type, uint32_t creator,
                                   EMyViewKind kind, uint32_t fileSize, uint32_t transferSize,
                                   uint32_t refNum) {
    // Whatever the window showed before goes, its temporary file with it; the player lets go of the file
    // before its reader does.
    if (fPane && fKind == EMyViewKind::Media) fPane->StopMedia();
    fReader.reset();
    fFeed.reset();
    fTemp.reset();
    fTempFailed = false;
    fTextHead.clear();
    fTextCut = false;
    fImage.clear();
    fReceived = 0;
    fMustClose = false;
    fTask = task;
    fPath = path;
    fName = name;
    fLocalName = localName;
    fType = type;
    fCreator = creator;
    fKind = kind;
    fTransferSize = transferSize;
    fStream = {};
    fPrepared = true;

    const QString folder = fOwner.TempFolder();
    if (folder.isEmpty()) return false;
    // Qt replaces the six X with a unique part and deletes the file together with the object, so
    // resetting fTemp is also what removes the file.
    fTemp = std::make_unique<QTemporaryFile>(QDir(folder).filePath(QStringLiteral("VTLCXXXXXX.tmp")));
    if (!fTemp->open()) {
        fTemp.reset();
        return false;
    }
    // The size comes from the server, so the reservation is capped at what InsertText will ever
    // keep.
    if (fKind == EMyViewKind::Text)
        fTextHead.reserve(std::min<uint32_t>(transferSize, kTextPreviewLimit + 1));
    if (fPane) fPane->Prepared();
    if (fKind != EMyViewKind::Media) return true;

    CMyApplication& app = fOwner.App();
    fStream.host = app.GetServerAddress().text;
    // The stream goes to the port after the server's own: a server on 5500 is read from 5501.
    fStream.port = uint16_t(app.GetServerAddress().port + 1);
    fStream.name = QFile::encodeName(localName);
    fStream.fileSize = fileSize;
    fStream.refNum = refNum;
    fStream.tempFile = QFile::encodeName(fTemp->fileName());
    fStream.mime = UMime::ConvertTypeCode_Mime(type);
    fStream.fileType = type;
    const QByteArray tempFile = fStream.tempFile;
    if (task && task->FeedsMedia()) {
        // The task's transfer connection brings the data; the player reads the same file.
        fFeed = std::make_unique<CMyStreamFeed>(tempFile);
        return !fPane || fPane->StartMedia();
    }
    // The progress callback carries the temporary file's name instead of the window. Each file
    // viewed gets a new temporary file, so ProgressMovieProc can tell a report for this file from
    // one for a window that is gone or shows something else by now.
    CMyViews* views = &fOwner;
    fReader = std::make_unique<CMyStreamReader>(
        fStream,
        [views, tempFile](uint64_t available, uint64_t total) {
            views->ProgressMovieProc(tempFile, total, available);
        },
        [this](bool ok, const QString& error) { ReaderEnded(ok, error); });
    // The reader starts before the player is told to open the file that the reader fills. Without
    // a pane there is nothing to open, and the view counts as started.
    fReader->Start();
    return !fPane || fPane->StartMedia();
}

void CMyViewedFile::WriteTemp(const char* data, uint32_t size) {
    if (!fTemp || fTempFailed) return;
    // One short write ends all writing for this file, so later pieces cannot land behind a gap.
    if (fTemp->write(data, size) != qint64(size)) fTempFailed = true;
}

void CMyViewedFile::InsertText(const char* data, uint32_t size) {
    // Only the first bytes are kept for the view, whatever size the server declared or sends; the whole
    // text goes to the temporary file for saving.
    WriteTemp(data, size);
    fReceived += size;
    // Once the text is cut, further bytes cannot change the preview, so the pane is not redrawn
    // for them.
    if (fTextCut) return;
    // Room is counted to one byte past the limit. With 10 bytes below the limit already held, 11
    // more are accepted, and the eleventh sets fTextCut.
    const qsizetype room = qsizetype(kTextPreviewLimit + 1) - fTextHead.size();
    fTextHead.append(data, std::min<qsizetype>(room, qsizetype(size)));
    fTextCut = fTextHead.size() > kTextPreviewLimit;
    if (fPane) fPane->ShowText(TextPreviewText(fTextHead));
}

void CMyViewedFile::InsertImage(const char* data, uint32_t size) {
    WriteTemp(data, size);
    fReceived += size;
    // The copy in memory stops growing at kMaxImageBytes, while the temporary file goes on
    // receiving. Whether the picture is complete is judged by the bytes received, not by the bytes
    // kept.
    const qsizetype room = qsizetype(kMaxImageBytes) - fImage.size();
    if (room > 0) fImage.append(data, std::min<qsizetype>(room, qsizetype(size)));
    if (fPane) fPane->ShowImageData(fImage, fReceived >= fTransferSize);
}

// The bytes go to the feed, not through WriteTemp, and progress is shown in the feed's own
// figures. A refusal by the feed is only recorded in the task; ProcessStages raises it on a later
// pass.
void CMyViewedFile::InsertMedia(const char* data, uint32_t size) {
    fReceived += size;
    if (!fFeed) return;
    QString error;
    if (!fFeed->Feed(data, size, error) && fTask) fTask->StreamFailed(error);
    if (fPane) fPane->ShowProgress(fFeed->Available(), fFeed->DataSize());
}

// Cuts the link to the task but keeps the content, so the window can stay open and be saved from
// after the transfer. The flush brings buffered bytes to disk, where others who open the file by
// its name can read them.
void CMyViewedFile::EndViewFileTask() {
    fTask = nullptr;
    if (fTemp) fTemp->flush();
    // A transfer that ended short ends the player's stream where it stopped.
    if (fFeed) fFeed->Stop();
}

// A window whose reader is still reading must be neither reused nor released, because resetting
// the reader would block until its thread ends.
bool CMyViewedFile::CanCloseViewFileWin() const {
    return !fReader || !fReader->IsReading();
}

// Marks and stops only; the object stays valid until CloseMarked finds its reader idle.
void CMyViewedFile::SetMustCloseFlag() {
    fMustClose = true;
    StopStreamMovie();
}

void CMyViewedFile::StopStreamMovie() {
    if (fPane && fKind == EMyViewKind::Media) fPane->StopMedia();
    if (fReader) fReader->Cancel();
    if (fFeed) fFeed->Stop();
}

// The argument order changes here: the task's SetProgress takes the total first, the pane takes it
// last. The task may finish inside the first call and clear fTask, so the pane is handled
// separately.
void CMyViewedFile::ReaderProgress(uint64_t available, uint64_t total) {
    if (fTask) fTask->SetProgress(total, available);
    if (fPane) fPane->ShowProgress(available, total);
}

// A normal end leaves the window open, since CloseMarked takes only marked ones. For a window
// marked while its reader was busy, this is the moment when it can go.
void CMyViewedFile::ReaderEnded(bool ok, const QString& error) {
    if (fTask && !ok) fTask->StreamFailed(error);
    // Never let go of the window from inside the reader's own report.
    QTimer::singleShot(0, &fOwner, [views = &fOwner] { views->CloseMarked(); });
}

// QSaveFile writes beside the destination and replaces it only in commit, so an earlier file of
// that name survives a failed write.
bool CMyViewedFile::SaveAs(const QString& destination, QString& error) const {
    if (!fTemp) {
        error = QStringLiteral("Nothing was received.");
        return false;
    }
    fTemp->flush();
    QFile source(fTemp->fileName());
    QSaveFile out(destination);
    if (!source.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) {
        // The destination is opened only after the source has opened, so an open source means that
        // the destination failed.
        error = source.isOpen() ? out.errorString() : source.errorString();
        return false;
    }
    // Only what the reader has finished writing, for a file still arriving.
    qint64 left = fReader ? qint64(fReader->Available()) : source.size();
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    while (left > 0) {
        const qint64 n = source.read(buffer.data(), std::min<qint64>(left, buffer.size()));
        if (n <= 0) break;
        if (out.write(buffer.constData(), n) != n) {
            error = out.errorString();
            out.cancelWriting();
            return false;
        }
        left -= n;
    }
    if (!out.commit()) {
        error = out.errorString();
        return false;
    }
    return true;
}

// --- the view task
// ------------------------------------------------------------------------------------------

CMyViewFileTask::CMyViewFileTask(CMyApplication& app, const QByteArray& path, const QByteArray& name,
                                 const QString& localName, uint32_t type, uint32_t creator, EMyViewKind kind,
                                 const QByteArray& mime, bool queued, bool newWindow)
    : CMyDownloadTask(app, "Viewing " + Quoted(name) + (queued ? " (queued)" : ""), path, name, QString(),
                      queued, false),
      fLocalName(localName), fType(type), fCreator(creator), fKind(kind), fMime(mime), fNewWindow(newWindow) {
    // A preview (raw bytes) is asked for texts and pictures; the options come first.
    UFieldData::DeleteAllFields(fFields.get());
    // The base class has filled the fields for a plain download; they were cleared above and are
    // rebuilt here. A file in the root has an empty path, and its path field is left out.
    if (fKind != EMyViewKind::Media) UFieldData::AddInteger(fFields.get(), Field_FileTransferOptions, 2);
    UFieldData::AddField(fFields.get(), Field_FileName, fName);
    if (!fPath.isEmpty()) UFieldData::AddField(fFields.get(), Field_FilePath, fPath);
    fStage = fQueued ? 0 : 1;
    // A view is no transfer into a file: its end is shown in its window, its failure as an error.
    fReported = true;
}

CMyViewFileTask::~CMyViewFileTask() {
    DropTransfer();
    if (!fFinished) ReportUnfinished();
    // A view that ended normally has usually let go of its window in EndViewFileWin, so what is
    // found here is mostly a view cut short.
    if (CMyViewedFile* window = fWindow) {
        fWindow = nullptr;
        const bool finished = fFinished;
        window->EndViewFileTask();
        if (!finished) {
            // An unfinished view takes its window with it, once the window's reader has stopped.
            window->SetMustCloseFlag();
            CMyViews* views = &App().Files().Views();
            QTimer::singleShot(0, views, [views] { views->CloseMarked(); });
        }
    }
}

// A running view cannot be deleted at once. TryKillTask sets fKilled, the next pass of
// ProcessStages ends the view, and from then on this returns true.
bool CMyViewFileTask::CanKillTask() {
    return fFinished || fKilled;
}

void CMyViewFileTask::TryKillTask() {
    fKilled = true;
    if (fWindow) fWindow->StopStreamMovie();
    App().ScheduleTaskProcess();
}

QByteArray CMyViewFileTask::GetShortDesc() {
    return fName.isEmpty() ? QByteArrayLiteral("Viewing file...") : "Viewing file: " + fName + "...";
}

void CMyViewFileTask::StreamFailed(const QString& error) {
    if (fFinished) return;
    // The text must not be empty, because ProcessStages recognises a failed stream by a non-empty
    // fStreamError.
    fStreamError = error.isEmpty() ? QStringLiteral("The transfer failed.") : error;
    App().ScheduleTaskProcess();
}

bool CMyViewFileTask::ShowWaitingCount(uint32_t refNum, uint32_t position) {
    // Before the server's reply fRefNum is 0, and a position with reference 0 must not be taken
    // for this task.
    if (refNum != fRefNum || fRefNum == 0) return false;
    // A media file leaves the queue for the player's reader, never for a connection of the task's own,
    // unless transfers cannot connect directly: then the task connects as a download does.
    const bool startMedia = position == 0 && fStage == 10 && IsQuickTimeFile() && !fFeedsMedia;
    // The stage leaves 10 before the base class handles the position, so the task no longer looks
    // like one waiting in the queue. The player starts only after that call.
    if (startMedia) fStage = 11;
    CMyDownloadTask::ShowWaitingCount(refNum, position);
    if (startMedia) {
        App().RunGuarded([this] { StartQuickTime(); });
        App().ScheduleTaskProcess();
    }
    return true;
}

// Stages 0 and 1 send the request, 2 reads the reply, 3 waits for the connection and 4 receives.
// 10 and 11 do nothing here: they end through ShowWaitingCount and SetProgress. Cancelling and
// stream errors are tested before the switch so that they also work in those idle stages.
void CMyViewFileTask::ProcessStages() {
    if (fKilled) {
        DropTransfer();
        SetEndReason(ETaskEnd::Stopped);
        Finish();
        Report(false, QStringLiteral("Cancelled."));
        EndViewFileWin();
        return;
    }
    if (!fStreamError.isEmpty()) {
        fError = fStreamError;
        App().PostMessage(kMsg_TransferMessage);
        __Fail(ErrClass::Network, 102);
    }
    switch (fStage) {
    case 0:
    case 1:
        SendRequestInTurn("Viewing " + Quoted(fName), Tran_DownloadFile);
        return;
    case 2: {
        if (!ReplyArrived()) return;
        fTransferSize = uint32_t(UFieldData::GetInteger(fFields.get(), Field_TransferSize));
        // An empty file ends as a success before any connection or window is made. The front end
        // may be missing, and then only the report remains.
        if (fTransferSize == 0) {
            UFieldData::DeleteAllFields(fFields.get());
            Finish();
            Report(true, {});
            if (CMyViewFrontEnd* fe = App().Files().Views().FrontEnd())
                fe->ShowViewMessage(MacToQString(fName + " is empty."));
            return;
        }
        fFileSize = uint32_t(UFieldData::GetInteger(fFields.get(), Field_FileSize));
        fRefNum = uint32_t(UFieldData::GetInteger(fFields.get(), Field_RefNum));
        const auto waiting = uint32_t(UFieldData::GetInteger(fFields.get(), Field_WaitingCount));
        UFieldData::DeleteAllFields(fFields.get());
        // This has to be known before the queue position is handled and before the window is made,
        // as ShowWaitingCount and SetViewFileWin both depend on it.
        fFeedsMedia = IsQuickTimeFile() && !App().Files().TransfersConnectDirectly();
        if (waiting != 0) {
            ShowWaitingCount(fRefNum, waiting);
            // A queued text waits in stage 10 for its position at server version 185, but connects
            // at once at 184. Media wait there whatever the version.
            if (IsQuickTimeFile() || App().GetServerVersion() >= 185) {
                fStage = 10;
                return;
            }
            // An older server sends no positions: the connection waits for the data instead.
            fWaitingPending = true;
            StartConnection();
            return;
        }
        if (IsQuickTimeFile() && !fFeedsMedia) {
            fStage = 11;
            StartQuickTime();
            return;
        }
        StartConnection();
        return;
    }
    case 3: {
        if (!fTransport) __Fail(1, FileErr::TransferFailed);
        if (UTransport::GetConnectStatus(fTransport) != kTransportStatus_Connected) return;
        // The window is made before the header goes out, so when the player refuses the file, the
        // connection is dropped without the transfer having been asked for.
        if (!MakeViewFileWindow()) {
            DropTransfer();
            SetEndReason(ETaskEnd::Failed);
            Finish();
            if (IsQuickTimeFile()) {
                Report(false, QStringLiteral("The media player could not open the file."));
                if (CMyViewFrontEnd* fe = App().Files().Views().FrontEnd())
                    fe->ShowViewMessage(MacToQString(
                        "Couldn't open " + fName + " because it is not a file that QuickTime understands."));
            } else {
                Report(false, QStringLiteral("The view window could not be opened."));
            }
            return;
        }
        const QByteArray header = MakeTransferHeader(fRefNum, 0, 0);
        UTransport::Send(fTransport, header.constData(), unsigned(header.size()));
        fStats.startTime = App().Files().NowSeconds();
        StartWaitingKeepAlive();
        fStage = 4;
        // Data may already be there, so the same pass goes on to receive.
        [[fallthrough]];
    }
    case 4:
        Receive();
        return;
    default: // 10: in the server's queue; 11: the reader streams
        return;
    }
}

// On failure both sides are detached before the window is marked. CloseMarked then removes it at
// once, or after its reader has ended if that is still running.
bool CMyViewFileTask::MakeViewFileWindow() {
    CMyViews& views = App().Files().Views();
    CMyViewedFile* window = views.GetViewFileWin(fNewWindow);
    if (!window) return false;
    fWindow = window;
    if (!window->SetViewFileWin(this, fPath, fName, fLocalName, fType, fCreator, fKind, fFileSize,
                                uint32_t(fTransferSize), fRefNum)) {
        fWindow = nullptr;
        window->EndViewFileTask();
        window->SetMustCloseFlag();
        views.CloseMarked();
        return false;
    }
    // ShowFileProgress does not finish the task until this is set, so progress reported during the
    // setup cannot detach the window halfway through SetViewFileWin.
    fWindowReady = true;
    return true;
}

// Used when the window's reader brings the data: the task opens no connection and just follows the
// reader's progress in stage 11. A window that cannot be made ends the task here with a report
// instead of raising an error.
void CMyViewFileTask::StartQuickTime() {
    fStats.startTime = App().Files().NowSeconds();
    if (!MakeViewFileWindow()) {
        SetEndReason(ETaskEnd::Failed);
        Finish();
        Report(false, QStringLiteral("The media player could not open the file."));
        if (CMyViewFrontEnd* fe = App().Files().Views().FrontEnd())
            fe->ShowViewMessage(MacToQString("Couldn't open " + fName +
                                             " because it is not a file that QuickTime understands."));
    }
}

void CMyViewFileTask::Receive() {
    // One buffer serves all view tasks of a thread; its content is used up before the next receive
    // overwrites it.
    static thread_local std::vector<char> buffer(kReceiveChunk);
    uint32_t thisPass = 0;
    bool more = true;
    while (fReceived < fTransferSize && thisPass < kReceivePerPass) {
        const unsigned long n = UTransport::Receive(fTransport, buffer.data(), kReceiveChunk);
        if (n == 0) {
            more = false;
            break;
        }
        // Nothing past the announced size reaches the window.
        const auto use = uint32_t(std::min<uint64_t>(n, fTransferSize - fReceived));
        // With 10,000 bytes announced, 9,000 received and 4,096 arriving, the window gets 1,000.
        // The pass limit and the download count still take the full 4,096. Without a window the
        // bytes are counted and dropped.
        if (fWindow) {
            if (IsTextFile())
                fWindow->InsertText(buffer.data(), use);
            else if (IsImageFile())
                fWindow->InsertImage(buffer.data(), use);
            else
                fWindow->InsertMedia(buffer.data(), use);
        }
        fReceived += use;
        thisPass += uint32_t(n);
        App().Files().CountDownloaded(n);
        DataArrived();
    }
    ShowFileProgress();
    // ShowFileProgress may just have finished the task and disposed of the transport, so nothing
    // below may touch it then.
    if (fFinished) return;
    // Still true when the loop stopped at the pass limit and not for lack of data; without a new
    // pass the waiting bytes could lie unread.
    if (more) App().ScheduleTaskProcess();
    // A closed connection is a failure only once its receive buffer is drained: bytes that arrived
    // before the close may still complete the file.
    if (!UTransport::IsConnected(fTransport) && UTransport::GetReceiveSize(fTransport) == 0) {
        App().PostMessage(kMsg_TransferMessage);
        __Fail(ErrClass::Network, 102);
    }
}

void CMyViewFileTask::SetProgress(uint64_t total, uint64_t done) {
    if (fFinished) return;
    // A total of 0 means that the reader does not know the size yet, so the announced one stays.
    if (total) fTransferSize = total;
    fReceived = done;
    ShowFileProgress();
}

void CMyViewFileTask::ShowFileProgress() {
    const auto total = uint32_t(std::min<uint64_t>(fTransferSize, 0xFFFFFFFFu));
    const auto done = uint32_t(std::min<uint64_t>(fReceived, total));
    // Completion is judged on the full values, not the 32-bit ones for display. At 4.5 of 5 GiB
    // both display values are 4,294,967,295, yet the file is not complete.
    if (total != 0 && fReceived >= fTransferSize) {
        DisposeTransferTransport(fTransport);
        if (!fWindowReady) return;
        App().SetTaskProgress(this, total, total);
        ShowProgress(fReceived, total, nullptr);
        Finish();
        Report(true, {});
        EndViewFileWin();
        App().PlaySoundIf(3, 135);
        if (IsQuickTimeFile()) App().PostMessage(kMsg_KillFinishedTasks);
        return;
    }
    ShowDownloadProgress("Viewing ", done, total);
}

void CMyViewFileTask::EndViewFileWin() {
    if (CMyViewedFile* window = fWindow) {
        // The pointer is cleared first, so the task no longer refers to the window while that ends
        // its side. The window itself stays open.
        fWindow = nullptr;
        window->EndViewFileTask();
    }
}

// --- the view windows
// ---------------------------------------------------------------------------------------

CMyViews::CMyViews(CMyApplication& app) : fApp(app) {}

void CMyViews::SetFrontEnd(CMyViewFrontEnd* frontEnd) {
    if (frontEnd == fFrontEnd) return;
    // The panes are detached without Close; the windows and their content stay, only with nothing
    // to show them.
    for (auto& w : fWindows)
        w->SetPane(nullptr);
    fFrontEnd = frontEnd;
}

CMyViews::~CMyViews() {
    for (auto& w : fWindows)
        if (CMyViewPane* pane = w->Pane()) {
            // Detached before Close, so that destroying the viewed files afterwards no longer
            // calls into a pane that has been let go.
            w->SetPane(nullptr);
            pane->Close();
        }
    fWindows.clear();
}

// The folder is made at first need and then shared by all views. An empty result makes
// SetViewFileWin fail; as fTempDir is reset then, the next view tries again.
QString CMyViews::TempFolder() {
    if (fTempDir && fTempDir->isValid()) return fTempDir->path();
    // The user's runtime folder is private to the user and emptied at logout; the cache folder otherwise.
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !QFileInfo(base).isDir() || !QFileInfo(base).isWritable()) {
        base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        if (base.isEmpty() || !QDir().mkpath(base)) base = QDir::homePath() + QStringLiteral("/.cache");
        QDir().mkpath(base);
    }
    fTempDir = std::make_unique<QTemporaryDir>(QDir(base).filePath(QStringLiteral("vantrel-view-XXXXXX")));
    if (!fTempDir->isValid()) {
        fTempDir.reset();
        return {};
    }
    // mkdtemp makes it 0700 already; say so explicitly.
    ::chmod(QFile::encodeName(fTempDir->path()).constData(), 0700);
    return fTempDir->path();
}

// Tries the type code first, by way of its MIME type and back, then the name's extension, and at
// last keeps the code as given.
SMyViewClass CMyViews::Classify(const QByteArray& name, uint32_t type) const {
    SMyViewClass c;
    c.effectiveType = UMime::ConvertMime_TypeCode(UMime::ConvertTypeCode_Mime(type));
    if (c.effectiveType == UMime::kUnknownType)
        c.effectiveType = UMime::ConvertMime_TypeCode(UMime::ConvertNameExtension_Mime(name));
    if (c.effectiveType == UMime::kUnknownType) c.effectiveType = type;
    c.mime = UMime::ConvertTypeCode_Mime(c.effectiveType);
    c.kind = KindOfType(c.effectiveType);
    // Recorded before the kind may turn into None, so the caller can still tell a media file that
    // cannot be played here from other files.
    c.media = c.kind == EMyViewKind::Media;
    if (c.kind == EMyViewKind::Media && !(fFrontEnd && fFrontEnd->CanPlayMedia(c.mime)))
        c.kind = EMyViewKind::None;
    return c;
}

CMyTaskHandle CMyViews::DoFileView(const QByteArray& name, const QByteArray& path, uint32_t type,
                                   uint32_t creator, uint16_t modifiers) {
    if (!fApp.IsConnected() || name.isEmpty()) return {};
    if (!fApp.HasFolderPriv(FilePriv::kDownloadFiles)) {
        fApp.DisplayStandardMessage("Server Message", "You are not allowed to view files.", 1002, 1, false);
        return {};
    }
    QString localName = UFileSys::LocalNameFromServerName(name);
    // "notes.txt.lnk" becomes "notes.txt". The length test keeps a name of just these four
    // characters from becoming empty.
    if (localName.size() > 4 && localName.endsWith(QStringLiteral(".lnk"), Qt::CaseInsensitive))
        localName.chop(4);
    // A file already on view is brought to the front without a new request, and the caller gets an
    // empty handle.
    if (CMyViewedFile* shown = FindViewFileWin(path, name)) {
        if (shown->Pane()) shown->Pane()->BringToFront();
        return {};
    }
    const SMyViewClass c = Classify(name, type);
    const bool queued = fApp.Prefs().Options().queueFileTransfers || (modifiers & FileMod::kQueue);
    if (c.kind != EMyViewKind::None) {
        // Modifier bit 0 asks for reuse of a window; without it the view gets a new one.
        const CMyTaskHandle task = (new CMyViewFileTask(fApp, path, name, localName, c.effectiveType, creator,
                                                        c.kind, c.mime, queued, !(modifiers & 0x01)))
                                       ->Handle();
        fApp.ScheduleTaskProcess();
        return task;
    }
    // Not viewable here: downloaded into the download folder and opened when complete.
    SMyDownloadOptions options;
    options.localPath = QDir(fApp.Files().GetDownloadFolder()).filePath(localName);
    options.replace = true;
    options.viewAfter = true;
    return fApp.Files().DoFileDownload(name, path, type, false, queued ? FileMod::kQueue : 0, options);
}

CMyViewedFile* CMyViews::FindViewFileWin(const QByteArray& path, const QByteArray& name) const {
    // Windows marked for closing are passed over, so a file can be viewed afresh while its old
    // window still waits for the reader.
    for (const auto& w : fWindows)
        if (w->HasContent() && !w->MustClose() && w->Path() == path && w->Name() == name) return w.get();
    return nullptr;
}

CMyViewedFile* CMyViews::GetViewFileWin(bool newWindow) {
    if (!newWindow && !fWindows.empty()) {
        // Visit the windows in turn from the one after the last reused, wrapping around.
        const size_t n = fWindows.size();
        for (size_t i = 1; i <= n; ++i) {
            // With three windows and fLastReused at 1, the order is 2, 0, 1. If none is free, a
            // new window is made below.
            const size_t at = (fLastReused + i) % n;
            CMyViewedFile* w = fWindows[at].get();
            if (w->IsEndViewFileTask() && w->CanCloseViewFileWin() && !w->MustClose()) {
                fLastReused = at;
                return w;
            }
        }
    }
    fWindows.push_back(std::make_unique<CMyViewedFile>(*this));
    CMyViewedFile* w = fWindows.back().get();
    if (fFrontEnd) {
        CMyViewPane* pane = fFrontEnd->NewViewPane(*w);
        if (!pane) {
            fWindows.pop_back();
            return nullptr;
        }
        w->SetPane(pane);
    }
    return w;
}

// The pointer is only compared with the list at first, so a request for a window already released
// does nothing.
void CMyViews::CloseRequested(CMyViewedFile* file) {
    const auto it = std::find_if(fWindows.begin(), fWindows.end(), [&](auto& w) { return w.get() == file; });
    if (it == fWindows.end()) return;
    // The window is gone for the user at once; its content goes once its reader has stopped.
    file->SetPane(nullptr);
    file->SetMustCloseFlag();
    // The task is fetched before EndViewFileTask clears the link. The first close of a running
    // view usually just asks it to stop; it is deleted here only if it was already cancelled.
    if (CMyViewFileTask* task = file->Task()) {
        file->EndViewFileTask();
        task->WindowGone();
        if (fApp.IsTaskInList(task) && !task->fFinished) {
            if (task->CanKillTask()) {
                task->SetEndReason(ETaskEnd::Stopped);
                delete task;
            } else {
                task->TryKillTask();
            }
        }
    }
    CloseMarked();
}

void CMyViews::Release(CMyViewedFile* file) {
    const auto it = std::find_if(fWindows.begin(), fWindows.end(), [&](auto& w) { return w.get() == file; });
    if (it == fWindows.end()) return;
    // Taken out of the list before the pane closes and the content is destroyed, so a search made
    // meanwhile cannot find a window half gone.
    std::unique_ptr<CMyViewedFile> owned = std::move(*it);
    fWindows.erase(it);
    if (CMyViewPane* pane = owned->Pane()) {
        owned->SetPane(nullptr);
        pane->Close();
    }
    // With three windows and the index at 2, removing one leaves the index past the end, so it
    // starts again at 0.
    if (fLastReused >= fWindows.size()) fLastReused = 0;
}

void CMyViews::CloseMarked() {
    // Collected first, because Release erases from fWindows and would invalidate the loop over it.
    std::vector<CMyViewedFile*> going;
    for (const auto& w : fWindows)
        if (w->MustClose() && w->CanCloseViewFileWin()) going.push_back(w.get());
    for (CMyViewedFile* w : going)
        Release(w);
}

// A report whose file no window shows any more is ignored. The arguments come as total, then done,
// and are swapped for ReaderProgress.
void CMyViews::ProgressMovieProc(const QByteArray& tempFile, uint64_t total, uint64_t done) {
    for (const auto& w : fWindows)
        if (w->Stream().tempFile == tempFile) {
            w->ReaderProgress(done, total);
            return;
        }
}
