/*
 * Keeps the list of trackers, runs the listings that fill the server tree, connects to chosen
 * rows, and stores bookmarks and window settings. Trackers live in fTrackers and are shown in
 * fTree, tied together by a numeric id; id 0 belongs to the Bookmarks row. A refresh clears a row
 * and starts a task, which reports back through AddListFromData, SetStatusMsg and ListingEnded.
 * Bookmark rows are rebuilt from the files in the folder after a change. Passwords travel apart
 * from the files, through the keyring, under a key made from address and login.
 */
#include "servers/CMyTracker.h"

#include "base/ByteOrder.h"
#include "base/SError.h"
#include "client/CMyApplication.h"
#include "client/CommandNumbers.h"
#include "client/MacText.h"
#include "crypto/VTCrypt.h"
#include "platform/ClientHome.h"
#include "protocol/UTransport.h"
#include "servers/TrackerTasks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

constexpr uint32_t kSectionVersion = 3;
// Bytes before the first tracker entry; BuildPrefsSection fills them by fixed offsets and
// ParsePrefsSection begins its walk right after them.
constexpr std::size_t kSectionHeader = 30;
// Longest text kept in memory. A stored length byte can say 255, so TakeText may keep one byte
// less than it steps over.
constexpr std::size_t kMaxTrackerText = 254;

// Appends one length byte and then the text. The cut at 255 keeps the length within that byte: a
// 300-byte text becomes 255 followed by its first 255 bytes, 256 bytes in all.
void PutText(QByteArray& out, const QByteArray& text) {
    const QByteArray kept = text.left(255);
    out += char(kept.size());
    out += kept;
}

// Reads one text written by PutText and moves pos behind it. On failure pos and out stay as they
// were; on success pos is never beyond size, which callers rely on when they subtract.
bool TakeText(const uint8_t* data, std::size_t size, std::size_t& pos, QByteArray& out) {
    if (pos >= size) return false;
    const std::size_t length = data[pos];
    // The check above guarantees pos < size, so this unsigned subtraction cannot wrap.
    if (size - pos - 1 < length) return false;
    out = QByteArray(reinterpret_cast<const char*>(data + pos + 1),
                     qsizetype(std::min(length, kMaxTrackerText)));
    // Steps over the full stored length, not the shortened one. With a length byte of 255, 254
    // bytes are kept but pos moves by 256, so the next field is still found.
    pos += 1 + length;
    return true;
}

// The entry is found by address and login together, so changing either one leads to a different
// keyring entry. The name plays no part.
SMyCredentialKey TrackerKey(const SMyTrackerInfo& tracker) {
    return {"tracker", tracker.address, tracker.login};
}

// The first part keeps a bookmark's password apart from a tracker's with the same address and
// login.
SMyCredentialKey BookmarkKey(const SMyBookmark& bookmark) {
    return {"bookmark", bookmark.address, bookmark.login};
}

} // namespace

CMyTracker::CMyTracker(CMyApplication& app) : fApp(app) {
    // The tracker list is a section of the preferences.
    fApp.Prefs().SetTrackerSection(this);
    fSearchTimer.setSingleShot(true);
    // The timer is also the context object, so the connection ends with it and the lambda cannot
    // run after this object's members are gone.
    QObject::connect(&fSearchTimer, &QTimer::timeout, &fSearchTimer, [this] { ApplySearchNow(); });
    // Tracker ids start at 1, which leaves 0 free for this row.
    fTree.AddTopRow(0, "Bookmarks");
    fTree.onRenameBookmark = [this](const QString& file, const QString& name) {
        return RenameBookmark(file, name);
    };
}

// The preferences hold a plain pointer to this object, so it is taken back before the object goes.
// Passwords in memory are then overwritten, not just freed.
CMyTracker::~CMyTracker() {
    fApp.Prefs().SetTrackerSection(nullptr);
    for (SMyTrackerInfo& tracker : fTrackers)
        WipeSecret(tracker.password);
}

// A new store has not failed yet, so the notice about unsaved passwords may appear once more.
void CMyTracker::SetCredentialStore(std::unique_ptr<CMyCredentialStore> store) {
    fCredentials = std::move(store);
    fToldNoKeyring = false;
}

// Made on first use, so a store set beforehand means the desktop's keyring is not opened here at
// all.
CMyCredentialStore& CMyTracker::Credentials() {
    if (!fCredentials) fCredentials = CMyCredentialStore::NewSecretService();
    return *fCredentials;
}

// The pointer goes into fTrackers: adding or removing a tracker can make it invalid, so it should
// not be held across such calls. Null means no tracker has this id.
const SMyTrackerInfo* CMyTracker::FindTracker(uint16_t id) const {
    for (const SMyTrackerInfo& tracker : fTrackers)
        if (tracker.id == id) return &tracker;
    return nullptr;
}

// --- passwords ------------------------------------------------------------------------------------------

void CMyTracker::KeepPassword(const SMyCredentialKey& key, const QByteArray& password) {
    // An empty password means "forget it": the old entry is removed, so a later FindPassword does
    // not bring back a password the user cleared.
    if (password.isEmpty()) {
        Credentials().Remove(key);
        return;
    }
    QString why;
    if (Credentials().Write(key, password, &why)) return;
    // The flag is set before the message is shown and stays set until another store is installed,
    // so saving several passwords without a keyring gives one message.
    if (fToldNoKeyring) return;
    fToldNoKeyring = true;
    fApp.DisplayStandardMessage(
        "Password Not Saved",
        QStringToMac(QStringLiteral("No desktop keyring could be reached (%1), so passwords are not saved "
                                    "this time; Vantrel never writes them into its files. Everything "
                                    "else is saved.")
                         .arg(why)),
        1002, 0, false);
}

std::optional<QByteArray> CMyTracker::FindPassword(const SMyCredentialKey& key) {
    return Credentials().Read(key);
}

// --- the window ---------------------------------------------------------------------------------------

void CMyTracker::ShowServersWindow() {
    // The bookmarks are read again even without a front end, so files changed on disk meanwhile
    // show up.
    if (fFrontEnd) fFrontEnd->ShowServersWindow();
    RefreshBookmarks();
}

// Finished tasks do not count: one may still be in the application's list while its tracker is
// free to be listed again.
bool CMyTracker::SearchTrackServTask(uint16_t id) const {
    for (CMyTask* task : fApp.GetTasks())
        if (auto* listing = dynamic_cast<CMyGetTrackServListTask*>(task);
            listing && !listing->fFinished && listing->TrackerId() == id)
            return true;
    return false;
}

// Works by id, so it can be called repeatedly: an existing row just takes the current name.
void CMyTracker::EnsureTopRow(const SMyTrackerInfo& tracker) {
    if (!fTree.HasTopRow(tracker.id))
        fTree.AddTopRow(tracker.id, tracker.name);
    else
        fTree.RenameTopRow(tracker.id, tracker.name);
}

void CMyTracker::RebuildTopRows() {
    for (const SMyTrackerInfo& tracker : fTrackers)
        EnsureTopRow(tracker);
}

CMyTaskHandle CMyTracker::StartListing(const SMyTrackerInfo& tracker) {
    // Forgets that the cap was reported, so a new listing of the same tracker can report it again.
    fCapReported.erase(std::remove(fCapReported.begin(), fCapReported.end(), tracker.id), fCapReported.end());
    // Login and password are sent along only when the flag is exactly 1; otherwise the task gets
    // empty texts, even if the entry still holds a login.
    const bool account = tracker.accountFlag == 1;
    const CMyTaskHandle task =
        (new CMyGetTrackServListTask(fApp, *this, tracker.address, tracker.name, tracker.id,
                                     account ? tracker.login : QByteArray(),
                                     account ? tracker.password : QByteArray()))
            ->Handle();
    fTree.SetStatus(tracker.id, "Connecting...");
    return task;
}

// Trackers with a listing under way are skipped before their row is cleared, so servers that have
// already arrived are not lost and no second listing fills the same row.
void CMyTracker::RefreshTrackers() {
    RefreshBookmarks();
    for (const SMyTrackerInfo& tracker : fTrackers) {
        if (SearchTrackServTask(tracker.id)) continue;
        EnsureTopRow(tracker);
        fTree.ClearServers(tracker.id);
        StartListing(tracker);
    }
}

// Returns an empty handle when no listing starts: for the bookmarks, an unknown id, a listing
// already under way, or a row that has servers when onlyIfEmpty is set.
CMyTaskHandle CMyTracker::RefreshTracker(uint16_t id, bool onlyIfEmpty) {
    if (id == 0) {
        RefreshBookmarks();
        return {};
    }
    const SMyTrackerInfo* tracker = FindTracker(id);
    if (!tracker || SearchTrackServTask(id)) return {};
    if (onlyIfEmpty && fTree.ServerCount(id) != 0) return {};
    // The row has to exist before it is cleared and before StartListing writes a status to it.
    EnsureTopRow(*tracker);
    fTree.ClearServers(id);
    return StartListing(*tracker);
}

// --- what the listing tasks report ----------------------------------------------------------------------

void CMyTracker::AddListFromData(uint16_t id, const std::vector<SMyTrackedServer>& servers) {
    // A tracker deleted while it was being listed: the batch has nowhere to go.
    if (!FindTracker(id) || !fTree.HasTopRow(id)) return;
    // Batches add up against the cap. With a cap of 65535, 65500 servers present and a batch of
    // 50, room is 35 and the last 15 are dropped. The comparison avoids an unsigned wrap when the
    // cap was lowered below the present count.
    const std::size_t have = fTree.ServerCount(id);
    const std::size_t room = have < fServerCap ? fServerCap - have : 0;
    std::vector<SMyServerInfo> rows;
    rows.reserve(std::min(room, servers.size()));
    for (std::size_t i = 0; i < servers.size() && i < room; ++i) {
        SMyServerInfo row;
        row.icon = 233;
        row.ip = servers[i].ip;
        row.port = servers[i].port;
        row.users = servers[i].users;
        row.name = servers[i].name;
        row.description = servers[i].description;
        rows.push_back(std::move(row));
    }
    fTree.AddServers(id, std::move(rows));
    // Reaching the cap exactly is not reported; a batch has to hold at least one server that does
    // not fit. fCapReported limits this to one message per listing, however many batches follow.
    if (servers.size() > room &&
        std::find(fCapReported.begin(), fCapReported.end(), id) == fCapReported.end()) {
        fCapReported.push_back(id);
        // Cannot be null here, as the check at the top already found this id.
        const SMyTrackerInfo* tracker = FindTracker(id);
        fApp.DisplayStandardMessage("Servers",
                                    "The tracker \"" + tracker->name + "\" lists more than " +
                                        QByteArray::number(qulonglong(fServerCap)) +
                                        " servers; only the first " +
                                        QByteArray::number(qulonglong(fServerCap)) + " are kept.",
                                    1002, 0, false);
    }
}

void CMyTracker::SetStatusMsg(uint16_t id, const QByteArray& text) {
    fTree.SetStatus(id, text);
}

// A task that neither finished nor was refused was cut short, so its row would otherwise keep an
// unfinished status. In the other two cases the status already shown is left alone.
void CMyTracker::ListingEnded(uint16_t id, CMyGetTrackServListTask* task) {
    if (!task->fFinished && !task->WasRefused()) fTree.SetStatus(id, "Closed");
}

// --- the tracker list -------------------------------------------------------------------------------------

uint16_t CMyTracker::AddTrackerInList(SMyTrackerInfo info) {
    // An id in the passed info is overwritten. Ids hold for this run only; BuildPrefsSection does
    // not store them.
    info.id = fNextId++;
    // Cut to the length TakeText would keep, so the login used now equals the one read back from
    // the preferences.
    info.login = info.login.left(kMaxTrackerText);
    info.password = info.password.left(kMaxTrackerText);
    fTrackers.push_back(info);
    EnsureTopRow(info);
    return info.id;
}

// Replaces the whole entry, password included, so the caller must pass all fields and not just the
// changed ones. The id decides which entry is meant; false when there is none.
bool CMyTracker::UpdateTrackerInList(const SMyTrackerInfo& info) {
    for (SMyTrackerInfo& tracker : fTrackers) {
        if (tracker.id != info.id) continue;
        tracker = info;
        EnsureTopRow(tracker);
        return true;
    }
    return false;
}

void CMyTracker::NewTracker() {
    if (fFrontEnd) fFrontEnd->ShowTrackerEditor({}, true);
}

void CMyTracker::EditTracker(uint16_t id) {
    // The tracker may have gone since its row was chosen; then no editor opens.
    const SMyTrackerInfo* tracker = FindTracker(id);
    if (tracker && fFrontEnd) fFrontEnd->ShowTrackerEditor(*tracker, false);
}

bool CMyTracker::SaveTrackerEdit(SMyTrackerInfo info, bool isNew) {
    // Trimmed before anything else uses it: the address is part of the keyring key and can become
    // the name, and an address of blanks has to count as empty.
    info.address = info.address.trimmed();
    if (info.address.isEmpty()) {
        fApp.DisplayStandardMessage("Need Address", "Please enter the address of this tracker.", 1002, 1,
                                    false);
        return false;
    }
    if (info.name.isEmpty()) info.name = info.address;
    // Reduces the flag to 0 or 1, the two values that parsing the preferences can give.
    if (info.accountFlag != 1) info.accountFlag = 0;
    // The password belongs in the keyring; the list keeps it in memory for the listings of this run.
    if (info.accountFlag == 1) KeepPassword(TrackerKey(info), info.password);
    // A tracker deleted while its editor was open is no longer found, so saving adds it again
    // under a new id.
    if (isNew || !FindTracker(info.id))
        AddTrackerInList(info);
    else
        UpdateTrackerInList(info);
    return true;
}

bool CMyTracker::RemoveItem(const QModelIndex& index) {
    switch (fTree.KindOf(index)) {
    case EMyServerRowKind::Tracker: {
        // Read first, because the index stops being valid once the row is removed. The loop walks
        // a copy of the task list, as deleting a task may change the application's own list.
        const uint16_t id = fTree.OwnerOf(index);
        // A listing under way has nowhere to put its servers any more; it ends with the row.
        for (CMyTask* task : std::vector<CMyTask*>(fApp.GetTasks()))
            if (auto* listing = dynamic_cast<CMyGetTrackServListTask*>(task);
                listing && listing->TrackerId() == id)
                delete listing;
        // List entry and row go together; an entry left behind would get its row back at the next
        // refresh.
        fTrackers.erase(std::remove_if(fTrackers.begin(), fTrackers.end(),
                                       [id](const SMyTrackerInfo& t) { return t.id == id; }),
                        fTrackers.end());
        fTree.RemoveTopRow(id);
        return true;
    }
    case EMyServerRowKind::Bookmark: {
        const SMyServerInfo* row = fTree.ServerAt(index);
        if (!row) return false;
        // This path is the file itself, set by RefreshBookmarks; the row's name would lack the
        // extension.
        const QString file = row->file;
        // The keyring entry stays: the trash can give the file back, and it finds its password again.
        if (!QFile::moveToTrash(file)) {
            fApp.DisplayStandardMessage("Delete",
                                        QStringToMac(QStringLiteral("\"%1\" could not be moved to the trash.")
                                                         .arg(QFileInfo(file).fileName())),
                                        1002, 1, false);
            return false;
        }
        RefreshBookmarks();
        return true;
    }
    default:
        return false;
    }
}

// --- connecting ---------------------------------------------------------------------------------------

void CMyTracker::ConnectTo(const QModelIndex& index, bool showDialog) {
    // Decides among three cases: a tracker opens its editor, a bookmark supplies login, password
    // and secure choice from its file, and a listed server has just an address.
    const EMyServerRowKind kind = fTree.KindOf(index);
    if (kind == EMyServerRowKind::Tracker) {
        EditTracker(fTree.OwnerOf(index));
        return;
    }
    const SMyServerInfo* row = fTree.ServerAt(index);
    if (!row) return;
    if (kind == EMyServerRowKind::Bookmark) {
        SMyBookmark bookmark;
        ReadBookmark(row->file, bookmark);
        if (showDialog)
            fApp.FrontEnd().ShowConnectWindow(bookmark.address, bookmark.login, bookmark.password,
                                              bookmark.secure, false);
        else
            fApp.DoConnect(bookmark.address, row->name, bookmark.login, bookmark.password, false, true,
                           bookmark.secure);
        // The password may have come from the keyring, so this local copy is overwritten once it
        // has been handed on.
        WipeSecret(bookmark.password);
        return;
    }
    // A listing gives no account, so login and password stay empty and secure is false in both
    // calls below.
    const QByteArray address = UTrackerProtocol::AddressText(row->ip, row->port);
    if (showDialog)
        fApp.FrontEnd().ShowConnectWindow(address, {}, {}, false, false);
    else
        fApp.DoConnect(address, row->name, {}, {}, false, true, false);
}

// --- the search field -----------------------------------------------------------------------------------

void CMyTracker::SetSearchText(const QString& text) {
    fSearchText = text;
    // Starting a running timer restarts it, so typing at 0, 400 and 900 ms filters the tree once,
    // at 1900 ms.
    fSearchTimer.start(kSearchDelayMs);
}

void CMyTracker::ApplySearchNow() {
    // Stops a pending run, so a direct call is not followed by the same filter being applied
    // again.
    fSearchTimer.stop();
    fTree.SetFilter(fSearchText);
}

// --- bookmarks --------------------------------------------------------------------------------------------

QString CMyTracker::BookmarksFolder() {
    // The rename below happens only while nothing named "Bookmarks" exists, so an existing folder
    // is never replaced. It has to come before the folder is asked for at the end.
    const QString path = QDir(ClientHome::Path()).filePath(QStringLiteral("Bookmarks"));
    if (!QFileInfo::exists(path)) {
        // An older layout kept bookmarks in "Servers".
        const QString old = QDir(ClientHome::Path()).filePath(QStringLiteral("Servers"));
        if (QFileInfo(old).isDir()) QDir().rename(old, path);
    }
    return ClientHome::BookmarksFolder();
}

std::vector<std::pair<QString, QString>> CMyTracker::ListBookmarkFiles() {
    std::vector<std::pair<QString, QString>> out;
    // Hidden files are listed too, although RenameBookmark refuses to create such names.
    const QDir folder(BookmarksFolder());
    for (const QFileInfo& info :
         folder.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase)) {
        if (!UBookmarkFile::IsBookmarkName(info.fileName())) continue;
        // Drops the four characters of the extension: "Home.vbm" is listed as "Home".
        out.emplace_back(info.fileName().chopped(4), info.absoluteFilePath());
    }
    return out;
}

bool CMyTracker::RenameBookmark(const QString& file, const QString& newName) {
    QString name = newName.trimmed();
    // An extension typed by the user is taken off because it is added again below; otherwise
    // "Home.vbm" would become "Home.vbm.vbm".
    if (UBookmarkFile::IsBookmarkName(name)) name.chop(4);
    // A name stays a name in the Bookmarks folder: no slashes, no hidden files, nothing empty.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.'))) {
        fApp.DisplayStandardMessage(
            "Rename", QStringToMac(QStringLiteral("\"%1\" cannot be a bookmark's name.").arg(newName)), 1002,
            1, false);
        return false;
    }
    // Built from the file's own folder, so renaming never moves a bookmark elsewhere.
    const QString target = QFileInfo(file).dir().filePath(name + QStringLiteral(".vbm"));
    // An unchanged name counts as success and leaves the disk alone; without this the file would
    // be found to be in its own way.
    if (target == file) return true;
    // The keyring entry names the server and the login, so the renamed file still finds its password.
    // Bookmark names are told apart without regard to case.
    bool taken = QFileInfo::exists(target);
    // With "Home" and "Work" present, renaming "Work" to "HOME" is refused. The bookmark itself is
    // left out of the comparison, so "Work" may become "work".
    for (const auto& [other, path] : ListBookmarkFiles())
        taken = taken || (path != file && other.compare(name, Qt::CaseInsensitive) == 0);
    // The rename is tried only when the name is free, and a failure on disk gives the same message
    // as a taken name.
    if (taken || !QFile::rename(file, target)) {
        fApp.DisplayStandardMessage(
            "Rename", QStringToMac(QStringLiteral("The bookmark could not be renamed to \"%1\".").arg(name)),
            1002, 1, false);
        return false;
    }
    RefreshBookmarks();
    return true;
}

// Builds the rows from file names alone, without opening the files, so a damaged bookmark is still
// listed and can be renamed or deleted. The whole folder is read before the old rows are cleared.
void CMyTracker::RefreshBookmarks() {
    std::vector<SMyServerInfo> rows;
    for (const auto& [name, path] : ListBookmarkFiles()) {
        SMyServerInfo row;
        row.icon = 408;
        row.name = QStringToMac(name);
        row.file = path;
        rows.push_back(std::move(row));
    }
    fTree.ClearServers(0);
    if (rows.empty()) fTree.SetStatus(0, "0/0");
    fTree.AddServers(0, std::move(rows));
}

bool CMyTracker::ReadBookmark(const QString& path, SMyBookmark& out) {
    const bool read = UBookmarkFile::Read(path, out);
    // The keyring is asked only after a successful read, since the key comes from the address and
    // login just read. A password in the file takes precedence.
    if (read && out.password.isEmpty()) {
        if (std::optional<QByteArray> kept = FindPassword(BookmarkKey(out))) out.password = *kept;
    }
    return read;
}

void CMyTracker::SaveServerFile(const QString& path, const SMyBookmark& bookmark) {
    // Works on a copy, so the caller keeps its full fields and its password, which is still needed
    // below.
    SMyBookmark stored = bookmark;
    stored.address = stored.address.left(UBookmarkFile::kMaxAddress);
    stored.login = stored.login.left(32);
    stored.password.clear();
    UBookmarkFile::Write(path, stored);
    // The key uses the shortened address and login, because ReadBookmark will build its key from
    // what the file holds. An empty password removes the entry. This comes after the write, so an
    // error thrown there leaves the keyring as it was.
    KeepPassword(BookmarkKey(stored), bookmark.password.left(32));
}

bool CMyTracker::SaveBookmarkAs(const QString& proposedName, const SMyBookmark& bookmark) {
    // Without a front end there is nobody to ask for a file name, so nothing is saved.
    if (!fFrontEnd) return false;
    const QString path = fFrontEnd->AskBookmarkFile(BookmarksFolder(), proposedName + QStringLiteral(".vbm"));
    if (path.isEmpty()) return false;
    fApp.RunGuarded([&] { SaveServerFile(path, bookmark); });
    RefreshBookmarks();
    return true;
}

namespace {

// Gathers the live connection's fields, for example "host:1234" from the text "host" and port
// 1234. The result holds the real password; callers wipe it after saving.
SMyBookmark CurrentServerBookmark(CMyApplication& app) {
    SMyBookmark bookmark;
    bookmark.address = app.GetServerAddress().text + ':' + QByteArray::number(app.GetServerAddress().port);
    bookmark.login = app.GetUserLogin();
    bookmark.password = app.GetUserPassword();
    // The choice follows the present connection: secure when a crypt object exists now.
    bookmark.secure = gCrypt != nullptr;
    return bookmark;
}

// A connection alone is not enough: before login is complete there is no account worth
// bookmarking.
bool LoggedIn(CMyApplication& app) {
    return app.IsConnected() && (app.GetConnectionFlags() & kConn_LoggedIn);
}

} // namespace

bool CMyTracker::CanSaveServerBookmark() const {
    return LoggedIn(fApp);
}

bool CMyTracker::DoSaveServerBookmark() {
    if (!LoggedIn(fApp)) return false;
    SMyBookmark bookmark = CurrentServerBookmark(fApp);
    // A server without a name is proposed under its address.
    const QByteArray name = fApp.GetServerName().isEmpty() ? bookmark.address : fApp.GetServerName();
    // A name is a file name here: a slash cannot be part of it.
    const bool saved =
        SaveBookmarkAs(MacToQString(name).replace(QLatin1Char('/'), QLatin1Char('-')), bookmark);
    WipeSecret(bookmark.password);
    return saved;
}

QString CMyTracker::SaveCurrentServerAs(const QString& name) {
    // Unlike DoSaveServerBookmark, which returns false, this raises an error, as its caller
    // expects a path back.
    if (!LoggedIn(fApp)) __Fail(ErrClass::Network, 102);
    QString fileName = name;
    // Keeps the name from pointing into another folder: "a/b" is saved as "a-b.vbm".
    fileName.replace(QLatin1Char('/'), QLatin1Char('-'));
    if (!UBookmarkFile::IsBookmarkName(fileName)) fileName += QStringLiteral(".vbm");
    const QString path = QDir(BookmarksFolder()).filePath(fileName);
    SMyBookmark bookmark = CurrentServerBookmark(fApp);
    SaveServerFile(path, bookmark);
    WipeSecret(bookmark.password);
    RefreshBookmarks();
    return path;
}

// --- the preferences section -----------------------------------------------------------------------------

QByteArray CMyTracker::BuildPrefsSection(const std::vector<SMyTrackerInfo>& trackers,
                                         const SWindowPlace& place) {
    // Header, high byte first: version at 0, window place at 12 to 19, visible flag at 21, total
    // size at 22, tracker count at 26. Bytes not set here stay zero.
    QByteArray out(int(kSectionHeader), '\0');
    // Valid only until the first append, which may move the buffer; the size is therefore written
    // through a fresh pointer at the end.
    char* p = out.data();
    PutU32BE(p, kSectionVersion);
    PutU16BE(p + 12, uint16_t(place.left));
    PutU16BE(p + 14, uint16_t(place.top));
    PutU16BE(p + 16, uint16_t(place.right));
    PutU16BE(p + 18, uint16_t(place.bottom));
    p[21] = place.visible ? 1 : 0;
    PutU32BE(p + 26, uint32_t(trackers.size()));
    // The order of fields must match ParsePrefsSection. An entry with no login, a 10-byte address,
    // a 4-byte name and nothing reserved takes 1 + 1 + 11 + 5 + 1 + 4 = 23 bytes, so a section
    // with just that entry has 53.
    for (const SMyTrackerInfo& tracker : trackers) {
        PutText(out, tracker.login);
        // The empty text still writes its length byte, so the fields after it stay in place.
        PutText(out, {}); // the password lives in the keyring
        PutText(out, tracker.address);
        PutText(out, tracker.name);
        PutText(out, tracker.reserved);
        QByteArray tail(4, '\0');
        PutU16BE(tail.data(), tracker.accountFlag);
        out += tail;
    }
    // Filled in last, when the total is known; it counts the header too.
    PutU32BE(out.data() + 22, uint32_t(out.size()));
    return out;
}

std::vector<SMyTrackerInfo> CMyTracker::ParsePrefsSection(const uint8_t* data, std::size_t size,
                                                          std::size_t& used, SWindowPlace* place) {
    // The fixed offsets below are read without further checks, so the whole header must be there
    // first.
    if (!data || size < kSectionHeader) __Fail(ErrClass::General, 9);
    if (GetU32BE(data) != kSectionVersion) __Fail(ErrClass::General, 7);
    if (place) {
        place->left = GetS16BE(data + 12);
        place->top = GetS16BE(data + 14);
        place->right = GetS16BE(data + 16);
        place->bottom = GetS16BE(data + 18);
        place->visible = data[21] != 0;
    }
    const uint32_t count = GetU32BE(data + 26);
    std::vector<SMyTrackerInfo> trackers;
    std::size_t pos = kSectionHeader;
    // Each entry takes at least 9 bytes: a huge count stops at the end of the data.
    for (uint32_t i = 0; i < count; ++i) {
        SMyTrackerInfo tracker;
        // The texts are taken in written order, and the first that does not fit ends the parse
        // with an error instead of a partial list. The last test is sound because TakeText keeps
        // pos within size.
        if (!TakeText(data, size, pos, tracker.login) || !TakeText(data, size, pos, tracker.password) ||
            !TakeText(data, size, pos, tracker.address) || !TakeText(data, size, pos, tracker.name) ||
            !TakeText(data, size, pos, tracker.reserved) || size - pos < 4)
            __Fail(ErrClass::General, 9);
        tracker.accountFlag = GetU16BE(data + pos) == 1 ? 1 : 0;
        pos += 4;
        trackers.push_back(std::move(tracker));
    }
    // Counted from the bytes walked, not from the size in the header, so the caller learns where
    // the section really ended.
    used = pos;
    return trackers;
}

std::size_t CMyTracker::ReadPrefs(const uint8_t* data, std::size_t size, uint16_t columnWidth1,
                                  uint16_t columnWidth2) {
    fColumnWidth1 = columnWidth1;
    fColumnWidth2 = columnWidth2;
    std::size_t used = 0;
    // Parsed into a separate list first: if the data is bad, the error leaves the present trackers
    // and their rows standing.
    std::vector<SMyTrackerInfo> read = ParsePrefsSection(data, size, used, &fWindowPlace);
    // The rows go before the list is cleared, since the list is what knows their ids.
    for (SMyTrackerInfo& tracker : fTrackers)
        fTree.RemoveTopRow(tracker.id);
    fTrackers.clear();
    // Numbering can restart because the old rows are gone; with a row still there, EnsureTopRow
    // would rename it instead of adding one.
    fNextId = 1;
    for (SMyTrackerInfo& tracker : read) {
        // A password in the file was written elsewhere and is used as it is; else the keyring has it.
        if (tracker.accountFlag == 1 && tracker.password.isEmpty() && !tracker.login.isEmpty())
            if (std::optional<QByteArray> kept = FindPassword(TrackerKey(tracker))) tracker.password = *kept;
        AddTrackerInList(tracker);
    }
    // A section without trackers leads to the built-in ones, so emptying the list does not last
    // beyond the next reading.
    if (fTrackers.empty()) SetDefaultTracker();
    return used;
}

QByteArray CMyTracker::WritePrefs() {
    return BuildPrefsSection(fTrackers, fWindowPlace);
}

void CMyTracker::GetTabs(uint16_t& columnWidth1, uint16_t& columnWidth2) {
    columnWidth1 = fColumnWidth1;
    columnWidth2 = fColumnWidth2;
}

void CMyTracker::SetDefaultTracker() {
    // Leaves an existing list alone; ExpandDefaultTracker, by contrast, adds missing defaults to
    // whatever is there.
    if (!fTrackers.empty()) return;
    fNextId = 1;
    ExpandDefaultTracker();
}

void CMyTracker::ExpandDefaultTracker() {
    for (const SMyDefaultTracker& entry :
         UBuildData::DefaultTrackerList(fApp.Prefs().Options().buildSettings)) {
        // Address and name must both match. A default tracker the user renamed therefore no longer
        // counts as listed, and the default is added beside it.
        const bool listed = std::any_of(fTrackers.begin(), fTrackers.end(), [&](const SMyTrackerInfo& t) {
            return t.address == entry.address && t.name == entry.name;
        });
        if (listed) continue;
        SMyTrackerInfo tracker;
        tracker.name = entry.name;
        tracker.address = entry.address;
        AddTrackerInList(tracker);
    }
}

// --- commands and URLs -------------------------------------------------------------------------------------

bool CMyTracker::HandleCommand(uint32_t command, int part, uint16_t modifiers,
                               const SMyCommandTarget& target) {
    (void)part;
    return WindowHit(command, modifiers, target);
}

bool CMyTracker::HandleMessage(uint16_t msg, const QByteArray& data) {
    switch (msg) {
    case kMsg_GoVantrelURL:
        fApp.DoGoVantrelURL(data.constData(), static_cast<unsigned long>(data.size()));
        return true;
    case kMsg_RefreshTracker:
        RefreshTrackers();
        return true;
    default:
        return false;
    }
}

bool CMyTracker::WindowHit(uint32_t command, uint16_t modifiers, const SMyCommandTarget& target) {
    // Tells apart commands that belong to the Servers window from those that work anywhere.
    // Returning false passes the command on, so true is returned even when there is no front end
    // to act on it.
    const bool inServers = target.kind == EMyWindowKind::Servers;
    switch (command) {
    case kCmd_ShowTracker:
        ShowServersWindow();
        return true;
    case kCmd_SaveServerBookmark:
        DoSaveServerBookmark();
        return true;
    case kCmd_Connect:
    case kCmd_ConnectToTracked:
    case kCmd_ConnectToTrackedAlt:
        // Plain Connect means this feature only in the Servers window; the two other commands act
        // on the selected row from any window.
        if (!inServers && command == kCmd_Connect) return false;
        // Holding Alt opens the connect window with the fields filled in instead of connecting at
        // once.
        if (fFrontEnd) ConnectTo(fFrontEnd->SelectedRow(), modifiers & kCmdMod_Alt);
        return true;
    case kCmd_Refresh:
        if (!inServers) return false;
        RefreshTrackers();
        return true;
    case kCmd_Delete:
        if (!inServers) return false;
        if (fFrontEnd) RemoveItem(fFrontEnd->SelectedRow());
        return true;
    default:
        return false;
    }
}

// Compares address and login exactly and takes the first match in name order. The files are read
// directly, not through ReadBookmark, as no password is needed and the keyring would be asked for
// nothing.
bool CMyTracker::BookmarkSecureFor(const QByteArray& address, const QByteArray& login) {
    for (const auto& entry : ListBookmarkFiles()) {
        SMyBookmark bookmark;
        // Caught inside the loop, so one unreadable file does not keep the later ones from being
        // compared.
        try {
            if (!UBookmarkFile::Read(entry.second, bookmark)) continue;
        } catch (const SError&) {
            continue; // a damaged file matches nothing
        }
        WipeSecret(bookmark.password);
        if (bookmark.address == address && bookmark.login == login) return bookmark.secure;
    }
    return false;
}

void CMyTracker::GoVantrelURLFromOutside(const QByteArray& url) {
    SURLTexts parts;
    // The scheme is 8 characters long and matched without regard to case: "VANTREL:host" passes, a
    // bare "vantrel:" does not.
    if (url.size() <= 8 || !url.left(8).toLower().startsWith("vantrel:") ||
        !UTransport::SplitLoginPassURL(url, parts))
        return;
    // Has to be read before the password is wiped on the next line.
    const bool asksForPassword = parts.password == "!!!";
    WipeSecret(parts.password);
    const QByteArray address = parts.address.left(255);
    // The same server means the same address and the same login, cut to 32 bytes for the
    // comparison. A link with another login on this server still asks.
    const bool sameServer = fApp.IsConnected() && address == fApp.ConnectAddressText() &&
                            parts.login.left(32) == fApp.GetUserLogin();
    // Opening a place on the server already in use, or the connect window ("!!!"), connects nobody.
    if (!sameServer && !asksForPassword) {
        const QString text =
            QStringLiteral("A link asks Vantrel to connect to \"%1\"%2. Connect?")
                .arg(MacToQString(address),
                     parts.login.isEmpty() ? QString()
                                           : QStringLiteral(" as \"%1\"").arg(MacToQString(parts.login)));
        // The first button answers 1; any other result ends here without connecting.
        if (fApp.FrontEnd().AskQuestion(QStringLiteral("Open Link"), text,
                                        {QStringLiteral("Connect"), QStringLiteral("Cancel")}) != 1)
            return;
    }
    fApp.DoGoVantrelURL(url.constData(), static_cast<unsigned long>(url.size()));
}
