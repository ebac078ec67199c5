/*
 * Opens, finds, fills and closes the news windows, and turns their commands into calls on the news
 * core reached through gApp->News(). Commands go from Hit to the main front end, and HandleCommand
 * acts on them by the kind of window they were aimed at. Answers come back as Show, Select, Open
 * and Close calls that carry a path or a window number, which is matched against the tracked
 * windows. Models are shared through hold counts, so the core closes one only when its last holder
 * lets go. Window bounds and column widths live in the preferences: they are applied when a window
 * opens and written back by the Remember overloads.
 */
#include "ui/news/CMyQtNewsFrontEnd.h"

#include "client/CMyApplication.h"
#include "client/CommandNumbers.h"
#include "client/Prefs.h"
#include "files/UFileSys.h"
#include "news/CMyNews.h"
#include "ui/CMyBannerToolbarWin.h"
#include "ui/CMyChatView.h"
#include "ui/CMyQtFrontEnd.h"
#include "ui/news/CMyNewsWindows.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {

// QRect::right() and bottom() name the last pixel inside, while SMyRect keeps the edge just past
// it, hence the + 1. A widget at left 5 and 10 wide has right() 14 and is stored as 15. Place
// subtracts the 1 again, so a saved rectangle comes back the same size.
SMyRect RectOf(const QWidget& w) {
    const QRect g = w.geometry();
    return {g.left(), g.top(), g.right() + 1, g.bottom() + 1};
}

// An unset rectangle leaves the widget where it is, so a window with no saved place keeps its
// default geometry.
void Place(const SMyRect& rect, QWidget* w) {
    if (rect.IsSet())
        w->setGeometry(QRect(QPoint(rect.left, rect.top), QPoint(rect.right - 1, rect.bottom - 1)));
}

// Dereferences gApp, so callers have to know that the application object exists before they get
// here.
SMyOptions& Options() {
    return gApp->Prefs().Options();
}

const SMyColorInfo& NewsColors() {
    return Options().colors[kColorNewsPosts];
}

// The rectangle kept for a kind of bundle window: list and tree share one, the explorer has its own.
SMyRect& BundleRect(int style) {
    // A reference into the options is returned, so the same function serves to place a new window
    // and to store the bounds of a closing one.
    return style == CMyNewsBundleWin::ExplorerStyle ? Options().newsExplorerWindow
                                                    : Options().newsCategoryWindow;
}

// A first column of 0 percent counts as not measured yet. Callers test this before storing, so
// that a view without real widths does not overwrite the saved ones.
template <size_t N> bool Measured(const std::array<uint8_t, N>& percents) {
    return percents[0] != 0;
}

// The root bundle is the path with no levels. It has no parent to open, and StoreBounds prefers
// its window.
bool IsRoot(const QByteArray& path) {
    return UFileSys::GetPathLevelCount(path) == 0;
}

} // namespace

QWidget* CMyQtNewsFrontEnd::Owner() const {
    return fUi.MainWindow();
}

// The core can reach the windows only after this registration. Without gApp the object exists but
// is not registered.
CMyQtNewsFrontEnd::CMyQtNewsFrontEnd(CMyQtFrontEnd& ui) : fUi(ui) {
    if (gApp) gApp->News().SetFrontEnd(this);
}

// The windows go first, while the members and handlers they use still exist. The registration is
// cleared only if it is still this object, so a front end that has since taken over stays
// registered.
CMyQtNewsFrontEnd::~CMyQtNewsFrontEnd() {
    CloseAllNewsWindows();
    if (gApp && gApp->News().FrontEnd() == this) gApp->News().SetFrontEnd(nullptr);
}

// A minimized window has to be restored first, because show() alone would leave it minimized.
void CMyQtNewsFrontEnd::Raise(QWidget* w) {
    if (w->isMinimized()) w->showNormal();
    w->show();
    fUi.BringToFront(w);
}

// --- what the windows show ---------------------------------------------------------------------------------

CMyNewsBundleModel* CMyQtNewsFrontEnd::HoldBundle(const QByteArray& path) {
    // Nothing is counted on this exit, and LetBundle ignores a path it does not know, so an
    // unmatched release does no harm.
    if (!gApp) return nullptr;
    // The count goes up whether or not the open succeeds, so each hold needs exactly one LetBundle
    // even when null came back.
    ++fHeldBundles[path];
    CMyNewsBundleModel* model = nullptr;
    gApp->RunGuarded([&] { model = &gApp->News().DoOpenBundle(path); });
    // If the guarded open did not finish, model is still null, and a model the core already has
    // for the path is used instead. The result can still be null, so callers must check it.
    return model ? model : gApp->News().FindBundle(path);
}

void CMyQtNewsFrontEnd::LetBundle(const QByteArray& path) {
    const auto it = fHeldBundles.find(path);
    // With two holders the first release takes the count from 2 to 1 and returns here. The second
    // takes it to 0, drops the entry and lets the core close the bundle.
    if (it == fHeldBundles.end() || --it->second > 0) return;
    fHeldBundles.erase(it);
    if (gApp) gApp->News().CloseBundle(path);
}

// Works like HoldBundle with a count of its own, so a bundle and a category are held and released
// independently.
CMyNewsArticleModel* CMyQtNewsFrontEnd::HoldCategory(const QByteArray& path) {
    if (!gApp) return nullptr;
    ++fHeldCategories[path];
    CMyNewsArticleModel* model = nullptr;
    gApp->RunGuarded([&] { model = &gApp->News().DoOpenCategory(path); });
    return model ? model : gApp->News().FindCategory(path);
}

void CMyQtNewsFrontEnd::LetCategory(const QByteArray& path) {
    const auto it = fHeldCategories.find(path);
    if (it == fHeldCategories.end() || --it->second > 0) return;
    fHeldCategories.erase(it);
    if (gApp) gApp->News().CloseCategory(path);
}

// --- finding windows --------------------------------------------------------------------------------------

QList<CMyNewsBundleWin*> CMyQtNewsFrontEnd::BundleWindows() const {
    QList<CMyNewsBundleWin*> out;
    for (const QPointer<CMyNewsBundleWin>& w : fBundles)
        if (w && !w->IsDisposed()) out.append(w.data());
    return out;
}

CMyNewsBundleWin* CMyQtNewsFrontEnd::FindBundleWindow(const QByteArray& path) const {
    for (CMyNewsBundleWin* w : BundleWindows())
        if (w->Path() == path) return w;
    return nullptr;
}

CMyNewsCategoryWin* CMyQtNewsFrontEnd::FindCategoryWindow(const QByteArray& path) const {
    for (const QPointer<CMyNewsCategoryWin>& w : fCategories)
        if (w && !w->IsDisposed() && w->Path() == path) return w;
    return nullptr;
}

// Gives null for an unknown number, a deleted window and a disposed one alike, so callers need
// only one test.
CMyNewsArticleWin* CMyQtNewsFrontEnd::FindArticleWindow(uint32_t window) const {
    const auto it = fArticles.find(window);
    return it == fArticles.end() || !it->second || it->second->IsDisposed() ? nullptr : it->second.data();
}

// --- bounds -----------------------------------------------------------------------------------------------

void CMyQtNewsFrontEnd::Remember(const CMyNewsBundleWin& w) {
    if (!gApp) return;
    BundleRect(w.Style()) = RectOf(w);
    // Stored only when measured; otherwise the widths from an earlier window stay in the options.
    if (const auto columns = w.ColumnPercents(); Measured(columns))
        Options().newsCategoryColumnPercents = columns;
    // Only the explorer has panes to record. Index 0 is the share of its pane and index 1 that of
    // the article list, the same order OpenBundleWindow uses to restore them.
    if (const auto* explorer = qobject_cast<const CMyNewsCategoryExplWin*>(&w)) {
        if (const int pane = explorer->PanePercent(); pane > 0)
            Options().newsExplorerPanePercents[0] = uint8_t(pane);
        // The article list's share is measured only while it is shown.
        if (explorer->ArticlePane())
            if (const int split = explorer->ArticlePanePercent(); split > 0)
                Options().newsExplorerPanePercents[1] = uint8_t(split);
        if (const CMyNewsArticleView* articles = explorer->ArticlePane())
            if (const auto columns = articles->ColumnPercents(); Measured(columns))
                Options().newsArticleColumnPercents = columns;
    }
}

void CMyQtNewsFrontEnd::Remember(const CMyNewsCategoryWin& w) {
    if (!gApp) return;
    // Category windows share this rectangle with list and tree bundle windows, so whichever was
    // remembered last decides where the next of either kind opens.
    Options().newsCategoryWindow = RectOf(w);
    if (const auto columns = w.Articles()->ColumnPercents(); Measured(columns))
        Options().newsArticleColumnPercents = columns;
}

void CMyQtNewsFrontEnd::Remember(const CMyNewsArticleWin& w) {
    if (gApp) Options().articleWindow = RectOf(w);
}

// Saves the bounds of windows that are still open; closing windows save their own through the
// Disposed handlers.
void CMyQtNewsFrontEnd::StoreBounds() {
    // Per kind: the window on the top bundle, else the first one open.
    for (const int style : {int(CMyNewsBundleWin::ListStyle), int(CMyNewsBundleWin::ExplorerStyle)}) {
        CMyNewsBundleWin* chosen = nullptr;
        for (CMyNewsBundleWin* w : BundleWindows()) {
            // Only explorer or not explorer is compared, so the ListStyle pass takes in tree
            // windows too, matching the two rectangles BundleRect hands out.
            const bool sameKind =
                (w->Style() == CMyNewsBundleWin::ExplorerStyle) == (style == CMyNewsBundleWin::ExplorerStyle);
            if (!sameKind) continue;
            // The first window of the kind is kept until a root one replaces it. With a
            // subfolder's list first and the root's list second, the subfolder is chosen, then the
            // root takes over and the search ends.
            if (!chosen || IsRoot(w->Path())) chosen = w;
            if (IsRoot(w->Path())) break;
        }
        if (chosen) Remember(*chosen);
    }
    // All article windows share one saved rectangle, so the first live one is enough.
    for (const auto& [number, w] : fArticles)
        if (w && !w->IsDisposed()) {
            Remember(*w);
            break;
        }
}

// --- opening and closing ----------------------------------------------------------------------------------

void CMyQtNewsFrontEnd::OpenBundleWindow(const QByteArray& path) {
    // Options() below needs gApp.
    if (!gApp) return;
    // There is at most one window per path: a second request raises the existing one, whatever
    // style the preference now asks for.
    if (CMyNewsBundleWin* open = FindBundleWindow(path)) {
        Raise(open);
        return;
    }
    const uint8_t style = Options().newsWindowStyle;
    // Tracked before it asks for its listing, which may come from the cache at once.
    CMyNewsBundleWin* w = nullptr;
    // 0 gives a list, 1 a tree, and any other value the explorer.
    if (style == 0)
        w = new CMyNewsCategoryListWin(*this, path);
    else if (style == 1)
        w = new CMyNewsCategoryTreeWin(*this, path);
    else
        w = new CMyNewsCategoryExplWin(*this, path);
    // Entries whose window has been deleted have turned null, and are cleared out here so the list
    // does not grow with each window opened.
    fBundles.removeAll(nullptr);
    fBundles.append(w);
    Place(BundleRect(w->Style()), w);
    // The bounds are read when the window is disposed, while its widgets can still be measured.
    // Passing this as context ends the connection if the front end goes first.
    connect(w, &CMyWindow::Disposed, this, [this, w] { Remember(*w); });
    Raise(w);
    w->SetColumnPercents(Options().newsCategoryColumnPercents);
    // The remaining settings concern the explorer's panes, which the list and tree windows lack.
    if (auto* explorer = qobject_cast<CMyNewsCategoryExplWin*>(w)) {
        ApplyTextColors(explorer->PaneText(), NewsColors());
        explorer->SetPanePercent(Options().newsExplorerPanePercents[0]);
        explorer->SetArticlePanePercent(Options().newsExplorerPanePercents[1]);
        explorer->ArticleList()->SetColumnPercents(Options().newsArticleColumnPercents);
    }
}

// Same pattern as OpenBundleWindow: reuse by path, track, place, connect, then show.
void CMyQtNewsFrontEnd::OpenCategoryWindow(const QByteArray& path) {
    if (CMyNewsCategoryWin* open = FindCategoryWindow(path)) {
        Raise(open);
        return;
    }
    auto* w = new CMyNewsCategoryWin(*this, path);
    fCategories.removeAll(nullptr);
    fCategories.append(w);
    Place(Options().newsCategoryWindow, w);
    connect(w, &CMyWindow::Disposed, this, [this, w] { Remember(*w); });
    Raise(w);
    w->Articles()->SetColumnPercents(Options().newsArticleColumnPercents);
}

// Only a startup call may open a window. The listing is then offered with its path to all open
// bundle windows, not just the one whose own path matches, and each decides what to do with it.
void CMyQtNewsFrontEnd::ShowBundle(const QByteArray& path, CMyNewsBundleModel& model, bool startup) {
    // From a location: the window of that bundle, in the current kind.
    if (startup && !FindBundleWindow(path)) OpenBundleWindow(path);
    for (CMyNewsBundleWin* w : BundleWindows())
        w->ShowListing(path, model);
}

// The window opened on the path itself gets the first try. If there is none, or it does not take
// the selection, the other windows are tried in order, and only the first that accepts is raised.
void CMyQtNewsFrontEnd::SelectBundleItem(const QByteArray& path, int row) {
    if (CMyNewsBundleWin* w = FindBundleWindow(path); w && w->SelectItem(path, row)) {
        Raise(w);
        return;
    }
    for (CMyNewsBundleWin* w : BundleWindows())
        if (w->SelectItem(path, row)) {
            Raise(w);
            return;
        }
}

// The model is not used here: the windows are told just the path that has arrived.
void CMyQtNewsFrontEnd::ShowCategory(const QByteArray& path, CMyNewsArticleModel&) {
    if (CMyNewsCategoryWin* w = FindCategoryWindow(path)) w->Expand();
    for (CMyNewsBundleWin* w : BundleWindows())
        w->ShowCategory(path);
}

void CMyQtNewsFrontEnd::SelectArticle(const QByteArray& path, uint32_t id) {
    if (CMyNewsCategoryWin* w = FindCategoryWindow(path)) w->Select(id);
    for (CMyNewsBundleWin* w : BundleWindows())
        w->SelectArticle(path, id);
}

// The Disposed connection is left in place, so the window's bounds are still remembered on this
// route.
void CMyQtNewsFrontEnd::CloseBundleWindow(const QByteArray& path) {
    if (CMyNewsBundleWin* w = FindBundleWindow(path)) w->ForceClose();
}

void CMyQtNewsFrontEnd::CloseCategoryWindow(const QByteArray& path) {
    if (CMyNewsCategoryWin* w = FindCategoryWindow(path)) w->ForceClose();
}

void CMyQtNewsFrontEnd::OpenArticleWindow(const SMyNewsArticleView& view, uint32_t placeLike) {
    auto* w = new CMyNewsArticleWin(*this, view);
    ApplyTextColors(w->TextField(), NewsColors());
    // Registered under the core's number before it is shown, so ShowArticle and the other calls by
    // number can find it from here on.
    fArticles[view.window] = w;
    // Copied out because the handler below runs long after the view reference may have ended.
    const uint32_t number = view.window;
    // Runs when the window goes away by itself, for instance when the user closes it. The entry is
    // dropped before the core is told, so a lookup made during ArticleWindowClosed no longer finds
    // this window. CloseArticleWindow and CloseAllNewsWindows disconnect it first.
    connect(w, &CMyWindow::Disposed, this, [this, number, w] {
        fArticles.erase(number);
        if (!gApp) return;
        Remember(*w);
        gApp->News().ArticleWindowClosed(number);
    });
    // A live window numbered placeLike lends its exact geometry; otherwise the saved rectangle is
    // used.
    if (CMyNewsArticleWin* like = FindArticleWindow(placeLike))
        w->setGeometry(like->geometry());
    else
        Place(Options().articleWindow, w);
    Raise(w);
}

CMyNewsCategoryExplWin* CMyQtNewsFrontEnd::FindArticlePane(uint32_t pane) const {
    // 0 means no pane, and an explorer with no article in its pane reports it as well. Without
    // this test a lookup of 0 could match such an explorer.
    if (pane == 0) return nullptr;
    for (CMyNewsBundleWin* w : BundleWindows())
        if (auto* explorer = qobject_cast<CMyNewsCategoryExplWin*>(w);
            explorer && explorer->PaneNumber() == pane)
            return explorer;
    return nullptr;
}

// Windows and explorer panes are addressed by the same kind of number, so the article window is
// looked for first and the panes after it.
void CMyQtNewsFrontEnd::ShowArticle(const SMyNewsArticleView& view) {
    if (CMyNewsArticleWin* w = FindArticleWindow(view.window))
        w->Show(view);
    else if (CMyNewsCategoryExplWin* explorer = FindArticlePane(view.window))
        explorer->ShowArticle(view);
}

void CMyQtNewsFrontEnd::BringArticleWindowToFront(uint32_t window) {
    if (CMyNewsArticleWin* w = FindArticleWindow(window))
        Raise(w);
    else if (CMyNewsCategoryExplWin* explorer = FindArticlePane(window))
        Raise(explorer);
}

void CMyQtNewsFrontEnd::CloseArticleWindow(uint32_t window) {
    if (CMyNewsCategoryExplWin* explorer = FindArticlePane(window)) {
        // Only the link to the article is given up; the explorer window itself stays open.
        explorer->ForgetPane();
        return;
    }
    const auto it = fArticles.find(window);
    if (it == fArticles.end()) return;
    // The core has already let the window go: it is not told again.
    QPointer<CMyNewsArticleWin> w = it->second;
    fArticles.erase(it);
    if (w) {
        // The Disposed handler would notify the core, so it is cut off before closing. Its other
        // work is done by hand here: the entry is already erased, and the bounds are remembered on
        // the next line.
        disconnect(w, &CMyWindow::Disposed, this, nullptr);
        if (gApp) Remember(*w);
        w->CloseWithoutAsking();
    }
}

// Only article windows can refuse. For another kind of window, or null, the cast gives null and
// the answer is true.
bool CMyQtNewsFrontEnd::MayClose(QWidget* window) const {
    auto* article = qobject_cast<CMyNewsArticleWin*>(window);
    return !article || article->CanClose();
}

// --- commands ---------------------------------------------------------------------------------------------

void CMyQtNewsFrontEnd::Hit(uint32_t command, QWidget* source) {
    // Takes the modifier keys as they are at this moment; callers that already have them from an
    // event use the other overload.
    Hit(command, source, QApplication::keyboardModifiers());
}

void CMyQtNewsFrontEnd::Hit(uint32_t command, QWidget* source, Qt::KeyboardModifiers modifiers) {
    fUi.WindowHit(command, 1, modifiers, source);
}

// True means the command belongs to this kind of window, even if there was nothing to act on, such
// as Delete with no selection. False leaves it for others to handle.
bool CMyQtNewsFrontEnd::HandleCommand(uint32_t command, Qt::KeyboardModifiers modifiers, QWidget* target) {
    QWidget* window = target ? target->window() : nullptr;
    if (!gApp || !window) return false;
    CMyNews& news = gApp->News();
    const QPointer<QWidget> guard(window);
    // An id of 0 stands for no list or no selection, and then nothing is sent. The lambda inside
    // refers to locals, so RunGuarded has to run it before returning.
    auto openArticle = [&](const QByteArray& category, CMyNewsArticleView* list) {
        QByteArray title;
        if (const uint32_t id = list ? list->SelectedId(&title) : 0)
            gApp->RunGuarded([&] { news.DoNewsCatOpen(category, id, title); });
    };
    auto trashArticle = [&](const QByteArray& category, CMyNewsArticleView* list) {
        QByteArray title;
        if (const uint32_t id = list ? list->SelectedId(&title) : 0)
            gApp->RunGuarded([&] { news.DoNewsCatTrash(category, id, title); });
    };

    if (auto* w = qobject_cast<CMyNewsBundleWin*>(window)) {
        auto* explorer = qobject_cast<CMyNewsCategoryExplWin*>(w);
        switch (command) {
        case kCmd_OpenParent:
            // The root has no parent; the command still counts as handled.
            if (!IsRoot(w->Path())) OpenBundleWindow(UFileSys::GetParentPathData(w->Path()));
            return true;
        case kCmd_NewCategory: {
            const QByteArray bundle = w->TargetBundle();
            gApp->RunGuarded([&] { news.DoNewsFldrNewCat(bundle); });
            return true;
        }
        case kCmd_NewFolder: {
            const QByteArray bundle = w->TargetBundle();
            gApp->RunGuarded([&] { news.DoNewsFldrNewFldr(bundle); });
            return true;
        }
        case kCmd_Refresh:
            w->Refresh();
            return true;
        case kCmd_Delete:
            // With a category's articles on the right, Delete is about the selected article.
            if (CMyNewsArticleView* pane = w->ArticlePane()) {
                // explorer is used in this branch, so a non-null ArticlePane() has to mean that w
                // is an explorer.
                trashArticle(explorer->ShownCategory(), pane);
            } else if (const std::optional<SMyNewsSelection> sel = w->Selected()) {
                // The item is named by its parent path and its own name, and the flag tells the
                // core whether it is a bundle.
                gApp->RunGuarded(
                    [&] { news.DoNewsFldrTrash(sel->parent, sel->item.name, sel->item.IsBundle()); });
            }
            return true;
        case kCmd_OpenBundleItemList:
        case kCmd_OpenBundleItemTree:
        case kCmd_OpenBundleItemExplorer:
            // The three commands act alike, since the window already knows its own style.
            w->OpenSelected();
            return true;
        case kCmd_OpenArticle:
        case kCmd_OpenArticleTree:
        case kCmd_OpenArticleExplorer:
            // The explorer reads the article in its pane below the list.
            if (explorer && explorer->ArticlePane()) {
                QByteArray title;
                if (const uint32_t id = explorer->ArticlePane()->SelectedId(&title))
                    explorer->OpenInPane(id, title);
            }
            return true;
        case kCmd_ArticlePrev:
        case kCmd_ArticleNext:
        case kCmd_ArticleParent:
        case kCmd_ArticleFirstChild:
        case kCmd_ArticleReply:
            // The pane's article moves or is answered as an article window's is.
            if (const uint32_t pane = explorer ? explorer->PaneNumber() : 0) {
                // Reached only with a pane number other than 0, which then stands in for the
                // article window's number in the core calls.
                const bool alt = modifiers & Qt::AltModifier;
                if (command == kCmd_ArticleReply)
                    gApp->RunGuarded([&] { news.DoNewsArticReply(pane); });
                else
                    gApp->RunGuarded([&] {
                        // Reply was handled above, so the last case of this choice can only be
                        // kCmd_ArticleFirstChild. The Alt state is passed on for the core to
                        // interpret.
                        news.DoNewsNavigateArticle(pane,
                                                   command == kCmd_ArticlePrev     ? NewsNav::Previous
                                                   : command == kCmd_ArticleNext   ? NewsNav::Next
                                                   : command == kCmd_ArticleParent ? NewsNav::Parent
                                                                                   : NewsNav::FirstReply,
                                                   alt);
                    });
            }
            return true;
        case kCmd_NewArticle:
            // A new article needs a category, so without an article list on show nothing is sent.
            if (explorer && explorer->ArticlePane()) {
                const QByteArray category = explorer->ShownCategory();
                gApp->RunGuarded([&] { news.DoNewsCatNewArticle(category); });
            }
            return true;
        default:
            return false;
        }
    }

    if (auto* w = qobject_cast<CMyNewsCategoryWin*>(window)) {
        const QByteArray path = w->Path();
        switch (command) {
        case kCmd_OpenParent:
            // The parent of a category is a bundle, so this opens or raises a bundle window.
            OpenBundleWindow(UFileSys::GetParentPathData(path));
            return true;
        case kCmd_NewArticle:
            gApp->RunGuarded([&] { news.DoNewsCatNewArticle(path); });
            return true;
        case kCmd_Refresh:
            gApp->RunGuarded([&] { news.DoNewsCatRefresh(path); });
            return true;
        case kCmd_Delete:
            trashArticle(path, w->Articles());
            return true;
        case kCmd_OpenArticle:
        case kCmd_OpenArticleTree:
        case kCmd_OpenArticleExplorer:
            openArticle(path, w->Articles());
            return true;
        default:
            return false;
        }
    }

    if (auto* w = qobject_cast<CMyNewsArticleWin*>(window)) {
        const uint32_t number = w->Number();
        const bool alt = modifiers & Qt::AltModifier;
        // Wraps the guarded call so that the four navigation commands differ only in the kind they
        // pass.
        auto navigate = [&](int kind) {
            gApp->RunGuarded([&] { news.DoNewsNavigateArticle(number, kind, alt); });
        };
        switch (command) {
        case kCmd_ArticlePrev:
            navigate(NewsNav::Previous);
            return true;
        case kCmd_ArticleNext:
            navigate(NewsNav::Next);
            return true;
        case kCmd_ArticleParent:
            navigate(NewsNav::Parent);
            return true;
        case kCmd_ArticleFirstChild:
            navigate(NewsNav::FirstReply);
            return true;
        case kCmd_ArticleReply:
            gApp->RunGuarded([&] { news.DoNewsArticReply(number); });
            return true;
        case kCmd_ArticleSend:
        case kCmd_ArticleSendAlt:
            w->Send();
            return true;
        case kCmd_ArticleTitleChanged:
            w->TitleChanged();
            return true;
        // Nothing opens when the core does not know the number or the article has no path.
        case kCmd_OpenParent:
            // The category the article is in.
            if (const SMyNewsArticleView* view = news.ArticleWindow(number); view && !view->path.isEmpty())
                OpenCategoryWindow(view->path);
            return true;
        default:
            return false;
        }
    }
    return false;
}

// False means the dialog was cancelled, and name is then empty. An empty name can also be accepted
// with OK, so callers must check the text as well as the result.
bool CMyQtNewsFrontEnd::AskNewBundleName(QString& name) {
    bool ok = false;
    name = QInputDialog::getText(Owner(), QStringLiteral("Create News Folder"),
                                 QStringLiteral("Enter a name for the new news bundle:"), QLineEdit::Normal,
                                 {}, &ok);
    return ok;
}

bool CMyQtNewsFrontEnd::AskNewCategoryName(QString& name) {
    bool ok = false;
    name = QInputDialog::getText(Owner(), QStringLiteral("Create News Category"),
                                 QStringLiteral("Enter a name for the new category:"), QLineEdit::Normal, {},
                                 &ok);
    return ok;
}

// Returns 1 to delete just the article, 2 to delete it with its replies, and 0 to leave it alone.
int CMyQtNewsFrontEnd::ConfirmDeleteArticle(const QString& title) {
    QMessageBox box(
        QMessageBox::Question, QStringLiteral("Delete Article"),
        QStringLiteral("Delete the article \u201C%1\u201D? Its replies can go with it.").arg(title),
        QMessageBox::NoButton, Owner());
    QPushButton* alone = box.addButton(QStringLiteral("Delete Article"), QMessageBox::AcceptRole);
    QPushButton* all = box.addButton(QStringLiteral("Delete With Replies"), QMessageBox::DestructiveRole);
    // Qt also uses the Cancel button for Escape, so dismissing the box matches neither of the
    // other buttons and gives 0.
    box.addButton(QMessageBox::Cancel);
    box.exec();
    return box.clickedButton() == alone ? 1 : box.clickedButton() == all ? 2 : 0;
}

// Both values go into one arg() call, which fills the markers in a single pass, so a name that
// itself contains %1 or %2 is shown as it stands.
bool CMyQtNewsFrontEnd::ConfirmDeleteItem(const QString& name, bool isBundle) {
    return QMessageBox::question(
               Owner(), QStringLiteral("Delete"),
               QStringLiteral("Delete the %1 \u201C%2\u201D and everything in it from the server?")
                   .arg(isBundle ? QStringLiteral("news bundle") : QStringLiteral("news item"), name)) ==
           QMessageBox::Yes;
}

bool CMyQtNewsFrontEnd::ConfirmDiscardArticle() {
    return QMessageBox::question(Owner(), QStringLiteral("New Article"),
                                 QStringLiteral("The article has no text. Discard it?")) == QMessageBox::Yes;
}

void CMyQtNewsFrontEnd::OpenBoard(const QString& title) {
    // One board window serves all calls: colours and the Disposed handler are set up only when it
    // is made, while the title is refreshed each time.
    if (!fBoard) {
        fBoard = new CMyNewsBoardWin(*this);
        ApplyTextColors(fBoard->TextField(), NewsColors());
        connect(fBoard, &CMyWindow::Disposed, this, [] {
            if (gApp) gApp->News().BoardClosed();
        });
    }
    fBoard->setWindowTitle(title);
    Raise(fBoard);
}

void CMyQtNewsFrontEnd::SetBoardText(const QString& text) {
    if (fBoard) fBoard->SetText(text);
}

void CMyQtNewsFrontEnd::InsertBoardText(const QString& text) {
    if (fBoard) fBoard->Insert(text);
}

void CMyQtNewsFrontEnd::CloseBoard() {
    if (fBoard) {
        // BoardClosed is for a board that goes away by itself; closing it from here must not
        // report back to the core.
        disconnect(fBoard, &CMyWindow::Disposed, this, nullptr);
        fBoard->ForceClose();
    }
}

bool CMyQtNewsFrontEnd::AskBoardPost(QString& text) {
    bool ok = false;
    text = QInputDialog::getMultiLineText(
        Owner(), QStringLiteral("Post Message"),
        QStringLiteral(
            "Type a message below.  When you click \u2018Send\u2019, the message will be posted for "
            "discussion."),
        {}, &ok);
    // Line breaks are turned into carriage returns before the text is handed on, so "a\nb" leaves
    // as "a\rb".
    text.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    return ok;
}

// Each list is emptied before its windows are closed, so handlers that run during the closing find
// no half-closed windows in it and cannot change the list being walked.
void CMyQtNewsFrontEnd::CloseBrowseWindows() {
    // Each remembers its place as it goes.
    for (const QPointer<CMyNewsBundleWin>& w : std::exchange(fBundles, {}))
        if (w) w->ForceClose();
    for (const QPointer<CMyNewsCategoryWin>& w : std::exchange(fCategories, {}))
        if (w) w->ForceClose();
}

// The colours come as an argument instead of from Options(), so open windows can be recoloured
// whether or not the preferences have been updated yet.
void CMyQtNewsFrontEnd::SetNewsColor(const SMyColorInfo& colors) {
    if (fBoard) ApplyTextColors(fBoard->TextField(), colors);
    for (const auto& [number, w] : fArticles)
        if (w) ApplyTextColors(w->TextField(), colors);
    for (CMyNewsBundleWin* w : BundleWindows())
        if (auto* explorer = qobject_cast<CMyNewsCategoryExplWin*>(w))
            ApplyTextColors(explorer->PaneText(), colors);
}

void CMyQtNewsFrontEnd::CloseAllNewsWindows() {
    CloseBrowseWindows();
    for (auto& [number, w] : std::exchange(fArticles, {}))
        if (w) {
            // Without this the handler would report each window to the core. The bounds are not
            // stored on this route, so they are kept only if StoreBounds or another Remember call
            // ran earlier.
            disconnect(w, &CMyWindow::Disposed, this, nullptr);
            w->CloseWithoutAsking();
        }
    CloseBoard();
}

// Only the bundle and category windows are asked to adapt to the current access rights; open
// articles and the board stay as they are.
void CMyQtNewsFrontEnd::ApplyAccess() {
    for (CMyNewsBundleWin* w : BundleWindows())
        w->ApplyAccess();
    for (const QPointer<CMyNewsCategoryWin>& w : fCategories)
        if (w) w->ApplyAccess();
}

CMyNewsBoardWin* CMyQtNewsFrontEnd::Board() const {
    return fBoard;
}
