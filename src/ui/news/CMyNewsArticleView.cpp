/*
 * Shows an article model in a tree through a proxy, opens its threads as the model says and holds
 * requested column widths until they can be applied. The tree's indexes belong to the proxy, so an
 * index from the model has to be mapped before the tree can use it. SetModel connects the model's
 * reset to Expand. Widths wait in fPercents until there is a model and a visible, wide enough
 * view; the event filter tries again on show and resize.
 */
#include "ui/news/CMyNewsArticleView.h"

#include "news/NewsModels.h"
#include "ui/news/CMyNewsArticleView.h"
#include "ui/news/NewsWindowSupport.h"

#include <QEvent>
#include <QTreeView>

#include <functional>

using namespace NewsWindowSupport;

CMyNewsArticleView::CMyNewsArticleView(QWidget* parent)
    : QObject(parent), fTree(new QTreeView(parent)), fProxy(new BoldUnread(this)) {
    fTree->setModel(fProxy);
    // Qt measures one row and uses its height for all, so rows must not differ in height.
    fTree->setUniformRowHeights(true);
    fTree->setAllColumnsShowFocus(true);
    fTree->setExpandsOnDoubleClick(false);
    fTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fTree->installEventFilter(this);
}

void CMyNewsArticleView::SetModel(CMyNewsArticleModel* model) {
    if (fModel == model) return;
    // Otherwise a reset or the destruction of the old model would still act on the new one.
    if (fModel) disconnect(fModel, nullptr, this, nullptr);
    fModel = model;
    fProxy->setSourceModel(model);
    if (!model) return;
    // Connected after setSourceModel, so the proxy has already passed on the reset, which makes
    // the tree forget its open rows, when Expand runs.
    connect(model, &QAbstractItemModel::modelReset, this, [this] { Expand(); });
    connect(model, &QObject::destroyed, this, [this] {
        fModel = nullptr;
        fProxy->setSourceModel(nullptr);
    });
    // The columns exist now: the widths asked for earlier apply.
    ApplyPendingPercents();
    Expand();
}

void CMyNewsArticleView::Expand() {
    if (!fModel) return;
    // A std::function because the lambda calls itself. It also goes below closed rows, so a nested
    // thread has its state ready when its parent is opened.
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int r = 0; r < fProxy->rowCount(parent); ++r) {
            const QModelIndex index = fProxy->index(r, 0, parent);
            if (fProxy->rowCount(index) == 0) continue;
            fTree->setExpanded(index, index.data(NewsRole::Expanded).toBool());
            walk(index);
        }
    };
    walk({});
}

void CMyNewsArticleView::Select(uint32_t id) {
    if (!fModel) return;
    const QModelIndex index = fProxy->mapFromSource(fModel->IndexOf(id));
    // Without a valid index the current selection stays.
    if (!index.isValid()) return;
    fTree->setCurrentIndex(index);
    fTree->scrollTo(index);
}

uint32_t CMyNewsArticleView::SelectedId(QByteArray* title) const {
    // Whichever column is current, the id and title are read from column 0. With no current row,
    // title is left untouched.
    const QModelIndex first = fTree->currentIndex().siblingAtColumn(0);
    if (!first.isValid()) return 0;
    if (title) *title = first.data(NewsRole::RawName).toByteArray();
    return first.data(NewsRole::ArticleId).toUInt();
}

std::array<uint8_t, 5> CMyNewsArticleView::ColumnPercents() const {
    return PercentsOf<5>(fTree);
}

void CMyNewsArticleView::SetColumnPercents(const std::array<uint8_t, 5>& percents) {
    fPercents = percents;
    ApplyPendingPercents();
}

void CMyNewsArticleView::ApplyPendingPercents() {
    // Widths are shares of the view: they wait until the view is laid out and has its columns.
    if (!fPercents || !fModel || !fTree->isVisible() || fTree->viewport()->width() < 50) return;
    // The exchange empties fPercents before the widths are set, so a request is applied once and
    // later resizes keep what the user has dragged.
    ApplyPercents<5>(fTree, *std::exchange(fPercents, std::nullopt), kArticleColumns);
}

bool CMyNewsArticleView::eventFilter(QObject* watched, QEvent* event) {
    if (fPercents && (event->type() == QEvent::Show || event->type() == QEvent::Resize))
        QMetaObject::invokeMethod(
            this, [this] { ApplyPendingPercents(); }, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}
