/*
 * Shows server folders in three window styles: a sorted list, a tree with files, and an explorer
 * that pairs a folder tree with a list. CMyFileView turns mouse, key and drop events into signals,
 * and ConnectView routes these to the front end, with each window supplying the way from a
 * position to a folder. A window holds a folder's listing at the front end while it shows it,
 * fills itself at once if the listing is ready and otherwise through ShowListing. What it holds is
 * given back when its path changes, when it closes or when it is destroyed. Each subclass
 * constructor ends with PathChanged, which needs the views and models built before it.
 */
#include "ui/files/CMyFileWindows.h"

#include "client/CommandNumbers.h"
#include "client/MacText.h"
#include "files/UFileSys.h"
#include "ui/files/CMyFileDrag.h"
#include "ui/files/CMyFileTableModel.h"
#include "ui/files/CMyQtFilesFrontEnd.h"
#include "ui/files/UFileIcons.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDrag>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A path without levels is the top of the server and has no name of its own to show.
QString TitleOf(const QByteArray& path) {
    if (UFileSys::GetPathLevelCount(path) == 0) return QStringLiteral("Files");
    return MacToQString(UFileSys::GetPathTargetName(path));
}

struct SButton {
    const char* text;
    uint32_t command;
};

constexpr SButton kButtons[] = {{"Go Back", kCmd_OpenParent},
                                {"Download", kCmd_Download},
                                {"View", kCmd_View},
                                {"Upload", kCmd_Upload},
                                {"Get Info", kCmd_GetInfo},
                                {"New Folder", kCmd_NewFolder},
                                {"Refresh", kCmd_Refresh},
                                {"Delete", kCmd_Delete},
                                {"Open Download Folder", kCmd_OpenDloadFolder}};

void SetUpView(QTreeView* view) {
    view->setUniformRowHeights(true);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setDragEnabled(true);
    view->setAcceptDrops(true);
    view->setDropIndicatorShown(true);
    view->setDragDropMode(QAbstractItemView::DragDrop);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setAllColumnsShowFocus(true);
}

// The view shows the proxy, not the table, so a row in the view is not a row of the listing.
// Indexes from the view go through mapToSource before ItemAt, and listing rows go through
// mapFromSource before they are selected.
QSortFilterProxyModel* Sorted(CMyFileTableModel* table, QTreeView* view) {
    auto* sorted = new QSortFilterProxyModel(view);
    sorted->setSourceModel(table);
    // Sorting uses the keys behind the cells; by the displayed text, sizes would be ordered as
    // words and not as numbers.
    sorted->setSortRole(CMyFileTableModel::SortRole);
    view->setModel(sorted);
    view->setRootIsDecorated(false);
    view->setSortingEnabled(true);
    view->sortByColumn(CMyFileTableModel::NameColumn, Qt::AscendingOrder);
    // The header has sections only once the model is set, so the column widths come after
    // setModel.
    view->header()->setSectionResizeMode(CMyFileTableModel::NameColumn, QHeaderView::Stretch);
    view->header()->setStretchLastSection(false);
    view->header()->resizeSection(CMyFileTableModel::SizeColumn, 80);
    view->header()->resizeSection(CMyFileTableModel::KindColumn, 90);
    return sorted;
}

} // namespace

// --- the view -------------------------------------------------------------------------------------------

CMyFileView::CMyFileView(QWidget* parent) : QTreeView(parent) {
    SetUpView(this);
}

// Decided by format alone, without asking the model: the tree's standard item model doesn't know
// our item format and would turn such a drag away.
void CMyFileView::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* mime = event->mimeData();
    if (mime->hasUrls() || mime->hasFormat(QString::fromLatin1(CMyFileTableModel::kMimeType)))
        event->acceptProposedAction();
    else
        event->ignore();
}

void CMyFileView::dragMoveEvent(QDragMoveEvent* event) {
    // The base class scrolls near the edges and draws the drop indicator, but may ignore the event
    // by the model's rules, so the acceptance comes after it.
    QTreeView::dragMoveEvent(event);
    const QMimeData* mime = event->mimeData();
    if (mime->hasUrls() || mime->hasFormat(QString::fromLatin1(CMyFileTableModel::kMimeType)))
        event->acceptProposedAction();
}

// The base class is not called, so no model handles the drop or changes its rows; the windows get
// a signal instead. The index is invalid when the drop lands beside the rows.
void CMyFileView::dropEvent(QDropEvent* event) {
    const QMimeData* mime = event->mimeData();
    const QModelIndex at = indexAt(event->position().toPoint());
    event->acceptProposedAction();
    // The base class would end the dragging state and wipe the drop indicator, so both are done
    // here by hand.
    setState(NoState);
    viewport()->update();
    // Our own items first: a drag between our windows carries no local files.
    if (mime->hasFormat(QString::fromLatin1(CMyFileTableModel::kMimeType))) {
        emit ItemsDropped(at, mime->data(QString::fromLatin1(CMyFileTableModel::kMimeType)),
                          event->modifiers());
    } else if (mime->hasUrls()) {
        emit LocalFilesDropped(at, mime->urls());
    }
}

void CMyFileView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        // Sent before the base class moves the current item. The explorer starts its clock on this
        // signal and reads it when the selection changes, so the order matters.
        emit ArrowKeyPressed();
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Return with a current item opens it and goes no further; without one the key takes its
        // usual course.
        if (currentIndex().isValid()) {
            emit Activated(currentIndex(), event->modifiers());
            return;
        }
        break;
    default:
        break;
    }
    QTreeView::keyPressEvent(event);
}

// A double click on a row is reported and kept from the base class, which would add its own
// reaction, so the window alone decides whether to open or expand.
void CMyFileView::mouseDoubleClickEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid()) {
        emit Activated(index, event->modifiers());
        return;
    }
    QTreeView::mouseDoubleClickEvent(event);
}

void CMyFileView::startDrag(Qt::DropActions supportedActions) {
    // Without a drag source set, the view drags what its model offers. With one, the data is built
    // at the moment of the drag, and null means there is nothing to drag.
    if (!fDragData) {
        QTreeView::startDrag(supportedActions);
        return;
    }
    QMimeData* mime = fDragData();
    if (!mime) return;
    auto* drag = new QDrag(this);
    // The drag object owns the data from here on, so it must not be deleted in this method.
    drag->setMimeData(mime);
    // Moves and aliases between our windows; a copy (a download) onto the file manager.
    auto* items = qobject_cast<CMyFileDragData*>(mime);
    // Must come before exec, which returns only once the drag is over.
    if (items) items->BeginDrag();
    // Copy is added to what the view supports so that the file manager can accept the drag, while
    // move stays the default action.
    drag->exec(supportedActions | Qt::CopyAction, Qt::MoveAction);
}

// --- the window -----------------------------------------------------------------------------------------

CMyFileWin::CMyFileWin(EStyle style, CMyQtFilesFrontEnd& files, QByteArray path)
    : CMyWindow(EMyUIKind::Files), fFiles(files), fStyle(style), fPath(std::move(path)) {
    DisposeOnClose();
    setWindowTitle(TitleOf(fPath));
    setWindowIcon(UFileIcons::Icon(401));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    auto* bar = new QHBoxLayout;
    bar->setSpacing(4);
    for (const SButton& b : kButtons) {
        auto* button = new QPushButton(QString::fromLatin1(b.text), this);
        button->setAutoDefault(false);
        // The buttons take no focus, so a click leaves the keyboard in the listing the command is
        // about.
        button->setFocusPolicy(Qt::NoFocus);
        const uint32_t command = b.command;
        connect(button, &QPushButton::clicked, this,
                [this, command] { fFiles.HandleCommand(command, QApplication::keyboardModifiers(), this); });
        bar->addWidget(button);
    }
    bar->addStretch();
    layout->addLayout(bar);
    resize(620, 380);
}

// Covers a window that is destroyed without being closed. After a normal close nothing is held any
// more and this does nothing.
CMyFileWin::~CMyFileWin() {
    ReleaseAll();
}

// The cast relies on the vertical layout the constructor made. The stretch of 1 gives the body the
// height left over by the button bar.
void CMyFileWin::SetBody(QWidget* body) {
    static_cast<QVBoxLayout*>(layout())->addWidget(body, 1);
}

void CMyFileWin::ReleaseAll() {
    // The set is emptied before the first Let, so a call that comes back into this window finds
    // nothing left to release twice.
    for (const QByteArray& path : std::exchange(fHeld, {}))
        fFiles.Let(path);
}

// The path is noted in the window as well as held at the front end; Let and ReleaseAll go by this
// note to know what to give back.
CMyFileListModel* CMyFileWin::Hold(const QByteArray& path) {
    fHeld.insert(path);
    return fFiles.Hold(path);
}

void CMyFileWin::Let(const QByteArray& path) {
    auto it = fHeld.find(path);
    // A path the window doesn't hold is ignored, so the front end gets no release without a
    // matching hold.
    if (it == fHeld.end()) return;
    fHeld.erase(it);
    fFiles.Let(path);
}

// The path is stored first because PathChanged reads it through Path(). Subclass constructors call
// PathChanged themselves, as a virtual call from the base constructor would not reach them.
void CMyFileWin::SetPath(const QByteArray& path) {
    fPath = path;
    setWindowTitle(TitleOf(fPath));
    PathChanged();
}

void CMyFileWin::closeEvent(QCloseEvent* event) {
    // File windows close for good; the next one of this style opens where this one was.
    fFiles.RememberRect(fStyle, geometry());
    event->accept();
    // The listings are given back before Dispose, as the window may not be used after it.
    ReleaseAll();
    Dispose();
}

// Wires one view to the front end. folderAt must answer for an invalid index too, since a drop
// beside the rows arrives as one. Both drop handlers keep a copy of it, so what it captures must
// live as long as the window.
void CMyFileWin::ConnectView(CMyFileView* view, std::function<QByteArray(const QModelIndex&)> folderAt,
                             std::function<void(const QModelIndex&, Qt::KeyboardModifiers)> activate) {
    connect(view, &CMyFileView::LocalFilesDropped, this,
            [this, folderAt](const QModelIndex& at, const QList<QUrl>& urls) {
                fFiles.UploadDropped(folderAt(at), urls);
            });
    connect(view, &CMyFileView::ItemsDropped, this,
            [this, folderAt](const QModelIndex& at, const QByteArray& encoded, Qt::KeyboardModifiers mods) {
                fFiles.MoveDropped(encoded, folderAt(at), CMyQtFilesFrontEnd::FileModifiers(mods));
            });
    connect(view, &CMyFileView::Activated, this, std::move(activate));
}

// --- list -----------------------------------------------------------------------------------------------

CMyFileListWin::CMyFileListWin(CMyQtFilesFrontEnd& files, const QByteArray& path)
    : CMyFileWin(ListStyle, files, path), fView(new CMyFileView(this)), fTable(new CMyFileTableModel(this)) {
    fSorted = Sorted(fTable, fView);
    SetBody(fView);
    // A folder row takes the drop; anywhere else the window's folder does.
    ConnectView(
        fView,
        [this](const QModelIndex& at) {
            const SMyFileItem* item = at.isValid() ? fTable->ItemAt(fSorted->mapToSource(at).row()) : nullptr;
            return item && item->IsFolder() ? UFileSys::MakePathData(Path(), item->name) : Path();
        },
        [this](const QModelIndex& at, Qt::KeyboardModifiers mods) {
            if (const SMyFileItem* item = fTable->ItemAt(fSorted->mapToSource(at).row()))
                fFiles.Activate({Path(), *item}, this, CMyQtFilesFrontEnd::FileModifiers(mods));
        });
    // The selection is read when a drag starts, not now.
    fView->SetDragData([this] { return fFiles.DragData(SelectedItems()); });
    PathChanged();
}

// The new listing is held and shown before the old one is let go, so the table doesn't point at a
// listing that has just been released. The old path is read first, as SetSource replaces the
// source it comes from.
void CMyFileListWin::PathChanged() {
    const QByteArray old = fTable->Source() ? fTable->Source()->Path() : QByteArray();
    const bool had = fTable->Source() != nullptr;
    fTable->SetSource(Hold(Path()));
    if (had) Let(old);
}

void CMyFileListWin::ShowListing(const QByteArray& path, CMyFileListModel& model) {
    if (path != Path()) return;
    // The same listing needs no new source: its changes already reach the table through the
    // signals it is connected to.
    if (fTable->Source() != &model) fTable->SetSource(&model);
}

// The row counts in the listing's order and is turned into the sorted position. A row outside the
// listing gives an invalid index and false, with the selection untouched.
bool CMyFileListWin::SelectItem(const QByteArray& path, int row) {
    if (path != Path()) return false;
    const QModelIndex index = fSorted->mapFromSource(fTable->index(row, 0));
    if (!index.isValid()) return false;
    fView->clearSelection();
    fView->setCurrentIndex(index);
    fView->scrollTo(index);
    return true;
}

// Each item is copied together with its folder, so the result stays usable after the listing
// changes.
std::vector<SMyFileSelection> CMyFileListWin::SelectedItems() const {
    std::vector<SMyFileSelection> out;
    for (const QModelIndex& index : fView->selectionModel()->selectedRows())
        if (const SMyFileItem* item = fTable->ItemAt(fSorted->mapToSource(index).row()))
            out.push_back({Path(), *item});
    return out;
}

// --- tree pane ------------------------------------------------------------------------------------------

CMyFileTreePane::CMyFileTreePane(bool showFiles, QWidget* parent)
    : QObject(parent), fShowFiles(showFiles), fView(new CMyFileView(parent)),
      fModel(new QStandardItemModel(this)) {
    fView->setModel(fModel);
    // Rows keep the listing's order, which lets CMyFileTreeWin::SelectItem use a listing row
    // directly as a tree row.
    fView->setSortingEnabled(false);
    fView->setExpandsOnDoubleClick(false);
    if (!showFiles) fView->setHeaderHidden(true);
    connect(fView, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        QStandardItem* node = fModel->itemFromIndex(index.siblingAtColumn(0));
        if (!node || node->data(LoadedRole).toBool()) return;
        // Marked before the listing has arrived, so closing and opening the folder again in the
        // meantime doesn't ask a second time.
        node->setData(true, LoadedRole);
        // Not inside the view's own expanding: a listing from the cache replaces the node's rows at once.
        const QByteArray path = node->data(PathRole).toByteArray();
        // Only the path is captured, because the node may have been replaced by the time the
        // queued call runs.
        QMetaObject::invokeMethod(
            this, [this, path] { emit Wanted(path); }, Qt::QueuedConnection);
    });
}

// Starts an empty tree. With a top node the root is a visible row and has an entry in fNodes;
// without one the root's items hang from the model's invisible root, a case that Shows and Fill
// treat apart.
void CMyFileTreePane::Reset(const QByteArray& root, bool withTop, const QString& topTitle) {
    fModel->clear();
    fNodes.clear();
    fRoot = root;
    fHasTop = withTop;
    if (fShowFiles)
        fModel->setHorizontalHeaderLabels(
            {QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Kind")});
    if (withTop) {
        auto* top = new QStandardItem(UFileIcons::Icon(401), topTitle);
        top->setData(root, PathRole);
        top->setData(true, FolderRole);
        // Counted as loaded from the start: the window asks for the root's listing itself, so
        // opening the top node must not ask again.
        top->setData(true, LoadedRole);
        top->setEditable(false);
        fModel->appendRow(top);
        fNodes[root] = QPersistentModelIndex(top->index());
    }
    // Clearing the model also removed its columns, so the widths are set anew after the labels
    // have brought the columns back.
    if (fShowFiles) {
        fView->header()->setSectionResizeMode(0, QHeaderView::Stretch);
        fView->header()->setStretchLastSection(false);
        fView->header()->resizeSection(1, 80);
        fView->header()->resizeSection(2, 90);
    }
}

QStandardItem* CMyFileTreePane::NodeFor(const QByteArray& path) const {
    auto it = fNodes.find(path);
    // A persistent index turns invalid when its row is removed, so an entry can outlive its node
    // until the next Fill sweeps it out.
    if (it == fNodes.end() || !it->second.isValid()) return nullptr;
    return fModel->itemFromIndex(it->second);
}

bool CMyFileTreePane::Shows(const QByteArray& path) const {
    return (!fHasTop && path == fRoot) || NodeFor(path) != nullptr;
}

// For a root without a top node the result is the invalid index, which the model takes as the
// parent of its outermost rows.
QModelIndex CMyFileTreePane::IndexOf(const QByteArray& path) const {
    QStandardItem* node = NodeFor(path);
    return node ? node->index() : QModelIndex();
}

void CMyFileTreePane::Fill(const QByteArray& path, const CMyFileListModel& model) {
    QStandardItem* parent = nullptr;
    if (path == fRoot && !fHasTop) {
        parent = fModel->invisibleRootItem();
    } else {
        parent = NodeFor(path);
        if (!parent) return;
    }
    // Replacing the rows takes whole subtrees along. Subfolders come back closed and unloaded, and
    // ask for their listings again when opened.
    parent->removeRows(0, parent->rowCount());
    // Forget the nodes that went with the rows replaced.
    for (auto it = fNodes.begin(); it != fNodes.end();) {
        if (!it->second.isValid())
            it = fNodes.erase(it);
        else
            ++it;
    }
    int folders = 0;
    for (const SMyFileItem& item : model.Items()) {
        const bool folder = item.IsFolder();
        if (!folder && !fShowFiles) continue;
        auto* node = new QStandardItem(UFileIcons::Icon(item.icon), MacToQString(item.name));
        node->setEditable(false);
        // A file's node carries the folder it lies in, so FolderOf gives a folder for files and
        // folders alike.
        node->setData(folder ? UFileSys::MakePathData(path, item.name) : path, PathRole);
        node->setData(path, ParentRole);
        node->setData(item.name, NameRole);
        // Both 32-bit codes share one number, the type in the low half and the creator in the high
        // half: type 1 with creator 2 is stored as 0x200000001. ItemOf takes them apart again.
        node->setData(qulonglong(item.type) | (qulonglong(item.creator) << 32), TypeRole);
        node->setData(folder, FolderRole);
        node->setData(qulonglong(item.size), Qt::UserRole + 20);
        node->setDragEnabled(true);
        node->setDropEnabled(folder);
        if (item.IsAlias()) node->setForeground(UFileIcons::AliasTextColor());
        if (folder) {
            ++folders;
            // Room for the disclosure triangle until the folder is listed.
            node->appendRow(new QStandardItem);
        }
        QList<QStandardItem*> row{node};
        if (fShowFiles) {
            auto* size = new QStandardItem(QString::fromLatin1(FileSizeText(item)));
            size->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            size->setEditable(false);
            if (item.IsAlias()) size->setForeground(UFileIcons::AliasTextColor());
            auto* kind = new QStandardItem(FileKindText(item));
            kind->setEditable(false);
            row << size << kind;
        }
        parent->appendRow(row);
        // The node has a valid index only after appendRow has put it into the model, so it is
        // registered here and not where it is made.
        if (folder) fNodes[UFileSys::MakePathData(path, item.name)] = QPersistentModelIndex(node->index());
    }
    // A listing can also arrive for a folder that was never opened; with this mark, opening it
    // later doesn't ask again.
    if (parent != fModel->invisibleRootItem()) parent->setData(true, LoadedRole);
    // A tree that shows files counts what it lists.
    if (fShowFiles && parent != fModel->invisibleRootItem() && parent->index().siblingAtColumn(1).isValid()) {
        // The count takes the place of the size text, so a folder with three items shows "(3)".
        if (QStandardItem* size = fModel->itemFromIndex(parent->index().siblingAtColumn(1)))
            size->setText(QStringLiteral("(%1)").arg(parent->rowCount()));
    }
    (void)folders;
}

// Rebuilds an item from what Fill stored on its node; fields not set here keep their defaults. The
// top node and the placeholder rows have no name, so an empty name in the result means there is no
// item, and callers test for that.
SMyFileSelection CMyFileTreePane::ItemOf(const QModelIndex& index) const {
    SMyFileSelection sel;
    // The data sits on the first column, so an index from the size or kind column is moved there
    // first.
    QStandardItem* node = fModel->itemFromIndex(index.siblingAtColumn(0));
    if (!node || node->data(NameRole).isNull()) return sel;
    sel.path = node->data(ParentRole).toByteArray();
    sel.item.name = node->data(NameRole).toByteArray();
    const qulonglong codes = node->data(TypeRole).toULongLong();
    sel.item.type = uint32_t(codes);
    sel.item.creator = uint32_t(codes >> 32);
    sel.item.size = uint32_t(node->data(Qt::UserRole + 20).toULongLong());
    // Worked out from the type code, because the node doesn't store the icon's number.
    sel.item.icon = VantrelFileTypeToIcon(sel.item.type);
    return sel;
}

QByteArray CMyFileTreePane::FolderOf(const QModelIndex& index) const {
    QStandardItem* node = fModel->itemFromIndex(index.siblingAtColumn(0));
    if (!node) return fRoot;
    return node->data(PathRole).toByteArray();
}

// --- tree -----------------------------------------------------------------------------------------------

CMyFileTreeWin::CMyFileTreeWin(CMyQtFilesFrontEnd& files, const QByteArray& path)
    : CMyFileWin(TreeStyle, files, path), fTree(new CMyFileTreePane(true, this)) {
    SetBody(fTree->View());
    connect(fTree, &CMyFileTreePane::Wanted, this, [this](const QByteArray& folder) {
        // A listing that is ready is shown at once; otherwise the folder stays held and is filled
        // when ShowListing comes. Closing the folder in the tree doesn't let it go.
        if (CMyFileListModel* model = Hold(folder); model && model->IsListed()) ShowListing(folder, *model);
    });
    ConnectView(
        fTree->View(),
        [this](const QModelIndex& at) {
            // A drop on a file goes to the window's own folder, even if the file lies deeper in
            // the tree.
            return at.isValid() && fTree->ItemOf(at).item.IsFolder() ? fTree->FolderOf(at) : Path();
        },
        [this](const QModelIndex& at, Qt::KeyboardModifiers mods) {
            const SMyFileSelection sel = fTree->ItemOf(at);
            // Folders open and close in place, and the view keeps that state on the first column.
            // A placeholder row has no name and is passed over.
            if (sel.item.IsFolder())
                fTree->View()->setExpanded(at.siblingAtColumn(0),
                                           !fTree->View()->isExpanded(at.siblingAtColumn(0)));
            else if (!sel.item.name.isEmpty())
                fFiles.Activate(sel, this, CMyQtFilesFrontEnd::FileModifiers(mods));
        });
    fTree->View()->SetDragData([this] { return fFiles.DragData(SelectedItems()); });
    PathChanged();
}

void CMyFileTreeWin::PathChanged() {
    // The tree is about to lose all its nodes, so the listings of the opened folders are given
    // back along with that of the old path.
    ReleaseAll();
    fTree->Reset(Path(), false, {});
    if (CMyFileListModel* model = Hold(Path()); model && model->IsListed()) ShowListing(Path(), *model);
}

void CMyFileTreeWin::ShowListing(const QByteArray& path, CMyFileListModel& model) {
    if (!fTree->Shows(path)) return;
    fTree->Fill(path, model);
}

bool CMyFileTreeWin::ShowsFolder(const QByteArray& path) const {
    // Answers for the window's own folder alone, although opened subfolders are visible too.
    return path == Path();
}

bool CMyFileTreeWin::SelectItem(const QByteArray& path, int row) {
    if (!fTree->Shows(path) || row < 0) return false;
    const QModelIndex parent = fTree->IndexOf(path);
    // For the window's own folder the parent is invalid, which makes this an outermost row.
    const QModelIndex index = fTree->Model()->index(row, 0, parent);
    if (!index.isValid()) return false;
    fTree->View()->clearSelection();
    fTree->View()->setCurrentIndex(index);
    fTree->View()->scrollTo(index);
    return true;
}

std::vector<SMyFileSelection> CMyFileTreeWin::SelectedItems() const {
    std::vector<SMyFileSelection> out;
    for (const QModelIndex& index : fTree->View()->selectionModel()->selectedRows()) {
        SMyFileSelection sel = fTree->ItemOf(index);
        if (!sel.item.name.isEmpty()) out.push_back(sel);
    }
    return out;
}

QByteArray CMyFileTreeWin::TargetFolder() const {
    const QModelIndex current = fTree->View()->currentIndex();
    // The current item can remain after its selection is cleared, so it counts only while it is
    // selected. A selected folder is then the target itself, and a selected file gives the folder
    // it lies in.
    if (!current.isValid() || !fTree->View()->selectionModel()->isSelected(current)) return Path();
    const SMyFileSelection sel = fTree->ItemOf(current);
    return sel.item.IsFolder() ? fTree->FolderOf(current) : sel.path;
}

QByteArray CMyFileTreeWin::RefreshFolder() const {
    return TargetFolder();
}

// --- explorer -------------------------------------------------------------------------------------------

CMyFileExplWin::CMyFileExplWin(CMyQtFilesFrontEnd& files, const QByteArray& path)
    : CMyFileWin(ExplorerStyle, files, path), fTree(new CMyFileTreePane(false, this)),
      fList(new CMyFileView(this)), fTable(new CMyFileTableModel(this)), fDelay(new QTimer(this)) {
    fSorted = Sorted(fTable, fList);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->addWidget(fTree->View());
    split->addWidget(fList);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 2);
    SetBody(split);
    fDelay->setSingleShot(true);
    fDelay->setInterval(kArrowDelayMs);
    connect(fDelay, &QTimer::timeout, this, &CMyFileExplWin::RefreshList);
    // Restarted by each navigation key, before the tree moves its current item.
    connect(fTree->View(), &CMyFileView::ArrowKeyPressed, this, [this] { fSinceArrow.start(); });
    connect(fTree, &CMyFileTreePane::Wanted, this, [this](const QByteArray& folder) {
        if (CMyFileListModel* model = Hold(folder); model && model->IsListed()) ShowListing(folder, *model);
    });
    // Drops onto the tree go to the folder dropped onto, onto the list to its folder row or the listed one.
    ConnectView(
        fTree->View(), [this](const QModelIndex& at) { return at.isValid() ? fTree->FolderOf(at) : Path(); },
        [this](const QModelIndex& at, Qt::KeyboardModifiers) {
            fTree->View()->setExpanded(at.siblingAtColumn(0),
                                       !fTree->View()->isExpanded(at.siblingAtColumn(0)));
        });
    ConnectView(
        fList,
        [this](const QModelIndex& at) {
            const SMyFileItem* item = at.isValid() ? fTable->ItemAt(fSorted->mapToSource(at).row()) : nullptr;
            // Until a folder is listed, drops beside the rows go to the window's own folder.
            const QByteArray listed = fListing ? fListed : Path();
            return item && item->IsFolder() ? UFileSys::MakePathData(listed, item->name) : listed;
        },
        [this](const QModelIndex& at, Qt::KeyboardModifiers mods) {
            const SMyFileItem* item = fTable->ItemAt(fSorted->mapToSource(at).row());
            if (!item || !fListing) return;
            if (item->IsFolder()) {
                // A folder of the list: select it in the tree.
                const QByteArray folder = UFileSys::MakePathData(fListed, item->name);
                // The tree may not have loaded this folder's parent yet; without a node nothing
                // happens.
                const QModelIndex node = fTree->IndexOf(folder);
                if (node.isValid()) {
                    fTree->View()->expand(node.parent());
                    // Changing the current node leads through TreeSelectionChanged to a new source
                    // for the list, so item must not be used after this.
                    fTree->View()->setCurrentIndex(node);
                }
                return;
            }
            fFiles.Activate({fListed, *item}, this, CMyQtFilesFrontEnd::FileModifiers(mods));
        });
    // A drag from the list carries the list's items, one from the tree the folder dragged.
    fList->SetDragData([this] {
        std::vector<SMyFileSelection> items;
        if (fListing)
            for (const QModelIndex& index : fList->selectionModel()->selectedRows())
                if (const SMyFileItem* item = fTable->ItemAt(fSorted->mapToSource(index).row()))
                    items.push_back({fListed, *item});
        return fFiles.DragData(items);
    });
    fTree->View()->SetDragData([this] {
        // The top node has no name, so dragging it hands over an empty list.
        const SMyFileSelection sel = fTree->ItemOf(fTree->View()->currentIndex());
        return fFiles.DragData(sel.item.name.isEmpty() ? std::vector<SMyFileSelection>{}
                                                       : std::vector<SMyFileSelection>{sel});
    });
    PathChanged();
}

void CMyFileExplWin::PathChanged() {
    ReleaseAll();
    fTable->SetSource(nullptr);
    // ReleaseAll has given back the listed folder too. Without this, the RefreshList set off by
    // the selection below would try to let go of the old path.
    fListing = false;
    fTree->Reset(Path(), true, windowTitle());
    // This runs at each change of path while the selection model stays the same; the unique
    // connection keeps the handler from being called several times per change.
    connect(fTree->View()->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &CMyFileExplWin::TreeSelectionChanged, Qt::UniqueConnection);
    if (CMyFileListModel* model = Hold(Path()); model && model->IsListed()) ShowListing(Path(), *model);
    // The window's own folder is selected at first, so its files show.
    fTree->View()->setCurrentIndex(fTree->IndexOf(Path()));
    fTree->View()->expand(fTree->IndexOf(Path()));
}

void CMyFileExplWin::TreeSelectionChanged() {
    // Within a moment of an arrow key the list waits, so walking the tree does not list every folder.
    if (fSinceArrow.isValid() && fSinceArrow.elapsed() < kArrowDelayMs) {
        // Starting the timer again puts the wait back to its full length, so a held arrow key
        // refreshes the list only once it pauses. A clock that was never started means no arrow
        // key yet, and the list follows at once.
        fDelay->start();
        return;
    }
    RefreshList();
}

void CMyFileExplWin::RefreshList() {
    // A wait still running is dropped, as this call does its work.
    fDelay->stop();
    const QModelIndex current = fTree->View()->currentIndex();
    // The old state is saved before it is overwritten, and the old folder is let go last, after
    // the table has moved to the new listing. Without a current node the list is left empty.
    const bool had = fListing;
    const QByteArray old = fListed;
    fListing = current.isValid();
    fListed = fListing ? fTree->FolderOf(current) : QByteArray();
    fTable->SetSource(fListing ? Hold(fListed) : nullptr);
    if (had) Let(old);
}

// One listing may belong to the tree, to the list or to both, so both are checked.
void CMyFileExplWin::ShowListing(const QByteArray& path, CMyFileListModel& model) {
    if (fTree->Shows(path)) {
        fTree->Fill(path, model);
        if (path == Path()) fTree->View()->expand(fTree->IndexOf(Path()));
    }
    // Compared after the tree is filled: replacing rows can move the current node, and with it the
    // folder that is listed.
    if (fListing && path == fListed && fTable->Source() != &model) fTable->SetSource(&model);
}

bool CMyFileExplWin::ShowsFolder(const QByteArray& path) const {
    return path == Path();
}

bool CMyFileExplWin::SelectItem(const QByteArray& path, int row) {
    // Only the list is searched, so a folder that is merely visible in the tree gives false.
    if (!fListing || path != fListed) return false;
    const QModelIndex index = fSorted->mapFromSource(fTable->index(row, 0));
    if (!index.isValid()) return false;
    fList->clearSelection();
    fList->setCurrentIndex(index);
    fList->scrollTo(index);
    return true;
}

std::vector<SMyFileSelection> CMyFileExplWin::SelectedItems() const {
    std::vector<SMyFileSelection> out;
    // The list's selection when it has the focus or a selection; else the folder selected in the tree.
    const QModelIndexList rows = fList->selectionModel()->selectedRows();
    // Rows selected in the list win, wherever the focus is. With none, the tree's current folder
    // is the selection, and the nameless top node yields an empty result.
    if (!rows.isEmpty() && fListing) {
        for (const QModelIndex& index : rows)
            if (const SMyFileItem* item = fTable->ItemAt(fSorted->mapToSource(index).row()))
                out.push_back({fListed, *item});
        return out;
    }
    const SMyFileSelection sel = fTree->ItemOf(fTree->View()->currentIndex());
    if (!sel.item.name.isEmpty()) out.push_back(sel);
    return out;
}

// The target is the folder being listed, even when another folder is selected among its rows.
QByteArray CMyFileExplWin::TargetFolder() const {
    return fListing ? fListed : Path();
}
