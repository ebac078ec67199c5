#pragma once
// How the files feature reaches the user. The windowed program and the terminal client each implement
// this; tests answer from a script. Texts handed over are Unicode (converted from the wire's Mac Roman);
// server names that the front end must give back to the core travel as the raw bytes (QByteArray).
//
// Calls never arrive inside another call of this interface; a question may run a nested event loop (a
// dialog), during which tasks go on and the connection may drop: the core re-checks its state afterwards.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>

class CMyFileListModel;
class CMyTask;

// What a get-info reply says about one item.
struct SMyFileInfo {
    QByteArray path; // the item's parent folder (path data; empty for the root)
    QByteArray name; // the item's name as on the server (Mac Roman)
    bool isFolder = false;
    int16_t icon = 400;
    QString typeText;    // "Folder", "MP3 file"... as the server describes it
    QString creatorText; //
    QString comment;
    uint32_t typeCode = 0;
    uint32_t size = 0;
    QDateTime created; // as stored, without time-zone conversion (invalid when absent)
    QDateTime modified;
    // The value column of the info window ("Type\rCreator\rSize\rCreated\rModified").
    QString valueText;
};

// One line of a transfer's progress, for a progress bar or a plain line.
struct SMyTransferProgress {
    uint64_t taskId = 0; // the id of the transfer's task
    bool upload = false;
    QString name;       // the server item name
    uint64_t done = 0;  // bytes of this transfer so far
    uint64_t total = 0; // bytes this transfer will move
    uint32_t bytesPerSec = 0;
    uint32_t secondsLeft = 0;
    uint32_t queuePosition = 0; // place in the server's queue, 0 when not waiting
    uint32_t itemsDone = 0;     // folder transfers: items handled so far and in all (0 for a file)
    uint32_t itemsTotal = 0;
    QString text; // the task row's text ("Downloading “x” (...)")
};

// How a transfer ended.
struct SMyTransferResult {
    uint64_t taskId = 0; // the id of the transfer's task
    bool upload = false;
    bool ok = false;
    QString name;      // the server item name
    QString localPath; // the finished local file (download), the sent file (upload)
    QString error;     // why it failed (empty when ok)
    bool folder = false;
    QStringList skipped; // folder uploads: local entries passed over, one line each
};

class CMyFilesFrontEnd {
public:
    virtual ~CMyFilesFrontEnd() = default;

    // A folder view got its content (a listing from the server or the cache). `path` is the folder's
    // path data (empty for the root); the model stays owned by the core until CloseFolder.
    virtual void ShowListing(const QByteArray& path, CMyFileListModel& model) = 0;
    // A start-up location was listed (after ShowListing): a windowed front end opens the folder's window
    // or brings it to the front.
    virtual void ShowStartupListing(const QByteArray& path, CMyFileListModel& model) = 0;
    // A start-up location named an item in the listed folder: select it (row in the model).
    virtual void SelectListingItem(const QByteArray& path, int row) = 0;
    // The reply of a get-info request.
    virtual void ShowFileInfo(const SMyFileInfo& info) = 0;

    // Message box 133: a partial download of `name` exists. 1 resume, 2 replace, anything else cancels.
    virtual int AskResumeDownload(const QString& name) = 0;
    // Message box 134: the server holds a partial upload of `name`. 2 cancels, anything else resumes.
    virtual int AskResumeUpload(const QString& name) = 0;
    // Message box 140 (file) or 147 (folder): only 1 deletes.
    virtual int ConfirmDelete(const QString& name, bool isFolder) = 0;
    // Message box 148: aliases cannot be downloaded.
    virtual void ShowCannotDownloadAlias(const QString& name) = 0;
    // "Create Folder": false when cancelled; `name` at most 255 Mac Roman bytes once converted.
    virtual bool AskNewFolderName(QString& name) = 0;
    // The local file to upload, the chooser opening in `startFolder`; false when cancelled.
    virtual bool ChooseUploadFile(const QString& startFolder, QString& file) = 0;
    // "Save File As:" ("Save Folder As:" for a folder): something named `suggested` exists in `folder`;
    // false when cancelled, else the chosen full local path. `replace`: the user agreed to replace the
    // file that the chosen path names (a dialog that asked before it returned an existing name); false
    // leaves it alone, and the finished download then takes the next free name ("NAME 2").
    virtual bool ChooseSaveAs(const QString& folder, const QString& suggested, bool isFolder, QString& chosen,
                              bool& replace) = 0;

    // A transfer moved on (every processing pass that changed its figures).
    virtual void TransferProgress(const SMyTransferProgress& progress) = 0;
    // A transfer ended, finished or failed.
    virtual void TransferEnded(const SMyTransferResult& result) = 0;
    // Open a finished download, or the download folder (view-after-download).
    virtual void OpenLocal(const QString& path) = 0;
    // Transfers kept from an earlier run wait for this server: 1 resumes them, 2 resumes them and does so
    // without asking from now on for this server and login, anything else leaves them for later.
    virtual int AskResumeKept(const QString& serverName, int count) = 0;
};
