#include "files/FolderTransfers.h"

#include "base/ByteOrder.h"
#include "base/UError.h"
#include "client/CMyApplication.h"
#include "client/CMyTimer.h"
#include "client/MacText.h"
#include "files/CMyFiles.h"
#include "files/Transfers.h"
#include "protocol/Catalogue.h"
#include "protocol/UTransact.h"
#include "protocol/UTransport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What one processing pass takes from a transfer connection at most, and how much received data is
// held before the task stops reading (the socket keeps the rest).
constexpr uint32_t kReceiveChunk = 256 * 1024;
constexpr qsizetype kMaxHeld = 512 * 1024;
constexpr uint64_t kWorkPerPass = 4 * 1024 * 1024;
constexpr uint32_t kUploadStep = 102400;
// After an action the server's answer is normally there within microseconds: it is waited for this long
// before the task gives the event loop its turn, and one pass of the exchange lasts about this long at
// most.
constexpr int kAnswerWaitMs = 1;
constexpr int64_t kPassMs = 10;
constexpr uint32_t kMaxChunk = 2097152;
// How long the listing that gives a resumed item's size is waited for before the item is resumed without.
constexpr int kSizeWaitMs = 5000;

QByteArray U16(uint16_t v) {
    QByteArray b(2, '\0');
    PutU16BE(b.data(), v);
    return b;
}

QByteArray Quoted(const QByteArray& name) {
    return CMyFiles::Quoted(name);
}

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A level of a server path as a legal local name (never empty, ".", ".." or holding a slash); `reserve`
// leaves room for the partial-file ending.
QByteArray LocalLevel(const QByteArray& macName, int reserve) {
    return QFile::encodeName(UFileSys::LocalNameFromServerName(macName, reserve));
}

// Opens the folder `name` right below `parent`, creating it when asked; a link or anything but a real
// folder in its place is refused, so nothing below it can lead elsewhere.
int OpenFolderAt(int parent, const QByteArray& name, bool create, bool* made = nullptr) {
    if (create) {
        const bool ok = ::mkdirat(parent, name.constData(), 0755) == 0;
        if (!ok && errno != EEXIST) FailSystemError(errno);
        if (made) *made = ok;
    }
    const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR) __Fail(1, FolderErr::NotAFolder);
        FailSystemError(errno);
    }
    return fd;
}

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

QByteArray RealPath(const QByteArray& path) {
    char buffer[PATH_MAX];
    if (!::realpath(path.constData(), buffer)) return {};
    return QByteArray(buffer);
}

bool Inside(const QByteArray& real, const QByteArray& top) {
    return real == top || (real.startsWith(top) && real.size() > top.size() && real[top.size()] == '/');
}

uint32_t FlatSizeOf(uint64_t size, const QByteArray& localName) {
    const uint64_t name = std::min<uint64_t>(uint64_t(localName.size()), Flat::kMaxInfoName);
    return uint32_t(
        std::min<uint64_t>(size + Flat::kOverhead + Flat::kInfoForkFixedSize + name, 0xFFFFFFFFu));
}

} // namespace

bool FolderWire::ReadItemHeader(const QByteArray& body, bool& folder, QList<QByteArray>& levels) {
    levels.clear();
    if (body.size() < 4 || uint32_t(body.size() - 2) > Flat::kMaxPathData) return false;
    folder = GetU16BE(body.constData()) & 1;
    const QByteArray path = body.mid(2);
    return UFileSys::SplitPathData(path, levels) && !levels.isEmpty() &&
           UFileSys::GetPathSize(path, uint32_t(levels.size())) == uint32_t(path.size());
}

int FolderWire::ReadFileAction(const QByteArray& in, uint16_t& action, QByteArray& record) {
    if (in.size() < 2) return 0;
    action = GetU16BE(in.constData());
    if (action == kActionSend || action == kActionNext) return 2;
    if (action != kActionResume) return -1;
    if (in.size() < 4) return 0;
    const uint16_t length = GetU16BE(in.constData() + 2);
    if (length > Flat::kMaxResumeRecord) return -1;
    if (in.size() < 4 + length) return 0;
    record = in.mid(4, length);
    return 4 + length;
}

CMyItemPlacer::~CMyItemPlacer() {
    if (fParent != fTop) CloseFd(fParent);
}

QByteArray CMyItemPlacer::LocalName(const QByteArray& serverName, bool file) {
    return LocalLevel(serverName, file ? 4 : 0);
}

namespace {

QByteArray Below(const QByteArray& folder, const QByteArray& name) {
    return folder.isEmpty() ? name : folder + '/' + name;
}

} // namespace

void CMyItemPlacer::MakeFolder(const QByteArray& localName) {
    const bool fresh = IsUnused(localName);
    bool made = false;
    int fd = OpenFolderAt(fParent, localName, true, &made);
    CloseFd(fd);
    if (fresh && made) fMade[Below(fParentPath, localName)];
}

QString CMyItemPlacer::ShownPath(const QByteArray& localName) const {
    return QFile::decodeName(Below(fParentPath, localName));
}

bool CMyItemPlacer::IsUnused(const QByteArray& localName) {
    if (!fPlacedHere) return false;
    const qsizetype before = fPlacedHere->names.size();
    fPlacedHere->names.insert(localName);
    if (localName.endsWith(".vpf")) fPlacedHere->partialStems.insert(localName.chopped(4));
    return fPlacedHere->names.size() != before && !fPlacedHere->partialStems.contains(localName);
}

int CMyItemPlacer::Parent(const QList<QByteArray>& levels) {
    if (fParent >= 0 && levels == fLevels) return fParent;
    if (fParent != fTop) CloseFd(fParent);
    fParent = -1;
    fPlacedHere = nullptr;
    int current = fTop;
    QByteArray path;
    try {
        for (const QByteArray& level : levels) {
            const QByteArray local = LocalLevel(level, 0);
            const int next = OpenFolderAt(current, local, true);
            if (current != fTop) ::close(current);
            current = next;
            path = Below(path, local);
        }
    } catch (...) {
        if (current != fTop) ::close(current);
        throw;
    }
    fParent = current;
    fLevels = levels;
    fParentPath = path;
    const auto made = fMade.find(path);
    fPlacedHere = made == fMade.end() ? nullptr : &made->second;
    return fParent;
}

void FolderErr::RegisterErrorTexts() {
    ErrorMessages::Register(1, BadItem, "The server sent a damaged folder item.");
    ErrorMessages::Register(1, BadItemCount, "The server announced a number of folder items that cannot be.");
    ErrorMessages::Register(1, BadAction, "The server answered a folder item with an unknown action.");
    ErrorMessages::Register(
        1, NotAFolder,
        "A local item on the way of a folder item is not a real folder; nothing was written "
        "through it.");
    ErrorMessages::Register(1, TooManyItems, "The folder holds more items than one transfer can announce.");
}

// --- the local tree of an upload ---------------------------------------------------------------------------

CMyDLFldr::CMyDLFldr(const QByteArray& path, const QByteArray& name, CMyDLFldr* parent, bool includeAll,
                     SWalk& walk)
    : fPath(path), fParent(parent) {
    fSelf.name = name;
    fSelf.isFolder = true;
    struct stat st {};
    if (::stat(path.constData(), &st) == 0) {
        fDevice = uint64_t(st.st_dev);
        fInode = uint64_t(st.st_ino);
    }
    if (++walk.items > FolderWire::kMaxWalkItems) __Fail(1, FolderErr::TooManyItems);
    DIR* dir = ::opendir(path.constData());
    if (!dir) {
        if (!parent) FailSystemError(errno);
        walk.skipped << QStringLiteral("%1: %2").arg(QFile::decodeName(path),
                                                     QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    std::vector<QByteArray> names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray entryName(entry->d_name);
        if (entryName == "." || entryName == "..") continue;
        if (!includeAll && entryName.startsWith('.')) continue;
        names.push_back(entryName);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    const auto shown = [&walk](const QByteArray& full) {
        return QFile::decodeName(full.startsWith(walk.top + '/') ? full.mid(walk.top.size() + 1) : full);
    };
    fItems.reserve(names.size());
    for (const QByteArray& entryName : names) {
        const QByteArray full = path + '/' + entryName;
        CMyDLItem item;
        item.name = QStringToMac(QFile::decodeName(entryName)).left(255);
        struct stat ls {};
        if (::lstat(full.constData(), &ls) != 0) {
            fItems.push_back(std::move(item)); // gone meanwhile: the walk passes over it
            continue;
        }
        QByteArray target = full;
        bool followed = false;
        if (S_ISLNK(ls.st_mode)) {
            target = RealPath(full);
            if (target.isEmpty()) {
                walk.skipped
                    << QStringLiteral("%1: a link whose target does not exist, not sent").arg(shown(full));
                fItems.push_back(std::move(item));
                continue;
            }
            if (!Inside(target, walk.top)) {
                walk.skipped
                    << QStringLiteral("%1: a link to outside the folder, not followed").arg(shown(full));
                fItems.push_back(std::move(item));
                continue;
            }
            if (::stat(target.constData(), &ls) != 0) {
                fItems.push_back(std::move(item));
                continue;
            }
            followed = true;
        }
        if (S_ISDIR(ls.st_mode)) {
            if (OnWay(uint64_t(ls.st_dev), uint64_t(ls.st_ino))) {
                walk.skipped
                    << QStringLiteral("%1: a link to a folder it is in, not followed").arg(shown(full));
                fItems.push_back(std::move(item));
                continue;
            }
            // A followed link's folder is listed at its real place, so the checks above see through it.
            item.isFolder = true;
            item.folder =
                std::make_unique<CMyDLFldr>(followed ? target : full, item.name, this, includeAll, walk);
        } else if (S_ISREG(ls.st_mode)) {
            item.file = QFile::decodeName(full);
            item.size = uint64_t(ls.st_size);
            item.flatSize = FlatSizeOf(item.size, QFileInfo(item.file).fileName().toUtf8());
            if (++walk.items > FolderWire::kMaxWalkItems) __Fail(1, FolderErr::TooManyItems);
        } else {
            walk.skipped << QStringLiteral("%1: not a regular file, not sent").arg(shown(full));
        }
        fItems.push_back(std::move(item));
    }
}

CMyDLFldr::~CMyDLFldr() = default;

bool CMyDLFldr::OnWay(uint64_t device, uint64_t inode) const {
    for (const CMyDLFldr* f = this; f; f = f->fParent)
        if (f->fDevice == device && f->fInode == inode) return true;
    return false;
}

uint64_t CMyDLFldr::GetTotalItems() const {
    uint64_t n = 1;
    for (const CMyDLItem& item : fItems)
        n += item.isFolder ? item.folder->GetTotalItems() : item.IsEmpty() ? 0 : 1;
    return n;
}

uint64_t CMyDLFldr::GetTotalSize() const {
    uint64_t n = 0;
    for (const CMyDLItem& item : fItems)
        n += item.isFolder ? item.folder->GetTotalSize() : item.size;
    return n;
}

uint64_t CMyDLFldr::GetTotalFlatSize() const {
    uint64_t n = 0;
    for (const CMyDLItem& item : fItems)
        n += item.isFolder ? item.folder->GetTotalFlatSize() : item.IsEmpty() ? 0 : item.flatSize;
    return n;
}

bool CMyDLFldr::HasItem(const QByteArray& realPath) const {
    if (realPath == fPath) return true;
    for (const CMyDLItem& item : fItems) {
        if (item.isFolder ? item.folder->HasItem(realPath)
                          : RealPath(QFile::encodeName(item.file)) == realPath)
            return true;
    }
    return false;
}

void CMyDLFldr::Prepend(const QByteArray& name, char*& pos, int& space, uint16_t& levels) {
    ++levels;
    const int need = 3 + int(name.size());
    if (space < 0) return;
    if (space < need) {
        space = -1;
        return;
    }
    pos -= name.size();
    std::memcpy(pos, name.constData(), size_t(name.size()));
    *--pos = char(uint8_t(name.size()));
    *--pos = 0;
    *--pos = 0;
    space -= need;
}

const CMyDLItem* CMyDLFldr::GetNextItem(char*& pos, int& space, uint16_t& levels, bool& isFolder) {
    if (!fSelf.returned) {
        fSelf.returned = true;
        isFolder = true;
        Prepend(fSelf.name, pos, space, levels);
        return &fSelf;
    }
    while (fPosition < fItems.size()) {
        CMyDLItem& item = fItems[fPosition];
        if (item.isFolder) {
            if (const CMyDLItem* found = item.folder->GetNextItem(pos, space, levels, isFolder)) {
                Prepend(fSelf.name, pos, space, levels);
                return found;
            }
            ++fPosition;
            continue;
        }
        ++fPosition;
        if (item.IsEmpty()) continue;
        item.returned = true;
        isFolder = false;
        Prepend(item.name, pos, space, levels);
        Prepend(fSelf.name, pos, space, levels);
        return &item;
    }
    return nullptr;
}

// --- the files feature's folder commands
// ---------------------------------------------------------------------

CMyTaskHandle CMyFiles::DoFolderDownload(const QByteArray& name, const QByteArray& path, uint16_t modifiers,
                                         const SMyDownloadOptions& options) {
    const bool queued = fApp.Prefs().Options().queueFileTransfers || (modifiers & FileMod::kQueue);
    const QString localName = UFileSys::LocalNameFromServerName(name, 0);
    QString target;
    if (!options.localPath.isEmpty()) {
        target = QFileInfo(options.localPath).isDir() ? QDir(options.localPath).filePath(localName)
                                                      : QFileInfo(options.localPath).absoluteFilePath();
    } else {
        target = QDir(GetDownloadFolder()).filePath(localName);
    }
    if ((modifiers & FileMod::kSaveAs) && options.localPath.isEmpty()) {
        QString chosen;
        bool agreed = false; // a folder that exists is gone on with, never replaced
        if (!fFrontEnd ||
            !fFrontEnd->ChooseSaveAs(QFileInfo(target).absolutePath(), localName, true, chosen, agreed))
            return {};
        target = chosen;
    }
    const QFileInfo info(target);
    bool resume = false;
    if (info.isDir() && !info.isSymLink()) {
        // A folder of that name is a download to go on with: complete files are skipped, partial ones
        // resumed.
        int hit = options.replace ? 2 : options.resume ? 1 : 0;
        if (hit == 0 && fFrontEnd) hit = fFrontEnd->AskResumeDownload(MacToQString(name));
        if (hit == 1) {
            resume = true;
        } else if (hit == 2) {
            // Links inside are removed, never followed.
            if (!QDir(target).removeRecursively()) {
                ShowRefusal("The existing folder could not be emptied.");
                return {};
            }
        } else {
            return {};
        }
    } else if (info.exists() || info.isSymLink()) {
        QString chosen;
        bool agreed = false;
        if (!fFrontEnd || !fFrontEnd->ChooseSaveAs(info.absolutePath(), localName, true, chosen, agreed))
            return {};
        target = chosen;
        if (QFileInfo(target).isSymLink() || (QFileInfo::exists(target) && !QFileInfo(target).isDir())) {
            ShowRefusal("Something that is not a folder already has that name.");
            return {};
        }
        resume = QFileInfo(target).isDir();
    }
    if (!fApp.IsConnected()) return {};
    CMyDownloadFldrTask::SParams p;
    p.path = path;
    p.name = name;
    p.localFolder = target;
    p.resume = resume;
    p.queued = queued;
    return (new CMyDownloadFldrTask(fApp, p))->Handle();
}

CMyTaskHandle CMyFiles::DoFolderUpload(const QByteArray& path, const QString& localFolder, uint16_t modifiers,
                                       int resume) {
    if (!fApp.IsConnected() || localFolder.isEmpty()) return {};
    if (fApp.GetServerVersion() >= 182 ? !fApp.HasFolderPriv(FilePriv::kUploadFolders)
                                       : !fApp.HasFolderPriv(FilePriv::kUploadFiles)) {
        ShowRefusal("You are not allowed to upload folders.");
        return {};
    }
    const QByteArray name = QStringToMac(QFileInfo(localFolder).fileName()).left(255);
    bool doResume = resume == 1;
    if (resume < 0) {
        // A real folder of that name on the server is a partial upload to go on with.
        if (CMyFileListModel* view = FindFolder(path)) {
            for (const SMyFileItem& item : view->Items()) {
                if (item.IsFolder() && !item.IsAlias() && item.name == name) {
                    doResume = !fFrontEnd || fFrontEnd->AskResumeUpload(MacToQString(name)) != 2;
                    if (!doResume) return {};
                    break;
                }
            }
        }
    }
    if (!fApp.IsConnected()) return {};
    const bool queued = fApp.Prefs().Options().queueFileTransfers || (modifiers & FileMod::kQueue);
    return (new CMyUploadFldrTask(fApp, path, localFolder, doResume, queued))->Handle();
}

// --- folder download ---------------------------------------------------------------------------------------

CMyDownloadFldrTask::CMyDownloadFldrTask(CMyApplication& app, const SParams& p)
    : CMyDownloadTask(app, "Downloading Folder " + Quoted(p.name), p.path, p.name, p.localFolder, p.queued,
                      true),
      fDoneFlag(p.doneFlag), fFailedFlag(p.failedFlag) {
    const QByteArray local = QFile::encodeName(fLocalPath);
    bool created = false;
    if (p.createLocalFolder) {
        if (::mkdir(local.constData(), 0755) == 0)
            created = true;
        else if (errno != EEXIST)
            FailSystemError(errno);
    }
    fFolderFd = ::open(local.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fFolderFd < 0) {
        const int error = errno;
        if (created && !p.resume) ::rmdir(local.constData());
        FailSystemError(error);
    }
    fPlacer = std::make_unique<CMyItemPlacer>(fFolderFd, created);
    fStage = fQueued ? 0 : 1;
}

CMyDownloadFldrTask::~CMyDownloadFldrTask() {
    DropTransfer();
    if (fFile) {
        // The current partial file stays for a resume, unless it holds nothing.
        fFile.reset();
        struct stat st {};
        if (::fstatat(fParentFd, fPartialName.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_size == 0)
            ::unlinkat(fParentFd, fPartialName.constData(), 0);
    }
    fPlacer.reset();
    CloseFd(fFolderFd);
    if (!fFinished && fFailedFlag) *fFailedFlag = true;
    ReportUnfinished();
    if (fDoneFlag) *fDoneFlag = true;
}

void CMyDownloadFldrTask::RewindStages() {
    // Complete items are passed over and the partial one resumed, as for a folder that exists.
    fFile.reset();
    RewindDownload();
    fPlacer = std::make_unique<CMyItemPlacer>(fFolderFd);
    fParentFd = -1;
    fIn.clear();
    fItemCount = 0;
    fItemsHandled = 0;
    fHeaderLength = 0;
    fItemFlatSize = 0;
    fItemReceived = 0;
    fAwaitingAnswer = false;
    fNextHeld = false;
    fItemText.clear();
    fSizeWait.reset();
    fSizePending = false;
}

void CMyDownloadFldrTask::FillResult(SMyTransferResult& r) const {
    r.folder = true;
    if (!r.ok && !fItemText.isEmpty()) r.error += QStringLiteral(" (at %1)").arg(fItemText);
    if (!r.ok && !fSetAside.isEmpty())
        r.error += QStringLiteral(" What had arrived of it was kept as \u201C%1\u201D.").arg(fSetAside);
}

QByteArray CMyDownloadFldrTask::GetShortDesc() {
    return fName.isEmpty() ? QByteArrayLiteral("Downloading folder...")
                           : "Downloading folder: " + fName + "...";
}

void CMyDownloadFldrTask::Process() {
    if (fFinished) {
        qWarning("Finished but still processing!!");
        return;
    }
    CMyDownloadTask::Process();
}

void CMyDownloadFldrTask::ProcessStages() {
    try {
        ProcessFolderStages();
    } catch (const SError& err) {
        if (err.errClass != 1 || err.code != FileErr::DoesNotFit) throw;
        // A resumed item's partial file and the data the server sends for it do not make the listed
        // file: nothing of the data was written.
        if (!StartOverUntrusted()) throw;
        RequestAgain();
    }
}

void CMyDownloadFldrTask::ProcessFolderStages() {
    switch (fStage) {
    case 0:
    case 1:
        SendRequestInTurn("Downloading Folder " + Quoted(fName), Tran_DownloadFldr);
        return;
    case 2: {
        if (!ReplyArrived()) return;
        const long count = UFieldData::GetInteger(fFields.get(), Field_FolderItemCount);
        if (count < 0 || count > FolderWire::kMaxItems) __Fail(1, FolderErr::BadItemCount);
        fItemCount = uint32_t(count);
        fTransferSize = uint32_t(UFieldData::GetInteger(fFields.get(), Field_TransferSize));
        fRefNum = uint32_t(UFieldData::GetInteger(fFields.get(), Field_RefNum));
        const auto waiting = uint32_t(UFieldData::GetInteger(fFields.get(), Field_WaitingCount));
        UFieldData::DeleteAllFields(fFields.get());
        if (fItemCount == 0) {
            // An empty folder: made locally, nothing to connect for.
            Complete();
            return;
        }
        if (EnterServerQueue(waiting)) return;
        StartConnection();
        return;
    }
    case 3: {
        if (!fTransport) __Fail(1, FileErr::TransferFailed);
        if (UTransport::GetConnectStatus(fTransport) != kTransportStatus_Connected) return;
        // The item exchange is short messages both ways; each answer goes out as soon as it is made.
        UTransport::SendWithoutDelay(fTransport);
        // The header and the request for the first item go in one send.
        const QByteArray opening = MakeTransferHeader(fRefNum, 0, 1) + U16(FolderWire::kActionNext);
        UTransport::Send(fTransport, opening.constData(), unsigned(opening.size()));
        fStats.startTime = NowSeconds();
        StartWaitingKeepAlive();
        fStage = 4;
        [[fallthrough]];
    }
    case 4:
    case 5:
    case 6:
    case 7:
        Exchange();
        return;
    case 10:
    default:
        return;
    }
}

bool CMyDownloadFldrTask::Fill() {
    if (fIn.size() >= kMaxHeld) return false;
    const uint32_t allowed = ReceiveAllowance(kReceiveChunk);
    if (allowed == 0) return false; // the limit's wake-up brings the next pass
    const qsizetype old = fIn.size();
    fIn.resize(old + allowed);
    const unsigned long n = UTransport::Receive(fTransport, fIn.data() + old, allowed);
    if (n < allowed) App().Files().Transfers().Limiter(false).GiveBack(allowed - n);
    fIn.resize(old + qsizetype(n));
    if (n) DataArrived();
    return n > 0;
}

void CMyDownloadFldrTask::Exchange() {
    // Every byte the connection delivered is used before a closed connection counts as lost: a server
    // that sends its last item and closes at once completes the download.
    uint64_t work = 0;
    const uint64_t before = fReceived;
    const int64_t passEnd = SteadyMs() + kPassMs;
    bool filledUnderLimit = false;
    for (;;) {
        bool progressed = false;
        switch (fStage) {
        case 4:
            if (fIn.size() >= 2) {
                fHeaderLength = GetU16BE(fIn.constData());
                // Kind and a level count at least; a path over 2048 bytes is never legal.
                if (fHeaderLength < 4 || uint32_t(fHeaderLength - 2) > Flat::kMaxPathData)
                    __Fail(1, FolderErr::BadItem);
                fIn.remove(0, 2);
                fStage = 5;
                progressed = true;
            }
            break;
        case 5:
            if (fIn.size() >= fHeaderLength) progressed = DecideItem();
            break;
        case 6:
            // A resumed item's data waits for the size it is checked against.
            if (fSizePending && !SettleSize()) return;
            if (fIn.size() >= 4) {
                fItemFlatSize = GetU32BE(fIn.constData());
                fIn.remove(0, 4);
                fItemReceived = 0;
                fStage = 7;
                progressed = true;
            }
            break;
        case 7:
            progressed = ReceiveItemData();
            break;
        default:
            return; // finished
        }
        if (fFinished) return;
        if (!progressed) {
            SendHeldNext(); // nothing is ever waited for with an answer unsent
            // Under a limit, one slice a pass leaves the other transfers theirs.
            if (filledUnderLimit) break;
            if (!Fill()) {
                // Waiting for the answer to our action: briefly here, rather than through the event loop.
                if (!fAwaitingAnswer || App().Files().Transfers().Limiter(false).IsLimited() ||
                    SteadyMs() >= passEnd || !UTransport::WaitToReceive(fTransport, kAnswerWaitMs) || !Fill())
                    break;
            }
            fAwaitingAnswer = false;
            filledUnderLimit = App().Files().Transfers().Limiter(false).IsLimited();
        }
        if (++work > 100000 || fReceived - before > kWorkPerPass || SteadyMs() >= passEnd) {
            // Enough for one pass: the event loop gets a turn, the next pass goes on.
            SendHeldNext();
            App().ScheduleTaskProcess();
            ShowStats();
            return;
        }
    }
    ShowStats();
    if (!UTransport::IsConnected(fTransport) && UTransport::GetReceiveSize(fTransport) == 0) ConnectionLost();
}

void CMyDownloadFldrTask::SendAction(uint16_t action, const QByteArray& more) {
    const QByteArray bytes = (fNextHeld ? U16(FolderWire::kActionNext) : QByteArray()) + U16(action) + more;
    fNextHeld = false;
    UTransport::Send(fTransport, bytes.constData(), unsigned(bytes.size()));
    fAwaitingAnswer = true;
}

void CMyDownloadFldrTask::SendHeldNext() {
    if (!fNextHeld) return;
    fNextHeld = false;
    SendAction(FolderWire::kActionNext);
}

bool CMyDownloadFldrTask::DecideItem() {
    const QByteArray header = fIn.left(fHeaderLength);
    fIn.remove(0, fHeaderLength);
    bool folder = false;
    QList<QByteArray> levels;
    if (!FolderWire::ReadItemHeader(header, folder, levels)) __Fail(1, FolderErr::BadItem);
    const QByteArray name = levels.takeLast();
    return DecideItem(folder, levels, name, CMyItemPlacer::LocalName(name, !folder));
}

bool CMyDownloadFldrTask::DecideItem(bool folder, const QList<QByteArray>& levels, const QByteArray& name,
                                     const QByteArray& local) {
    const int parent = fParentFd = fPlacer->Parent(levels);

    if (folder) {
        fItemText = fPlacer->ShownPath(local);
        fPlacer->MakeFolder(local);
        PassItem();
        return true;
    }

    fItemName = name;
    fFinalName = local;
    fPartialName = fFinalName + ".vpf";
    fItemText = fPlacer->ShownPath(fFinalName);
    // In a folder this download made, a name not placed yet has neither a partial nor a complete file.
    const bool unused = fPlacer->IsUnused(fFinalName);
    struct stat st {};
    if (!unused && ::fstatat(parent, fPartialName.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode)) {
        const int fd = ::openat(parent, fPartialName.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) FailSystemError(errno);
        QByteArray record;
        try {
            fFile = std::make_unique<CMyLocalFile>(QFile::decodeName(fPartialName));
            record = UFileSys::ResumeUnflatten(fFile.get(), fd);
        } catch (...) {
            fFile.reset();
            throw;
        }
        // The item's data can only be checked against the whole file's size, which the item exchange
        // does not carry: the listing of its folder tells it. It is asked for first, and the item's data
        // waits for it.
        QByteArray folderPath = UFileSys::MakePathData(fPath, fName);
        for (const QByteArray& level : levels)
            folderPath = UFileSys::MakePathData(folderPath, level);
        UFieldData::DeleteAllFields(fFields.get());
        UFieldData::AddField(fFields.get(), Field_FilePath, folderPath);
        SendRequest(Tran_GetFileList);
        fSizePending = true;
        fSizeDeadline = SteadyMs() + kSizeWaitMs;
        fSizeWait = App().TimerSource().NewTimer([this] { App().ScheduleTaskProcess(); });
        fSizeWait->Start(kSizeWaitMs, false);
        SendAction(FolderWire::kActionResume, U16(uint16_t(record.size())) + record);
        fTransferSize -= std::min<uint64_t>(fTransferSize, uint64_t(st.st_size));
        fStage = 6;
        return true;
    }
    if (!unused && ::fstatat(parent, fFinalName.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // Complete already (or something else of that name, which is left alone).
        if (S_ISREG(st.st_mode)) fTransferSize -= std::min<uint64_t>(fTransferSize, uint64_t(st.st_size));
        PassItem();
        return true;
    }
    SendItem();
    return true;
}

void CMyDownloadFldrTask::SendItem() {
    // The server starts on the file while we create it; should that fail, the download ends here anyway.
    SendAction(FolderWire::kActionSend);
    const int fd = ::openat(fParentFd, fPartialName.constData(),
                            O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) FailSystemError(errno);
    try {
        fFile = std::make_unique<CMyLocalFile>(QFile::decodeName(fPartialName));
        UFileSys::StartUnflatten(fFile.get(), fd);
    } catch (...) {
        fFile.reset();
        throw;
    }
    fStage = 6;
}

bool CMyDownloadFldrTask::SettleSize() {
    // Without a listing (refused, late, or not naming the file) the item is resumed as the server sends
    // it; with one, what is on disk plus the data fork must make the file listed.
    bool answered = false;
    try {
        answered = IsReplyComplete();
    } catch (const SError&) {
        fSizeDeadline = 0;
    }
    if (!answered && fSession && SteadyMs() < fSizeDeadline) return false;
    bool known = false;
    uint32_t size = 0;
    if (answered && ReceiveReply() == 0) {
        try {
            for (const SMyFileItem& item : ReadFileList(fFields.get()))
                if (!item.IsFolder() && item.name == fItemName) {
                    known = true;
                    size = item.size;
                }
        } catch (const SError&) {
            known = false;
        }
    }
    DisposeSession();
    UFieldData::DeleteAllFields(fFields.get());
    fSizeWait.reset();
    fSizePending = false;
    // A partial file longer than the file raises the same failure as data that does not fit.
    if (known) UFileSys::SetUnflattenFileSize(fFile.get(), size);
    return true;
}

bool CMyDownloadFldrTask::StartOverUntrusted() {
    const uint64_t had = UFileSys::GetUnflattenBaseOffset(fFile.get());
    fFile.reset();
    // What is on disk and what the server sends do not belong to the same file: the partial file goes
    // aside, where no later resume takes it up.
    const QByteArray aside = SetAsideUntrusted(fParentFd, fPartialName);
    if (!aside.isEmpty()) fSetAside = fPlacer->ShownPath(aside);
    // Each item starts over once.
    if (had == 0 || fStartedOver.contains(fItemText)) return false;
    fStartedOver.insert(fItemText);
    QByteArray text = "The server's answer for " + Quoted(QStringToMac(fItemText)) + " does not fit the " +
                      QByteArray::number(qulonglong(had)) + " bytes already downloaded";
    if (!fSetAside.isEmpty()) text += "; they were set aside as " + Quoted(QStringToMac(fSetAside));
    text += ". The file starts over from the beginning.";
    App().DisplayStandardMessage("Download Started Over", text, 1002, 0, false);
    return true;
}

void CMyDownloadFldrTask::PassItem() {
    // A folder, or a file that is here already, is answered with "next" even when it is the last item.
    SendAction(FolderWire::kActionNext);
    ++fItemsHandled;
    if (fItemsHandled >= fItemCount)
        Complete();
    else
        fStage = 4;
}

bool CMyDownloadFldrTask::ReceiveItemData() {
    const uint32_t want = fItemFlatSize - fItemReceived;
    const auto take = uint32_t(std::min<qsizetype>(fIn.size(), qsizetype(want)));
    const bool complete = take == want;
    // With the item's last bytes here the server goes on to the next item while this one is written and
    // takes its name; should either fail, the download ends here anyway.
    const bool last = fItemsHandled + 1 >= fItemCount;
    if (complete && !last) {
        // When the server sent the next item along, its answer takes this "next" with it.
        if (fIn.size() > take)
            fNextHeld = true;
        else
            SendAction(FolderWire::kActionNext);
    }
    if (take > 0) {
        UFileSys::ProcessUnflatten(fFile.get(), fIn.constData(), take);
        fIn.remove(0, take);
        fItemReceived += take;
        fReceived += take;
        App().Files().CountDownloaded(take);
    }
    if (!complete) return take > 0;
    ItemDone(last);
    return true;
}

namespace {

// A complete item file is closed and takes its final name ("NAME 2"... when that is taken).
void CloseAndName(std::unique_ptr<CMyLocalFile>& file, int parent, const QByteArray& partial,
                  const QByteArray& final) {
    UFileSys::StopUnflatten(file.get());
    file.reset();
    RenameNoReplaceAt(parent, partial, final);
}

} // namespace

void CMyDownloadFldrTask::ItemDone(bool last) {
    CheckUnflattenComplete(fFile.get());
    if (!last && AnswerNextFirst()) return;
    CloseAndName(fFile, fParentFd, fPartialName, fFinalName);
    fItemText.clear();
    ++fItemsHandled;
    if (last) {
        Complete();
        return;
    }
    fStage = 4;
}

bool CMyDownloadFldrTask::AnswerNextFirst() {
    // When the next item is here already and is another file in the same folder (not the last item, so
    // answering it cannot end the download), its answer goes out before this file is closed and named:
    // the server reads and sends it while we do that.
    if (fItemsHandled + 2 >= fItemCount || fIn.size() < 2) return false;
    const uint16_t length = GetU16BE(fIn.constData());
    if (fIn.size() < 2 + qsizetype(length)) return false;
    // A header ReadItemHeader refuses is left to the plain order, which fails on it.
    bool folder = false;
    QList<QByteArray> levels;
    if (!FolderWire::ReadItemHeader(fIn.mid(2, length), folder, levels) || folder) return false;
    // Names that could meet this file's partial or final name keep the plain order.
    const QByteArray nextName = levels.takeLast();
    const QByteArray next = CMyItemPlacer::LocalName(nextName, true);
    if (!fPlacer->IsCurrent(levels) || next == fFinalName || next == fPartialName ||
        next + ".vpf" == fFinalName)
        return false;

    std::unique_ptr<CMyLocalFile> done = std::move(fFile);
    const int parent = fParentFd;
    const QByteArray partial = fPartialName, final = fFinalName;
    ++fItemsHandled;
    fIn.remove(0, 2 + length);
    fStage = 5;
    try {
        DecideItem(false, levels, nextName, next);
    } catch (...) {
        try {
            CloseAndName(done, parent, partial, final);
        } catch (...) {
        }
        throw;
    }
    CloseAndName(done, parent, partial, final);
    return true;
}

void CMyDownloadFldrTask::Complete() {
    DisposeTransferTransport(fTransport);
    fPlacer.reset();
    fParentFd = -1;
    CloseFd(fFolderFd);
    fItemText.clear();
    App().SetTaskProgress(this, 10, 10);
    Finish();
    Report(true, {});
    App().PlaySoundIf(3, 135);
}

void CMyDownloadFldrTask::ShowStats() {
    const uint32_t number = std::min(fItemsHandled + 1, fItemCount);
    const auto total = uint32_t(std::min<uint64_t>(fTransferSize, 0xFFFFFFFFu));
    const auto done = uint32_t(std::min<uint64_t>(fReceived, total));
    QByteArray stats, text;
    uint32_t speed = 0, left = 0;
    const bool changed = TransferStatsText(App(), fStats, fReceived, fTransferSize, stats, speed, left);
    if (changed) {
        text = "Downloading folder " + Quoted(fName) + " (" + stats + ") [" + QByteArray::number(number) +
               " of " + QByteArray::number(fItemCount) + ']';
        App().SetTaskProgress(this, done, total, &text);
    } else {
        App().SetTaskProgress(this, done, total);
    }
    ShowProgress(fReceived, std::max<uint64_t>(fTransferSize, fReceived), changed ? &text : nullptr);
}

// --- folder upload -----------------------------------------------------------------------------------------

CMyUploadFldrTask::CMyUploadFldrTask(CMyApplication& app, const QByteArray& path, const QString& localFolder,
                                     bool resume, bool queued)
    : CMyUploadTask(
          app, "Uploading folder " + Quoted(QStringToMac(QFileInfo(localFolder).fileName()).left(255)), path,
          QStringToMac(QFileInfo(localFolder).fileName()).left(255), localFolder, queued, kUploadStep, true) {
    BuildRequest(resume);
    App().Files().MarkChanged(fPath);
    fStage = fQueued ? 0 : 1;
}

void CMyUploadFldrTask::RewindStages() {
    // The tree is walked anew; the server says for each file what it already has.
    fFile.reset();
    fCurrent = nullptr;
    fCurrentText.clear();
    fIn.clear();
    fItemsHandled = 0;
    fItemSize = 0;
    fItemSent = 0;
    fSizePending = false;
    fWalkOver = false;
    fSent = 0;
    fChunkSize = kUploadStep;
    fFinishingShown = false;
    BuildRequest(true);
}

void CMyUploadFldrTask::BuildRequest(bool resume) {
    const QByteArray real = RealPath(QFile::encodeName(fLocalPath));
    if (real.isEmpty()) FailSystemError(errno);
    CMyDLFldr::SWalk walk;
    walk.top = real;
    fTree = std::make_unique<CMyDLFldr>(real, fName, nullptr, true, walk);
    fSkipped = walk.skipped;
    const uint64_t items = fTree->GetTotalItems() - 1;
    if (items > uint64_t(FolderWire::kMaxItems)) __Fail(1, FolderErr::TooManyItems);
    fItemCount = uint32_t(items);
    fTotal = fTree->GetTotalFlatSize();
    // The walk starts with the folder itself, which is not announced.
    char buffer[FolderWire::kPathBuffer];
    char* pos = buffer + sizeof buffer;
    int space = int(sizeof buffer);
    uint16_t levels = 0;
    bool isFolder = false;
    const CMyDLItem* first = fTree->GetNextItem(pos, space, levels, isFolder);
    if (!first || !isFolder || levels != 1) qWarning("corrupt folder hierarchy!");

    UFieldData::AddField(fFields.get(), Field_FileName, fName);
    if (!fPath.isEmpty()) UFieldData::AddField(fFields.get(), Field_FilePath, fPath);
    UFieldData::AddInteger(fFields.get(), Field_TransferSize,
                           long(std::min<uint64_t>(fTree->GetTotalSize(), 0xFFFFFFFFu)));
    UFieldData::AddInteger(fFields.get(), Field_FolderItemCount, long(fItemCount));
    if (resume) UFieldData::AddInteger(fFields.get(), Field_FileTransferOptions, 1);
}

CMyUploadFldrTask::~CMyUploadFldrTask() {
    DisposeTransferTransport(fTransport);
    fFile.reset();
    ReportUnfinished();
}

void CMyUploadFldrTask::FillResult(SMyTransferResult& r) const {
    r.folder = true;
    if (!r.ok && !fCurrentText.isEmpty()) r.error += QStringLiteral(" (at %1)").arg(fCurrentText);
    r.skipped = fSkipped;
}

QByteArray CMyUploadFldrTask::GetShortDesc() {
    return fName.isEmpty() ? QByteArrayLiteral("Uploading folder...") : "Uploading folder: " + fName + "...";
}

void CMyUploadFldrTask::Process() {
    if (fFinished) return;
    CMyUploadTask::Process();
}

void CMyUploadFldrTask::ProcessStages() {
    switch (fStage) {
    case 0:
    case 1:
        SendRequestInTurn("Uploading folder " + Quoted(fName), Tran_UploadFldr);
        return;
    case 2: {
        if (!ReplyArrived()) return;
        fRefNum = uint32_t(UFieldData::GetInteger(fFields.get(), Field_RefNum));
        UFieldData::DeleteAllFields(fFields.get());
        if (fItemCount == 0) {
            // The folder itself was made by the request; nothing below it to send.
            Complete();
            return;
        }
        fTransport = App().Files().StartTransferTransportConnect();
        fStage = 3;
        return;
    }
    case 3: {
        if (!fTransport) __Fail(1, FileErr::TransferFailed);
        if (UTransport::GetConnectStatus(fTransport) != kTransportStatus_Connected) return;
        SendHeader(0, 1);
        UTransport::IsReadyToReceive(fTransport, 2);
        fStage = 4;
        [[fallthrough]];
    }
    default:
        Exchange();
        return;
    }
}

bool CMyUploadFldrTask::Fill() {
    if (fIn.size() >= kMaxHeld) return false;
    const qsizetype old = fIn.size();
    fIn.resize(old + 4096);
    const unsigned long n = UTransport::Receive(fTransport, fIn.data() + old, 4096);
    fIn.resize(old + qsizetype(n));
    return n > 0;
}

void CMyUploadFldrTask::Exchange() {
    uint64_t work = 0;
    for (;;) {
        bool progressed = false;
        switch (fStage) {
        case 4:
            if (fIn.size() >= 2) {
                const uint16_t action = GetU16BE(fIn.constData());
                fIn.remove(0, 2);
                // Only "next" asks for something; anything else is read and passed over.
                if (action == FolderWire::kActionNext) AnnounceNext();
                progressed = true;
            }
            break;
        case 5: {
            uint16_t action = 0;
            QByteArray record;
            const int taken = FolderWire::ReadFileAction(fIn, action, record);
            if (taken < 0) __Fail(1, FolderErr::BadAction);
            if (taken == 0) break;
            fIn.remove(0, taken);
            if (action == FolderWire::kActionNext) {
                // The server has this file already.
                fTotal -= std::min<uint64_t>(fTotal, fCurrent->flatSize);
                ++fItemsHandled;
                fCurrent = nullptr;
                AnnounceNext();
            } else {
                StartItem(record);
            }
            progressed = true;
            break;
        }
        case 6:
            SendMore();
            progressed = fStage != 6;
            break;
        default:
            return;
        }
        if (fFinished) return;
        if (!progressed && (fStage == 6 || !Fill())) break;
        if (++work > 100000) {
            App().ScheduleTaskProcess();
            break;
        }
    }
    ShowStats();
    if (fFinished) return;
    if (!UTransport::IsConnected(fTransport) && UTransport::GetReceiveSize(fTransport) == 0 &&
        fIn.size() < 2) {
        // Complete only when everything was announced, handed over and has left.
        if (fStage == 4 && !fCurrent && fItemsHandled >= fItemCount && !fFile &&
            UTransport::GetUnsentSize(fTransport) == 0) {
            Complete();
            return;
        }
        ConnectionLost();
    }
}

bool CMyUploadFldrTask::AnnounceNext() {
    for (;;) {
        char buffer[FolderWire::kPathBuffer];
        char* const end = buffer + sizeof buffer;
        char* pos = end;
        int space = int(sizeof buffer);
        uint16_t levels = 0;
        bool isFolder = false;
        const CMyDLItem* item = fTree->GetNextItem(pos, space, levels, isFolder);
        if (!item) {
            fWalkOver = true;
            Complete();
            return false;
        }
        if (space < FolderWire::kMinPathRoom) {
            // Too deep for the path of an item: counted, not sent, and said so.
            ++fItemsHandled;
            fSkipped << QStringLiteral("%1: its path is too long to send").arg(MacToQString(item->name));
            continue;
        }
        // The path below the uploaded folder: without the folder's own level.
        const int first = 3 + uint8_t(pos[2]);
        const QByteArray path = U16(uint16_t(levels - 1)) + QByteArray(pos + first, int(end - pos - first));
        const QByteArray header = U16(uint16_t(2 + path.size())) + U16(isFolder ? 1 : 0) + path;
        UTransport::Send(fTransport, header.constData(), unsigned(header.size()));
        if (isFolder) {
            ++fItemsHandled;
            fStage = 4;
        } else {
            fCurrent = item;
            fCurrentText = item->file;
            fStage = 5;
        }
        return true;
    }
}

void CMyUploadFldrTask::StartItem(const QByteArray& record) {
    fFile = std::make_unique<CMyLocalFile>(fCurrent->file);
    if (record.isEmpty())
        UFileSys::StartFlatten(fFile.get());
    else
        UFileSys::ResumeFlatten(fFile.get(), record);
    fItemSize = UFileSys::GetFlattenSize(fFile.get());
    // What the server has already is not sent again.
    if (fCurrent->flatSize > fItemSize) fTotal -= std::min<uint64_t>(fTotal, fCurrent->flatSize - fItemSize);
    fItemSent = 0;
    fSizePending = true;
    fStage = 6;
    SendMore();
}

void CMyUploadFldrTask::SendMore() {
    if (fStage != 6 || !UTransport::IsConnected(fTransport)) return;
    if (fItemSent < fItemSize) {
        const unsigned long unsent = UTransport::GetUnsentSize(fTransport);
        if (unsent > fChunkSize && !UTransport::IsReadyToSend(fTransport)) return;
        const uint64_t now = NowSeconds();
        if (fItemSize > kUploadStep - 1) {
            if (unsent == 0) fChunkSize += kUploadStep;
            if (now - fLastSendTime < 10) fChunkSize += kUploadStep;
        } else {
            fChunkSize = std::max(fChunkSize, fItemSize);
        }
        fChunkSize = std::min(fChunkSize, kMaxChunk);
        fLastSendTime = now;
        const uint32_t size = SendAllowance(std::min(fChunkSize, fItemSize - fItemSent));
        if (size == 0) return; // the limit's wake-up brings the next pass
        // The item's size goes in front of its first chunk: one send, so the data does not wait for
        // the acknowledgement of a 4-byte segment.
        QByteArray prefix;
        if (fSizePending) {
            prefix.resize(4);
            PutU32BE(prefix.data(), fItemSize);
        }
        fSizePending = false;
        SendFlattened(fFile.get(), size, prefix);
        fItemSent += size;
        UTransport::NotifyReadyToSend(fTransport);
    }
    if (fItemSent >= fItemSize) {
        // Handed over: the server's next action says it has it.
        fFile.reset();
        fCurrent = nullptr;
        ++fItemsHandled;
        fStage = 4;
        UTransport::IsReadyToReceive(fTransport, 2);
    }
}

void CMyUploadFldrTask::Complete() {
    DisposeTransferTransport(fTransport);
    fFile.reset();
    fCurrentText.clear();
    App().SetTaskProgress(this, 10, 10);
    Finish();
    Report(true, {});
    App().PlaySoundIf(3, 135);
}

void CMyUploadFldrTask::ShowStats() {
    if (!fTransport) return;
    const uint64_t done = BytesGone();
    QByteArray text;
    if (fItemsHandled >= fItemCount && done >= fSent) {
        text = ShowFinishing("folder " + Quoted(fName));
    } else {
        QByteArray stats;
        uint32_t speed = 0, left = 0;
        const auto total = uint32_t(std::min<uint64_t>(std::max(fTotal, done), 0xFFFFFFFFu));
        if (TransferStatsText(App(), fStats, done, fTotal, stats, speed, left)) {
            text = "Uploading folder " + Quoted(fName) + " (" + stats + ") [" +
                   QByteArray::number(fItemsHandled) + " of " + QByteArray::number(fItemCount) + ']';
            App().SetTaskProgress(this, uint32_t(std::min<uint64_t>(done, total)), total, &text);
        } else {
            App().SetTaskProgress(this, uint32_t(std::min<uint64_t>(done, total)), total);
        }
    }
    ShowProgress(done, std::max(fTotal, done), text.isEmpty() ? nullptr : &text);
}
