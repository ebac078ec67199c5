/*
 * Runs a split window with a bundle tree on the left and, on the right, either a bundle's contents
 * or a category's article list above a reading pane. TreeSelectionChanged picks the side shown: a
 * category is held and its model given to the article list, while anything else lets the category
 * go and lists a bundle. fCategory is empty while a bundle is shown, and Refresh, ArticlePane and
 * ShowListing decide by it. Articles reach ShowArticle, matched by the pane number that OpenInPane
 * obtained. LetCategory gives back category and pane together.
 */
#include "ui/news/CMyNewsCategoryExplWin.h"

#include "client/CMyApplication.h"
#include "client/CommandNumbers.h"
#include "client/MacText.h"
#include "files/UFileSys.h"
#include "news/CMyNews.h"
#include "news/NewsModels.h"
#include "ui/news/CMyNewsArticleView.h"
#include "ui/news/CMyNewsBundleTree.h"
#include "ui/news/CMyQtNewsFrontEnd.h"
#include "ui/news/NewsWindowSupport.h"

#include <QApplication>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

using namespace NewsWindowSupport;

CMyNewsCategoryExplWin::CMyNewsCategoryExplWin(CMyQtNewsFrontEnd& news, const QByteArray& path)
    : CMyNewsBundleWin(ExplorerStyle, news, path), fTree(new CMyNewsBundleTree(false, this)),
      fSplitter(new QSplitter(Qt::Horizontal, this)), fRight(new QStackedWidget(fSplitter)),
      fContents(new QTreeWidget(fRight)), fArticleSplit(new QSplitter(Qt::Vertical, fRight)),
      fArticles(new CMyNewsArticleView(fArticleSplit)) {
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
    fArticleSplit->addWidget(fArticles->View());
    fArticleSplit->addWidget(MakePane());
    fArticleSplit->setChildrenCollapsible(false);
    fArticleSplit->setStretchFactor(1, 1);
    fRight->addWidget(fArticleSplit);
    SetBody(fSplitter);
    fTree->SetFinder([](const QByteArray& p) { return gApp ? gApp->News().FindBundle(p) : nullptr; });
    // Has to come before the Hold at the end of the constructor, as Fill accepts a listing only
    // for a path that Reset or an opened node has recorded.
    fTree->Reset(path);
    fBundle = path;
    connect(fTree, &CMyNewsBundleTree::Wanted, this, [this](const QByteArray& p) {
        // A listing already at hand is laid out at once; one still to come enters through
        // ShowListing later.
        if (CMyNewsBundleModel* model = Hold(p); model && model->IsListed()) ShowListing(p, *model);
    });
    connect(fTree, &CMyNewsBundleTree::Unwanted, this, [this](const QByteArray& p) { Let(p); });
    connect(fTree->View(), &QTreeView::activated, this, [this] { fNews.Hit(OpenCommand(), this); });
    connect(fTree->View()->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { TreeSelectionChanged(); });
    // In the right pane: a bundle's entry opens in the tree, an article in the pane below the list.
    connect(fContents, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        // The rows on the right carry only the entry's raw name, so the path is put together with
        // the bundle they were listed for.
        const QByteArray path = UFileSys::MakePathData(fBundle, item->data(0, Qt::UserRole).toByteArray());
        const QModelIndex index = fTree->IndexOf(path);
        if (index.isValid()) {
            fTree->View()->setCurrentIndex(index);
            fTree->View()->expand(index);
            return;
        }
        // A category: its node in the tree (categories have no node of their own path).
        const QModelIndex parent = fBundle == Path() ? QModelIndex() : fTree->IndexOf(fBundle);
        // With an invalid parent the model counts and indexes its top-level rows, so the same loop
        // serves the window's own bundle and a nested one.
        for (int r = 0; r < fTree->Model()->rowCount(parent); ++r) {
            const QModelIndex child = fTree->Model()->index(r, 0, parent);
            if (child.data(CMyNewsBundleTree::PathRole).toByteArray() == path)
                fTree->View()->setCurrentIndex(child);
        }
    });
    connect(fContents, &QTreeWidget::itemSelectionChanged, this, [this] { ApplyAccess(); });
    connect(fArticles->View(), &QTreeView::activated, this,
            [this] { fNews.Hit(kCmd_OpenArticleExplorer, this); });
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
    // The filter waits for this splitter to be shown or resized, when a share kept in
    // fPendingSplit can be applied.
    fArticleSplit->installEventFilter(this);
    // The destructor calls LetCategory as well; by then the pane number is 0 and fHoldsCategory
    // false, so nothing is given back twice.
    connect(this, &CMyWindow::Disposed, this, [this] { LetCategory(); });
    ApplyAccess();
    // Comes last because ShowListing fills the tree, writes to the right side and updates the
    // buttons, all of which must exist by then.
    if (CMyNewsBundleModel* model = Hold(path); model && model->IsListed()) ShowListing(path, *model);
}

// The child widgets are still there at this point, since QWidget's own destructor deletes them
// later, so LetCategory can clear the pane and detach the article list.
CMyNewsCategoryExplWin::~CMyNewsCategoryExplWin() {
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
    } buttons[] = {{"Previous", "Open Previous in Level", kCmd_ArticlePrev},
                   {"Next", "Open Next in Level", kCmd_ArticleNext},
                   {"Parent", "Open Parent", kCmd_ArticleParent},
                   {"First Reply", "Open First Reply", kCmd_ArticleFirstChild}};
    for (const auto& b : buttons) {
        fPaneButtons[b.command] = Button(QString::fromLatin1(b.text), row);
        fPaneButtons[b.command]->setToolTip(QString::fromLatin1(b.tip));
    }
    row->addStretch();
    fPaneButtons[kCmd_ArticleReply] = Button(QStringLiteral("Reply"), row);
    for (const auto& [command, button] : fPaneButtons)
        button->setMinimumWidth(24);
    layout->addLayout(row);
    // The command is copied into each lambda under its own name, as a structured binding cannot be
    // captured directly before C++20.
    for (const auto& [command, button] : fPaneButtons)
        connect(button, &QPushButton::clicked, this, [this, command = command] { fNews.Hit(command, this); });
    // With the pane in focus, Ctrl and the arrows move through the thread as in an article window (Alt
    // held as well opens the article in a window of its own); elsewhere in the window they keep their
    // usual meaning.
    AddThreadShortcuts(pane, Qt::WidgetWithChildrenShortcut,
                       [this](uint32_t command, Qt::KeyboardModifiers alt) {
                           // Without a pane number no article has been asked for since the pane
                           // was last given up, so the keys do nothing.
                           if (fPaneNumber) fNews.Hit(command, this, alt);
                       });
    // Needs the labels, the text field and all five buttons in place, as it clears or disables
    // each of them.
    ClearPane();
    return pane;
}

QPushButton* CMyNewsCategoryExplWin::PaneButton(uint32_t command) const {
    const auto it = fPaneButtons.find(command);
    return it == fPaneButtons.end() ? nullptr : it->second;
}

void CMyNewsCategoryExplWin::ClearPane() {
    for (QLabel* label : {fPaneTitle, fPanePoster, fPaneDate})
        label->clear();
    fPaneText->clear();
    for (const auto& [command, button] : fPaneButtons)
        button->setEnabled(false);
}

void CMyNewsCategoryExplWin::OpenInPane(uint32_t id, const QByteArray& title) {
    if (!gApp || fCategory.isEmpty() || id == 0) return;
    CMyNews& news = gApp->News();
    // The number is reused while the news data still knows it, so one article after another opens
    // in the same pane; otherwise a new one is drawn.
    if (!fPaneNumber || !news.ArticleWindow(fPaneNumber)) fPaneNumber = news.NewArticlePane();
    const uint32_t pane = fPaneNumber;
    // Pane number and category go in as local copies, so the arguments stay the same if the
    // members change while the request runs.
    const QByteArray category = fCategory;
    gApp->RunGuarded([&] { news.DoNewsCatOpenInPane(pane, category, id, title); });
}

void CMyNewsCategoryExplWin::ShowArticle(const SMyNewsArticleView& view) {
    // Drops views meant for another window and late ones: if pane 7 was given up, fPaneNumber is 0
    // or a newer number, and a view for 7 no longer matches.
    if (view.window != fPaneNumber) return;
    // An id of 0 stands for no article. The pane is emptied but keeps its number, so the next
    // article can still arrive in it.
    if (view.id == 0) {
        ClearPane();
        return;
    }
    fPaneTitle->setText(view.title);
    fPanePoster->setText(view.poster);
    fPaneDate->setText(view.date);
    fPaneText->setPlainText(view.hasText ? QString(view.text).replace(QLatin1Char('\r'), QLatin1Char('\n'))
                                         : QString());
    fPaneText->moveCursor(QTextCursor::Start);
    // A neighbour's id of 0 means that there is none in that direction.
    fPaneButtons[kCmd_ArticlePrev]->setEnabled(view.prev != 0);
    fPaneButtons[kCmd_ArticleNext]->setEnabled(view.next != 0);
    fPaneButtons[kCmd_ArticleParent]->setEnabled(view.parent != 0);
    fPaneButtons[kCmd_ArticleFirstChild]->setEnabled(view.firstChild != 0);
    fPaneButtons[kCmd_ArticleReply]->setEnabled(Connected());
}

// Unlike LetCategory this tells the news data nothing; it only drops the number, and the next
// OpenInPane draws a new one.
void CMyNewsCategoryExplWin::ForgetPane() {
    fPaneNumber = 0;
    ClearPane();
}

// Leaves fCategory as it is, because the final LetCategory call needs it; TreeSelectionChanged
// replaces or clears it afterwards.
void CMyNewsCategoryExplWin::LetCategory() {
    // The pane's article belongs to the category shown: it goes with it.
    if (const uint32_t pane = std::exchange(fPaneNumber, 0)) {
        // fPaneNumber is already 0 here, so a call that comes back into the window while the pane
        // is being closed finds no pane to close again.
        ClearPane();
        if (gApp) gApp->News().ArticleWindowClosed(pane);
    }
    if (!fHoldsCategory) return;
    fHoldsCategory = false;
    // The list drops its model before the hold on the category ends, so it does not go on showing
    // a model that nobody here holds.
    fArticles->SetModel(nullptr);
    fNews.LetCategory(fCategory);
}

void CMyNewsCategoryExplWin::ShowListing(const QByteArray& path, CMyNewsBundleModel& model) {
    fTree->Fill(path, model);
    // fBundle keeps the last bundle shown even while a category is on the right, so the path alone
    // is not enough: without the second test a refreshed listing would push the articles aside.
    if (path == fBundle && fCategory.isEmpty()) ShowContents(path);
    ApplyAccess();
}

void CMyNewsCategoryExplWin::ShowContents(const QByteArray& bundle) {
    // Set before the early return below, so that ShowListing recognizes the bundle and fills the
    // list when its listing comes in later.
    fBundle = bundle;
    fContents->clear();
    fRight->setCurrentWidget(fContents);
    const CMyNewsBundleModel* model = gApp ? gApp->News().FindBundle(bundle) : nullptr;
    if (!model) return;
    for (const SNewsCatItm& item : model->Items()) {
        auto* row =
            new QTreeWidgetItem(fContents, {MacToQString(item.name), QStringLiteral("(%1)").arg(item.count)});
        row->setIcon(0, EntryIcon(this, item));
        // The raw bytes are kept beside the converted label, since paths are built from the name
        // as the listing gives it.
        row->setData(0, Qt::UserRole, item.name);
    }
}

void CMyNewsCategoryExplWin::TreeSelectionChanged() {
    const std::optional<SMyNewsSelection> sel = fTree->Current();
    if (sel && sel->item.IsCategory()) {
        const QByteArray category = sel->Path();
        // Coming back to the category already shown keeps its hold, its model and the article in
        // the pane.
        if (category != fCategory) {
            // Has to run before fCategory changes, or the hold on the new category would be given
            // back instead of the old one.
            LetCategory();
            fCategory = category;
            fHoldsCategory = true;
            fArticles->SetModel(fNews.HoldCategory(category));
        }
        fRight->setCurrentWidget(fArticleSplit);
    } else {
        LetCategory();
        fCategory.clear();
        // With nothing selected the right side falls back to the window's own bundle.
        const QByteArray bundle = sel && sel->item.IsBundle() ? sel->Path() : Path();
        // A bundle not opened yet is listed so its contents can be shown.
        if (sel && sel->item.IsBundle())
            fTree->View()->expand(fTree->View()->currentIndex().siblingAtColumn(0));
        // On a first opening the tree sends Wanted only from the event loop, so the list may stay
        // empty here until ShowListing calls ShowContents again.
        ShowContents(bundle);
    }
    ApplyAccess();
}

void CMyNewsCategoryExplWin::ShowCategory(const QByteArray& path) {
    if (path == fCategory) fArticles->Expand();
    ApplyAccess();
}

void CMyNewsCategoryExplWin::SelectArticle(const QByteArray& path, uint32_t id) {
    if (path == fCategory) fArticles->Select(id);
}

bool CMyNewsCategoryExplWin::SelectItem(const QByteArray& path, int row) {
    if (!fTree->Shows(path)) return false;
    // For the window's own bundle IndexOf gives an invalid index, which the model takes as its top
    // level. A row beyond the listing gives an invalid result, and the method returns false.
    const QModelIndex index = fTree->Model()->index(row, 0, fTree->IndexOf(path));
    if (!index.isValid()) return false;
    fTree->View()->setCurrentIndex(index);
    fTree->View()->scrollTo(index);
    return true;
}

std::optional<SMyNewsSelection> CMyNewsCategoryExplWin::Selected() const {
    // An entry selected in the right pane's bundle contents, else the tree's selection.
    if (fRight->currentWidget() == fContents) {
        if (QTreeWidgetItem* item = fContents->currentItem()) {
            if (const CMyNewsBundleModel* model = gApp ? gApp->News().FindBundle(fBundle) : nullptr) {
                const int row = fContents->indexOfTopLevelItem(item);
                // ShowContents adds rows in listing order, so row 2 is Items()[2]. The bound
                // covers a listing that has become shorter than the rows on screen.
                if (row >= 0 && size_t(row) < model->Items().size())
                    return SMyNewsSelection{fBundle, model->Items()[size_t(row)]};
            }
        }
    }
    return fTree->Current();
}

// Goes by the tree alone, even when Selected answers from the right pane: a category there gives
// the bundle holding it, and no selection gives the top.
QByteArray CMyNewsCategoryExplWin::TargetBundle() const {
    return fTree->BundleOf(fTree->View()->currentIndex());
}

void CMyNewsCategoryExplWin::Refresh() {
    if (!gApp) return;
    if (!fCategory.isEmpty()) {
        gApp->RunGuarded([&] { gApp->News().DoNewsCatRefresh(fCategory); });
        return;
    }
    // Copied so that the path passed on stays the same if the refresh leads to another bundle
    // being shown.
    const QByteArray bundle = fBundle;
    gApp->RunGuarded([&] { gApp->News().DoNewsFldrRefresh(bundle); });
}

void CMyNewsCategoryExplWin::OpenSelected() {
    // Takes the tree's entry, not Selected, so a row marked in the right pane has no effect here.
    const std::optional<SMyNewsSelection> sel = fTree->Current();
    if (!sel) return;
    if (sel->item.IsBundle()) {
        const QModelIndex index = fTree->View()->currentIndex().siblingAtColumn(0);
        // Opening an already expanded bundle closes it again.
        fTree->View()->setExpanded(index, !fTree->View()->isExpanded(index));
    } else if (sel->item.IsCategory()) {
        fNews.OpenCategoryWindow(sel->Path());
    }
}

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
    const int total = sizes.value(0) + sizes.value(1);
    // Sizes of 240 and 480 give 24000 / 720 = 33. The clamp keeps a pane squeezed to nothing at 1,
    // a value the setters below accept, while 0 stays reserved for no size yet.
    return total > 0 ? std::clamp(sizes.value(0) * 100 / total, 1, 99) : 0;
}

} // namespace

int CMyNewsCategoryExplWin::PanePercent() const {
    return FirstPanePercent(fSplitter);
}

void CMyNewsCategoryExplWin::SetPanePercent(int percent) {
    // Also turns away the 0 that PanePercent gives before the splitter has a size.
    if (percent <= 0 || percent >= 100) return;
    // The floor of 100 gives both parts a usable weight when the window has hardly any width yet.
    // At 720 wide, 33 percent makes 237 and 483.
    const int total = std::max(100, fSplitter->width());
    fSplitter->setSizes({total * percent / 100, total - total * percent / 100});
}

int CMyNewsCategoryExplWin::ArticlePanePercent() const {
    return FirstPanePercent(fArticleSplit);
}

void CMyNewsCategoryExplWin::SetArticlePanePercent(int percent) {
    if (percent <= 0 || percent >= 100) return;
    // A share of the height: it waits until the list and pane are shown and laid out.
    const QList<int> sizes = fArticleSplit->sizes();
    // While the splitter is hidden or under 100 pixels in all, the share is only stored, and a
    // later call overwrites it.
    if (!fArticleSplit->isVisible() || sizes.value(0) + sizes.value(1) < 100) {
        fPendingSplit = percent;
        return;
    }
    // Cleared once the share can be applied, so later resizes leave a split that the user has
    // dragged alone.
    fPendingSplit = 0;
    const int total = sizes.value(0) + sizes.value(1);
    fArticleSplit->setSizes({total * percent / 100, total - total * percent / 100});
}

bool CMyNewsCategoryExplWin::eventFilter(QObject* watched, QEvent* event) {
    // Queued so that the sizes are read after this event has been handled. If there is still too
    // little room, the share stays pending for the next event. Several calls may be waiting at
    // once: the first that succeeds sets fPendingSplit to 0, and the others then pass 0, which the
    // range check turns away.
    if (watched == fArticleSplit && fPendingSplit &&
        (event->type() == QEvent::Show || event->type() == QEvent::Resize))
        QMetaObject::invokeMethod(
            this, [this] { SetArticlePanePercent(fPendingSplit); }, Qt::QueuedConnection);
    return CMyNewsBundleWin::eventFilter(watched, event);
}
