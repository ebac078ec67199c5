/*
 * Carries out the file-area requests, one task object for each request and its reply. A
 * constructor fills fFields, sends the request and sets the first progress; Process later waits
 * for the complete reply, calls ReceiveReply for the result code and from then on reads the reply
 * out of the same fFields. Listing tasks pass the result to App().Files() and may start a second
 * task for the parent folder when the listing fails. The operations that change something share
 * one Process, while get-info builds an SMyFileInfo for the front end.
 */
#include "files/FileTasks.h"

#include "base/ByteOrder.h"
#include "client/CMyApplication.h"
#include "client/MacText.h"
#include "client/TaskTexts.h"
#include "files/CMyFiles.h"
#include "files/FileList.h"
#include "files/UFileSys.h"
#include "protocol/Catalogue.h"

#include <QLocale>
#include <QTimeZone>

namespace {

QByteArray Quoted(const QByteArray& name) {
    return CMyFiles::Quoted(name);
}

QByteArray ListingText(const QByteArray& path) {
    // The root has no last path level, so an empty target name selects the root wording.
    const QByteArray name = UFileSys::GetPathTargetName(path);
    return name.isEmpty() ? QByteArrayLiteral("Listing root folder...") : "Listing folder " + Quoted(name);
}

void AddNameAndPath(TFieldDataObj* fields, const QByteArray& name, const QByteArray& path) {
    UFieldData::AddField(fields, Field_FileName, name);
    if (!path.isEmpty()) UFieldData::AddField(fields, Field_FilePath, path);
}

// An 8-byte date: year, milliseconds, seconds since the start of that year; shown as stored.
QDateTime DateOf(const QByteArray& bytes) {
    // Bytes 2 and 3, the milliseconds, are not read. Data that is too short or a year of 0 gives
    // an invalid date, which DateText turns into an empty string.
    if (bytes.size() < 8) return {};
    const uint16_t year = GetU16BE(bytes.constData());
    const uint32_t seconds = GetU32BE(bytes.constData() + 4);
    if (year == 0) return {};
    // UTC has no daylight-saving jumps, so the seconds add up to the stored clock time. Year 2001
    // with 2678400 seconds, which is 31 days, gives 1 February 2001, 00:00.
    const QDateTime start(QDate(year, 1, 1), QTime(0, 0), QTimeZone::utc());
    return start.addSecs(qint64(seconds));
}

QString DateText(const QDateTime& date) {
    if (!date.isValid()) return {};
    const QLocale locale;
    // Of the long time format only the part before the first space is kept, so a text such as
    // "13:05:09 UTC" becomes "13:05:09".
    return locale.toString(date.date(), QStringLiteral("ddd',' MMM d',' yyyy")) + QStringLiteral(", ") +
           locale.toString(date.time(), QLocale::LongFormat).section(QLatin1Char(' '), 0, 0);
}

} // namespace

// --- listing ---------------------------------------------------------------------------------------------

CMyGetFileListTask::CMyGetFileListTask(CMyApplication& app, const QByteArray& path, bool retryOnParent)
    : CMyTransactTask(app, ListingText(path)), fPath(path), fRetryOnParent(retryOnParent) {
    // The fields have to be in place before SendRequest below.
    if (!fPath.isEmpty()) UFieldData::AddField(fFields.get(), Field_FilePath, fPath);
    SendRequest(Tran_GetFileList);
    SetProgress(0, 1);
}

void CMyGetFileListTask::Process() {
    // An incomplete reply only updates the progress; the task stays unfinished so that a later
    // call can go on.
    if (!IsReplyComplete()) {
        ShowReceiveProgress();
        return;
    }
    const long code = ReceiveReply();
    if (code != 0 && fRetryOnParent && !fPath.isEmpty()) {
        // The folder is gone: show its parent instead, without an error.
        App().Files().ListingFailed(fPath);
        // The new task sends its request from its constructor, so no pointer is kept here. Passing
        // false limits the fallback to one level: if "a/b/c" fails, "a/b" is tried, and a failure
        // there is reported as an error.
        new CMyGetFileListTask(App(), UFileSys::GetParentPathData(fPath), false);
        Finish();
        return;
    }
    // Must come before CheckServerError: the content step below does not test the code again, so
    // it relies on that call not returning normally for a failed reply.
    if (code != 0) App().Files().ListingFailed(fPath);
    App().CheckServerError(code, fFields.get());
    App().Files().SetFolderWinContent(fPath, fFields.get());
    Finish();
}

QByteArray CMyGetFileListTask::GetShortDesc() {
    const QByteArray name = UFileSys::GetPathTargetName(fPath);
    return name.isEmpty() ? QByteArrayLiteral("Listing root folder...") : "Listing folder: " + name + "...";
}

CMyStartupGetFileListTask::CMyStartupGetFileListTask(CMyApplication& app, const QByteArray& path,
                                                     const QByteArray& selectName)
    : CMyGetFileListTask(app, path, true), fSelectName(selectName) {}

void CMyStartupGetFileListTask::Process() {
    if (!IsReplyComplete()) {
        ShowReceiveProgress();
        return;
    }
    const long code = ReceiveReply();
    if (code != 0) {
        App().Files().ListingFailed(fPath);
        // An empty fSelectName marks the first attempt. If "a/b/c" cannot be listed, "a/b" is
        // requested with "c" to select; should that fail too, fSelectName is set and the message
        // appears instead of a further step up. A failed root listing goes straight to the
        // message.
        if (!fPath.isEmpty() && fSelectName.isEmpty()) {
            // The last level may be a file: list its folder and select it there.
            new CMyStartupGetFileListTask(App(), UFileSys::GetParentPathData(fPath),
                                          UFileSys::GetPathTargetName(fPath));
        } else {
            App().DisplayStandardMessage("Server Message", "The specified folder could not be found.", 1002,
                                         1, false);
        }
        Finish();
        return;
    }
    // fSelectName is empty here when the requested path was itself a folder, and names the last
    // path level after the fallback.
    App().Files().SetStartupContent(fPath, fFields.get(), fSelectName);
    Finish();
}

// --- operations ------------------------------------------------------------------------------------------

CMyFileOperationTask::CMyFileOperationTask(CMyApplication& app, const QByteArray& startText,
                                           const QByteArray& name, const char* descPrefix,
                                           const char* descGeneric)
    : CMyTransactTask(app, startText), fName(name), fDescPrefix(descPrefix), fDescGeneric(descGeneric) {}

void CMyFileOperationTask::Process() {
    // Nothing in the reply needs handling beyond success or failure, so the derived tasks differ
    // only in their constructors.
    ProcessPlainReply();
}

QByteArray CMyFileOperationTask::GetShortDesc() {
    // The two description pointers are stored, not copied. The derived constructors pass string
    // literals, which outlive the task; a temporary buffer would not. For a file named "notes" the
    // delete task gives "Deleting file: notes...".
    return fName.isEmpty() ? QByteArray(fDescGeneric) : fDescPrefix + fName + "...";
}

CMyDeleteFileTask::CMyDeleteFileTask(CMyApplication& app, const QByteArray& path, const QByteArray& name,
                                     bool isFolder)
    : CMyFileOperationTask(app, (isFolder ? "Delete folder " : "Delete file ") + Quoted(name), name,
                           "Deleting file: ", "Deleting file...") {
    // isFolder affects only the task's text; the request carries the same fields for files and
    // folders.
    UFieldData::AddField(fFields.get(), Field_FileName, name);
    if (!path.isEmpty()) UFieldData::AddField(fFields.get(), Field_FilePath, path);
    SendRequest(Tran_DeleteFile);
    // Sending the request counts as the first of two steps, the reply as the second.
    SetProgress(1, 2);
}

CMyNewFolderTask::CMyNewFolderTask(CMyApplication& app, const QByteArray& path, const QByteArray& name)
    : CMyFileOperationTask(app, "Create folder " + Quoted(name), name,
                           "Creating folder: ", "Creating folder...") {
    // The name sent is that of the folder to create, and the path is the folder it goes into.
    AddNameAndPath(fFields.get(), name, path);
    SendRequest(Tran_NewFolder);
    SetProgress(1, 2);
}

CMySetFileInfoTask::CMySetFileInfoTask(CMyApplication& app, const QByteArray& path, const QByteArray& name,
                                       const QByteArray& newName, const QByteArray& comment)
    : CMyFileOperationTask(app, "Set info for file/folder " + Quoted(name), name,
                           "Set info for: ", "Setting file info...") {
    AddNameAndPath(fFields.get(), name, path);
    // Renaming "a" to "b" with an empty comment sends the name, the new name and, outside the
    // root, the path. The comment field is then absent rather than empty.
    if (!newName.isEmpty()) UFieldData::AddField(fFields.get(), Field_FileNewName, newName);
    if (!comment.isEmpty()) UFieldData::AddField(fFields.get(), Field_FileComment, comment);
    SendRequest(Tran_SetFileInfo);
    SetProgress(1, 2);
}

CMyMoveFileTask::CMyMoveFileTask(CMyApplication& app, const QByteArray& name, const QByteArray& source,
                                 const QByteArray& destination)
    : CMyFileOperationTask(app, "Move file/folder " + Quoted(name), name,
                           "Moving: ", "Moving file/folder...") {
    AddNameAndPath(fFields.get(), name, source);
    // The source travels as the ordinary path and the destination as the new path. A move to the
    // root sends no new-path field, so its absence stands for the root.
    if (!destination.isEmpty()) UFieldData::AddField(fFields.get(), Field_FileNewPath, destination);
    SendRequest(Tran_MoveFile);
    SetProgress(1, 2);
}

CMyMakeFileAliasTask::CMyMakeFileAliasTask(CMyApplication& app, const QByteArray& name,
                                           const QByteArray& source, const QByteArray& destination)
    : CMyFileOperationTask(app, "Make alias of " + Quoted(name), name, "Making link to: ", "Making link...") {
    // Same field layout as a move; only the transaction sent tells the two requests apart.
    AddNameAndPath(fFields.get(), name, source);
    if (!destination.isEmpty()) UFieldData::AddField(fFields.get(), Field_FileNewPath, destination);
    SendRequest(Tran_MakeFileAlias);
    SetProgress(1, 2);
}

// --- get info --------------------------------------------------------------------------------------------

CMyGetFileInfoTask::CMyGetFileInfoTask(CMyApplication& app, const QByteArray& path, const QByteArray& name)
    : CMyTransactTask(app, "Get info for file/folder " + Quoted(name)), fPath(path), fName(name) {
    AddNameAndPath(fFields.get(), name, path);
    SendRequest(Tran_GetFileInfo);
    SetProgress(1, 2);
}

void CMyGetFileInfoTask::Process() {
    if (!IsReplyComplete()) return;
    const long code = ReceiveReply();
    // Comes before any field is read, since the code below takes the reply's fields as a valid
    // answer.
    App().CheckServerError(code, fFields.get());
    TFieldDataObj* f = fFields.get();
    SMyFileInfo info;
    info.path = fPath;
    info.name = UFieldData::GetFieldData(f, Field_FileName).left(255);
    // A reply without a name falls back to the requested one, so the info keeps a name to show and
    // to choose a folder icon by.
    if (info.name.isEmpty()) info.name = fName;
    const QByteArray typeText = UFieldData::GetFieldData(f, Field_FileTypeString).left(31);
    const QByteArray creatorText = UFieldData::GetFieldData(f, Field_FileCreatorString).left(15);
    info.typeText = MacToQString(typeText);
    info.creatorText = MacToQString(creatorText);
    info.comment = MacToQString(UFieldData::GetFieldData(f, Field_FileComment).left(255));
    const QByteArray type = UFieldData::GetFieldData(f, Field_FileType);
    // A missing or short type field gives 0, which matches neither the folder code nor any row of
    // the icon table, so the item counts as a file with the generic icon 400.
    info.typeCode = type.size() >= 4 ? GetU32BE(type.constData()) : 0;
    info.isFolder = info.typeCode == GetU32BE("fldr");
    info.size = uint32_t(UFieldData::GetInteger(f, Field_FileSize));
    // An absent or short date field ends up as an invalid date, which leaves its line in the value
    // text blank.
    info.created = DateOf(UFieldData::GetFieldData(f, Field_FileCreateDate));
    info.modified = DateOf(UFieldData::GetFieldData(f, Field_FileModifyDate));
    info.icon = info.isFolder ? FolderIconForName(info.name) : VantrelFileTypeToIcon(info.typeCode);
    const QString created = DateText(info.created), modified = DateText(info.modified);
    // Both branches must yield five parts split by carriage returns in the same order, or the
    // values shift against their labels. A folder has "n/a" in the size place; a file of 1536
    // bytes has its size text followed by " (1536 bytes)".
    if (info.isFolder)
        info.valueText =
            info.typeText + u'\r' + info.creatorText + QStringLiteral("\rn/a\r") + created + u'\r' + modified;
    else
        info.valueText = info.typeText + u'\r' + info.creatorText + u'\r' +
                         MacToQString(GetSizeText(info.size, false, false)) + QStringLiteral(" (") +
                         QString::number(info.size) + QStringLiteral(" bytes)\r") + created + u'\r' +
                         modified;
    // Without a front end the result is dropped and the task still finishes. The info is a local
    // object passed by reference, so a front end has to copy whatever it wants to keep.
    if (CMyFilesFrontEnd* fe = App().Files().FrontEnd()) fe->ShowFileInfo(info);
    SetProgress(2, 2);
    Finish();
}

QByteArray CMyGetFileInfoTask::GetShortDesc() {
    // Uses the requested name, since the one in the reply is not stored in the task.
    return fName.isEmpty() ? QByteArrayLiteral("Getting file info...") : "Get info for: " + fName + "...";
}
