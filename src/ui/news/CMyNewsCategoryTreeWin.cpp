/*
 * Shows a bundle as a tree in which nested bundles are listed as they are opened. Opening a node
 * makes the tree emit Wanted; the window then holds that bundle and fills the node at once if the
 * listing is at hand, else when ShowListing brings it. Unwanted, sent for nodes that have gone,
 * lets the bundle go again. The tree must be reset to the window's path before the first Fill,
 * since it accepts listings for open paths alone.
 */
#include "ui/news/CMyNewsCategoryTreeWin.h"

#include "client/CMyApplication.h"
#include "news/CMyNews.h"
#include "news/NewsModels.h"
#include "ui/news/CMyNewsBundleTree.h"
#include "ui/news/CMyQtNewsFrontEnd.h"
#include "ui/news/NewsWindowSupport.h"

#include <QStandardItemModel>
#include <QTreeView>

using namespace NewsWindowSupport;

CMyNewsCategoryTreeWin::CMyNewsCategoryTreeWin(CMyQtNewsFrontEnd& news, const QByteArray& path)
    : CMyNewsBundleWin(TreeStyle, news, path), fTree(new CMyNewsBundleTree(true, this)) {
    SetBody(fTree->View());
    fTree->SetFinder([](const QByteArray& p) { return gApp ? gApp->News().FindBundle(p) : nullptr; });
    fTree->Reset(path);
    connect(fTree, &CMyNewsBundleTree::Wanted, this, [this](const QByteArray& p) {
        // A held model may not be listed yet; filling from it then would replace the node's
        // placeholder with nothing.
        if (CMyNewsBundleModel* model = Hold(p); model && model->IsListed()) fTree->Fill(p, *model);
    });
    connect(fTree, &CMyNewsBundleTree::Unwanted, this, [this](const QByteArray& p) { Let(p); });
    connect(fTree->View(), &QTreeView::activated, this, [this] { fNews.Hit(OpenCommand(), this); });
    connect(fTree->View()->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { ApplyAccess(); });
    resize(460, 380);
    ApplyAccess();
    if (CMyNewsBundleModel* model = Hold(path); model && model->IsListed()) fTree->Fill(path, *model);
}

void CMyNewsCategoryTreeWin::ShowListing(const QByteArray& path, CMyNewsBundleModel& model) {
    fTree->Fill(path, model);
    ApplyAccess();
}

bool CMyNewsCategoryTreeWin::SelectItem(const QByteArray& path, int row) {
    if (!fTree->Shows(path)) return false;
    // For the window's own bundle this index is invalid, which is just what the model takes as the
    // parent of its top rows.
    const QModelIndex parent = fTree->IndexOf(path);
    const QModelIndex index = fTree->Model()->index(row, 0, parent);
    if (!index.isValid()) return false;
    fTree->View()->setCurrentIndex(index);
    fTree->View()->scrollTo(index);
    return true;
}

std::optional<SMyNewsSelection> CMyNewsCategoryTreeWin::Selected() const {
    return fTree->Current();
}

QByteArray CMyNewsCategoryTreeWin::TargetBundle() const {
    return fTree->BundleOf(fTree->View()->currentIndex());
}

void CMyNewsCategoryTreeWin::Refresh() {
    // The bundle the selection is in, or the top.
    const std::optional<SMyNewsSelection> sel = Selected();
    // A selected bundle that was not opened yet has no listing here to renew, so its parent is
    // refreshed instead.
    const QByteArray bundle = sel && sel->item.IsBundle() && fTree->Shows(sel->Path()) ? sel->Path()
                              : sel                                                    ? sel->parent
                                                                                       : Path();
    if (gApp) gApp->RunGuarded([&] { gApp->News().DoNewsFldrRefresh(bundle); });
}

void CMyNewsCategoryTreeWin::OpenSelected() {
    const std::optional<SMyNewsSelection> sel = Selected();
    if (!sel) return;
    if (sel->item.IsBundle()) {
        // Expansion belongs to the first column, while the current cell may lie in the count
        // column.
        const QModelIndex index = fTree->View()->currentIndex().siblingAtColumn(0);
        fTree->View()->setExpanded(index, !fTree->View()->isExpanded(index));
    } else if (sel->item.IsCategory()) {
        fNews.OpenCategoryWindow(sel->Path());
    }
}

std::array<uint8_t, 2> CMyNewsCategoryTreeWin::ColumnPercents() const {
    return PercentsOf<2>(fTree->View());
}

void CMyNewsCategoryTreeWin::SetColumnPercents(const std::array<uint8_t, 2>& percents) {
    ApplyPercents<2>(fTree->View(), percents, kBundleColumns);
}
