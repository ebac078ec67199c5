/*
 * Keeps a tree view of nested news bundles in step with listings that arrive one bundle at a time.
 * Reset sets the top path, and Fill lays out a listing under the node of its path. Opening a
 * bundle node for the first time records its path and emits Wanted, which the owner answers with
 * another Fill. fOpen holds the paths whose listings are accepted, fNodes finds a bundle's row by
 * path, and the roles stored in column 0 turn a row back into a selection. Paths that drop out of
 * a new listing are reported through Unwanted.
 */
#include "ui/news/CMyNewsBundleTree.h"

#include "client/MacText.h"
#include "files/UFileSys.h"
#include "news/NewsModels.h"
#include "ui/news/CMyNewsBundleTree.h"
#include "ui/news/NewsWindowSupport.h"

#include <QFont>
#include <QStandardItemModel>
#include <QTreeView>

using namespace NewsWindowSupport;

QByteArray SMyNewsSelection::Path() const {
    return UFileSys::MakePathData(parent, item.name);
}

CMyNewsBundleTree::CMyNewsBundleTree(bool withCounts, QWidget* parent)
    : QObject(parent), fWithCounts(withCounts), fView(new QTreeView(parent)),
      fModel(new QStandardItemModel(this)) {
    fView->setModel(fModel);
    fView->setUniformRowHeights(true);
    fView->setAllColumnsShowFocus(true);
    fView->setExpandsOnDoubleClick(false);
    fView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    if (!withCounts) fView->setHeaderHidden(true);
    connect(fView, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        QStandardItem* node = fModel->itemFromIndex(index.siblingAtColumn(0));
        // LoadedRole is set at the first opening, so closing and opening the node again asks for
        // nothing.
        if (!node || node->data(LoadedRole).toBool()) return;
        node->setData(true, LoadedRole);
        const QByteArray path = node->data(PathRole).toByteArray();
        // Recorded before Wanted goes out, because Fill drops a listing whose path is not in
        // fOpen.
        fOpen.insert(path);
        // Not inside the view's own expanding: a listing from the cache replaces the node's rows at once.
        QMetaObject::invokeMethod(
            this, [this, path] { emit Wanted(path); }, Qt::QueuedConnection);
    });
}

void CMyNewsBundleTree::Reset(const QByteArray& root) {
    fModel->clear();
    fNodes.clear();
    // The root counts as open from the start, so its first listing passes the check in Fill
    // without a node being expanded.
    fOpen = {root};
    fRoot = root;
    if (fWithCounts) fModel->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Items")});
}

// Gives nullptr for the root, which has no node, for a category, since fNodes keeps only bundles,
// and for a bundle whose row was removed.
QStandardItem* CMyNewsBundleTree::NodeFor(const QByteArray& path) const {
    const auto it = fNodes.find(path);
    if (it == fNodes.end() || !it->second.isValid()) return nullptr;
    return fModel->itemFromIndex(it->second);
}

bool CMyNewsBundleTree::Shows(const QByteArray& path) const {
    return path == fRoot || (fOpen.count(path) && NodeFor(path));
}

QModelIndex CMyNewsBundleTree::IndexOf(const QByteArray& path) const {
    QStandardItem* node = NodeFor(path);
    return node ? node->index() : QModelIndex();
}

QList<QStandardItem*> CMyNewsBundleTree::MakeRow(const QByteArray& parent, const SNewsCatItm& item) const {
    auto* node = new QStandardItem(EntryIcon(fView, item), MacToQString(item.name));
    node->setEditable(false);
    node->setData(parent, ParentRole);
    node->setData(UFileSys::MakePathData(parent, item.name), PathRole);
    node->setData(item.name, NameRole);
    node->setData(int(item.kind), KindRole);
    node->setData(int(item.count), CountRole);
    if (item.HasNew()) {
        QFont bold = fView->font();
        bold.setBold(true);
        node->setFont(bold);
        node->setToolTip(QStringLiteral("New articles"));
    }
    // Room for the disclosure triangle until the bundle is listed.
    if (item.IsBundle()) node->appendRow(new QStandardItem);
    QList<QStandardItem*> row{node};
    if (fWithCounts) {
        auto* count = new QStandardItem(QStringLiteral("(%1)").arg(item.count));
        count->setEditable(false);
        row << count;
    }
    return row;
}

void CMyNewsBundleTree::Fill(const QByteArray& path, const CMyNewsBundleModel& model) {
    QStandardItem* parent = path == fRoot ? fModel->invisibleRootItem() : NodeFor(path);
    if (!parent || !fOpen.count(path)) return;
    // The nodes open below this one stay open when their listings are at hand.
    std::set<QByteArray> expanded;
    for (const auto& [p, index] : fNodes)
        if (index.isValid() && fView->isExpanded(index)) expanded.insert(p);
    // Taken before FillNode, which removes the rows below parent and may take the current index
    // with them.
    const QByteArray current = fView->currentIndex().siblingAtColumn(0).data(PathRole).toByteArray();
    FillNode(parent, path, model, expanded);
    // Forgets bundles whose rows went away. Those listed again stay, as FillNode has given them a
    // new index.
    for (auto it = fNodes.begin(); it != fNodes.end();)
        it = it->second.isValid() ? std::next(it) : fNodes.erase(it);
    for (auto it = fOpen.begin(); it != fOpen.end();) {
        if (*it == fRoot || NodeFor(*it)) {
            ++it;
            continue;
        }
        // Copied first, since the erase destroys the element. If bundle A is missing from the new
        // listing and its child B was open too, both are reported.
        const QByteArray gone = *it;
        it = fOpen.erase(it);
        emit Unwanted(gone);
    }
    // Runs only when the refill left the view without a current index, so a selection elsewhere in
    // the tree is not moved.
    if (!current.isEmpty() && !fView->currentIndex().isValid()) {
        // The selected entry is found again by its path.
        for (int r = 0; r < parent->rowCount(); ++r)
            if (parent->child(r)->data(PathRole).toByteArray() == current)
                fView->setCurrentIndex(parent->child(r)->index());
    }
}

// Works depth first: an open child whose listing the finder has is filled in the same pass, so its
// branch comes back without another Wanted.
void CMyNewsBundleTree::FillNode(QStandardItem* parent, const QByteArray& path,
                                 const CMyNewsBundleModel& model, const std::set<QByteArray>& expanded) {
    parent->removeRows(0, parent->rowCount());
    for (const SNewsCatItm& item : model.Items()) {
        QList<QStandardItem*> row = MakeRow(path, item);
        QStandardItem* node = row.first();
        parent->appendRow(row);
        if (!item.IsBundle()) continue;
        const QByteArray child = UFileSys::MakePathData(path, item.name);
        fNodes[child] = QPersistentModelIndex(node->index());
        if (!fOpen.count(child)) continue;
        // Set before setExpanded below, whose expanded signal would otherwise count as a first
        // opening and ask for the listing again.
        node->setData(true, LoadedRole);
        if (const CMyNewsBundleModel* listed = fFind ? fFind(child) : nullptr; listed && listed->IsListed())
            FillNode(node, child, *listed, expanded);
        if (expanded.count(child)) fView->setExpanded(node->index(), true);
    }
    if (parent != fModel->invisibleRootItem()) parent->setData(true, LoadedRole);
}

std::optional<SMyNewsSelection> CMyNewsBundleTree::ItemOf(const QModelIndex& index) const {
    QStandardItem* node = fModel->itemFromIndex(index.siblingAtColumn(0));
    // The blank row under a bundle not yet listed has no NameRole and so is no entry, just like an
    // invalid index.
    if (!node || node->data(NameRole).isNull()) return std::nullopt;
    SMyNewsSelection sel;
    sel.parent = node->data(ParentRole).toByteArray();
    sel.item.name = node->data(NameRole).toByteArray();
    sel.item.kind = uint8_t(node->data(KindRole).toInt());
    sel.item.count = uint16_t(node->data(CountRole).toInt());
    return sel;
}

std::optional<SMyNewsSelection> CMyNewsBundleTree::Current() const {
    return ItemOf(fView->currentIndex());
}

QByteArray CMyNewsBundleTree::BundleOf(const QModelIndex& index) const {
    const std::optional<SMyNewsSelection> sel = ItemOf(index);
    if (!sel) return fRoot;
    return sel->item.IsBundle() ? sel->Path() : sel->parent;
}
