/*
 * Joins the file windows to the core's file operations in gApp->Files(). The core calls in through
 * the front end interface with listings, reports and questions. Listings are passed on to the open
 * windows, and questions become modal dialogs or message boxes whose answers are returned. In the
 * other direction, menu commands, drops and double clicks become core calls made inside
 * RunGuarded. Two pieces of state tie this together: the tracked windows, held by weak pointers,
 * and a count of holders per folder that decides when the core may close a listing.
 */
#include "ui/files/CMyQtFilesFrontEnd.h"
#include "ui/files/CMyViewFileWin.h"

#include "client/CMyApplication.h"
#include "client/CommandNumbers.h"
#include "client/MacText.h"
#include "client/Prefs.h"
#include "files/CMyFiles.h"
#include "files/UFileSys.h"
#include "files/ViewTask.h"
#include "ui/CMyBannerToolbarWin.h"
#include "ui/CMyQtFrontEnd.h"
#include "ui/files/CMyFileDrag.h"
#include "ui/files/CMyFileInfoWin.h"
#include "ui/files/CMyFileTableModel.h"
#include "ui/files/CMyNewFolderWin.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QScreen>
#include <QTimer>

namespace {

bool Connected() {
    return gApp && gApp->IsConnected();
}

} // namespace

CMyQtFilesFrontEnd::CMyQtFilesFrontEnd(CMyQtFrontEnd& ui)
    : fUi(ui), fViews(std::make_unique<CMyQtViewFrontEnd>()) {
    if (gApp) gApp->Files().SetFrontEnd(this);
}

CMyQtFilesFrontEnd::~CMyQtFilesFrontEnd() {
    // The windows keep a reference to this object, so they are destroyed while its members still
    // exist. A pointer whose window is already gone reads as null, and deleting null does nothing.
    for (const QPointer<CMyFileWin>& w : fWindows)
        delete w.data();
    for (const QPointer<CMyFileInfoWin>& w : fInfos)
        delete w.data();
    // Unregisters only if the core still points here, so that another front end registered in the
    // meantime stays in place.
    if (gApp && gApp->Files().FrontEnd() == this) gApp->Files().SetFrontEnd(nullptr);
}

// Keys combine by OR: Ctrl with Shift gives 0x01 | 0x08 = 0x09. Other keys add nothing.
uint16_t CMyQtFilesFrontEnd::FileModifiers(Qt::KeyboardModifiers modifiers) {
    uint16_t bits = 0;
    if (modifiers & Qt::ControlModifier) bits |= FileMod::kAliasA;
    if (modifiers & Qt::AltModifier) bits |= FileMod::kSaveAs;
    if (modifiers & Qt::ShiftModifier) bits |= FileMod::kQueue;
    return bits;
}

QWidget* CMyQtFilesFrontEnd::Owner() const {
    return fUi.MainWindow();
}

// Dialogs are placed over the window the user is working in, or over the main window when none of
// the program's windows is active.
QWidget* CMyQtFilesFrontEnd::Over() const {
    QWidget* front = QApplication::activeWindow();
    return front ? front : Owner();
}

// --- listings -------------------------------------------------------------------------------------------

CMyFileListModel* CMyQtFilesFrontEnd::Hold(const QByteArray& path) {
    if (!gApp) return nullptr;
    // Counted before the request and kept even if the request yields no model, so one Let is due
    // for each Hold that got this far.
    ++fHeld[path];
    CMyFileListModel* model = nullptr;
    // The model stays null if the guarded call ends before the assignment; the core is then asked
    // for a listing it may already have.
    gApp->RunGuarded([&] { model = &gApp->Files().DoOpenFolder(path); });
    return model ? model : gApp->Files().FindFolder(path);
}

// Gives back one hold. With two windows on a folder the count goes from 2 to 1 and the listing
// stays; the second call brings it to 0, drops the entry and closes the folder in the core. A path
// that is not held is ignored, so the count cannot go below zero.
void CMyQtFilesFrontEnd::Let(const QByteArray& path) {
    auto it = fHeld.find(path);
    if (it == fHeld.end()) return;
    if (--it->second > 0) return;
    fHeld.erase(it);
    if (gApp) gApp->Files().CloseFolder(path);
}

void CMyQtFilesFrontEnd::ShowListing(const QByteArray& path, CMyFileListModel& model) {
    for (CMyFileWin* win : FileWindows())
        win->ShowListing(path, model);
}

// Prefers a window that already shows the folder, restoring it if minimized. Otherwise it opens
// one and hands it the listing directly.
void CMyQtFilesFrontEnd::ShowStartupListing(const QByteArray& path, CMyFileListModel& model) {
    if (CMyFileWin* shown = FindFileWindow(path)) {
        if (shown->isMinimized()) shown->showNormal();
        fUi.BringToFront(shown);
        return;
    }
    if (CMyFileWin* win = OpenFileWindow(path)) win->ShowListing(path, model);
}

// The oldest window that accepts the row wins; later windows showing the same listing keep their
// selection.
void CMyQtFilesFrontEnd::SelectListingItem(const QByteArray& path, int row) {
    for (CMyFileWin* win : FileWindows()) {
        if (win->SelectItem(path, row)) {
            fUi.BringToFront(win);
            return;
        }
    }
}

// --- windows --------------------------------------------------------------------------------------------

QList<CMyFileWin*> CMyQtFilesFrontEnd::FileWindows() const {
    // The result is a separate list, so callers can close windows while looping over it. Destroyed
    // windows and those marked disposed are left out.
    QList<CMyFileWin*> out;
    for (const QPointer<CMyFileWin>& w : fWindows)
        if (w && !w->IsDisposed()) out.append(w.data());
    return out;
}

QList<CMyFileInfoWin*> CMyQtFilesFrontEnd::InfoWindows() const {
    QList<CMyFileInfoWin*> out;
    for (const QPointer<CMyFileInfoWin>& w : fInfos)
        if (w && !w->IsDisposed()) out.append(w.data());
    return out;
}

// Asks ShowsFolder instead of comparing paths, because a tree or explorer window may show a folder
// below its own root.
CMyFileWin* CMyQtFilesFrontEnd::FindFileWindow(const QByteArray& path) const {
    for (CMyFileWin* win : FileWindows())
        if (win->ShowsFolder(path)) return win;
    return nullptr;
}

void CMyQtFilesFrontEnd::Track(CMyFileWin* window) {
    // Clears out the entries of destroyed windows, so the list does not grow with each window
    // opened.
    fWindows.removeAll(nullptr);
    fWindows.append(window);
}

CMyFileWin* CMyQtFilesFrontEnd::OpenFileWindow(const QByteArray& path) {
    if (!gApp) return nullptr;
    // 0 is the list and 1 the tree; any other stored value opens the explorer.
    const uint8_t style = gApp->Prefs().Options().filesWindowStyle;
    CMyFileWin* win = nullptr;
    // Tracked before it asks for its listing, which may arrive at once from the cache.
    if (style == 0)
        win = new CMyFileListWin(*this, path);
    else if (style == 1)
        win = new CMyFileTreeWin(*this, path);
    else
        win = new CMyFileExplWin(*this, path);
    Track(win);
    if (const QRect saved = SavedRect(win->Style()); saved.isValid()) {
        win->setGeometry(saved);
    } else if (QWidget* main = fUi.MainWindow()) {
        // Staggers windows that have no saved place. The new window is already counted here, so
        // the first moves 20 pixels right, the seventh 140, and the eighth starts again at 0.
        win->move(main->geometry().bottomLeft() + QPoint(20 * int(fWindows.size() % 8), 40));
    }
    win->show();
    fUi.BringToFront(win);
    return win;
}

namespace {

// Returns a pointer into the live preferences, so writing through it changes the stored option.
// Null when there is no application object.
SMyRect* BoundsOf(int style) {
    if (!gApp) return nullptr;
    SMyOptions& options = gApp->Prefs().Options();
    return style == CMyFileWin::ExplorerStyle ? &options.fileExplorerWindow : &options.filesWindow;
}

} // namespace

void CMyQtFilesFrontEnd::RememberRect(int style, const QRect& rect) {
    // QRect's right and bottom are the last pixels inside, while the stored edges lie one past
    // them. A window at left 100 and 400 wide has right() 499 and is stored as 500; SavedRect
    // subtracts the 1 again. Both must change together, or windows would grow or shrink each time
    // they are reopened.
    if (SMyRect* bounds = BoundsOf(style); bounds && rect.isValid())
        *bounds = SMyRect{rect.left(), rect.top(), rect.right() + 1, rect.bottom() + 1};
}

QRect CMyQtFilesFrontEnd::SavedRect(int style) {
    const SMyRect* bounds = BoundsOf(style);
    if (!bounds || !bounds->IsSet()) return {};
    return QRect(QPoint(bounds->left, bounds->top), QPoint(bounds->right - 1, bounds->bottom - 1));
}

void CMyQtFilesFrontEnd::ShowPublicFiles() {
    if (!Connected()) return;
    for (CMyFileWin* win : FileWindows()) {
        // Zero levels means the root. The window's own path is compared here, so only a window
        // based at the root counts.
        if (UFileSys::GetPathLevelCount(win->Path()) == 0) {
            if (win->isMinimized()) win->showNormal();
            win->show();
            fUi.BringToFront(win);
            return;
        }
    }
    OpenFileWindow({});
}

void CMyQtFilesFrontEnd::CloseAllFileWindows() {
    for (CMyFileWin* win : FileWindows())
        win->close();
}

void CMyQtFilesFrontEnd::CloseSessionWindows() {
    CloseAllFileWindows();
    for (CMyFileInfoWin* win : InfoWindows())
        win->ForceClose();
}

void CMyQtFilesFrontEnd::OpenFolder(CMyFileWin* from, const QByteArray& target, uint16_t modifiers) {
    if (!Connected()) return;
    // A window that already shows the target takes precedence over both the preference and the Alt
    // key.
    if (CMyFileWin* shown = FindFileWindow(target)) {
        if (shown->isMinimized()) shown->showNormal();
        fUi.BringToFront(shown);
        return;
    }
    const bool separate = gApp->Prefs().Options().browseSeparateWindow;
    // Alt reverses the preference. With separate windows off, a plain open reuses this window and
    // Alt opens another; with the preference on, it is the other way round. Equal values therefore
    // mean reuse.
    if (bool(modifiers & FileMod::kSaveAs) == separate) {
        from->SetPath(target);
        return;
    }
    // A new window for the root goes through ShowPublicFiles, which keeps to one root window where
    // it can.
    if (UFileSys::GetPathLevelCount(target) == 0) {
        ShowPublicFiles();
        return;
    }
    // Overrides the position OpenFileWindow chose, but keeps the size.
    if (CMyFileWin* win = OpenFileWindow(target)) win->move(from->pos());
}

void CMyQtFilesFrontEnd::OpenParent(CMyFileWin* from, uint16_t modifiers) {
    // The root has no parent, so the command does nothing there.
    if (UFileSys::GetPathLevelCount(from->Path()) == 0) return;
    OpenFolder(from, UFileSys::GetParentPathData(from->Path()), modifiers);
}

void CMyQtFilesFrontEnd::Activate(const SMyFileSelection& item, CMyFileWin* from, uint16_t modifiers) {
    if (item.item.IsFolder()) {
        // An item carries the path of the folder it lies in, so its name is appended to get the
        // path of the folder to open.
        OpenFolder(from, UFileSys::MakePathData(item.path, item.item.name), modifiers);
        return;
    }
    Download({item}, modifiers);
}

// --- commands -------------------------------------------------------------------------------------------

bool CMyQtFilesFrontEnd::HandleCommand(uint32_t command, Qt::KeyboardModifiers modifiers, QWidget* target) {
    // The first switch holds commands that work without a file window; the second needs one. True
    // means the command was taken, even if nothing was selected to act on.
    const uint16_t mods = FileModifiers(modifiers);
    switch (command) {
    case kCmd_ShowFiles:
        ShowPublicFiles();
        return true;
    case kCmd_CloseAllFileWindows:
        CloseAllFileWindows();
        return true;
    case kCmd_OpenDloadFolder:
        if (gApp) gApp->RunGuarded([] { gApp->DoOpenDloadFolder(); });
        return true;
    default:
        break;
    }
    // The target may be any widget inside the window, so its top-level window is tested. A null
    // target or another kind of window gives null, and the command is passed on.
    auto* win = qobject_cast<CMyFileWin*>(target ? target->window() : nullptr);
    if (!win || !gApp) return false;
    switch (command) {
    case kCmd_GetInfo:
        for (const SMyFileSelection& sel : win->SelectedItems()) {
            gApp->RunGuarded([&] { gApp->Files().DoFileGetInfo(sel.path, sel.item.name); });
            // Only the first selected item is shown; the loop also covers an empty selection.
            break;
        }
        return true;
    case kCmd_Refresh: {
        // May differ from the folder that uploads and new folders go to, since a window can
        // override the two separately.
        const QByteArray folder = win->RefreshFolder();
        gApp->RunGuarded([&] { gApp->Files().DoFileRefresh(folder); });
        return true;
    }
    case kCmd_Download:
        Download(win->SelectedItems(), mods);
        return true;
    case kCmd_View:
        for (const SMyFileSelection& sel : win->SelectedItems())
            if (!sel.item.IsFolder())
                gApp->RunGuarded([&] {
                    gApp->Files().Views().DoFileView(sel.item.name, sel.path, sel.item.type, sel.item.creator,
                                                     mods);
                });
        return true;
    case kCmd_Upload: {
        const QByteArray folder = win->TargetFolder();
        gApp->RunGuarded([&] { gApp->Files().DoFileUpload(folder, mods); });
        return true;
    }
    case kCmd_Delete: {
        // A copy of the selection is taken first, because deleting can bring up questions and
        // change the listing while the loop runs.
        const std::vector<SMyFileSelection> items = win->SelectedItems();
        for (const SMyFileSelection& sel : items)
            gApp->RunGuarded(
                [&] { gApp->Files().DoFileDelete(sel.item.name, sel.path, sel.item.IsFolder()); });
        return true;
    }
    case kCmd_NewFolder: {
        const QByteArray folder = win->TargetFolder();
        gApp->RunGuarded([&] { gApp->Files().DoFileNewFolder(folder); });
        return true;
    }
    case kCmd_OpenParent: {
        QPointer<CMyFileWin> guard(win);
        OpenParent(win, mods);
        return true;
    }
    default:
        return false;
    }
}

void CMyQtFilesFrontEnd::Download(const std::vector<SMyFileSelection>& items, uint16_t modifiers) {
    if (!gApp) return;
    // Each item has its own guarded call, here as in the other loops over a selection.
    for (const SMyFileSelection& sel : items)
        gApp->RunGuarded([&] {
            gApp->Files().DoFileDownload(sel.item.name, sel.path, sel.item.type, sel.item.IsFolder(),
                                         modifiers);
        });
}

void CMyQtFilesFrontEnd::UploadDropped(const QByteArray& folder, const QList<QUrl>& urls) {
    if (!gApp) return;
    QStringList local;
    // Web addresses and other URLs that are not local files are dropped from the list.
    for (const QUrl& url : urls)
        if (url.isLocalFile()) local << url.toLocalFile();
    gApp->RunGuarded([&] { gApp->Files().DoFileUploadFromDrop(folder, local); });
}

void CMyQtFilesFrontEnd::MoveDropped(const QByteArray& encoded, const QByteArray& destination,
                                     uint16_t modifiers) {
    SMyDraggedItems items;
    // The dragged data holds one source folder and the names in it, so each name is moved from
    // that same folder. Data that cannot be decoded is ignored.
    if (!gApp || !DecodeDraggedItems(encoded, items)) return;
    for (const QByteArray& name : items.names)
        gApp->RunGuarded([&] { gApp->Files().DoFileMove(modifiers, name, items.path, destination); });
}

// The callback keeps its own copy of the items, since it runs at the drop, when the selection may
// have changed. It also uses this object, which must still exist then.
QMimeData* CMyQtFilesFrontEnd::DragData(const std::vector<SMyFileSelection>& items) {
    if (items.empty()) return nullptr;
    return new CMyFileDragData(items,
                               [this, items](const QByteArray& url) { return DownloadDropped(items, url); });
}

bool CMyQtFilesFrontEnd::DownloadDropped(const std::vector<SMyFileSelection>& items, const QByteArray& url) {
    // The number of items goes along with the address; an empty result means there is no usable
    // local place, and the drop is refused.
    const QString local = DirectSavePath(url, items.size());
    if (local.isEmpty() || !Connected()) return false;
    // The file manager waits for the answer: the downloads (and any question they ask) start after it.
    QTimer::singleShot(0, this, [items, local] {
        // Tested again because this runs later from the event loop. The items and the path were
        // captured by value for the same reason, and the timer is dropped if this object is
        // destroyed first.
        if (!gApp) return;
        SMyDownloadOptions options;
        options.localPath = local;
        // A file of that name where the item was dropped is replaced (moved to the trash).
        options.replaceExisting = true;
        for (const SMyFileSelection& sel : items)
            gApp->RunGuarded([&] {
                // The modifiers are passed as 0, so keys held during the drag do not turn the
                // download into a save as or a queued one.
                gApp->Files().DoFileDownload(sel.item.name, sel.path, sel.item.type, sel.item.IsFolder(), 0,
                                             options);
            });
    });
    return true;
}

// --- questions and reports ------------------------------------------------------------------------------

void CMyQtFilesFrontEnd::ShowFileInfo(const SMyFileInfo& info) {
    // One window per item: a second Get Info refreshes it.
    for (CMyFileInfoWin* win : InfoWindows()) {
        // Folder and name together identify the item, as the same name can occur in several
        // folders. The old window closes and a new one is built from the fresh info.
        if (win->Path() == info.path && win->Name() == info.name) win->ForceClose();
    }
    auto* win = new CMyFileInfoWin(info);
    fInfos.removeAll(nullptr);
    fInfos.append(win);
    if (QWidget* over = QApplication::activeWindow()) win->move(over->geometry().topLeft() + QPoint(60, 60));
    win->show();
    fUi.BringToFront(win);
}

int CMyQtFilesFrontEnd::AskResumeDownload(const QString& name) {
    return fUi.AskMessageBox(133, {name});
}

int CMyQtFilesFrontEnd::AskResumeUpload(const QString& name) {
    return fUi.AskMessageBox(134, {name});
}

int CMyQtFilesFrontEnd::AskResumeKept(const QString& serverName, int count) {
    // The count is filled in before the name, so a percent sign in the server's name is not taken
    // for a placeholder. With 3 and "Home" the text begins "3 transfers with Home did not finish".
    const QString text =
        count == 1
            ? QStringLiteral("One transfer with %1 did not finish last time. Resume it now?").arg(serverName)
            : QStringLiteral("%1 transfers with %2 did not finish last time. Resume them now?")
                  .arg(count)
                  .arg(serverName);
    return fUi.AskQuestion(
        QStringLiteral("Resume Transfers"), text,
        {QStringLiteral("Resume"), QStringLiteral("Always Resume"), QStringLiteral("Not Now")});
}

int CMyQtFilesFrontEnd::ConfirmDelete(const QString& name, bool isFolder) {
    return fUi.AskMessageBox(isFolder ? 147 : 140, {name});
}

void CMyQtFilesFrontEnd::ShowCannotDownloadAlias(const QString& name) {
    fUi.AskMessageBox(148, {name});
}

bool CMyQtFilesFrontEnd::AskNewFolderName(QString& name) {
    CMyModal<CMyNewFolderWin> dialog(Owner(), Over());
    // Any result but 1 counts as cancelled and leaves `name` unchanged.
    if (dialog.Exec() != 1) return false;
    name = dialog->Name();
    return !name.isEmpty();
}

bool CMyQtFilesFrontEnd::ChooseUploadFile(const QString& startFolder, QString& file) {
    CMyModal<QFileDialog> dialog(Owner(), Over());
    dialog->setWindowTitle(QStringLiteral("Upload"));
    dialog->setDirectory(startFolder);
    dialog->setFileMode(QFileDialog::ExistingFile);
    // The dialog may be destroyed while Exec runs its event loop, so IsAlive has to be tested
    // before the dialog is read again.
    if (dialog.Exec() != QDialog::Accepted || !dialog.IsAlive() || dialog->selectedFiles().isEmpty())
        return false;
    file = dialog->selectedFiles().constFirst();
    return true;
}

// Writes `chosen` and `replace` only when it returns true. For a folder `replace` is false even if
// the name exists.
bool CMyQtFilesFrontEnd::ChooseSaveAs(const QString& folder, const QString& suggested, bool isFolder,
                                      QString& chosen, bool& replace) {
    CMyModal<QFileDialog> dialog(Owner(), Over());
    dialog->setWindowTitle(isFolder ? QStringLiteral("Save Folder As:") : QStringLiteral("Save File As:"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDirectory(folder);
    dialog->selectFile(suggested);
    if (isFolder) dialog->setOption(QFileDialog::ShowDirsOnly);
    if (dialog.Exec() != QDialog::Accepted || !dialog.IsAlive() || dialog->selectedFiles().isEmpty())
        return false;
    chosen = dialog->selectedFiles().constFirst();
    // The dialog asked before it accepted the name of an existing file.
    replace = !isFolder && QFileInfo::exists(chosen);
    return true;
}

void CMyQtFilesFrontEnd::TransferProgress(const SMyTransferProgress&) {
    // The task list carries the progress and statistics text; the tasks window draws it.
}

void CMyQtFilesFrontEnd::TransferEnded(const SMyTransferResult& result) {
    // A finished upload changed its folder: the open listing shows the changed mark until refreshed;
    // failures are reported by the session. A download ending while the user is elsewhere is announced.
    if (!result.upload) fUi.NotifyDownloadEnded(result.name, result.ok, result.error);
}

void CMyQtFilesFrontEnd::OpenLocal(const QString& path) {
    // Building the URL with fromLocalFile lets paths with spaces or a # open correctly.
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
