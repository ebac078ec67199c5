/*
 * Shows one bundle's entries as flat rows and rebuilds them whenever the bundle's model changes.
 * The constructor holds the model for the window's path and fills the list at once if it gets one;
 * after that the model's reset signal or ShowListing leads to Fill. Rows stand in the order of the
 * model's items, and Selected relies on this to turn the current row back into an entry.
 */
#include "ui/news/CMyNewsCategoryListWin.h"

#include "client/MacText.h"
#include "news/NewsModels.h"
#include "ui/news/CMyQtNewsFrontEnd.h"
#include "ui/news/NewsWindowSupport.h"

#include <QFont>
#include <QTreeWidget>

using namespace NewsWindowSupport;

CMyNewsCategoryListWin::CMyNewsCategoryListWin(CMyQtNewsFrontEnd& news, const QByteArray& path)
    : CMyNewsBundleWin(ListStyle, news, path), fList(new QTreeWidget(this)) {
    fList->setColumnCount(2);
    fList->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Items")});
    fList->setRootIsDecorated(false);
    fList->setUniformRowHeights(true);
    fList->setAllColumnsShowFocus(true);
    SetBody(fList);
    connect(fList, &QTreeWidget::itemActivated, this, [this] { fNews.Hit(OpenCommand(), this); });
    connect(fList, &QTreeWidget::itemSelectionChanged, this, [this] { ApplyAccess(); });
    resize(420, 320);
    // No model is set yet, so Selected finds nothing here; Fill runs this again once the rows
    // exist.
    ApplyAccess();
    fModel = Hold(path);
    if (fModel) {
        connect(fModel, &QAbstractItemModel::modelReset, this, [this] { Fill(); });
        // The list does not own the model. Without this the pointer would dangle and Selected
        // would read a destroyed object.
        connect(fModel, &QObject::destroyed, this, [this] { fModel = nullptr; });
        Fill();
    }
}

void CMyNewsCategoryListWin::ShowListing(const QByteArray& path, CMyNewsBundleModel& model) {
    if (path != Path()) return;
    if (fModel != &model) {
        // The former model's signals are cut first, or its reset would go on refilling rows that
        // now belong to another model.
        if (fModel) disconnect(fModel, nullptr, this, nullptr);
        fModel = &model;
        connect(fModel, &QAbstractItemModel::modelReset, this, [this] { Fill(); });
        connect(fModel, &QObject::destroyed, this, [this] { fModel = nullptr; });
    }
    Fill();
}

void CMyNewsCategoryListWin::Fill() {
    fList->clear();
    if (!fModel) return;
    for (const SNewsCatItm& item : fModel->Items()) {
        auto* row =
            new QTreeWidgetItem(fList, {MacToQString(item.name), QStringLiteral("(%1)").arg(item.count)});
        row->setIcon(0, EntryIcon(this, item));
        if (item.HasNew()) {
            QFont bold = row->font(0);
            bold.setBold(true);
            row->setFont(0, bold);
            row->setToolTip(0, QStringLiteral("New articles"));
        }
    }
    ApplyAccess();
}

bool CMyNewsCategoryListWin::SelectItem(const QByteArray& path, int row) {
    if (path != Path()) return false;
    QTreeWidgetItem* item = fList->topLevelItem(row);
    if (!item) return false;
    fList->setCurrentItem(item);
    return true;
}

std::optional<SMyNewsSelection> CMyNewsCategoryListWin::Selected() const {
    QTreeWidgetItem* current = fList->currentItem();
    const int row = current ? fList->indexOfTopLevelItem(current) : -1;
    // The row must still exist in the model: with 3 items left, rows 0 to 2 give an entry and row
    // 3 gives nothing.
    if (!fModel || row < 0 || size_t(row) >= fModel->Items().size()) return std::nullopt;
    return SMyNewsSelection{Path(), fModel->Items()[size_t(row)]};
}

void CMyNewsCategoryListWin::OpenSelected() {
    const std::optional<SMyNewsSelection> sel = Selected();
    if (!sel) return;
    if (sel->item.IsBundle())
        fNews.OpenBundleWindow(sel->Path());
    else if (sel->item.IsCategory())
        fNews.OpenCategoryWindow(sel->Path());
}

std::array<uint8_t, 2> CMyNewsCategoryListWin::ColumnPercents() const {
    return PercentsOf<2>(fList);
}

void CMyNewsCategoryListWin::SetColumnPercents(const std::array<uint8_t, 2>& percents) {
    ApplyPercents<2>(fList, percents, kBundleColumns);
}
