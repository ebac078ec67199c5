/*
 * Builds the frame that the bundle window styles share: a row of buttons whose clicks become
 * commands for the front end, a body that the subclass supplies, and holds on bundle listings.
 * Each Hold adds an entry to fHeld that is paid back by one LetBundle, either through Let or
 * through ReleaseAll when the window goes away. ApplyAccess derives the buttons' state from
 * connection, privileges and selection, so it has to run again after any of them changes.
 */
#include "ui/news/CMyNewsBundleWin.h"

#include "client/CMyApplication.h"
#include "client/CommandNumbers.h"
#include "news/CMyNews.h"
#include "news/NewsModels.h"
#include "ui/news/CMyNewsArticleView.h"
#include "ui/news/CMyQtNewsFrontEnd.h"
#include "ui/news/NewsWindowSupport.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

using namespace NewsWindowSupport;

CMyNewsBundleWin::CMyNewsBundleWin(EStyle style, CMyQtNewsFrontEnd& news, const QByteArray& path)
    : CMyWindow(EMyUIKind::News), fNews(news), fStyle(style), fPath(path) {
    DisposeOnClose();
    setWindowTitle(TitleOf(path));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    auto* row = new QHBoxLayout;
    // The button row has to be the layout's first item, because AddButton finds it with itemAt(0).
    layout->addLayout(row);
    AddButton(QStringLiteral("Open Parent"), kCmd_OpenParent);
    AddButton(QStringLiteral("Create New Category"), kCmd_NewCategory);
    AddButton(QStringLiteral("Create New Bundle"), kCmd_NewFolder);
    AddButton(QStringLiteral("Refresh"), kCmd_Refresh);
    AddButton(QStringLiteral("Delete"), kCmd_Delete);
    if (style == ExplorerStyle) AddButton(QStringLiteral("New Article"), kCmd_NewArticle);
    row->addStretch();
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

// Gives nullptr for a command without a button, such as New Article outside the explorer style.
QPushButton* CMyNewsBundleWin::ButtonFor(uint32_t command) const {
    const auto it = fButtons.find(command);
    return it == fButtons.end() ? nullptr : it->second;
}

void CMyNewsBundleWin::SetBody(QWidget* body) {
    static_cast<QVBoxLayout*>(layout())->addWidget(body, 1);
}

uint32_t CMyNewsBundleWin::OpenCommand() const {
    return fStyle == ListStyle   ? kCmd_OpenBundleItemList
           : fStyle == TreeStyle ? kCmd_OpenBundleItemTree
                                 : kCmd_OpenBundleItemExplorer;
}

// A path held twice stands in the multiset twice and needs two calls of Let.
CMyNewsBundleModel* CMyNewsBundleWin::Hold(const QByteArray& path) {
    fHeld.insert(path);
    return fNews.HoldBundle(path);
}

void CMyNewsBundleWin::Let(const QByteArray& path) {
    const auto it = fHeld.find(path);
    if (it == fHeld.end()) return;
    // Erasing by iterator removes one entry. Erasing by value would drop all holds on the path
    // against a single LetBundle.
    fHeld.erase(it);
    fNews.LetBundle(path);
}

// The exchange empties fHeld before the loop, so when both Disposed and the destructor come here,
// the second call finds nothing left to let go.
void CMyNewsBundleWin::ReleaseAll() {
    for (const QByteArray& path : std::exchange(fHeld, {}))
        fNews.LetBundle(path);
}

void CMyNewsBundleWin::Refresh() {
    const QByteArray bundle = TargetBundle();
    if (gApp) gApp->RunGuarded([&] { gApp->News().DoNewsFldrRefresh(bundle); });
}

// Calls Selected, which is pure virtual here, so it belongs in a subclass's constructor or later,
// not in this class's constructor.
void CMyNewsBundleWin::ApplyAccess() {
    const bool on = Connected();
    ButtonFor(kCmd_OpenParent)->setEnabled(!fPath.isEmpty());
    ButtonFor(kCmd_NewCategory)->setEnabled(on && gApp->HasBundlePriv(NewsPriv::kCreateCategories));
    ButtonFor(kCmd_NewFolder)->setEnabled(on && gApp->HasBundlePriv(NewsPriv::kCreateBundles));
    ButtonFor(kCmd_Refresh)->setEnabled(on);
    bool canDelete = false;
    const std::optional<SMyNewsSelection> sel = on ? Selected() : std::nullopt;
    if (sel && sel->item.kind == NewsKind::kFullBundle)
        canDelete = gApp->HasBundlePriv(NewsPriv::kDeleteBundles);
    else if (sel && sel->item.kind == NewsKind::kFullCategory)
        canDelete = gApp->HasBundlePriv(NewsPriv::kDeleteCategories);
    // With a category's articles on the right, Delete is about the selected article.
    if (CMyNewsArticleView* pane = ArticlePane())
        canDelete = on && pane->SelectedId() != 0 && gApp->HasBundlePriv(NewsPriv::kDeleteArticles);
    ButtonFor(kCmd_Delete)->setEnabled(canDelete);
    // Only the explorer style adds this button, hence the null check that the buttons above do
    // without.
    if (QPushButton* newArticle = ButtonFor(kCmd_NewArticle))
        newArticle->setEnabled(on && ArticlePane() && gApp->HasBundlePriv(NewsPriv::kPostArticles));
}
