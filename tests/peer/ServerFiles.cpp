// The test server's file-area transactions: listings, information, the file operations, and the
// agreement of downloads and uploads whose data then flows on the transfer connections.

#include "peer/FileArea.h"
#include "peer/TransferServer.h"
#include "peer/VantrelServer.h"
#include "peer/VantrelServerUser.h"
#include "protocol/Catalogue.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

using PeerWire::Fields;

namespace {

// Privilege bits of the file area.
constexpr int kPrivDeleteFiles = 0;
// Lets an account upload at all. Outside upload folders and drop boxes the account needs
// kPrivUploadAnywhere as well.
constexpr int kPrivUploadFiles = 1;
constexpr int kPrivDownloadFiles = 2;
constexpr int kPrivRenameFiles = 3;
constexpr int kPrivMoveFiles = 4;
constexpr int kPrivCreateFolders = 5;
constexpr int kPrivDeleteFolders = 6;
constexpr int kPrivRenameFolders = 7;
constexpr int kPrivMoveFolders = 8;
// Waives the test on where an upload may go. It does not replace kPrivUploadFiles or
// kPrivUploadFolders, which the two upload handlers check first.
constexpr int kPrivUploadAnywhere = 25;
constexpr int kPrivCommentFiles = 28;
constexpr int kPrivCommentFolders = 29;
// Most handlers pass this bit on to FileArea as a flag when they resolve, list or walk, instead of
// refusing outright for lack of it.
constexpr int kPrivViewDropBoxes = 30;
constexpr int kPrivMakeAliases = 31;
constexpr int kPrivUploadFolders = 38;
constexpr int kPrivDownloadFolders = 39;

// The largest size a 32-bit field can carry, 4294967295. Single downloads above it are refused,
// while the file information and the total of a folder download are capped to it.
constexpr uint64_t kMaxWireSize = 0xFFFFFFFFu;

// Leaves the handler by exception, and HandleFileTransaction turns that into the refusal sent to
// the user. It therefore has to run before the handler changes anything or sends its reply.
void Require(const ServerAccount& account, int bit, const char* refusal) {
    if (!account.Has(bit)) throw FileRefusal{refusal};
}

} // namespace

// Returns false only for a transaction that is not of the file area, so the caller can offer it
// elsewhere; true means that it was answered here, be it with a refusal. A new transaction type
// has to be added to the first switch, or it never reaches the second.
bool VantrelServer::HandleFileTransaction(User& u, const PeerTransaction& t) {
    switch (t.type) {
    case Tran_GetFileList:
    case Tran_DownloadFile:
    case Tran_UploadFile:
    case Tran_DeleteFile:
    case Tran_NewFolder:
    case Tran_GetFileInfo:
    case Tran_SetFileInfo:
    case Tran_MoveFile:
    case Tran_MakeFileAlias:
    case Tran_KillDownload:
    case Tran_DownloadFldr:
    case Tran_UploadFldr:
        break;
    default:
        return false;
    }
    // Tested after the type filter, so that a server without files does not claim other
    // transactions. The handlers below use mFiles without testing it again.
    if (!mFiles || !mFiles->Valid()) {
        Refuse(u, t, "This server has no files.");
        return true;
    }
    // Each handler sends its reply as its last step, so a FileRefusal thrown on the way leads to
    // one answer, the refusal, and not to two.
    try {
        switch (t.type) {
        case Tran_GetFileList:
            HandleGetFileList(u, t);
            break;
        case Tran_DownloadFile:
            HandleDownloadFile(u, t);
            break;
        case Tran_UploadFile:
            HandleUploadFile(u, t);
            break;
        case Tran_GetFileInfo:
            HandleGetFileInfo(u, t);
            break;
        case Tran_SetFileInfo:
            HandleSetFileInfo(u, t);
            break;
        case Tran_KillDownload:
            // Nothing left to end is no failure: the download may have finished meanwhile.
            mTransfers->Kill(u.id, uint32_t(t.Fields().GetInt(Field_RefNum)));
            u.conn->SendReply(t, Fields().Bytes());
            break;
        case Tran_DownloadFldr:
            HandleDownloadFolder(u, t);
            break;
        case Tran_UploadFldr:
            HandleUploadFolder(u, t);
            break;
        // Deleting, moving, making a folder and making an alias arrive here, since the first
        // switch let nothing else through.
        default:
            HandleFileOperation(u, t);
            break;
        }
    } catch (const FileRefusal& refusal) {
        Refuse(u, t, refusal.text);
    }
    return true;
}

// The user is looked up by id at the moment of sending, so a position for someone who has left, or
// who has no connection, is dropped silently. This is a request from the server's side and not a
// reply; the reference number tells the client which download is meant.
void VantrelServer::SendQueuePosition(uint16_t user, uint32_t ref, uint32_t position) {
    User* u = Find(user);
    if (!u || !u->conn) return;
    u->conn->SendRequest(Tran_DownloadInfo,
                         Fields().AddInt(Field_RefNum, ref).AddInt(Field_WaitingCount, position).Bytes());
}

// Resolves the folder with drop boxes allowed, whatever the privilege, because the dropBox mark is
// needed to decide about the refusal.
void VantrelServer::HandleGetFileList(User& u, const PeerTransaction& t) {
    const bool view = u.account.Has(kPrivViewDropBoxes);
    const FileArea::Folder folder = mFiles->ResolveFolder(t.Fields().Get(Field_FilePath), true);
    // Refuses only if the test has configured it. Otherwise the listing goes ahead and List is
    // told through view that the privilege is missing.
    if (folder.dropBox && !view && mConfig.refuseDropBoxListing)
        throw FileRefusal{"You are not allowed to view drop boxes."};
    Fields reply;
    // One field for each entry, so a folder with nothing to list gives a successful reply without
    // fields.
    for (const FileArea::Entry& e : mFiles->List(folder, view))
        reply.Add(Field_FileNameWithInfo, FileArea::EntryRecord(e));
    u.conn->SendReply(t, reply.Bytes());
}

// Agrees either a preview (option 2, bare bytes) or a full download with an info fork and an
// optional resume offset. Both ways run their checks before opening the file, so no refusal leaves
// a descriptor open; once open, the descriptor is handed to mTransfers and not closed here.
void VantrelServer::HandleDownloadFile(User& u, const PeerTransaction& t) {
    Require(u.account, kPrivDownloadFiles, "You are not allowed to download files.");
    const Fields f = t.Fields();
    const FileArea::Item item =
        mFiles->ResolveItem(f.Get(Field_FilePath), f.Get(Field_FileName), u.account.Has(kPrivViewDropBoxes));
    if (!item.exists) throw FileRefusal{"The file was not found."};
    if (item.isFolder) throw FileRefusal{"That is a folder, not a file."};
    const uint64_t size = uint64_t(item.target.st_size);
    // This way returns before the resume data is looked at, so a preview starts at the first byte.
    if (f.GetInt(Field_FileTransferOptions) == 2) {
        // A preview for viewing: the file's bytes as they are.
        if (size > kMaxWireSize) throw FileRefusal{"The file is too large to be transferred (4 GB at most)."};
        const int fd = mFiles->OpenForReading(item);
        if (fd < 0) throw FileRefusal{"The file cannot be read."};
        const TransferServer::Agreed agreed = mTransfers->AddPreview(u.id, fd, size);
        Fields reply;
        reply.AddInt(Field_RefNum, agreed.ref)
            .AddInt(Field_TransferSize, int64_t(size))
            .AddInt(Field_FileSize, int64_t(size));
        // Position 0 means that the download need not wait, and the field is then left out.
        if (agreed.position) reply.AddInt(Field_WaitingCount, agreed.position);
        u.conn->SendReply(t, reply.Bytes());
        return;
    }
    // Stays 0 unless the client sends resume data that is accepted.
    uint64_t offset = 0;
    if (f.Has(Field_FileResumeData)) {
        const auto have = FlatFormat::ResumeDataSize(f.Get(Field_FileResumeData));
        if (!have) throw FileRefusal{"The resume information is malformed."};
        // The lying server of the tests sends the whole file again, whatever the client has.
        if (!mTransfers->IgnoresResume()) {
            // Keeps the offset within the file. With 1000 bytes on the server, a client holding
            // 1000 is accepted with offset 1000, and one claiming 1001 is refused.
            if (*have > size) throw FileRefusal{"The partial file is larger than the file on the server."};
            offset = *have;
        }
    }
    QByteArray type, creator;
    FileArea::TypeAndCreator(item.localName, type, creator);
    // Built before the size is worked out, because the length of the info fork enters the total.
    const QByteArray info = FlatFormat::InfoFork(type, creator, item.wireName, mFiles->Comment(item));
    const uint64_t total = TransferServer::DownloadSize(size, offset, info.size());
    // Both numbers are reported in the reply, size as the file size and total as the transfer
    // size, so each of them has to fit.
    if (size > kMaxWireSize || total > kMaxWireSize)
        throw FileRefusal{"The file is too large to be transferred (4 GB at most)."};
    const int fd = mFiles->OpenForReading(item);
    if (fd < 0) throw FileRefusal{"The file cannot be read."};
    const TransferServer::Agreed agreed = mTransfers->AddDownload(u.id, fd, size, offset, info);
    Fields reply;
    reply.AddInt(Field_RefNum, agreed.ref)
        .AddInt(Field_TransferSize, int64_t(total))
        .AddInt(Field_FileSize, int64_t(size));
    if (agreed.position) reply.AddInt(Field_WaitingCount, agreed.position);
    u.conn->SendReply(t, reply.Bytes());
}

// Only agrees the upload: nothing is created on disk here. The transfer gets two paths, the
// partial one with the suffix .vpf and the final one, and both names are checked before it is
// registered.
void VantrelServer::HandleUploadFile(User& u, const PeerTransaction& t) {
    Require(u.account, kPrivUploadFiles, "You are not allowed to upload files.");
    const Fields f = t.Fields();
    // Anyone who may upload may drop files into a drop box without seeing inside.
    const FileArea::Folder folder = mFiles->ResolveFolder(f.Get(Field_FilePath), true);
    if (!folder.uploadFolder && !u.account.Has(kPrivUploadAnywhere))
        throw FileRefusal{"You can upload only into upload folders and drop boxes."};
    const QByteArray localName = FileArea::LocalName(f.Get(Field_FileName));
    // The 4 bytes are the suffix .vpf, which must fit into the usual limit of 255 bytes for a file
    // name. A local name of 251 bytes passes, one of 252 is refused. Bytes count here, not
    // characters.
    if (localName.size() + 4 > 255) throw FileRefusal{"The name is too long."};
    const QByteArray finalPath = folder.local + '/' + localName;
    const QByteArray partial = finalPath + ".vpf";
    struct stat st {};
    // lstat does not follow links, so even a link whose target is gone counts as a name in use.
    if (lstat(finalPath.constData(), &st) == 0) throw FileRefusal{"A file with that name already exists."};
    // Reuses st, which describes the partial file only if this call succeeds; hence the test of
    // havePartial wherever st is read below.
    const bool havePartial = lstat(partial.constData(), &st) == 0;
    // Since the link itself was examined, a symbolic link under the partial name is refused here
    // just as a directory is.
    if (havePartial && !S_ISREG(st.st_mode)) throw FileRefusal{"The partial upload cannot be written."};
    // While an upload runs its final name need not exist yet, so the test above would not notice a
    // second upload of the same file. The partial path serves as the key.
    if (mTransfers->UploadBusy(partial)) throw FileRefusal{"That file is being uploaded already."};
    const bool resume = f.GetInt(Field_FileTransferOptions) == 1;
    // A partial file of 700 bytes gives 700 if the client asks to resume and 0 if it does not.
    // Asking to resume with no partial file also gives 0, and the upload starts from the
    // beginning.
    const uint64_t have = resume && havePartial ? uint64_t(st.st_size) : 0;
    if (have > kMaxWireSize) throw FileRefusal{"The partial upload is too large to be resumed."};
    const uint32_t ref = mTransfers->AddUpload(u.id, partial, finalPath, resume);
    Fields reply;
    reply.AddInt(Field_RefNum, ref);
    // The check against kMaxWireSize above is what makes this narrowing to 32 bits lossless. The
    // record is sent even for 0 bytes, so a client that asked to resume gets an answer to that.
    if (resume) reply.Add(Field_FileResumeData, FlatFormat::ResumeRecord(uint32_t(have)));
    u.conn->SendReply(t, reply.Bytes());
}

void VantrelServer::HandleGetFileInfo(User& u, const PeerTransaction& t) {
    const Fields f = t.Fields();
    const FileArea::Item item =
        mFiles->ResolveItem(f.Get(Field_FilePath), f.Get(Field_FileName), u.account.Has(kPrivViewDropBoxes));
    if (!item.exists) throw FileRefusal{"The file or folder was not found."};
    // What a folder reports: the type fldr and no creator. For a file both are overwritten by the
    // next step.
    QByteArray type = "fldr", creator;
    if (!item.isFolder) FileArea::TypeAndCreator(item.localName, type, creator);
    // An alias reports alis as its type and its target's type in place of the creator, so an alias
    // to a folder gives alis and fldr. The creator must be assigned first, before type is
    // overwritten.
    if (item.isLink) {
        creator = type;
        type = "alis";
    }
    // The link test comes first because an alias to a folder has isFolder set too. A plain file
    // shows its type code as the text.
    const QByteArray typeText = item.isLink     ? QByteArray("Alias")
                                : item.isFolder ? QByteArray("Folder")
                                                : type;
    const QFileInfo info(QFile::decodeName(item.local));
    const QDateTime modified = info.lastModified();
    // Not every file system records a birth time; the modification time then stands in for it.
    const QDateTime created = info.birthTime().isValid() ? info.birthTime() : modified;
    Fields reply;
    reply.Add(Field_FileName, item.wireName).Add(Field_FileTypeString, typeText);
    if (!creator.isEmpty()) reply.Add(Field_FileCreatorString, creator);
    const QByteArray comment = mFiles->Comment(item);
    if (!comment.isEmpty()) reply.Add(Field_FileComment, comment);
    reply.Add(Field_FileType, type)
        .Add(Field_FileCreateDate, FileArea::DateStamp(created.toSecsSinceEpoch()))
        .Add(Field_FileModifyDate, FileArea::DateStamp(modified.toSecsSinceEpoch()));
    // Folders get no size field. A file of 5000000000 bytes is shown as 4294967295, although a
    // download of it would be refused.
    if (!item.isFolder)
        reply.AddInt(Field_FileSize,
                     int64_t(std::min<uint64_t>(uint64_t(item.target.st_size), kMaxWireSize)));
    u.conn->SendReply(t, reply.Bytes());
}

// One request may carry a new name, a comment or both. The privileges for both are checked before
// either is applied, so a user who may rename but not comment does not end up with half the
// request done. With neither, the reply is a plain success.
void VantrelServer::HandleSetFileInfo(User& u, const PeerTransaction& t) {
    const Fields f = t.Fields();
    const FileArea::Item item =
        mFiles->ResolveItem(f.Get(Field_FilePath), f.Get(Field_FileName), u.account.Has(kPrivViewDropBoxes));
    if (!item.exists) throw FileRefusal{"The file or folder was not found."};
    const QByteArray newName = f.Get(Field_FileNewName);
    // Sending the current name back along with a new comment is not a rename, and so needs no
    // rename privilege.
    const bool rename = !newName.isEmpty() && newName != item.wireName;
    // Tests for the presence of the field, not for text in it, so an empty comment is also passed
    // on to SetComment.
    const bool comment = f.Has(Field_FileComment);
    if (rename) {
        // An alias to a folder is treated as a file, so it takes the file privileges.
        if (item.isFolder && !item.isLink)
            Require(u.account, kPrivRenameFolders, "You are not allowed to rename folders.");
        else
            Require(u.account, kPrivRenameFiles, "You are not allowed to rename files.");
        FileArea::LocalName(newName); // a name that cannot be used fails before anything changes
    }
    if (comment) {
        if (item.isFolder && !item.isLink)
            Require(u.account, kPrivCommentFolders, "You are not allowed to comment folders.");
        else
            Require(u.account, kPrivCommentFiles, "You are not allowed to comment files.");
    }
    if (rename) mFiles->Rename(item, newName);
    // After a rename, item still describes the old name, so the comment has to go to the item
    // resolved anew. Drop boxes are allowed this time because the user's own rights were already
    // applied in the first lookup.
    if (comment)
        mFiles->SetComment(rename ? mFiles->ResolveItem(f.Get(Field_FilePath), newName, true) : item,
                           f.Get(Field_FileComment));
    u.conn->SendReply(t, Fields().Bytes());
}

// Making a folder is handled apart, since its item is not expected to exist yet, while the other
// operations refuse a missing one. They share the lookup and the empty reply at the end.
void VantrelServer::HandleFileOperation(User& u, const PeerTransaction& t) {
    const Fields f = t.Fields();
    const bool view = u.account.Has(kPrivViewDropBoxes);
    if (t.type == Tran_NewFolder) {
        Require(u.account, kPrivCreateFolders, "You are not allowed to create folders.");
        mFiles->NewFolder(mFiles->ResolveItem(f.Get(Field_FilePath), f.Get(Field_FileName), view));
        u.conn->SendReply(t, Fields().Bytes());
        return;
    }
    const FileArea::Item item = mFiles->ResolveItem(f.Get(Field_FilePath), f.Get(Field_FileName), view);
    if (!item.exists) throw FileRefusal{"The file or folder was not found."};
    // False for an alias to a folder: deleting or moving it is judged by the file privileges.
    const bool folder = item.isFolder && !item.isLink;
    switch (t.type) {
    case Tran_DeleteFile:
        if (folder)
            Require(u.account, kPrivDeleteFolders, "You are not allowed to delete folders.");
        else
            Require(u.account, kPrivDeleteFiles, "You are not allowed to delete files.");
        mFiles->Delete(item);
        break;
    case Tran_MoveFile:
        if (folder)
            Require(u.account, kPrivMoveFolders, "You are not allowed to move folders.");
        else
            Require(u.account, kPrivMoveFiles, "You are not allowed to move files.");
        // The destination is resolved with the user's real view right, unlike uploads, which are
        // let into drop boxes regardless.
        mFiles->Move(item, mFiles->ResolveFolder(f.Get(Field_FileNewPath), view));
        break;
    case Tran_MakeFileAlias:
        // A single privilege covers aliases to files and to folders alike.
        Require(u.account, kPrivMakeAliases, "You are not allowed to make aliases.");
        mFiles->MakeAlias(item, mFiles->ResolveFolder(f.Get(Field_FileNewPath), view));
        break;
    default:
        break;
    }
    u.conn->SendReply(t, Fields().Bytes());
}

// Lists the whole tree first and turns it into transfer items, so that the count and total size
// can be announced before any data flows. An alias to a folder is accepted, as only isFolder is
// asked.
void VantrelServer::HandleDownloadFolder(User& u, const PeerTransaction& t) {
    Require(u.account, kPrivDownloadFolders, "You are not allowed to download folders.");
    const Fields f = t.Fields();
    const bool view = u.account.Has(kPrivViewDropBoxes);
    const FileArea::Item item = mFiles->ResolveItem(f.Get(Field_FilePath), f.Get(Field_FileName), view);
    if (!item.exists || !item.isFolder) throw FileRefusal{"The folder was not found."};
    const std::vector<FileArea::WalkItem> walked = mFiles->Walk(item, view);
    std::vector<TransferServer::FolderItem> items;
    items.reserve(walked.size());
    uint64_t total = 0;
    for (const FileArea::WalkItem& w : walked) {
        TransferServer::FolderItem i;
        i.pathData = w.pathData;
        i.folder = w.folder;
        // Folders travel as path data alone and add nothing to the total. A tree of two subfolders
        // and one file counts 3 items but only the one file's transfer size.
        if (!w.folder) {
            i.local = w.local;
            i.size = w.size;
            i.infoFork = FlatFormat::InfoFork(w.type, w.creator, w.levels.back(), w.comment);
            total += TransferServer::DownloadSize(w.size, 0, i.infoFork.size());
        }
        items.push_back(std::move(i));
    }
    Fields reply;
    reply.AddInt(Field_FolderItemCount, int64_t(items.size()));
    // A total beyond 32 bits is capped and not refused. The item count above has to be read before
    // items is moved away below.
    reply.AddInt(Field_TransferSize, int64_t(std::min(total, kMaxWireSize)));
    // An empty folder registers no transfer: the reply carries a count and a size of 0 and no
    // reference number.
    if (!items.empty()) {
        const TransferServer::Agreed agreed = mTransfers->AddFolderDownload(u.id, std::move(items));
        reply.AddInt(Field_RefNum, agreed.ref);
        if (agreed.position) reply.AddInt(Field_WaitingCount, agreed.position);
    }
    u.conn->SendReply(t, reply.Bytes());
}

// Has a privilege of its own, apart from the one for single files, but the same rule about where
// uploads may go.
void VantrelServer::HandleUploadFolder(User& u, const PeerTransaction& t) {
    Require(u.account, kPrivUploadFolders, "You are not allowed to upload folders.");
    const Fields f = t.Fields();
    const FileArea::Folder folder = mFiles->ResolveFolder(f.Get(Field_FilePath), true);
    if (!folder.uploadFolder && !u.account.Has(kPrivUploadAnywhere))
        throw FileRefusal{"You can upload only into upload folders and drop boxes."};
    const QByteArray target =
        mFiles->UploadTarget(folder.local, FileArea::MakePath({f.Get(Field_FileName)}), true);
    // The item count is the one the client announces in its request; the reply gives back only the
    // reference number.
    const uint32_t ref = mTransfers->AddFolderUpload(u.id, target, uint32_t(f.GetInt(Field_FolderItemCount)));
    u.conn->SendReply(t, Fields().AddInt(Field_RefNum, ref).Bytes());
}
