#pragma once
// The files feature: the file area of the connected server. It keeps the listing cache and the open
// folder views, starts the listing, operation and transfer tasks after checking the user's privileges,
// and talks to the user through a CMyFilesFrontEnd. CMyApplication owns one and forwards its file
// operations (DoFileDownload and the rest) here.
//
// Paths are path data (see UFileSys.h; UFileSys::ConvertUrlToPathData turns "Public/Music" into one, so
// strip a trailing slash first: an empty part is a level with an empty name); names are the server's Mac
// Roman bytes (QStringToMac / MacToQString convert). Every command does nothing unless the session is
// connected and logged in. Commands may raise SError (a local file that cannot be created, say): call them
// through CMyApplication::RunGuarded, which shows the error.
//
// How a front end drives it:
// - SetFrontEnd(your CMyFilesFrontEnd) once; SetDownloadFolderOverride(dir) for `--downloads DIR`.
// - Listing: DoOpenFolder(path, false) returns the folder's model; ShowListing(path, model) follows, at
//   once from the cache or when the reply is in. A failed listing is reported through CMyFrontEnd
//   (ShowStandardMessage with the server's text, ShowError/NoteError); SearchGetFileListTask(path) tells
//   whether the listing is still under way. CloseFolder(path) when the view is gone.
// - Operations: DoFileDelete (asks ConfirmDelete), DoFileNewFolder(path, name), DoFileGetInfo (then
//   ShowFileInfo), DoFileSaveInfo, DoFileMove (alias with FileMod::kSaveAs | FileMod::kAliasA). Each starts
//   a task; its end shows in the task list (CMyApplication::GetTaskListView) and errors arrive as above.
// - Transfers: DoFileDownload(name, folder, type, false, modifiers, options) and DoFileUpload(folder,
//   localFile, modifiers, resume). Progress arrives in TransferProgress, the end in TransferEnded (ok, the
//   final local path, or the error); GetTransferTaskCount counts the transfers still in the task list. An
//   upload asked to look for a partial upload lists its folder first when needed.

#include "client/CMyFeature.h"
#include "client/CMyTask.h"
#include "files/FileList.h"
#include "files/FilesFrontEnd.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class CMyApplication;
class CMyViews;
class CMyTransfers;
struct TTransportObj;

// Modifier bits of the file commands.
namespace FileMod {
constexpr uint16_t kSaveAs = 0x02; // download: choose the local name; move: with 0x01 or 0x10, alias
constexpr uint16_t kAliasA = 0x01;
constexpr uint16_t kAliasB = 0x10;
constexpr uint16_t kQueue = 0x08; // queue the transfer behind the others
} // namespace FileMod

// Privilege bits of the file commands.
namespace FilePriv {
constexpr unsigned kDeleteFiles = 0;
constexpr unsigned kUploadFiles = 1;
constexpr unsigned kDownloadFiles = 2;
constexpr unsigned kCreateFolders = 5;
constexpr unsigned kDeleteFolders = 6;
constexpr unsigned kCommentFiles = 28;
constexpr unsigned kCommentFolders = 29;
constexpr unsigned kViewDropBoxes = 30;
constexpr unsigned kMakeAliases = 31;
constexpr unsigned kUploadFolders = 38;
constexpr unsigned kDownloadFolders = 39;
} // namespace FilePriv

// How a download command treats the local side, beyond what the modifiers say.
struct SMyDownloadOptions {
    QString localPath; // save exactly here (a file path) instead of the download folder
    // Start over even when a partial file exists, without asking; the finished file of that name, if
    // any, is replaced (moved to the trash once the download is complete).
    bool replace = false;
    bool resume = false;    // resume a partial file without asking
    bool viewAfter = false; // open the file once it is complete (its folder, for programs)
    // The finished file of that name is replaced, as above; a partial file is still asked about.
    bool replaceExisting = false;
};

class CMyFiles : public CMyFeature {
public:
    explicit CMyFiles(CMyApplication& app);
    ~CMyFiles() override;
    CMyFiles(const CMyFiles&) = delete;
    CMyFiles& operator=(const CMyFiles&) = delete;

    // The front end; null drops everything that would be shown.
    void SetFrontEnd(CMyFilesFrontEnd* frontEnd) { fFrontEnd = frontEnd; }
    CMyFilesFrontEnd* FrontEnd() const { return fFrontEnd; }

    // --- folders and listings
    // Opens (or finds) the view of a folder and fills it from the cache (ShowListing before returning) or
    // by a listing task (ShowListing when the reply is in). Returns the view, owned here until CloseFolder.
    // With `retryOnParent` a folder that cannot be listed shows its parent instead (windows); without it
    // the server's error is reported (the terminal client's `ls`).
    CMyFileListModel& DoOpenFolder(const QByteArray& path, bool retryOnParent = true);
    CMyFileListModel* FindFolder(const QByteArray& path);
    void CloseFolder(const QByteArray& path);
    // The root folder's view (the "Files" window).
    void DoShowPublicFiles();
    // Lists the folder again, whatever the cache says.
    void DoFileRefresh(const QByteArray& path);
    // A listing reply for `path`: the view showing it gets it (and the cache); nobody showing it, dropped.
    void SetFolderWinContent(const QByteArray& path, TFieldDataObj* fields);
    // Like SetFolderWinContent, opening the view when missing and selecting `selectName` (start-up paths).
    void SetStartupContent(const QByteArray& path, TFieldDataObj* fields, const QByteArray& selectName);
    bool SearchGetFileListTask(const QByteArray& path) const;
    // The listing of `path` on its way (started by DoOpenFolder), if any.
    CMyTaskHandle ListingTask(const QByteArray& path) const;
    // A start-up location ("Folder/Sub/Item", slash-separated, may name a file).
    CMyTaskHandle OpenStartupLocation(const QByteArray& location);
    CMyCacheList& Cache() { return fCache; }
    // The folder changed on the server (an operation was sent): its cached listing is not used again and
    // its view shows the changed mark until it is listed anew.
    void MarkChanged(const QByteArray& path);
    // A listing of `path` failed: uploads waiting for it start without looking for a partial upload.
    void ListingFailed(const QByteArray& path);
    // The connection ended: cache and views are emptied.
    void ClearSession() override;
    // Logged in: transfers kept from an earlier run with this server are offered.
    void AfterLogin() override;
    // Start-up locations outside news.
    bool OpenStartupLocation(const SMyStartupLocation& where) override;
    // Message 1116: the download of that reference is stopped.
    bool HandleMessage(uint16_t msg, const QByteArray& data) override;

    // --- operations on items (`path` is the item's parent folder)
    CMyTaskHandle DoFileDelete(const QByteArray& name, const QByteArray& path, bool isFolder);
    CMyTaskHandle DoFileNewFolder(const QByteArray& path);
    // Without asking: the name comes from the caller.
    CMyTaskHandle DoFileNewFolder(const QByteArray& path, const QByteArray& name);
    CMyTaskHandle DoFileGetInfo(const QByteArray& path, const QByteArray& name);
    // `newName`/`comment` are sent only when their `edited` flag is set; an edited empty comment clears it.
    CMyTaskHandle DoFileSaveInfo(const QByteArray& path, const QByteArray& name, bool isFolder,
                                 bool nameEdited, const QByteArray& newName, bool commentEdited,
                                 const QByteArray& comment);
    // Moves (or, with the alias gesture, makes an alias of) `name` from `source` into `destination`.
    CMyTaskHandle DoFileMove(uint16_t modifiers, const QByteArray& name, const QByteArray& source,
                             const QByteArray& destination);

    // --- transfers
    CMyTaskHandle DoFileDownload(const QByteArray& name, const QByteArray& path, uint32_t typeCode,
                                 bool isFolder, uint16_t modifiers, const SMyDownloadOptions& options = {});
    // Asks the front end for the local file, then uploads it into `path`.
    CMyTaskHandle DoFileUpload(const QByteArray& path, uint16_t modifiers);
    // Uploads the given local file into `path`; `resume` -1 asks when the folder holds a partial upload
    // (listing the folder first when its listing is not at hand), 0 never resumes, 1 always does.
    CMyTaskHandle DoFileUpload(const QByteArray& path, const QString& localFile, uint16_t modifiers,
                               int resume = -1);
    // Local files and folders dropped onto the window of `path`: each uploaded as DoFileUpload and
    // DoFolderUpload do. A refusal is shown once for the whole drop, and the refused items are skipped.
    void DoFileUploadFromDrop(const QByteArray& path, const QStringList& localItems);
    // Folder transfers: a server folder into a local one (checked and asked as DoFileDownload does), and a
    // local folder into the server folder `path` (`resume` as for DoFileUpload).
    CMyTaskHandle DoFolderDownload(const QByteArray& name, const QByteArray& path, uint16_t modifiers,
                                   const SMyDownloadOptions& options);
    CMyTaskHandle DoFolderUpload(const QByteArray& path, const QString& localFolder, uint16_t modifiers,
                                 int resume = -1);
    // The folder downloads go to: the override, else the client home's "Downloads" (created if missing).
    QString GetDownloadFolder() const;
    void SetDownloadFolderOverride(const QString& folder) { fDownloadFolder = folder; }
    // The partial file a download of `localName` would resume in `folder` (empty when there is none).
    QString FindResumableFile(const QString& folder, const QString& localName, bool isFolder) const;
    void DoOpenDloadFolder();
    void DoViewDloadFile(const QString& localPath);
    // Message 1116: a download waiting in the server's queue was cancelled.
    void KillDownload(uint32_t refNum);

    // The transport of one transfer connection: the session's server, port +1 (+3 through the tunnel),
    // through the firewall when one is set. The caller owns it.
    TTransportObj* StartTransferTransportConnect();
    // Whether transfer connections go through the HTTP tunnel: the session's own connection tells, else
    // the option.
    bool TransfersUseTunnel() const;
    // Whether a transfer connection goes straight to the server: neither tunnelled nor through a firewall.
    bool TransfersConnectDirectly() const;

    // The seconds clock of the speed texts (a steady clock; tests set their own).
    uint64_t NowSeconds() const;
    void SetSecondsClock(std::function<uint64_t()> clock) { fSecondsClock = std::move(clock); }

    // Running totals of this session (bytes moved on transfer connections).
    void CountDownloaded(uint64_t n);
    void CountUploaded(uint64_t n);

    static QByteArray Quoted(const QByteArray& name) { return '\xD2' + name + '\xD3'; }

    // Viewing files while they download (files/ViewTask.h).
    CMyViews& Views() { return *fViewFiles; }
    // The kept queue, limits, pausing and reordering shared by the transfers (Transfers.h).
    CMyTransfers& Transfers() { return *fTransfers; }

private:
    void ShowRefusal(const char* text);
    void StartListing(const QByteArray& path, bool retryOnParent = true);
    void StartPendingUploads(const QByteArray& path, bool listed);
    struct SMyPendingUpload {
        QByteArray path;
        QString localFile;
        uint16_t modifiers = 0;
    };
    std::vector<SMyPendingUpload> fPendingUploads;
    CMyApplication& fApp;
    CMyFilesFrontEnd* fFrontEnd = nullptr;
    CMyCacheList fCache;
    std::map<QByteArray, std::unique_ptr<CMyFileListModel>> fViews;
    QString fDownloadFolder;
    std::function<uint64_t()> fSecondsClock;
    std::unique_ptr<CMyViews> fViewFiles;
    std::unique_ptr<CMyTransfers> fTransfers;
};
