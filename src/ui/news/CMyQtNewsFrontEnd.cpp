#include "ui/news/CMyQtNewsFrontEnd.h"

#include "client/CMyApplication.h"
#include "client/Prefs.h"
#include "news/CMyNews.h"
#include "ui/CMyBannerToolbarWin.h"
#include "ui/CMyQtFrontEnd.h"
#include "ui/news/CMyNewsWindows.h"

#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {

// Each kind of news window opens where the last one of its kind was closed.
void Remember(SMyRect& rect, const QWidget* w) {
    const QRect g = w->geometry();
    rect = {g.left(), g.top(), g.right() + 1, g.bottom() + 1};
}

void Place(const SMyRect& rect, QWidget* w) {
    if (rect.IsSet())
        w->setGeometry(QRect(QPoint(rect.left, rect.top), QPoint(rect.right - 1, rect.bottom - 1)));
}

SMyRect& ListRect() {
    return gApp->Prefs().Options().newsCategoryWindow;
}

SMyRect& ArticleRect() {
    return gApp->Prefs().Options().articleWindow;
}

} // namespace

QWidget* CMyQtNewsFrontEnd::Owner() const {
    return fUi.MainWindow();
}

CMyQtNewsFrontEnd::CMyQtNewsFrontEnd(CMyQtFrontEnd& ui) : fUi(ui) {
    if (gApp) gApp->News().SetFrontEnd(this);
}

CMyQtNewsFrontEnd::~CMyQtNewsFrontEnd() {
    CloseAllNewsWindows();
    if (gApp && gApp->News().FrontEnd() == this) gApp->News().SetFrontEnd(nullptr);
}

void CMyQtNewsFrontEnd::Raise(QWidget* w) {
    w->show();
    w->raise();
    w->activateWindow();
}

CMyNewsBundleWin* CMyQtNewsFrontEnd::FindBundleWindow(const QByteArray& path) const {
    for (const QPointer<CMyNewsBundleWin>& w : fBundles)
        if (w && !w->IsDisposed() && w->Path() == path) return w;
    return nullptr;
}

CMyNewsCategoryWin* CMyQtNewsFrontEnd::FindCategoryWindow(const QByteArray& path) const {
    for (const QPointer<CMyNewsCategoryWin>& w : fCategories)
        if (w && !w->IsDisposed() && w->Path() == path) return w;
    return nullptr;
}

CMyNewsArticleWin* CMyQtNewsFrontEnd::FindArticleWindow(uint32_t window) const {
    const auto it = fArticles.find(window);
    return it == fArticles.end() || !it->second || it->second->IsDisposed() ? nullptr : it->second.data();
}

void CMyQtNewsFrontEnd::OpenBundleWindow(const QByteArray& path) {
    if (CMyNewsBundleWin* open = FindBundleWindow(path)) {
        Raise(open);
        return;
    }
    auto* w = new CMyNewsBundleWin(path);
    fBundles.append(w);
    Place(ListRect(), w);
    connect(w, &CMyWindow::Disposed, this, [path, w] {
        if (!gApp) return;
        Remember(ListRect(), w);
        gApp->News().CloseBundle(path);
    });
    Raise(w);
    gApp->RunGuarded([&] { w->SetModel(gApp->News().DoOpenBundle(path)); });
}

void CMyQtNewsFrontEnd::OpenCategoryWindow(const QByteArray& path) {
    if (CMyNewsCategoryWin* open = FindCategoryWindow(path)) {
        Raise(open);
        return;
    }
    auto* w = new CMyNewsCategoryWin(path);
    fCategories.append(w);
    Place(ListRect(), w);
    connect(w, &CMyWindow::Disposed, this, [path, w] {
        if (!gApp) return;
        Remember(ListRect(), w);
        gApp->News().CloseCategory(path);
    });
    Raise(w);
    gApp->RunGuarded([&] { w->SetModel(gApp->News().DoOpenCategory(path)); });
}

void CMyQtNewsFrontEnd::ShowBundle(const QByteArray& path, CMyNewsBundleModel& model, bool startup) {
    CMyNewsBundleWin* w = FindBundleWindow(path);
    if (!w && startup) {
        OpenBundleWindow(path);
        w = FindBundleWindow(path);
    }
    if (w) w->SetModel(model);
}

void CMyQtNewsFrontEnd::SelectBundleItem(const QByteArray& path, int row) {
    if (CMyNewsBundleWin* w = FindBundleWindow(path)) w->SelectRow(row);
}

void CMyQtNewsFrontEnd::ShowCategory(const QByteArray& path, CMyNewsArticleModel&) {
    if (CMyNewsCategoryWin* w = FindCategoryWindow(path)) w->Expand();
}

void CMyQtNewsFrontEnd::SelectArticle(const QByteArray& path, uint32_t id) {
    if (CMyNewsCategoryWin* w = FindCategoryWindow(path)) w->Select(id);
}

void CMyQtNewsFrontEnd::CloseBundleWindow(const QByteArray& path) {
    if (CMyNewsBundleWin* w = FindBundleWindow(path)) w->ForceClose();
}

void CMyQtNewsFrontEnd::CloseCategoryWindow(const QByteArray& path) {
    if (CMyNewsCategoryWin* w = FindCategoryWindow(path)) w->ForceClose();
}

void CMyQtNewsFrontEnd::OpenArticleWindow(const SMyNewsArticleView& view, uint32_t placeLike) {
    auto* w = new CMyNewsArticleWin(view);
    fArticles[view.window] = w;
    const uint32_t number = view.window;
    connect(w, &CMyWindow::Disposed, this, [this, number, w] {
        fArticles.erase(number);
        if (!gApp) return;
        Remember(ArticleRect(), w);
        gApp->News().ArticleWindowClosed(number);
    });
    if (CMyNewsArticleWin* like = FindArticleWindow(placeLike))
        w->setGeometry(like->geometry());
    else
        Place(ArticleRect(), w);
    Raise(w);
}

void CMyQtNewsFrontEnd::ShowArticle(const SMyNewsArticleView& view) {
    if (CMyNewsArticleWin* w = FindArticleWindow(view.window)) w->Show(view);
}

void CMyQtNewsFrontEnd::BringArticleWindowToFront(uint32_t window) {
    if (CMyNewsArticleWin* w = FindArticleWindow(window)) Raise(w);
}

void CMyQtNewsFrontEnd::CloseArticleWindow(uint32_t window) {
    const auto it = fArticles.find(window);
    if (it == fArticles.end()) return;
    // The core has already let the window go: it is not told again.
    QPointer<CMyNewsArticleWin> w = it->second;
    fArticles.erase(it);
    if (w) {
        disconnect(w, &CMyWindow::Disposed, this, nullptr);
        w->CloseWithoutAsking();
    }
}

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

int CMyQtNewsFrontEnd::ConfirmDeleteArticle(const QString& title) {
    QMessageBox box(
        QMessageBox::Question, QStringLiteral("Delete Article"),
        QStringLiteral("Delete the article \u201C%1\u201D? Its replies can go with it.").arg(title),
        QMessageBox::NoButton, Owner());
    QPushButton* alone = box.addButton(QStringLiteral("Delete Article"), QMessageBox::AcceptRole);
    QPushButton* all = box.addButton(QStringLiteral("Delete With Replies"), QMessageBox::DestructiveRole);
    box.addButton(QMessageBox::Cancel);
    box.exec();
    return box.clickedButton() == alone ? 1 : box.clickedButton() == all ? 2 : 0;
}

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
    if (!fBoard) {
        fBoard = new CMyNewsBoardWin;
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
    text.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    return ok;
}

void CMyQtNewsFrontEnd::CloseAllNewsWindows() {
    for (const QPointer<CMyNewsBundleWin>& w : std::exchange(fBundles, {}))
        if (w) {
            disconnect(w, &CMyWindow::Disposed, this, nullptr);
            w->ForceClose();
        }
    for (const QPointer<CMyNewsCategoryWin>& w : std::exchange(fCategories, {}))
        if (w) {
            disconnect(w, &CMyWindow::Disposed, this, nullptr);
            w->ForceClose();
        }
    for (auto& [number, w] : std::exchange(fArticles, {}))
        if (w) {
            disconnect(w, &CMyWindow::Disposed, this, nullptr);
            w->CloseWithoutAsking();
        }
    CloseBoard();
}

void CMyQtNewsFrontEnd::ApplyAccess() {
    for (const QPointer<CMyNewsBundleWin>& w : fBundles)
        if (w) w->ApplyAccess();
    for (const QPointer<CMyNewsCategoryWin>& w : fCategories)
        if (w) w->ApplyAccess();
}

CMyNewsBoardWin* CMyQtNewsFrontEnd::Board() const {
    return fBoard;
}
