/*
 * Runs the file area of a connected server: folder listings, operations on items, and the start of
 * downloads and uploads. A command typically checks the connection and the user's privileges, puts
 * its questions to the front end, and then creates a task that talks to the server. Listing
 * replies come back through SetFolderWinContent, which fills the cache and the open view and then
 * releases the uploads that were waiting for that folder. The views, the cache and the list of
 * waiting uploads are shared by these steps, and an operation that alters a folder marks it
 * changed so that its old listing is not trusted again.
 */
#include "files/CMyFiles.h"
#include "files/ViewTask.h"

#include "base/ByteOrder.h"
#include "base/MessageBoxTexts.h"
#include "client/CMyApplication.h"
#include "client/MacText.h"
#include "client/Prefs.h"
#include "files/FileTasks.h"
#include "files/FolderTransfers.h"
#include "files/TransferTasks.h"
#include "files/Transfers.h"
#include "files/UFileSys.h"
#include "platform/ClientHome.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <csignal>

CMyFiles::CMyFiles(CMyApplication& app)
    : fApp(app), fViewFiles(std::make_unique<CMyViews>(app)),
      fTransfers(std::make_unique<CMyTransfers>(app)) {
    FileErr::RegisterErrorTexts();
    FolderErr::RegisterErrorTexts();
    // A file-size limit (ulimit -f) must not kill the program in the middle of a download: the write
    // then fails with EFBIG, which ends the transfer like a full disk and keeps the partial file.
    ::signal(SIGXFSZ, SIG_IGN);
}

// Defined here and not in the header, because the header only declares CMyViews and CMyTransfers
// and a unique_ptr needs the full type to delete its object.
CMyFiles::~CMyFiles() = default;

void CMyFiles::ShowRefusal(const char* text) {
    fApp.DisplayStandardMessage("Server Message", text, 1002, 1, false);
}

// --- folders and listings -----------------------------------------------------------------------------

CMyFileListModel* CMyFiles::FindFolder(const QByteArray& path) {
    // Views are found by the exact bytes of the path. The pointer stays good while other folders
    // are opened or closed, since map entries do not move, and ends with CloseFolder for this
    // path.
    auto it = fViews.find(path);
    return it == fViews.end() ? nullptr : it->second.get();
}

void CMyFiles::StartListing(const QByteArray& path, bool retryOnParent) {
    // No pointer to the task is kept here. ListingTask finds it again by searching the
    // application's task list.
    new CMyGetFileListTask(fApp, path, retryOnParent);
}

CMyFileListModel& CMyFiles::DoOpenFolder(const QByteArray& path, bool retryOnParent) {
    CMyFileListModel* view = FindFolder(path);
    if (!view) {
        view = new CMyFileListModel(path);
        fViews[path].reset(view);
    }
    // Without a connection the caller still gets a view, with whatever content it already holds,
    // and nothing is requested. With one, an unchanged cached listing is shown at once. Otherwise
    // a listing is started, unless one for this path is already running: its reply will fill this
    // view too, and its own retryOnParent setting is the one that counts.
    if (!fApp.IsConnected()) return *view;
    QByteArray cached;
    if (fCache.GetUnchanged(path, cached)) {
        TFieldDataPtr fields(UFieldData::NewFromBytes(cached.constData(), unsigned(cached.size())));
        view->SetContent(ReadFileList(fields.get()));
        if (fFrontEnd) fFrontEnd->ShowListing(path, *view);
    } else if (!SearchGetFileListTask(path)) {
        StartListing(path, retryOnParent);
    }
    return *view;
}

// Called when a command is sent, before the server has answered. If the command then fails, the
// only cost is one more listing of a folder that did not change.
void CMyFiles::MarkChanged(const QByteArray& path) {
    fCache.SetChanged(path);
    if (CMyFileListModel* view = FindFolder(path)) view->SetChanged(true);
}

void CMyFiles::CloseFolder(const QByteArray& path) {
    // This destroys the model, so references returned by DoOpenFolder for this path end here. A
    // listing still under way is not stopped; SetFolderWinContent finds no view for its reply and
    // drops it.
    fViews.erase(path);
}

void CMyFiles::DoShowPublicFiles() {
    if (!fApp.IsConnected()) return;
    DoOpenFolder({});
}

void CMyFiles::DoFileRefresh(const QByteArray& path) {
    if (!fApp.IsConnected()) return;
    // Goes past both the cache and the check for a running listing that DoOpenFolder makes, so
    // each call sends a new request.
    StartListing(path);
}

bool CMyFiles::SearchGetFileListTask(const QByteArray& path) const {
    return ListingTask(path).IsValid();
}

CMyTaskHandle CMyFiles::ListingTask(const QByteArray& path) const {
    // A finished task can still be in the list, so it is skipped; otherwise DoOpenFolder would
    // wait for a reply that has already been handled.
    for (CMyTask* t : fApp.GetTasks())
        if (auto* list = dynamic_cast<CMyGetFileListTask*>(t);
            list && !t->fFinished && list->IsThisPathData(path))
            return t->Handle();
    return {};
}

void CMyFiles::SetFolderWinContent(const QByteArray& path, TFieldDataObj* fields) {
    CMyFileListModel* view = FindFolder(path);
    if (!view) return;
    // Parse before caching: a damaged reply is neither shown nor kept.
    std::vector<SMyFileItem> items = ReadFileList(fields);
    fCache.Add(path, UFieldData::GetBytes(fields));
    view->SetContent(std::move(items));
    if (fFrontEnd) fFrontEnd->ShowListing(path, *view);
    // Must come after SetContent: the waiting uploads go back through DoFileUpload, which looks
    // for a partial upload among the items of this view.
    StartPendingUploads(path, true);
}

void CMyFiles::SetStartupContent(const QByteArray& path, TFieldDataObj* fields,
                                 const QByteArray& selectName) {
    // The view has to exist first, because SetFolderWinContent ignores a reply for a folder that
    // has none.
    if (!FindFolder(path)) fViews[path] = std::make_unique<CMyFileListModel>(path);
    SetFolderWinContent(path, fields);
    // The view is looked up again here and below instead of being kept, since front end calls and
    // started uploads run in between and may close the folder.
    if (CMyFileListModel* shown = FindFolder(path); shown && fFrontEnd)
        fFrontEnd->ShowStartupListing(path, *shown);
    if (selectName.isEmpty()) return;
    CMyFileListModel* view = FindFolder(path);
    const int row = view ? view->FindItem(selectName) : -1;
    // A row of -1 covers both an item that is not in the listing and a view that has gone in the
    // meantime.
    if (row < 0) {
        fApp.DisplayStandardMessage("Server Message", "The specified file could not be found.", 1002, 1,
                                    false);
        return;
    }
    if (fFrontEnd) fFrontEnd->SelectListingItem(path, row);
}

CMyTaskHandle CMyFiles::OpenStartupLocation(const QByteArray& location) {
    if (!fApp.IsConnected()) return {};
    return (new CMyStartupGetFileListTask(fApp, UFileSys::ConvertUrlToPathData(location), {}))->Handle();
}

void CMyFiles::AfterLogin() {
    fTransfers->OfferKept();
}

bool CMyFiles::OpenStartupLocation(const SMyStartupLocation& where) {
    if (where.news) return false;
    OpenStartupLocation(where.rest);
    return true;
}

bool CMyFiles::HandleMessage(uint16_t msg, const QByteArray& data) {
    if (msg != kMsg_KillDownload) return false;
    // The reference is the first four bytes, high byte first: 00 00 01 02 is 258. A shorter
    // message still counts as handled but stops nothing.
    if (data.size() >= 4) KillDownload(GetU32BE(data.constData()));
    return true;
}

void CMyFiles::ClearSession() {
    fCache.Clear();
    fPendingUploads.clear();
    // The models are emptied and not erased, so front end references to open views outlive the
    // session. The waiting uploads are dropped above so that they cannot start in a later session.
    for (auto& entry : fViews)
        entry.second->Clear();
}

// --- operations ---------------------------------------------------------------------------------------

CMyTaskHandle CMyFiles::DoFileDelete(const QByteArray& name, const QByteArray& path, bool isFolder) {
    if (!fApp.IsConnected() || name.isEmpty()) return {};
    if (isFolder && !fApp.HasFolderPriv(FilePriv::kDeleteFolders)) {
        ShowRefusal("You are not allowed to delete folders.");
        return {};
    }
    if (!isFolder && !fApp.HasFolderPriv(FilePriv::kDeleteFiles)) {
        ShowRefusal("You are not allowed to delete files.");
        return {};
    }
    // Only the answer 1 deletes. Without a front end nobody can confirm, so nothing is deleted.
    if (!fFrontEnd || fFrontEnd->ConfirmDelete(MacToQString(name), isFolder) != 1) return {};
    if (!fApp.IsConnected()) return {}; // the question may have outlived the session
    MarkChanged(path);
    return (new CMyDeleteFileTask(fApp, path, name, isFolder))->Handle();
}

CMyTaskHandle CMyFiles::DoFileNewFolder(const QByteArray& path) {
    if (!fApp.IsConnected()) return {};
    if (!fApp.HasFolderPriv(FilePriv::kCreateFolders)) {
        ShowRefusal("You are not allowed to create folders.");
        return {};
    }
    QString name;
    if (!fFrontEnd || !fFrontEnd->AskNewFolderName(name)) return {};
    // The other overload checks the connection, the name and the privilege again, which matters
    // because the session may have ended while the user was typing.
    return DoFileNewFolder(path, QStringToMac(name).left(255));
}

CMyTaskHandle CMyFiles::DoFileNewFolder(const QByteArray& path, const QByteArray& name) {
    if (!fApp.IsConnected() || name.isEmpty()) return {};
    if (!fApp.HasFolderPriv(FilePriv::kCreateFolders)) {
        ShowRefusal("You are not allowed to create folders.");
        return {};
    }
    MarkChanged(path);
    return (new CMyNewFolderTask(fApp, path, name.left(255)))->Handle();
}

CMyTaskHandle CMyFiles::DoFileGetInfo(const QByteArray& path, const QByteArray& name) {
    if (!fApp.IsConnected() || name.isEmpty()) return {};
    return (new CMyGetFileInfoTask(fApp, path, name))->Handle();
}

CMyTaskHandle CMyFiles::DoFileSaveInfo(const QByteArray& path, const QByteArray& name, bool isFolder,
                                       bool nameEdited, const QByteArray& newName, bool commentEdited,
                                       const QByteArray& comment) {
    if (!fApp.IsConnected() || name.isEmpty()) return {};
    if (isFolder && !fApp.HasFolderPriv(FilePriv::kCommentFolders)) {
        ShowRefusal("You are not allowed set comments for folders.");
        return {};
    }
    if (!isFolder && !fApp.HasFolderPriv(FilePriv::kCommentFiles)) {
        ShowRefusal("You are not allowed set comments for files.");
        return {};
    }
    if (nameEdited && newName.isEmpty()) {
        fApp.FrontEnd().Beep();
        return {};
    }
    // A cleared comment reaches the server as one zero byte (an absent one means "unchanged").
    const QByteArray sentComment =
        commentEdited ? (comment.isEmpty() ? QByteArray(1, '\0') : comment.left(255)) : QByteArray();
    // An empty name tells the task that the name is unchanged. That is why an edit that leaves the
    // name empty is turned away above with a beep and not passed on.
    const QByteArray sentName = nameEdited ? newName.left(255) : QByteArray();
    // Only a rename marks the folder as changed; a new comment alone leaves its cached listing in
    // use.
    if (!sentName.isEmpty()) MarkChanged(path);
    return (new CMySetFileInfoTask(fApp, path, name, sentName, sentComment))->Handle();
}

CMyTaskHandle CMyFiles::DoFileMove(uint16_t modifiers, const QByteArray& name, const QByteArray& source,
                                   const QByteArray& destination) {
    if (!fApp.IsConnected() || name.isEmpty()) return {};
    if (source == destination) return {};
    // Never into the item itself or below it.
    const QByteArray itemPath = UFileSys::MakePathData(source, name);
    // The first two bytes of both paths are left out of the comparison and the level counts are
    // compared separately. Moving folder A into A or into A/B is refused, while a move into its
    // neighbour C goes ahead. An empty destination, the root, is shorter than the item's path and
    // so passes.
    if (destination.size() >= itemPath.size() && destination.size() >= 2 &&
        destination.mid(2).startsWith(itemPath.mid(2)) &&
        UFileSys::GetPathLevelCount(destination) >= UFileSys::GetPathLevelCount(itemPath))
        return {};
    // An alias needs kSaveAs together with one of the two alias bits: 0x03 or 0x12 makes an alias,
    // while 0x02 or 0x01 alone is a plain move. An alias leaves the source folder as it was, so
    // only the destination is marked changed; a move marks both.
    const bool alias = (modifiers & FileMod::kSaveAs) && (modifiers & (FileMod::kAliasA | FileMod::kAliasB));
    if (alias) {
        if (!fApp.HasFolderPriv(FilePriv::kMakeAliases)) {
            ShowRefusal("You are not allowed to make aliases.");
            return {};
        }
        MarkChanged(destination);
        return (new CMyMakeFileAliasTask(fApp, name, source, destination))->Handle();
    }
    MarkChanged(source);
    MarkChanged(destination);
    return (new CMyMoveFileTask(fApp, name, source, destination))->Handle();
}

// --- transfers ----------------------------------------------------------------------------------------

QString CMyFiles::GetDownloadFolder() const {
    // The override is created on demand at each call, and a relative one is made absolute against
    // the current directory.
    if (!fDownloadFolder.isEmpty()) {
        QDir().mkpath(fDownloadFolder);
        return QDir(fDownloadFolder).absolutePath();
    }
    return ClientHome::DownloadsFolder();
}

QString CMyFiles::FindResumableFile(const QString& folder, const QString& localName, bool isFolder) const {
    // A file's partial data sits beside it under an added suffix, so "song.mp3" resumes from
    // "song.mp3.vpf". A folder has no such suffix: an existing local folder of that name is itself
    // what gets resumed.
    const QString candidate =
        QDir(folder).filePath(isFolder ? localName : localName + QStringLiteral(".vpf"));
    const QFileInfo info(candidate);
    if (isFolder ? info.isDir() : info.isFile()) return candidate;
    return {};
}

CMyTaskHandle CMyFiles::DoFileDownload(const QByteArray& name, const QByteArray& path, uint32_t typeCode,
                                       bool isFolder, uint16_t modifiers, const SMyDownloadOptions& options) {
    if (!fApp.IsConnected() || name.isEmpty()) return {};
    const bool queued = fApp.Prefs().Options().queueFileTransfers || (modifiers & FileMod::kQueue);
    // The folder privilege counts only from server version 182 on. For an older server this is
    // false, and the file privilege decides about folders as well: with version 181 and
    // kDownloadFiles a folder download is allowed, with 182 it also needs kDownloadFolders.
    const bool folderPriv = fApp.GetServerVersion() >= 182 && fApp.HasFolderPriv(FilePriv::kDownloadFolders);
    if (!fApp.HasFolderPriv(FilePriv::kDownloadFiles) && !folderPriv) {
        ShowRefusal("You are not allowed to download.");
        return {};
    }
    if (isFolder) {
        if (fApp.GetServerVersion() >= 182 ? !folderPriv : !fApp.HasFolderPriv(FilePriv::kDownloadFiles)) {
            ShowRefusal("You are not allowed to download folders.");
            return {};
        }
        return DoFolderDownload(name, path, modifiers, options);
    }
    if (!fApp.HasFolderPriv(FilePriv::kDownloadFiles)) {
        ShowRefusal("You are not allowed to download files.");
        return {};
    }
    if (typeCode == 0x616C6973 /* alis */) {
        if (fFrontEnd) fFrontEnd->ShowCannotDownloadAlias(MacToQString(name));
        return {};
    }
    QString localName = UFileSys::LocalNameFromServerName(name);
    // "Notes.txt.lnk" is saved as "Notes.txt". A name that is just ".lnk" has four characters and
    // is kept, since cutting it would leave an empty name.
    if (localName.size() > 4 && localName.endsWith(QStringLiteral(".lnk"), Qt::CaseInsensitive))
        localName.chop(4);

    QString target;
    if (!options.localPath.isEmpty()) {
        // An existing directory given as localPath is accepted as well: the file then goes into it
        // under its own name.
        target = QFileInfo(options.localPath).isDir() ? QDir(options.localPath).filePath(localName)
                                                      : QFileInfo(options.localPath).absoluteFilePath();
    } else {
        target = QDir(GetDownloadFolder()).filePath(localName);
    }
    // Whether the user chose to replace the finished file of that name: told so by the caller, or by the
    // save dialog.
    bool replaceChosen = options.replace || options.replaceExisting;
    // There are two ways into the save dialog. The first is an explicit "save as", which a given
    // localPath overrides. The second is a finished file already in the download folder, but only
    // when no partial file lies beside it; with one, the resume question further down is asked
    // instead.
    if ((modifiers & FileMod::kSaveAs) && options.localPath.isEmpty()) {
        QString chosen;
        bool agreed = false;
        if (!fFrontEnd ||
            !fFrontEnd->ChooseSaveAs(QFileInfo(target).absolutePath(), localName, false, chosen, agreed))
            return {};
        target = chosen;
        replaceChosen = agreed;
    } else if (!replaceChosen && !QFileInfo(target + QStringLiteral(".vpf")).isFile() &&
               QFileInfo::exists(target) && options.localPath.isEmpty()) {
        // The finished file is there already: the user picks another name or confirms the same one.
        QString chosen;
        bool agreed = false;
        if (!fFrontEnd ||
            !fFrontEnd->ChooseSaveAs(QFileInfo(target).absolutePath(), localName, false, chosen, agreed))
            return {};
        target = chosen;
        replaceChosen = agreed;
    }
    // The file to replace is the one there now: one that appears under the name later is not.
    const SMyChosenFile replaces = replaceChosen ? SMyChosenFile::Of(target) : SMyChosenFile();
    bool resume = false;
    const QString partial = target + QStringLiteral(".vpf");
    if (QFileInfo(partial).isFile()) {
        // 1 resumes the partial file, 2 deletes it and starts over, and anything else gives up the
        // download. options.replace wins over options.resume. With neither option and no front end
        // the value stays 0, so the partial file is kept and nothing starts.
        int hit = options.replace ? 2 : options.resume ? 1 : 0;
        if (hit == 0 && fFrontEnd) hit = fFrontEnd->AskResumeDownload(MacToQString(name));
        if (hit == 1)
            resume = true;
        else if (hit == 2)
            QFile::remove(partial);
        else
            return {};
    }
    // The finished file never replaces anything silently: a taken name gets a number when it is renamed,
    // unless it is the file the user chose to replace.
    if (!fApp.IsConnected()) return {};
    CMyDownloadFileTask::SParams p;
    p.path = path;
    p.name = name;
    p.localPath = target;
    p.resume = resume;
    p.queued = queued;
    p.viewAfter = options.viewAfter;
    p.replaces = replaces;
    return (new CMyDownloadFileTask(fApp, p))->Handle();
}

CMyTaskHandle CMyFiles::DoFileUpload(const QByteArray& path, uint16_t modifiers) {
    if (!fApp.IsConnected()) return {};
    if (!fApp.HasFolderPriv(FilePriv::kUploadFiles)) {
        ShowRefusal("You are not allowed to upload files.");
        return {};
    }
    QString file;
    if (!fFrontEnd || !fFrontEnd->ChooseUploadFile(GetDownloadFolder(), file)) return {};
    return DoFileUpload(path, file, modifiers, -1);
}

CMyTaskHandle CMyFiles::DoFileUpload(const QByteArray& path, const QString& localFile, uint16_t modifiers,
                                     int resume) {
    if (!fApp.IsConnected() || localFile.isEmpty()) return {};
    if (QFileInfo(localFile).isDir()) {
        return DoFolderUpload(path, localFile, modifiers, resume);
    }
    if (!fApp.HasFolderPriv(FilePriv::kUploadFiles)) {
        ShowRefusal("You are not allowed to upload files.");
        return {};
    }
    const QByteArray name = QStringToMac(QFileInfo(localFile).fileName()).left(255);
    bool doResume = resume == 1;
    // Only a negative value looks for a partial upload and asks; 0 and 1 go straight to the task
    // without needing the folder's listing.
    if (resume < 0) {
        CMyFileListModel* view = FindFolder(path);
        if (!view || !view->IsListed() || view->IsChanged()) {
            // The question needs the folder's content: list it, and go on when it is in.
            fPendingUploads.push_back({path, localFile, modifiers});
            // The upload is queued before the folder is opened, so it is already in place when the
            // listing arrives. If the cache fills the view at once, no reply will follow to
            // release the upload, so the next line does it. The caller gets an empty handle in
            // either case, because the task is created by a later call. Passing false keeps a
            // failed listing from showing the parent folder instead.
            view = &DoOpenFolder(path, false);
            if (view->IsListed() && !view->IsChanged()) StartPendingUploads(path, true);
            return {};
        }
        // A partial upload on the server: our own kind of file whose name, less ".vpf", is this one.
        for (const SMyFileItem& item : view->Items()) {
            QByteArray base = item.name;
            if (base.endsWith(".vpf")) base.chop(4);
            if (item.IsPartialUpload() && base == name) {
                // The answer 2 cancels the upload and any other answer resumes it. Without a front
                // end a partial upload is resumed unasked.
                doResume = !fFrontEnd || fFrontEnd->AskResumeUpload(MacToQString(name)) != 2;
                if (!doResume) return {};
                break;
            }
        }
    }
    if (!fApp.IsConnected()) return {};
    const bool queued = fApp.Prefs().Options().queueFileTransfers || (modifiers & FileMod::kQueue);
    return (new CMyUploadFileTask(fApp, path, localFile, name, doResume, queued))->Handle();
}

void CMyFiles::DoFileUploadFromDrop(const QByteArray& path, const QStringList& localItems) {
    if (!fApp.IsConnected() || localItems.isEmpty()) return;
    const bool folderPrivCounts = fApp.GetServerVersion() >= 182;
    const bool mayUploadFiles = fApp.HasFolderPriv(FilePriv::kUploadFiles);
    // As with downloads, a server older than 182 has no separate folder right, so the file
    // privilege then decides about dropped folders too.
    const bool mayUploadFolders = folderPrivCounts && fApp.HasFolderPriv(FilePriv::kUploadFolders);
    if (!mayUploadFiles && !mayUploadFolders) {
        ShowRefusal("You are not allowed to upload.");
        return;
    }
    bool folderRefused = false, fileRefused = false;
    for (const QString& local : localItems) {
        if (!fApp.IsConnected()) return; // a question of an earlier item may have outlived the session
        const bool isFolder = QFileInfo(local).isDir();
        const bool allowed =
            isFolder ? (folderPrivCounts ? mayUploadFolders : mayUploadFiles) : mayUploadFiles;
        if (!allowed) {
            // One flag for each kind, so a drop of three refused folders and two refused files
            // shows two messages, not five.
            bool& refused = isFolder ? folderRefused : fileRefused;
            if (!refused)
                ShowRefusal(isFolder ? "You are not allowed to upload folders."
                                     : "You are not allowed to upload files.");
            refused = true;
            continue;
        }
        // Each item is guarded separately, so an error raised by one is shown and the rest of the
        // drop still goes on.
        fApp.RunGuarded([&] {
            if (isFolder)
                DoFolderUpload(path, local, 0);
            else
                DoFileUpload(path, local, 0);
        });
    }
}

void CMyFiles::StartPendingUploads(const QByteArray& path, bool listed) {
    // The matching uploads are moved out of the shared list before any of them starts.
    // DoFileUpload may add to that list again, which would upset a loop still running over it.
    std::vector<SMyPendingUpload> ready;
    for (auto it = fPendingUploads.begin(); it != fPendingUploads.end();) {
        if (it->path == path) {
            ready.push_back(std::move(*it));
            it = fPendingUploads.erase(it);
        } else {
            ++it;
        }
    }
    // After a good listing, -1 lets DoFileUpload look for a partial upload in the fresh view.
    // After a failed one, 0 skips that search; asking again would request the same listing and
    // could go round without end.
    for (const SMyPendingUpload& upload : ready)
        fApp.RunGuarded(
            [&] { DoFileUpload(upload.path, upload.localFile, upload.modifiers, listed ? -1 : 0); });
}

void CMyFiles::ListingFailed(const QByteArray& path) {
    StartPendingUploads(path, false);
}

void CMyFiles::DoOpenDloadFolder() {
    if (fFrontEnd) fFrontEnd->OpenLocal(GetDownloadFolder());
}

void CMyFiles::DoViewDloadFile(const QString& localPath) {
    if (fFrontEnd) fFrontEnd->OpenLocal(localPath);
}

void CMyFiles::KillDownload(uint32_t refNum) {
    if ((fApp.GetConnectionFlags() & kConn_Established) && fApp.GetTransactor() &&
        fApp.GetServerVersion() >= 182)
        new CMyKillDownloadTask(fApp, refNum);
}

uint64_t CMyFiles::NowSeconds() const {
    if (fSecondsClock) return fSecondsClock();
    // The clock starts at the first call and is shared by all instances. The first call gives 1,
    // and 2.5 seconds later the result is 3.
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    // Offset by one so that a start time of 0 never looks like "not started".
    return uint64_t(clock.elapsed() / 1000) + 1;
}

void CMyFiles::CountDownloaded(uint64_t n) {
    uint32_t& total = fApp.Prefs().Counters().bytesDownloaded;
    // The sum is made in 64 bits and held at the 32-bit maximum: 0xFFFFFFF0 plus 0x20 stores
    // 0xFFFFFFFF, where plain 32-bit addition would wrap round to 0x10. CountUploaded does the
    // same.
    total = uint32_t(std::min<uint64_t>(uint64_t(total) + n, 0xFFFFFFFFu));
}

void CMyFiles::CountUploaded(uint64_t n) {
    uint32_t& total = fApp.Prefs().Counters().bytesUploaded;
    total = uint32_t(std::min<uint64_t>(uint64_t(total) + n, 0xFFFFFFFFu));
}
