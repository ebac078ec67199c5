/*
 * Builds the news windows: a bundle as a list, a tree or an explorer, a category's threads, a
 * single article read or composed, and the message board. Buttons, shortcuts and activated rows
 * become command numbers for the front end's Hit, while data comes back through models and calls
 * such as ShowListing and Show. Bundle and category models are held by path while a window needs
 * them and let go on disposal or destruction. Column widths and splitter shares are kept as
 * percents, and some of them wait until the view is laid out.
 */
#include "ui/news/CMyNewsWindows.h"

#include "client/CMyApplication.h"
#include "client/MacText.h"
#include "files/UFileSys.h"
#include "news/CMyNews.h"
#include "news/NewsModels.h"
#include "ui/news/CMyQtNewsFrontEnd.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace {

// A path without a target name, such as the top of the news, gets the plain title News.
QString TitleOf(const QByteArray& path) {
    const QByteArray name = UFileSys::GetPathTargetName(path);
    return name.isEmpty() ? QStringLiteral("News") : MacToQString(name);
}

// The button starts without a parent and is taken over by the widget whose layout the row belongs
// to or later joins. It takes no focus, so a click leaves the keyboard in the list or text that
// the command is about.
QPushButton* Button(const QString& text, QHBoxLayout* row) {
    auto* b = new QPushButton(text);
    b->setToolTip(text);
    b->setAutoDefault(false);
    b->setFocusPolicy(Qt::NoFocus);
    row->addWidget(b);
    return b;
}

// A true result also means gApp is set. Callers write the check first and then use gApp in the
// same condition without testing it again.
bool Connected() {
    return gApp && gApp->IsConnected();
}

QIcon EntryIcon(const QWidget* w, const SNewsCatItm& item) {
    return w->style()->standardIcon(item.IsBundle()     ? QStyle::SP_DirIcon
                                    : item.IsCategory() ? QStyle::SP_FileDialogDetailedView
                                                        : QStyle::SP_FileIcon);
}

// Column widths as percents of the view's width, and back. The last column takes what is left.
template <size_t N> std::array<uint8_t, N> PercentsOf(const QTreeView* view) {
    // Zeros mean that the view has no width yet, and ApplyPercents takes a zero as nothing saved.
    // Otherwise the division drops the fraction: a section of 30 in a view 400 wide gives 7, and
    // one of 312 gives 78. The lower bound of 1 keeps a very narrow column from looking like an
    // unsaved one.
    std::array<uint8_t, N> out{};
    const int width = view->viewport()->width();
    if (width <= 0) return out;
    for (size_t c = 0; c < N; ++c)
        out[c] = uint8_t(std::clamp(view->header()->sectionSize(int(c)) * 100 / width, 1, 100));
    return out;
}

template <size_t N>
void ApplyPercents(QTreeView* view, std::array<uint8_t, N> percents, const std::array<uint8_t, N>& defaults) {
    // The last share is left out of the sum, as that column is stretched. {78, 22} sums to 78 and
    // is used; {100, 5} sums to 100 and {0, 50} has a zero, so both are replaced by the defaults
    // as a whole.
    int sum = 0;
    for (size_t c = 0; c + 1 < N; ++c)
        sum += percents[c];
    // Nothing saved yet, or widths that leave no room for the last column.
    if (std::find(percents.begin(), percents.end() - 1, 0) != percents.end() - 1 || sum >= 100)
        percents = defaults;
    QHeaderView* header = view->header();
    if (header->count() < int(N)) return; // no model yet
    header->setStretchLastSection(true);
    // The lower bound gives usable widths to a view that is not laid out yet. At a width of 500,
    // the share 78 becomes 390 and the last column stretches over the rest.
    const int width = std::max(100, view->viewport()->width());
    for (size_t c = 0; c + 1 < N; ++c) {
        header->setSectionResizeMode(int(c), QHeaderView::Interactive);
        header->resizeSection(int(c), width * percents[c] / 100);
    }
}

// The entries before the last must be above zero and sum to less than 100, or ApplyPercents would
// reject its own defaults.
constexpr std::array<uint8_t, 2> kBundleColumns{78, 22};
constexpr std::array<uint8_t, 5> kArticleColumns{46, 9, 19, 14, 12};

// Unread articles in bold; the model itself carries only the mark.
class BoldUnread : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    // The mark is asked of the very cell being drawn, so a column turns bold when the model
    // answers the unread role for that column. Other roles and read articles pass through
    // unchanged.
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::FontRole && QIdentityProxyModel::data(index, NewsRole::Unread).toBool()) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return QIdentityProxyModel::data(index, role);
    }
};

// Ctrl and the arrows on `owner` move through a thread (previous and next in level, parent, first reply);
// with Alt held as well `go` is told to open the article in a window of its own.
void AddThreadShortcuts(QWidget* owner, Qt::ShortcutContext context,
                        const std::function<void(uint32_t command, Qt::KeyboardModifiers alt)>& go) {
    // Each of the four keys is bound twice, with and without Alt, because a shortcut matches its
    // modifiers exactly. That makes eight shortcuts, owned by the owner widget and gone with it.
    const struct {
        int key;
        uint32_t command;
    } keys[] = {{Qt::Key_Up, 1170}, {Qt::Key_Down, 1171}, {Qt::Key_Left, 1176}, {Qt::Key_Right, 1177}};
    for (const auto& k : keys) {
        for (const int alt : {0, int(Qt::ALT)}) {
            auto* shortcut = new QShortcut(QKeySequence(int(Qt::CTRL) | alt | k.key), owner);
            shortcut->setContext(context);
            // The callback is copied into each connection, so whatever it captures must live as
            // long as the owner widget.
            QObject::connect(shortcut, &QShortcut::activated, owner, [go, command = k.command, alt] {
                go(command, alt ? Qt::AltModifier : Qt::NoModifier);
            });
        }
    }
}

} // namespace

// Joins the raw name to the parent's path, which gives the key under which bundles and categories
// are held and opened.
QByteArray SMyNewsSelection::Path() const {
    return UFileSys::MakePathData(parent, item.name);
}

// --- an article list -------------------------------------------------------------------------------------

CMyNewsArticleView::CMyNewsArticleView(QWidget* parent)
    : QObject(parent), fTree(new QTreeView(parent)), fProxy(new BoldUnread(this)) {
    // The proxy stays in the view for good and SetModel changes just its source. The view
    // therefore keeps its selection model, and connections made to that once, as in the explorer,
    // survive a change of category.
    fTree->setModel(fProxy);
    fTree->setUniformRowHeights(true);
    fTree->setAllColumnsShowFocus(true);
    // A double-click activates the row, which the windows use to open an article; it should not
    // fold the thread as well.
    fTree->setExpandsOnDoubleClick(false);
    fTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fTree->installEventFilter(this);
}

// Takes a borrowed model or null to empty the view. A repeated call with the same model changes
// nothing, so the thread's expansion and the selection stay as they are.
void CMyNewsArticleView::SetModel(CMyNewsArticleModel* model) {
    if (fModel == model) return;
    if (fModel) disconnect(fModel, nullptr, this, nullptr);
    fModel = model;
    fProxy->setSourceModel(model);
    if (!model) return;
    // Connected after setSourceModel on purpose: slots run in the order of connection, so the
    // proxy has dealt with the reset before Expand walks its rows.
    connect(model, &QAbstractItemModel::modelReset, this, [this] { Expand(); });
    // When the model dies on its own, both the pointer and the proxy's source are dropped, and the
    // other methods then see an empty view.
    connect(model, &QObject::destroyed, this, [this] {
        fModel = nullptr;
        fProxy->setSourceModel(nullptr);
    });
    // The columns exist now: the widths asked for earlier apply.
    ApplyPendingPercents();
    Expand();
}

// Copies the expansion state from the model into the view, walking the proxy because the view
// knows proxy indexes alone. Whatever the user folded since is overruled by the model's role.
// Articles without replies are skipped, as they have nothing to expand.
void CMyNewsArticleView::Expand() {
    if (!fModel) return;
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
    // The model answers with one of its own indexes, which the view cannot use until it is mapped
    // through the proxy. An id that gives no valid index leaves the selection untouched.
    const QModelIndex index = fProxy->mapFromSource(fModel->IndexOf(id));
    if (!index.isValid()) return;
    fTree->setCurrentIndex(index);
    fTree->scrollTo(index);
}

// Returns 0 when no row is current, and callers read 0 as no article. The title is written just
// when there is a row, so the caller's array keeps its old value otherwise. Both roles are read
// from the first column, whichever cell is current.
uint32_t CMyNewsArticleView::SelectedId(QByteArray* title) const {
    const QModelIndex first = fTree->currentIndex().siblingAtColumn(0);
    if (!first.isValid()) return 0;
    if (title) *title = first.data(NewsRole::RawName).toByteArray();
    return first.data(NewsRole::ArticleId).toUInt();
}

std::array<uint8_t, 5> CMyNewsArticleView::ColumnPercents() const {
    return PercentsOf<5>(fTree);
}

// Replaces widths still waiting from an earlier call. If the view is not ready they stay in
// fPercents and are tried again when a model is set or the view is shown or resized.
void CMyNewsArticleView::SetColumnPercents(const std::array<uint8_t, 5>& percents) {
    fPercents = percents;
    ApplyPendingPercents();
}

void CMyNewsArticleView::ApplyPendingPercents() {
    // Widths are shares of the view: they wait until the view is laid out and has its columns.
    if (!fPercents || !fModel || !fTree->isVisible() || fTree->viewport()->width() < 50) return;
    // The exchange empties the pending value, so the widths are applied once and a later resize
    // does not undo what the user dragged.
    ApplyPercents<5>(fTree, *std::exchange(fPercents, std::nullopt), kArticleColumns);
}

bool CMyNewsArticleView::eventFilter(QObject* watched, QEvent* event) {
    // The filter sees the event before the view has handled it, so the viewport still has its old
    // size. The queued call runs after the layout is done. The event itself is passed on, not
    // swallowed.
    if (fPercents && (event->type() == QEvent::Show || event->type() == QEvent::Resize))
        QMetaObject::invokeMethod(
            this, [this] { ApplyPendingPercents(); }, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

// --- bundle windows --------------------------------------------------------------------------------------

CMyNewsBundleWin::CMyNewsBundleWin(EStyle style, CMyQtNewsFrontEnd& news, const QByteArray& path)
    : CMyWindow(EMyUIKind::News), fNews(news), fStyle(style), fPath(path) {
    DisposeOnClose();
    setWindowTitle(TitleOf(path));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    auto* row = new QHBoxLayout;
    // The button row must be the first item of the layout, because AddButton looks it up there by
    // position; anything added before it would break that cast.
    layout->addLayout(row);
    AddButton(QStringLiteral("Open Parent"), 1109);
    AddButton(QStringLiteral("Create New Category"), 1161);
    AddButton(QStringLiteral("Create New Bundle"), 1105);
    AddButton(QStringLiteral("Refresh"), 1027);
    AddButton(QStringLiteral("Delete"), 1102);
    // Other styles have no button under this number, so ButtonFor returns null for it and
    // ApplyAccess has to test the result.
    if (style == ExplorerStyle) AddButton(QStringLiteral("New Article"), 1156);
    row->addStretch();
    // Holds end as soon as the window is disposed. The destructor calls ReleaseAll too, for a
    // window destroyed without that signal.
    connect(this, &CMyWindow::Disposed, this, [this] { ReleaseAll(); });
}

CMyNewsBundleWin::~CMyNewsBundleWin() {
    ReleaseAll();
}

void CMyNewsBundleWin::AddButton(const QString& text, uint32_t command) {
    auto* row = static_cast<QHBoxLayout*>(static_cast<QVBoxLayout*>(layout())->itemAt(0)->layout());
    QPushButton* b = Button(text, row);
    fButtons[command] = b;
    connect(b, &QPushButton::clicked, this, [this, command] { fNews.Hit(command, this); });
}

// Null for a command that this window's style has no button for.
QPushButton* CMyNewsBundleWin::ButtonFor(uint32_t command) const {
    const auto it = fButtons.find(command);
    return it == fButtons.end() ? nullptr : it->second;
}

// The stretch factor gives the body the height that the button row does not need. The cast relies
// on the layout made by the constructor.
void CMyNewsBundleWin::SetBody(QWidget* body) {
    static_cast<QVBoxLayout*>(layout())->addWidget(body, 1);
}

uint32_t CMyNewsBundleWin::OpenCommand() const {
    return fStyle == ListStyle ? 1166 : fStyle == TreeStyle ? 1167 : 1168;
}

// Notes the path so that Let or ReleaseAll can give the hold back later. The result may be null or
// not listed yet, and callers test both before they fill anything from it.
CMyNewsBundleModel* CMyNewsBundleWin::Hold(const QByteArray& path) {
    fHeld.insert(path);
    return fNews.HoldBundle(path);
}

// Paths that are not held are ignored, so the front end gets no release without a matching hold
// from this window.
void CMyNewsBundleWin::Let(const QByteArray& path) {
    const auto it = fHeld.find(path);
    if (it == fHeld.end()) return;
    fHeld.erase(it);
    fNews.LetBundle(path);
}

// The paths are moved out before the first release. A second call, or one made while the front end
// is reacting, finds nothing left to let go.
void CMyNewsBundleWin::ReleaseAll() {
    for (const QByteArray& path : std::exchange(fHeld, {}))
        fNews.LetBundle(path);
}

void CMyNewsBundleWin::Refresh() {
    const QByteArray bundle = TargetBundle();
    if (gApp) gApp->RunGuarded([&] { gApp->News().DoNewsFldrRefresh(bundle); });
}

// Sets the buttons from connection, privileges and selection, and must run again after a change in
// one of them. It asks the virtual Selected and ArticlePane, which is why the derived constructors
// call it and the base constructor does not: there the overrides would not be reached yet.
void CMyNewsBundleWin::ApplyAccess() {
    const bool on = Connected();
    ButtonFor(1109)->setEnabled(!fPath.isEmpty());
    ButtonFor(1161)->setEnabled(on && gApp->HasBundlePriv(NewsPriv::kCreateCategories));
    ButtonFor(1105)->setEnabled(on && gApp->HasBundlePriv(NewsPriv::kCreateBundles));
    ButtonFor(1027)->setEnabled(on);
    bool canDelete = false;
    // Offline the selection is not even looked up, so Delete stays off.
    const std::optional<SMyNewsSelection> sel = on ? Selected() : std::nullopt;
    // The right asked for depends on the kind of entry: bundles and categories have separate
    // delete privileges, and an entry of another kind leaves the button off.
    if (sel && sel->item.kind == NewsKind::kFullBundle)
        canDelete = gApp->HasBundlePriv(NewsPriv::kDeleteBundles);
    else if (sel && sel->item.kind == NewsKind::kFullCategory)
        canDelete = gApp->HasBundlePriv(NewsPriv::kDeleteCategories);
    // With a category's articles on the right, Delete is about the selected article.
    if (CMyNewsArticleView* pane = ArticlePane())
        canDelete = on && pane->SelectedId() != 0 && gApp->HasBundlePriv(NewsPriv::kDeleteArticles);
    // Set once at the end, after an article pane has had the chance to overrule the result for the
    // selected entry.
    ButtonFor(1102)->setEnabled(canDelete);
    if (QPushButton* newArticle = ButtonFor(1156))
        newArticle->setEnabled(on && ArticlePane() && gApp->HasBundlePriv(NewsPriv::kPostArticles));
}

// --- the list --------------------------------------------------------------------------------------------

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
    // Gives the buttons their first state; the model is still null, so there is no selection to
    // judge by.
    ApplyAccess();
    fModel = Hold(path);
    // A null model leaves the list blank until ShowListing delivers one.
    if (fModel) {
        connect(fModel, &QAbstractItemModel::modelReset, this, [this] { Fill(); });
        // The model belongs to others and may go first. With the pointer cleared, Selected and
        // Fill treat the window as having no listing.
        connect(fModel, &QObject::destroyed, this, [this] { fModel = nullptr; });
        Fill();
    }
}

void CMyNewsCategoryListWin::ShowListing(const QByteArray& path, CMyNewsBundleModel& model) {
    // Listings reach the window with their path, and one for another bundle must not replace these
    // rows.
    if (path != Path()) return;
    if (fModel != &model) {
        // Cuts all connections from the old model to this window, its destroyed signal included.
        // Otherwise the old model's end would clear the pointer to the new one.
        if (fModel) disconnect(fModel, nullptr, this, nullptr);
        fModel = &model;
        connect(fModel, &QAbstractItemModel::modelReset, this, [this] { Fill(); });
        connect(fModel, &QObject::destroyed, this, [this] { fModel = nullptr; });
    }
    Fill();
}

// Rebuilds all rows in the order of the model's items. That order is a rule, not a detail:
// Selected uses the row number as an index into the items, so sorting the widget alone would
// return wrong entries.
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
    // Clearing the list dropped the selection, so buttons that depended on it must be judged
    // again.
    ApplyAccess();
}

// Answers false for a foreign path or a row outside the list, and leaves the selection as it was.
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
    // Guards against a list that is out of step with its model: a row at or beyond the number of
    // items counts as no selection.
    if (!fModel || row < 0 || size_t(row) >= fModel->Items().size()) return std::nullopt;
    return SMyNewsSelection{Path(), fModel->Items()[size_t(row)]};
}

// Nested bundles and categories open in windows of their own; an entry that is neither is ignored.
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

// --- the tree of bundles ---------------------------------------------------------------------------------

CMyNewsBundleTree::CMyNewsBundleTree(bool withCounts, QWidget* parent)
    : QObject(parent), fWithCounts(withCounts), fView(new QTreeView(parent)),
      fModel(new QStandardItemModel(this)) {
    fView->setModel(fModel);
    fView->setUniformRowHeights(true);
    fView->setAllColumnsShowFocus(true);
    // The windows' OpenSelected flips the expansion itself. If the view did so on the same
    // double-click, the two could cancel each other.
    fView->setExpandsOnDoubleClick(false);
    fView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    if (!withCounts) fView->setHeaderHidden(true);
    connect(fView, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        QStandardItem* node = fModel->itemFromIndex(index.siblingAtColumn(0));
        // The mark makes a node ask for its listing once: folding and reopening it finds the mark
        // set and emits nothing.
        if (!node || node->data(LoadedRole).toBool()) return;
        node->setData(true, LoadedRole);
        const QByteArray path = node->data(PathRole).toByteArray();
        // The path must be open before Wanted is delivered, since Fill refuses a listing for a
        // path that is not.
        fOpen.insert(path);
        // Not inside the view's own expanding: a listing from the cache replaces the node's rows at once.
        QMetaObject::invokeMethod(
            this, [this, path] { emit Wanted(path); }, Qt::QueuedConnection);
    });
}

void CMyNewsBundleTree::Reset(const QByteArray& root) {
    fModel->clear();
    fNodes.clear();
    // The root counts as open from the start, or the first Fill would be refused. No Unwanted is
    // emitted for paths open before, so whoever holds them must let them go.
    fOpen = {root};
    fRoot = root;
    // Clearing the model also removed its header, so the labels are set again each time.
    if (fWithCounts) fModel->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Items")});
}

// Finds bundles below the root. The root itself has no node and gives null, as does a path whose
// row was removed, because its persistent index has become invalid.
QStandardItem* CMyNewsBundleTree::NodeFor(const QByteArray& path) const {
    const auto it = fNodes.find(path);
    if (it == fNodes.end() || !it->second.isValid()) return nullptr;
    return fModel->itemFromIndex(it->second);
}

// True for the root and for a bundle that was opened and still has a node. An opened bundle may
// still be waiting for its listing.
bool CMyNewsBundleTree::Shows(const QByteArray& path) const {
    return path == fRoot || (fOpen.count(path) && NodeFor(path));
}

// The root yields an invalid index, and so does an unknown path. Callers tell them apart with
// Shows, after which the result can serve directly as a parent index.
QModelIndex CMyNewsBundleTree::IndexOf(const QByteArray& path) const {
    QStandardItem* node = NodeFor(path);
    return node ? node->index() : QModelIndex();
}

QList<QStandardItem*> CMyNewsBundleTree::MakeRow(const QByteArray& parent, const SNewsCatItm& item) const {
    auto* node = new QStandardItem(EntryIcon(fView, item), MacToQString(item.name));
    node->setEditable(false);
    // The node carries all that ItemOf needs to rebuild the entry. The raw name is kept beside the
    // shown text because paths are made from the raw bytes, not from the converted string.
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
    // The placeholder row just added has no name role, so ItemOf does not mistake it for an entry.
    // It is removed when FillNode clears the node.
    QList<QStandardItem*> row{node};
    if (fWithCounts) {
        auto* count = new QStandardItem(QStringLiteral("(%1)").arg(item.count));
        count->setEditable(false);
        row << count;
    }
    return row;
}

// Replaces the rows below one open bundle while keeping what the user had open and selected. The
// old state is noted first, as removing rows invalidates it, then the rows are rebuilt, dead nodes
// are dropped, and paths that have vanished are reported through Unwanted.
void CMyNewsBundleTree::Fill(const QByteArray& path, const CMyNewsBundleModel& model) {
    QStandardItem* parent = path == fRoot ? fModel->invisibleRootItem() : NodeFor(path);
    // A listing may arrive after its node was removed, or for a bundle that is not open here; it
    // is then ignored.
    if (!parent || !fOpen.count(path)) return;
    // The nodes open below this one stay open when their listings are at hand.
    std::set<QByteArray> expanded;
    for (const auto& [p, index] : fNodes)
        if (index.isValid() && fView->isExpanded(index)) expanded.insert(p);
    // Taken as a path and not as an index, because the row it points to may be about to be
    // removed.
    const QByteArray current = fView->currentIndex().siblingAtColumn(0).data(PathRole).toByteArray();
    FillNode(parent, path, model, expanded);
    // Removed rows left invalid indexes behind. They go first, so that the next loop finds an open
    // path's node missing if the new listing no longer has it.
    for (auto it = fNodes.begin(); it != fNodes.end();)
        it = it->second.isValid() ? std::next(it) : fNodes.erase(it);
    for (auto it = fOpen.begin(); it != fOpen.end();) {
        if (*it == fRoot || NodeFor(*it)) {
            ++it;
            continue;
        }
        // The copy outlives the erased element, so the signal does not refer to freed memory.
        const QByteArray gone = *it;
        it = fOpen.erase(it);
        emit Unwanted(gone);
    }
    // Applies when the removal left the view without a current row. Just the rows directly below
    // the refilled node are searched, so an entry deeper down is not selected again.
    if (!current.isEmpty() && !fView->currentIndex().isValid()) {
        // The selected entry is found again by its path.
        for (int r = 0; r < parent->rowCount(); ++r)
            if (parent->child(r)->data(PathRole).toByteArray() == current)
                fView->setCurrentIndex(parent->child(r)->index());
    }
}

// Rebuilds a node and, by calling itself, the open bundles below it whose listings the finder
// already has. If News holds an open Sports that is listed, refilling News also refills Sports.
// Without a listing, Sports keeps its placeholder until its own Fill.
void CMyNewsBundleTree::FillNode(QStandardItem* parent, const QByteArray& path,
                                 const CMyNewsBundleModel& model, const std::set<QByteArray>& expanded) {
    parent->removeRows(0, parent->rowCount());
    for (const SNewsCatItm& item : model.Items()) {
        QList<QStandardItem*> row = MakeRow(path, item);
        QStandardItem* node = row.first();
        // The row must be in the model before the node's index is taken below; an item outside a
        // model has no valid index.
        parent->appendRow(row);
        if (!item.IsBundle()) continue;
        const QByteArray child = UFileSys::MakePathData(path, item.name);
        fNodes[child] = QPersistentModelIndex(node->index());
        if (!fOpen.count(child)) continue;
        // Set before the node is expanded, or the expanded signal would ask for a listing of a
        // bundle that is already open.
        node->setData(true, LoadedRole);
        if (const CMyNewsBundleModel* listed = fFind ? fFind(child) : nullptr; listed && listed->IsListed())
            FillNode(node, child, *listed, expanded);
        // Comes after the children are in place. An open bundle that the user had folded stays
        // folded, although its rows were refilled.
        if (expanded.count(child)) fView->setExpanded(node->index(), true);
    }
    // Keeps a later expansion from asking again. The invisible root is not an entry and carries no
    // mark.
    if (parent != fModel->invisibleRootItem()) parent->setData(true, LoadedRole);
}

// Rebuilds an entry from the roles written by MakeRow, with no need for the model it came from. An
// invalid index and a placeholder row both give nothing. A cell in the count column leads to its
// row's first cell.
std::optional<SMyNewsSelection> CMyNewsBundleTree::ItemOf(const QModelIndex& index) const {
    QStandardItem* node = fModel->itemFromIndex(index.siblingAtColumn(0));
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

// A bundle stands for itself and another entry for the bundle it lies in; without a selection the
// root is meant.
QByteArray CMyNewsBundleTree::BundleOf(const QModelIndex& index) const {
    const std::optional<SMyNewsSelection> sel = ItemOf(index);
    if (!sel) return fRoot;
    return sel->item.IsBundle() ? sel->Path() : sel->parent;
}

// --- the tree window -------------------------------------------------------------------------------------

CMyNewsCategoryTreeWin::CMyNewsCategoryTreeWin(CMyQtNewsFrontEnd& news, const QByteArray& path)
    : CMyNewsBundleWin(TreeStyle, news, path), fTree(new CMyNewsBundleTree(true, this)) {
    SetBody(fTree->View());
    // Lets the tree refill open bundles from listings the core already has. The finder returns
    // null when there is no application object, which the tree takes as not listed.
    fTree->SetFinder([](const QByteArray& p) { return gApp ? gApp->News().FindBundle(p) : nullptr; });
    fTree->Reset(path);
    // Runs after a node was expanded for the first time. A listing that is at hand fills the node
    // now; otherwise the hold stays and ShowListing fills it later.
    connect(fTree, &CMyNewsBundleTree::Wanted, this, [this](const QByteArray& p) {
        if (CMyNewsBundleModel* model = Hold(p); model && model->IsListed()) fTree->Fill(p, *model);
    });
    connect(fTree, &CMyNewsBundleTree::Unwanted, this, [this](const QByteArray& p) { Let(p); });
    connect(fTree->View(), &QTreeView::activated, this, [this] { fNews.Hit(OpenCommand(), this); });
    connect(fTree->View()->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { ApplyAccess(); });
    resize(460, 380);
    ApplyAccess();
    // The root is not expanded by a user and so sends no Wanted; its hold and first fill are done
    // by hand, after the tree was reset to the path.
    if (CMyNewsBundleModel* model = Hold(path); model && model->IsListed()) fTree->Fill(path, *model);
}

void CMyNewsCategoryTreeWin::ShowListing(const QByteArray& path, CMyNewsBundleModel& model) {
    // The path needs no check here, because the tree ignores listings of bundles it does not have
    // open.
    fTree->Fill(path, model);
    ApplyAccess();
}

bool CMyNewsCategoryTreeWin::SelectItem(const QByteArray& path, int row) {
    if (!fTree->Shows(path)) return false;
    const QModelIndex parent = fTree->IndexOf(path);
    // An out-of-range row gives an invalid index, which is refused below.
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
    // With Sports selected, Sports itself is refreshed if it is open in the tree and its parent if
    // not; a selected category refreshes the bundle it lies in.
    const QByteArray bundle = sel && sel->item.IsBundle() && fTree->Shows(sel->Path()) ? sel->Path()
                              : sel                                                    ? sel->parent
                                                                                       : Path();
    if (gApp) gApp->RunGuarded([&] { gApp->News().DoNewsFldrRefresh(bundle); });
}

void CMyNewsCategoryTreeWin::OpenSelected() {
    const std::optional<SMyNewsSelection> sel = Selected();
    if (!sel) return;
    // Bundles unfold in place, and the first unfolding brings the listing by way of Wanted.
    // Categories need a window of their own.
    if (sel->item.IsBundle()) {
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

// --- the explorer ----------------------------------------------------------------------------------------

CMyNewsCategoryExplWin::CMyNewsCategoryExplWin(CMyQtNewsFrontEnd& news, const QByteArray& path)
    : CMyNewsBundleWin(ExplorerStyle, news, path), fTree(new CMyNewsBundleTree(false, this)),
      fSplitter(new QSplitter(Qt::Horizontal, this)), fRight(new QStackedWidget(fSplitter)),
      fContents(new QTreeWidget(fRight)), fArticleSplit(new QSplitter(Qt::Vertical, fRight)),
      fArticles(new CMyNewsArticleView(fArticleSplit)) {
    // The order of adding fixes the positions: the tree is pane 0 and the right side pane 1. The
    // stretch factor, the sizes and PanePercent all count on this.
    fSplitter->addWidget(fTree->View());
    fSplitter->addWidget(fRight);
    fSplitter->setStretchFactor(1, 1);
    fSplitter->setChildrenCollapsible(false);
    fContents->setColumnCount(2);
    fContents->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Items")});
    fContents->setRootIsDecorated(false);
    fContents->setUniformRowHeights(true);
    fContents->setAllColumnsShowFocus(true);
    fRight->addWidget(fContents);
    // Here too the order counts: the article list comes first, so ArticlePanePercent measures the
    // list's share of the height.
    fArticleSplit->addWidget(fArticles->View());
    fArticleSplit->addWidget(MakePane());
    fArticleSplit->setChildrenCollapsible(false);
    fArticleSplit->setStretchFactor(1, 1);
    fRight->addWidget(fArticleSplit);
    SetBody(fSplitter);
    fTree->SetFinder([](const QByteArray& p) { return gApp ? gApp->News().FindBundle(p) : nullptr; });
    fTree->Reset(path);
    // Must be set before the first listing arrives, since ShowListing fills the contents just when
    // the path matches this one.
    fBundle = path;
    connect(fTree, &CMyNewsBundleTree::Wanted, this, [this](const QByteArray& p) {
        // Goes through ShowListing and not the tree's Fill alone, so that the contents on the
        // right are filled as well when this is the bundle shown there.
        if (CMyNewsBundleModel* model = Hold(p); model && model->IsListed()) ShowListing(p, *model);
    });
    connect(fTree, &CMyNewsBundleTree::Unwanted, this, [this](const QByteArray& p) { Let(p); });
    connect(fTree->View(), &QTreeView::activated, this, [this] { fNews.Hit(OpenCommand(), this); });
    connect(fTree->View()->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { TreeSelectionChanged(); });
    // In the right pane: a bundle's entry opens in the tree, an article in the pane below the list.
    connect(fContents, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        // The path is worked out first, from the raw name kept in the item. Once the tree's
        // current row changes, the contents list may be rebuilt and the item deleted.
        const QByteArray path = UFileSys::MakePathData(fBundle, item->data(0, Qt::UserRole).toByteArray());
        const QModelIndex index = fTree->IndexOf(path);
        if (index.isValid()) {
            fTree->View()->setCurrentIndex(index);
            fTree->View()->expand(index);
            return;
        }
        // A category: its node in the tree (categories have no node of their own path).
        const QModelIndex parent = fBundle == Path() ? QModelIndex() : fTree->IndexOf(fBundle);
        for (int r = 0; r < fTree->Model()->rowCount(parent); ++r) {
            const QModelIndex child = fTree->Model()->index(r, 0, parent);
            if (child.data(CMyNewsBundleTree::PathRole).toByteArray() == path)
                fTree->View()->setCurrentIndex(child);
        }
    });
    // Selected prefers an entry of this list over the tree's, so the buttons must follow its
    // selection too.
    connect(fContents, &QTreeWidget::itemSelectionChanged, this, [this] { ApplyAccess(); });
    connect(fArticles->View(), &QTreeView::activated, this, [this] { fNews.Hit(1169, this); });
    connect(fArticles->View()->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { ApplyAccess(); });
    connect(fArticles->View(), &QTreeView::clicked, this, [this](const QModelIndex& index) {
        // Alt-click flips the read mark.
        if (!(QApplication::keyboardModifiers() & Qt::AltModifier) || fCategory.isEmpty() || !gApp) return;
        const quint32 id = index.siblingAtColumn(0).data(NewsRole::ArticleId).toUInt();
        gApp->RunGuarded([&] { gApp->News().ToggleRead(fCategory, id); });
    });
    resize(720, 420);
    fSplitter->setSizes({240, 480});
    fArticleSplit->setSizes({160, 220});
    // Watches for the show or resize at which a postponed split can be applied.
    fArticleSplit->installEventFilter(this);
    // Lets the category and the pane's article go on disposal; the base class has its own
    // connection for the bundles.
    connect(this, &CMyWindow::Disposed, this, [this] { LetCategory(); });
    ApplyAccess();
    if (CMyNewsBundleModel* model = Hold(path); model && model->IsListed()) ShowListing(path, *model);
}

CMyNewsCategoryExplWin::~CMyNewsCategoryExplWin() {
    // Runs while the child widgets still exist. After a disposal there is nothing left to let go
    // and the call has no effect on the hold.
    LetCategory();
}

QWidget* CMyNewsCategoryExplWin::MakePane() {
    auto* pane = new QWidget;
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 4, 0, 0);
    auto* form = new QFormLayout;
    fPaneTitle = new QLabel;
    fPanePoster = new QLabel;
    fPaneDate = new QLabel;
    // Selectable text lets the reader copy title, poster or date although they are plain labels.
    for (QLabel* label : {fPaneTitle, fPanePoster, fPaneDate})
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(QStringLiteral("Title:"), fPaneTitle);
    form->addRow(QStringLiteral("Poster:"), fPanePoster);
    form->addRow(QStringLiteral("Date:"), fPaneDate);
    layout->addLayout(form);
    fPaneText = new QPlainTextEdit;
    fPaneText->setReadOnly(true);
    layout->addWidget(fPaneText, 1);
    auto* row = new QHBoxLayout;
    // Short labels with the full name as tip, and buttons that may narrow, so the pane leaves the tree
    // beside it the room it is given.
    const struct {
        const char* text;
        const char* tip;
        uint32_t command;
    } buttons[] = {{"Previous", "Open Previous in Level", 1170},
                   {"Next", "Open Next in Level", 1171},
                   {"Parent", "Open Parent", 1176},
                   {"First Reply", "Open First Reply", 1177}};
    for (const auto& b : buttons) {
        fPaneButtons[b.command] = Button(QString::fromLatin1(b.text), row);
        fPaneButtons[b.command]->setToolTip(QString::fromLatin1(b.tip));
    }
    row->addStretch();
    fPaneButtons[1172] = Button(QStringLiteral("Reply"), row);
    for (const auto& [command, button] : fPaneButtons)
        button->setMinimumWidth(24);
    layout->addLayout(row);
    // The number is copied by an initialiser, because a structured binding cannot be captured
    // directly before C++20.
    for (const auto& [command, button] : fPaneButtons)
        connect(button, &QPushButton::clicked, this, [this, command = command] { fNews.Hit(command, this); });
    // With the pane in focus, Ctrl and the arrows move through the thread as in an article window (Alt
    // held as well opens the article in a window of its own); elsewhere in the window they keep their
    // usual meaning.
    AddThreadShortcuts(pane, Qt::WidgetWithChildrenShortcut,
                       [this](uint32_t command, Qt::KeyboardModifiers alt) {
                           // Before an article was opened the pane has no number, and the keys do
                           // nothing.
                           if (fPaneNumber) fNews.Hit(command, this, alt);
                       });
    // Needs the labels, the text and all buttons in place, so it comes last; it leaves the buttons
    // disabled until ShowArticle enables them.
    ClearPane();
    return pane;
}

QPushButton* CMyNewsCategoryExplWin::PaneButton(uint32_t command) const {
    const auto it = fPaneButtons.find(command);
    return it == fPaneButtons.end() ? nullptr : it->second;
}

// Empties what is seen and leaves the pane's number alone; whether the number is dropped is up to
// the caller.
void CMyNewsCategoryExplWin::ClearPane() {
    for (QLabel* label : {fPaneTitle, fPanePoster, fPaneDate})
        label->clear();
    fPaneText->clear();
    for (const auto& [command, button] : fPaneButtons)
        button->setEnabled(false);
}

void CMyNewsCategoryExplWin::OpenInPane(uint32_t id, const QByteArray& title) {
    // Id 0 is what SelectedId returns without a selection, and without a category there is no list
    // the article could come from.
    if (!gApp || fCategory.isEmpty() || id == 0) return;
    CMyNews& news = gApp->News();
    // The number is kept as long as the core still knows it, so following articles replace each
    // other in the same pane. It is stored before the article is asked for, because ShowArticle
    // accepts just views that carry this number.
    if (!fPaneNumber || !news.ArticleWindow(fPaneNumber)) fPaneNumber = news.NewArticlePane();
    // The call works on copies, so its arguments hold even if the members change while it runs.
    const uint32_t pane = fPaneNumber;
    const QByteArray category = fCategory;
    gApp->RunGuarded([&] { news.DoNewsCatOpenInPane(pane, category, id, title); });
}

void CMyNewsCategoryExplWin::ShowArticle(const SMyNewsArticleView& view) {
    // Views for other article windows are not meant for this pane.
    if (view.window != fPaneNumber) return;
    // A view without an article id empties the pane but keeps its number for the next article.
    if (view.id == 0) {
        ClearPane();
        return;
    }
    fPaneTitle->setText(view.title);
    fPanePoster->setText(view.poster);
    fPaneDate->setText(view.date);
    // Lines end in a carriage return in the article and in a line feed in the editor. The
    // replacement works in place, hence on a copy of the view's text.
    fPaneText->setPlainText(view.hasText ? QString(view.text).replace(QLatin1Char('\r'), QLatin1Char('\n'))
                                         : QString());
    fPaneText->moveCursor(QTextCursor::Start);
    // An id of 0 means there is no neighbour in that direction, so each button is enabled just
    // when it leads somewhere.
    fPaneButtons[1170]->setEnabled(view.prev != 0);
    fPaneButtons[1171]->setEnabled(view.next != 0);
    fPaneButtons[1176]->setEnabled(view.parent != 0);
    fPaneButtons[1177]->setEnabled(view.firstChild != 0);
    fPaneButtons[1172]->setEnabled(Connected());
}

// Sends nothing back to the core, unlike LetCategory, since the number is already gone there.
void CMyNewsCategoryExplWin::ForgetPane() {
    fPaneNumber = 0;
    ClearPane();
}

// Gives back the pane's article and then the category. It leaves fCategory as it is, so callers
// set or clear that afterwards; the release below still needs the old path.
void CMyNewsCategoryExplWin::LetCategory() {
    // The pane's article belongs to the category shown: it goes with it.
    if (const uint32_t pane = std::exchange(fPaneNumber, 0)) {
        // The number is already 0 here, so if the core reacts to the closing, a view for the old
        // number is no longer accepted.
        ClearPane();
        if (gApp) gApp->News().ArticleWindowClosed(pane);
    }
    if (!fHoldsCategory) return;
    fHoldsCategory = false;
    // The list lets go of the model before the hold ends, as the model may not outlive it.
    fArticles->SetModel(nullptr);
    fNews.LetCategory(fCategory);
}

void CMyNewsCategoryExplWin::ShowListing(const QByteArray& path, CMyNewsBundleModel& model) {
    // The tree is filled whatever the right side shows. The contents follow just when they show
    // this very bundle and no category is on display.
    fTree->Fill(path, model);
    if (path == fBundle && fCategory.isEmpty()) ShowContents(path);
    ApplyAccess();
}

// Rebuilds the right side from the core's listing, in the order of its items, which Selected uses
// to find an entry by row. Without a listing the list stays blank, and ShowListing calls again
// when one arrives.
void CMyNewsCategoryExplWin::ShowContents(const QByteArray& bundle) {
    fBundle = bundle;
    fContents->clear();
    fRight->setCurrentWidget(fContents);
    const CMyNewsBundleModel* model = gApp ? gApp->News().FindBundle(bundle) : nullptr;
    if (!model) return;
    for (const SNewsCatItm& item : model->Items()) {
        auto* row =
            new QTreeWidgetItem(fContents, {MacToQString(item.name), QStringLiteral("(%1)").arg(item.count)});
        row->setIcon(0, EntryIcon(this, item));
        // The activation handler builds the entry's path from this raw name, not from the
        // converted text in the column.
        row->setData(0, Qt::UserRole, item.name);
    }
}

// Makes the right side follow the tree: a category shows its articles, anything else a bundle's
// contents. Without a selection, or with an entry of another kind, the window's own bundle is
// shown.
void CMyNewsCategoryExplWin::TreeSelectionChanged() {
    const std::optional<SMyNewsSelection> sel = fTree->Current();
    if (sel && sel->item.IsCategory()) {
        const QByteArray category = sel->Path();
        // Coming back to the category already shown keeps its model, the article selection and the
        // article in the pane.
        if (category != fCategory) {
            // Must come before the new path is stored, because it releases the category named by
            // fCategory.
            LetCategory();
            fCategory = category;
            fHoldsCategory = true;
            fArticles->SetModel(fNews.HoldCategory(category));
        }
        fRight->setCurrentWidget(fArticleSplit);
    } else {
        // Also has to precede the clearing, or the hold would be given back for an empty path.
        LetCategory();
        fCategory.clear();
        const QByteArray bundle = sel && sel->item.IsBundle() ? sel->Path() : Path();
        // A bundle not opened yet is listed so its contents can be shown.
        if (sel && sel->item.IsBundle())
            fTree->View()->expand(fTree->View()->currentIndex().siblingAtColumn(0));
        ShowContents(bundle);
    }
    ApplyAccess();
}

void CMyNewsCategoryExplWin::ShowCategory(const QByteArray& path) {
    // News of a category that is not on display leaves the list alone; the buttons are judged
    // again in either case.
    if (path == fCategory) fArticles->Expand();
    ApplyAccess();
}

void CMyNewsCategoryExplWin::SelectArticle(const QByteArray& path, uint32_t id) {
    if (path == fCategory) fArticles->Select(id);
}

bool CMyNewsCategoryExplWin::SelectItem(const QByteArray& path, int row) {
    if (!fTree->Shows(path)) return false;
    // For the window's own bundle IndexOf gives an invalid parent, which addresses the tree's top
    // rows.
    const QModelIndex index = fTree->Model()->index(row, 0, fTree->IndexOf(path));
    if (!index.isValid()) return false;
    fTree->View()->setCurrentIndex(index);
    fTree->View()->scrollTo(index);
    return true;
}

std::optional<SMyNewsSelection> CMyNewsCategoryExplWin::Selected() const {
    // An entry selected in the right pane's bundle contents, else the tree's selection.
    if (fRight->currentWidget() == fContents) {
        // The row number is looked up in the listing the contents were built from. If the listing
        // is missing or shorter, the tree's selection is returned instead.
        if (QTreeWidgetItem* item = fContents->currentItem()) {
            if (const CMyNewsBundleModel* model = gApp ? gApp->News().FindBundle(fBundle) : nullptr) {
                const int row = fContents->indexOfTopLevelItem(item);
                if (row >= 0 && size_t(row) < model->Items().size())
                    return SMyNewsSelection{fBundle, model->Items()[size_t(row)]};
            }
        }
    }
    return fTree->Current();
}

QByteArray CMyNewsCategoryExplWin::TargetBundle() const {
    // Follows the tree alone: an entry selected on the right does not change the bundle meant.
    return fTree->BundleOf(fTree->View()->currentIndex());
}

void CMyNewsCategoryExplWin::Refresh() {
    if (!gApp) return;
    // A category on display takes precedence, so its articles are refreshed and not the bundle
    // around it.
    if (!fCategory.isEmpty()) {
        gApp->RunGuarded([&] { gApp->News().DoNewsCatRefresh(fCategory); });
        return;
    }
    // A copy, so the argument does not change if the refresh leads to another bundle being shown.
    const QByteArray bundle = fBundle;
    gApp->RunGuarded([&] { gApp->News().DoNewsFldrRefresh(bundle); });
}

void CMyNewsCategoryExplWin::OpenSelected() {
    // Takes the tree's own selection and not Selected, which could return an entry of the contents
    // list; the expansion below acts on the tree's current row.
    const std::optional<SMyNewsSelection> sel = fTree->Current();
    if (!sel) return;
    if (sel->item.IsBundle()) {
        const QModelIndex index = fTree->View()->currentIndex().siblingAtColumn(0);
        fTree->View()->setExpanded(index, !fTree->View()->isExpanded(index));
    } else if (sel->item.IsCategory()) {
        fNews.OpenCategoryWindow(sel->Path());
    }
}

// Null while a bundle's contents are shown. ApplyAccess uses this to decide whether Delete means
// an article or an entry, and whether a new article can be written.
CMyNewsArticleView* CMyNewsCategoryExplWin::ArticlePane() const {
    return fCategory.isEmpty() ? nullptr : fArticles;
}

std::array<uint8_t, 2> CMyNewsCategoryExplWin::ColumnPercents() const {
    return PercentsOf<2>(fContents);
}

void CMyNewsCategoryExplWin::SetColumnPercents(const std::array<uint8_t, 2>& percents) {
    ApplyPercents<2>(fContents, percents, kBundleColumns);
}

namespace {

// The first pane's share of a two-pane splitter, 1 to 99 (0 before it has a size).
int FirstPanePercent(const QSplitter* splitter) {
    const QList<int> sizes = splitter->sizes();
    // Sizes of 240 and 480 give 24000 / 720, which is 33 with the fraction dropped. A missing pane
    // counts as 0 wide, and a total of 0 returns 0 instead of dividing by it.
    const int total = sizes.value(0) + sizes.value(1);
    return total > 0 ? std::clamp(sizes.value(0) * 100 / total, 1, 99) : 0;
}

} // namespace

int CMyNewsCategoryExplWin::PanePercent() const {
    return FirstPanePercent(fSplitter);
}

void CMyNewsCategoryExplWin::SetPanePercent(int percent) {
    // Refuses 0, which PanePercent returns before the splitter has a size, so an unmeasured value
    // can be handed back without harm.
    if (percent <= 0 || percent >= 100) return;
    const int total = std::max(100, fSplitter->width());
    // The second size is the remainder, so rounding loses nothing: 33 percent of 505 gives 166 and
    // 339.
    fSplitter->setSizes({total * percent / 100, total - total * percent / 100});
}

int CMyNewsCategoryExplWin::ArticlePanePercent() const {
    return FirstPanePercent(fArticleSplit);
}

void CMyNewsCategoryExplWin::SetArticlePanePercent(int percent) {
    if (percent <= 0 || percent >= 100) return;
    // A share of the height: it waits until the list and pane are shown and laid out.
    const QList<int> sizes = fArticleSplit->sizes();
    if (!fArticleSplit->isVisible() || sizes.value(0) + sizes.value(1) < 100) {
        // Kept until eventFilter sees the splitter shown or resized and calls this method again; a
        // newer request replaces an older one.
        fPendingSplit = percent;
        return;
    }
    // Cleared before the sizes are set, so later resizes do not force this share on a split the
    // user has moved. With 380 to share, 40 percent gives 152 and 228.
    fPendingSplit = 0;
    const int total = sizes.value(0) + sizes.value(1);
    fArticleSplit->setSizes({total * percent / 100, total - total * percent / 100});
}

bool CMyNewsCategoryExplWin::eventFilter(QObject* watched, QEvent* event) {
    // The share is applied by a queued call, after the splitter has handled the event and knows
    // its new sizes. If two calls are queued, the second finds 0 pending and is refused by the
    // range check.
    if (watched == fArticleSplit && fPendingSplit &&
        (event->type() == QEvent::Show || event->type() == QEvent::Resize))
        QMetaObject::invokeMethod(
            this, [this] { SetArticlePanePercent(fPendingSplit); }, Qt::QueuedConnection);
    return CMyNewsBundleWin::eventFilter(watched, event);
}

// --- a category ------------------------------------------------------------------------------------------

CMyNewsCategoryWin::CMyNewsCategoryWin(CMyQtNewsFrontEnd& news, const QByteArray& path)
    : CMyWindow(EMyUIKind::News), fNews(news), fPath(path) {
    DisposeOnClose();
    setWindowTitle(TitleOf(path));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    auto* row = new QHBoxLayout;
    fNew = Button(QStringLiteral("New Article"), row);
    fRefresh = Button(QStringLiteral("Refresh"), row);
    fDelete = Button(QStringLiteral("Delete"), row);
    row->addStretch();
    layout->addLayout(row);
    fArticles = new CMyNewsArticleView(this);
    layout->addWidget(fArticles->View());
    for (const auto& [button, command] : {std::pair{fNew, 1156u}, {fRefresh, 1027u}, {fDelete, 1102u}})
        connect(button, &QPushButton::clicked, this, [this, command = command] { fNews.Hit(command, this); });
    connect(fArticles->View(), &QTreeView::activated, this, [this] { fNews.Hit(1150, this); });
    connect(fArticles->View(), &QTreeView::clicked, this, [this](const QModelIndex& index) {
        // Alt-click flips the read mark.
        if (!(QApplication::keyboardModifiers() & Qt::AltModifier) || !gApp) return;
        const quint32 id = index.siblingAtColumn(0).data(NewsRole::ArticleId).toUInt();
        gApp->RunGuarded([&] { gApp->News().ToggleRead(fPath, id); });
    });
    // Ends the hold when the window is disposed, without waiting for its destruction; the flag
    // then tells the destructor that this is done.
    connect(this, &CMyWindow::Disposed, this, [this] {
        if (std::exchange(fHeld, false)) {
            fArticles->SetModel(nullptr);
            fNews.LetCategory(fPath);
        }
    });
    resize(640, 360);
    ApplyAccess();
    // Set together with the hold, as the last step of the constructor.
    fHeld = true;
    fArticles->SetModel(fNews.HoldCategory(path));
}

CMyNewsCategoryWin::~CMyNewsCategoryWin() {
    if (std::exchange(fHeld, false)) {
        // The model is taken from the view first, for the same reason as on disposal: it may go
        // once the category is let go.
        fArticles->SetModel(nullptr);
        fNews.LetCategory(fPath);
    }
}

QTreeView* CMyNewsCategoryWin::View() const {
    return fArticles->View();
}

QPushButton* CMyNewsCategoryWin::ButtonFor(uint32_t command) const {
    return command == 1156 ? fNew : command == 1027 ? fRefresh : command == 1102 ? fDelete : nullptr;
}

void CMyNewsCategoryWin::ApplyAccess() {
    const bool on = Connected();
    // The connection is tested first because it also covers gApp being null; refreshing needs the
    // connection but no privilege.
    fNew->setEnabled(on && gApp->HasBundlePriv(NewsPriv::kPostArticles));
    fDelete->setEnabled(on && gApp->HasBundlePriv(NewsPriv::kDeleteArticles));
    fRefresh->setEnabled(on);
}

// --- an article ------------------------------------------------------------------------------------------

CMyNewsArticleWin::CMyNewsArticleWin(CMyQtNewsFrontEnd& news, const SMyNewsArticleView& view)
    : CMyWindow(EMyUIKind::News), fNews(news), fView(view) {
    DisposeOnClose();
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    fTitle = new QLineEdit;
    fTitle->setMaxLength(31);
    fPoster = new QLabel;
    fDate = new QLabel;
    fCategory = new QLabel;
    form->addRow(QStringLiteral("Title:"), fTitle);
    form->addRow(QStringLiteral("Poster:"), fPoster);
    form->addRow(QStringLiteral("Date:"), fDate);
    form->addRow(QStringLiteral("Category:"), fCategory);
    layout->addLayout(form);
    fText = new QPlainTextEdit;
    layout->addWidget(fText);
    auto* row = new QHBoxLayout;
    fPrev = Button(QStringLiteral("Open Previous in Level"), row);
    fNext = Button(QStringLiteral("Open Next in Level"), row);
    fParent = Button(QStringLiteral("Open Parent"), row);
    fFirstReply = Button(QStringLiteral("Open First Reply"), row);
    row->addStretch();
    fReply = Button(QStringLiteral("Reply"), row);
    fSend = Button(QStringLiteral("Send"), row);
    layout->addLayout(row);
    for (QPushButton* b : {fPrev, fNext, fParent, fFirstReply, fReply, fSend}) {
        const uint32_t command = b == fPrev         ? 1170
                                 : b == fNext       ? 1171
                                 : b == fParent     ? 1176
                                 : b == fFirstReply ? 1177
                                 : b == fReply      ? 1172
                                                    : 1173;
        connect(b, &QPushButton::clicked, this, [this, command] { fNews.Hit(command, this); });
    }
    // This signal comes from typing alone. Setting the title in Show does not raise it, so filling
    // the window sends no command.
    connect(fTitle, &QLineEdit::textEdited, this, [this] { fNews.Hit(1175, this); });
    // In an article window Ctrl and the arrows move through the thread, ahead of the global keys; Alt
    // held as well opens the article in a window of its own.
    AddThreadShortcuts(this, Qt::WindowShortcut, [this](uint32_t command, Qt::KeyboardModifiers alt) {
        fNews.Hit(command, this, alt);
    });
    resize(520, 420);
    // Comes last, as it writes to every field and button made above.
    Show(view);
}

QPushButton* CMyNewsArticleWin::ButtonFor(uint32_t command) const {
    switch (command) {
    case 1170:
        return fPrev;
    case 1171:
        return fNext;
    case 1176:
        return fParent;
    case 1177:
        return fFirstReply;
    case 1172:
        return fReply;
    case 1173:
    // Both numbers lead to the send button, while a click on it reports 1173.
    case 1174:
        return fSend;
    default:
        return nullptr;
    }
}

// Switches the window between reading and composing according to the view. It can be called again
// for another article, which then takes the place of the present one.
void CMyNewsArticleWin::Show(const SMyNewsArticleView& view) {
    fView = view;
    const bool compose = view.compose;
    setWindowTitle(compose ? (view.title.isEmpty() ? QStringLiteral("New Article") : view.title)
                           : view.title);
    // While composing, a title that has already been typed is kept; the view's title fills just an
    // empty field.
    if (!compose || fTitle->text().isEmpty()) fTitle->setText(view.title);
    fTitle->setReadOnly(!compose);
    fPoster->setText(view.poster);
    fDate->setText(view.date);
    fCategory->setText(view.category);
    fText->setReadOnly(!compose);
    // A draft's text is left alone, so showing the view again does not wipe what was written.
    if (!compose) {
        fText->setPlainText(view.hasText ? QString(view.text).replace(QLatin1Char('\r'), QLatin1Char('\n'))
                                         : QString());
        fText->moveCursor(QTextCursor::Start);
    }
    // Moving through the thread and replying make sense for an existing article, sending for a
    // draft, so one set is hidden while the other is seen.
    for (QPushButton* b : {fPrev, fNext, fParent, fFirstReply, fReply})
        b->setVisible(!compose);
    fSend->setVisible(compose);
    fPrev->setEnabled(view.prev != 0);
    fNext->setEnabled(view.next != 0);
    fParent->setEnabled(view.parent != 0);
    fFirstReply->setEnabled(view.firstChild != 0);
}

void CMyNewsArticleWin::TitleChanged() {
    if (!fView.compose) return;
    // Uses the text as typed, since fView still has the title from the last Show.
    setWindowTitle(fTitle->text().isEmpty() ? QStringLiteral("New Article") : fTitle->text());
}

void CMyNewsArticleWin::Send() {
    if (!gApp || !fView.compose) return;
    const QByteArray title = QStringToMac(fTitle->text());
    // The reverse of what Show does: the editor's line feeds become carriage returns before the
    // text is converted to bytes.
    const QByteArray text = QStringToMac(fText->toPlainText().replace(QLatin1Char('\n'), QLatin1Char('\r')));
    // Set ahead of the call, so that CanClose does not ask about an unsent article if sending
    // closes the window.
    fSent = true;
    bool sent = false;
    // The window may be destroyed during the call. The guarded pointer turns null then, and the
    // member below is not touched.
    const QPointer<CMyNewsArticleWin> self(this);
    gApp->RunGuarded([&] { sent = gApp->News().DoNewsArticSend(fView.window, title, text); });
    // A failed sending clears the flag again, so closing the window asks before the draft is lost.
    if (self) fSent = sent;
}

bool CMyNewsArticleWin::CanClose() {
    // Asks just for a draft that has text, was not sent and was not given up before; a title alone
    // does not count as something to lose.
    if (!fView.compose || fSent || fAsked || fText->toPlainText().isEmpty()) return true;
    QWidget* owner = QApplication::activeWindow();
    fAsked = QMessageBox::question(owner, QStringLiteral("New Article"),
                                   QStringLiteral("This article has not been sent. Close it anyway?")) ==
             QMessageBox::Yes;
    // A Yes is remembered, so the question does not come twice for one closing. After a No the
    // window stays and the next attempt asks again.
    return fAsked;
}

// --- the message board -----------------------------------------------------------------------------------

CMyNewsBoardWin::CMyNewsBoardWin(CMyQtNewsFrontEnd& news) : CMyWindow(EMyUIKind::News) {
    DisposeOnClose();
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    fPost = Button(QStringLiteral("Post a Message"), row);
    row->addStretch();
    layout->addLayout(row);
    fText = new QPlainTextEdit;
    fText->setReadOnly(true);
    layout->addWidget(fText);
    // The front end is captured by reference and so must outlive the window.
    connect(fPost, &QPushButton::clicked, this, [this, &news] { news.Hit(1140, this); });
    resize(520, 420);
}

void CMyNewsBoardWin::SetText(const QString& text) {
    fText->setPlainText(QString(text).replace(QLatin1Char('\r'), QLatin1Char('\n')));
    // Starts the reader at the top, where Insert adds text.
    fText->moveCursor(QTextCursor::Start);
}

void CMyNewsBoardWin::Insert(const QString& text) {
    // A cursor of its own writes to the document without moving the reader's cursor there. The
    // text goes in front of the present one with no separator added, so it must bring its own line
    // end. Being read-only stops the user's typing, not this insertion.
    QTextCursor cursor(fText->document());
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(QString(text).replace(QLatin1Char('\r'), QLatin1Char('\n')));
}
