#pragma once
// Viewing a server file while it downloads. Text and pictures are asked of the server as a preview (raw
// bytes, no flattened file) and shown as they arrive; other types the media player can play are fetched
// into a private temporary file the player reads while it grows: by the stream reader (its own thread)
// when transfers connect directly, else by the task's own transfer connection (through the HTTP tunnel or
// the SOCKS firewall, as downloads go) on the user-interface thread;
// anything else is downloaded into the download folder and opened with the system when complete (never
// run: programs, scripts and launchers get their folder shown instead).
//
// View task stages: 0 queued, 1 send the request, 2 await the reply, 3 await the transfer connection,
// 4 receive, 10 wait in the server's queue, 11 media streaming (the reader reports progress). Media that
// cannot connect directly goes through 3 and 4 like a text.

#include "files/StreamDescription.h"
#include "files/TransferTasks.h"
#include "files/ViewFrontEnd.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class CMyApplication;
class CMyGrowingSource;
class CMyStreamFeed;
class CMyStreamReader;
class CMyViews;
class QTemporaryDir;
class QTemporaryFile;

enum class EMyViewKind { Text, Image, Media, None };

// The text view shows this many bytes at most.
constexpr int kTextPreviewLimit = 71680;
// A picture's bytes kept for decoding at most; the temporary file still gets all of them.
constexpr int kMaxImageBytes = 64 * 1024 * 1024;

// The text shown for `head` (the first bytes received, of which only the first kTextPreviewLimit are
// shown): beyond the limit, two returns, 48 hyphens, a return and the preview note.
QByteArray TextPreviewText(const QByteArray& head);

// How a file is viewed.
struct SMyViewClass {
    uint32_t effectiveType = 0;
    QByteArray mime;
    EMyViewKind kind = EMyViewKind::None; // None: downloaded and opened with the system
    bool media = false; // a type for the media player (viewable when the player can play it)
};

class CMyViewFileTask;

// One view window's content and file logic.
class CMyViewedFile {
public:
    friend class CMyViews;
    explicit CMyViewedFile(CMyViews& owner);
    ~CMyViewedFile();
    CMyViewedFile(const CMyViewedFile&) = delete;
    CMyViewedFile& operator=(const CMyViewedFile&) = delete;

    // Prepares the window for one file: a new temporary file, the kind's buffers, and for media the
    // stream and the player. False when it could not (the caller lets the window go).
    bool SetViewFileWin(CMyViewFileTask* task, const QByteArray& path, const QByteArray& name,
                        const QString& localName, uint32_t type, uint32_t creator, EMyViewKind kind,
                        uint32_t fileSize, uint32_t transferSize, uint32_t refNum);
    void InsertText(const char* data, uint32_t size);
    void InsertImage(const char* data, uint32_t size);
    // The next bytes of a media file's transfer (the flattened file) when the task receives it itself.
    void InsertMedia(const char* data, uint32_t size);
    // The task that feeds the window ended (finished, failed or killed).
    void EndViewFileTask();
    bool IsEndViewFileTask() const { return fTask == nullptr; }
    // A window can close when no reader still writes its temporary file.
    bool CanCloseViewFileWin() const;
    // Stops the reader; the window closes once it has stopped.
    void SetMustCloseFlag();
    void StopStreamMovie();
    // Copies what was received to `destination` (replacing it); false and `error` when it cannot.
    bool SaveAs(const QString& destination, QString& error) const;

    const QByteArray& Path() const { return fPath; }
    const QByteArray& Name() const { return fName; }
    const QString& LocalName() const { return fLocalName; }
    uint32_t Type() const { return fType; }
    uint32_t Creator() const { return fCreator; }
    EMyViewKind Kind() const { return fKind; }
    QString TempFilePath() const;
    uint64_t Received() const { return fReceived; }
    const QByteArray& TextHead() const { return fTextHead; }
    const SMyStreamDescription& Stream() const { return fStream; }
    CMyStreamReader* Reader() const { return fReader.get(); }
    CMyStreamFeed* Feed() const { return fFeed.get(); }
    // Whichever writes the media file: the reader or the feed (null for other kinds).
    CMyGrowingSource* Source() const;
    CMyViewFileTask* Task() const { return fTask; }
    CMyViewPane* Pane() const { return fPane; }
    void SetPane(CMyViewPane* pane) { fPane = pane; }
    bool MustClose() const { return fMustClose; }
    bool HasContent() const { return fPrepared; }

private:
    friend class CMyViewFileTask;
    void ReaderProgress(uint64_t available, uint64_t total);
    void ReaderEnded(bool ok, const QString& error);
    void WriteTemp(const char* data, uint32_t size);

    CMyViews& fOwner;
    CMyViewPane* fPane = nullptr;
    CMyViewFileTask* fTask = nullptr;
    bool fPrepared = false;
    bool fMustClose = false;
    QByteArray fPath, fName;
    QString fLocalName;
    uint32_t fType = 0, fCreator = 0;
    EMyViewKind fKind = EMyViewKind::None;
    uint32_t fTransferSize = 0;
    uint64_t fReceived = 0;
    QByteArray fTextHead; // kTextPreviewLimit + 1 bytes at most
    bool fTextCut = false;
    QByteArray fImage;
    std::unique_ptr<QTemporaryFile> fTemp;
    bool fTempFailed = false;
    SMyStreamDescription fStream;
    std::unique_ptr<CMyStreamReader> fReader;
    std::unique_ptr<CMyStreamFeed> fFeed;
};

class CMyViewFileTask : public CMyDownloadTask {
public:
    CMyViewFileTask(CMyApplication& app, const QByteArray& path, const QByteArray& name,
                    const QString& localName, uint32_t type, uint32_t creator, EMyViewKind kind,
                    const QByteArray& mime, bool queued, bool newWindow);
    ~CMyViewFileTask() override;

    bool CanKillTask() override;
    void TryKillTask() override;
    QByteArray GetShortDesc() override;
    bool ShowWaitingCount(uint32_t refNum, uint32_t position) override;

    bool IsTextFile() const { return fKind == EMyViewKind::Text; }
    bool IsImageFile() const { return fKind == EMyViewKind::Image; }
    bool IsQuickTimeFile() const { return fKind == EMyViewKind::Media; }
    // The media reader's progress: `total` (when non-zero) and the bytes available.
    void SetProgress(uint64_t total, uint64_t done);
    // The window the task feeds let go of it.
    void WindowGone() { fWindow = nullptr; }
    // The media reader failed: the task fails at its next pass.
    void StreamFailed(const QString& error);
    CMyViewedFile* Window() const { return fWindow; }
    uint32_t FileSize() const { return fFileSize; }
    // A media file whose transfer the task receives itself (transfers do not connect directly).
    bool FeedsMedia() const { return fFeedsMedia; }

private:
    void ProcessStages() override;
    bool MakeViewFileWindow();
    void StartQuickTime();
    void Receive();
    void ShowFileProgress();
    void EndViewFileWin();

    QString fLocalName;
    uint32_t fType, fCreator;
    EMyViewKind fKind;
    QByteArray fMime;
    bool fNewWindow;
    bool fKilled = false;
    bool fWindowReady = false;
    bool fFeedsMedia = false;
    QString fStreamError;
    uint32_t fFileSize = 0;
    CMyViewedFile* fWindow = nullptr;
};

// The view windows' contents and the view command. The files feature owns one.
class CMyViews : public QObject {
public:
    explicit CMyViews(CMyApplication& app);
    ~CMyViews() override;

    // A new front end: the windows of the old one are forgotten (it closes them itself).
    void SetFrontEnd(CMyViewFrontEnd* frontEnd);
    CMyViewFrontEnd* FrontEnd() const { return fFrontEnd; }

    // How a file of this name and type is viewed, and whether the player (through the front end) counts.
    SMyViewClass Classify(const QByteArray& name, uint32_t type) const;
    // The view command (modifiers: 0x01 reuse a finished window, 0x08 queue).
    CMyTaskHandle DoFileView(const QByteArray& name, const QByteArray& path, uint32_t type, uint32_t creator,
                             uint16_t modifiers);
    // The window showing this file, if any.
    CMyViewedFile* FindViewFileWin(const QByteArray& path, const QByteArray& name) const;
    // A window for a new file: a finished one to reuse (unless `newWindow`), else a new one.
    CMyViewedFile* GetViewFileWin(bool newWindow);
    // The front end's window was closed by the user: the task goes, the window closes once it can.
    void CloseRequested(CMyViewedFile* file);
    // Lets go of a window now (closes its pane and frees its content).
    void Release(CMyViewedFile* file);
    // Windows marked to close whose reader has stopped go now.
    void CloseMarked();
    // The media reader of `tempFile` reports progress (on this thread).
    void ProgressMovieProc(const QByteArray& tempFile, uint64_t total, uint64_t done);
    const std::vector<std::unique_ptr<CMyViewedFile>>& Windows() const { return fWindows; }
    // The private folder of the temporary files (mode 0700), made on first use; empty when it cannot be.
    QString TempFolder();
    // The session ended: tasks are gone; windows stay as they are.
    CMyApplication& App() { return fApp; }

private:
    CMyApplication& fApp;
    CMyViewFrontEnd* fFrontEnd = nullptr;
    std::vector<std::unique_ptr<CMyViewedFile>> fWindows;
    size_t fLastReused = 0;
    std::unique_ptr<QTemporaryDir> fTempDir;
};
