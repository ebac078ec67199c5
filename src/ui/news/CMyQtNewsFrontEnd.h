#pragma once
// The windowed program's side of the news feature: it opens, finds and closes the news windows, runs the
// news windows' commands and asks the news questions. Dialogs belong to the main window, which lives for
// the whole run. Bundle windows come in the kind the "News" display option chooses: list, tree or explorer.

#include "news/NewsFrontEnd.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <Qt>

#include <map>

class CMyNewsBundleModel;
class CMyNewsArticleModel;
class CMyNewsBundleWin;
class CMyNewsCategoryExplWin;
class CMyNewsCategoryWin;
class CMyNewsArticleWin;
class CMyNewsBoardWin;
class CMyQtFrontEnd;
class QWidget;
struct SMyColorInfo;

class CMyQtNewsFrontEnd : public QObject, public CMyNewsFrontEnd {
    Q_OBJECT
public:
    explicit CMyQtNewsFrontEnd(CMyQtFrontEnd& ui);
    ~CMyQtNewsFrontEnd() override;

    void OpenBundleWindow(const QByteArray& path) override;
    void OpenCategoryWindow(const QByteArray& path) override;
    void ShowBundle(const QByteArray& path, CMyNewsBundleModel& model, bool startup) override;
    void SelectBundleItem(const QByteArray& path, int row) override;
    void ShowCategory(const QByteArray& path, CMyNewsArticleModel& model) override;
    void SelectArticle(const QByteArray& path, uint32_t id) override;
    void CloseBundleWindow(const QByteArray& path) override;
    void CloseCategoryWindow(const QByteArray& path) override;
    void OpenArticleWindow(const SMyNewsArticleView& view, uint32_t placeLike) override;
    void ShowArticle(const SMyNewsArticleView& view) override;
    void BringArticleWindowToFront(uint32_t window) override;
    void CloseArticleWindow(uint32_t window) override;
    bool AskNewBundleName(QString& name) override;
    bool AskNewCategoryName(QString& name) override;
    int ConfirmDeleteArticle(const QString& title) override;
    bool ConfirmDeleteItem(const QString& name, bool isBundle) override;
    bool ConfirmDiscardArticle() override;
    void OpenBoard(const QString& title) override;
    void SetBoardText(const QString& text) override;
    void InsertBoardText(const QString& text) override;
    void CloseBoard() override;
    bool AskBoardPost(QString& text) override;
    void CloseAllNewsWindows() override;

    // The privileges changed: buttons follow.
    void ApplyAccess();

    // A button, double click or key of a news window: the command goes the way every command goes (the
    // application's dispatch), which hands news windows' commands to HandleCommand.
    void Hit(uint32_t command, QWidget* source);
    void Hit(uint32_t command, QWidget* source, Qt::KeyboardModifiers modifiers);
    // Runs a command aimed at `target` when it is a news window's; false otherwise.
    bool HandleCommand(uint32_t command, Qt::KeyboardModifiers modifiers, QWidget* target);

    // The listings the windows show, kept by the core while any window holds them.
    CMyNewsBundleModel* HoldBundle(const QByteArray& path);
    void LetBundle(const QByteArray& path);
    CMyNewsArticleModel* HoldCategory(const QByteArray& path);
    void LetCategory(const QByteArray& path);

    // Whether a window may close now: an article window with a post not sent asks the user.
    bool MayClose(QWidget* window) const;
    // One open window of each kind stores its rectangle and column widths in the options (before the
    // preferences are written).
    void StoreBounds();
    // The news style changed: the bundle and category windows close.
    void CloseBrowseWindows();
    // The "News Posts" colours: the message board, every article window and the explorers' article panes
    // take them (new ones take the options' when they open).
    void SetNewsColor(const SMyColorInfo& colors);

    // For tests and screenshots.
    CMyNewsBundleWin* FindBundleWindow(const QByteArray& path) const;
    QList<CMyNewsBundleWin*> BundleWindows() const;
    CMyNewsCategoryWin* FindCategoryWindow(const QByteArray& path) const;
    CMyNewsArticleWin* FindArticleWindow(uint32_t window) const;
    // The explorer whose article pane has this number.
    CMyNewsCategoryExplWin* FindArticlePane(uint32_t pane) const;
    CMyNewsBoardWin* Board() const;

private:
    void Raise(QWidget* w);
    void Remember(const CMyNewsBundleWin& w);
    void Remember(const CMyNewsCategoryWin& w);
    void Remember(const CMyNewsArticleWin& w);
    // Dialogs belong to the main window, which outlives every nested loop.
    QWidget* Owner() const;
    CMyQtFrontEnd& fUi;
    QList<QPointer<CMyNewsBundleWin>> fBundles;
    QList<QPointer<CMyNewsCategoryWin>> fCategories;
    std::map<uint32_t, QPointer<CMyNewsArticleWin>> fArticles;
    QPointer<CMyNewsBoardWin> fBoard;
    std::map<QByteArray, int> fHeldBundles;
    std::map<QByteArray, int> fHeldCategories;
};
