#pragma once
// A news bundle as a tree beside the selected bundle's contents or the selected category's articles,
// with the article opened last below them.

#include "news/NewsFrontEnd.h"
#include "ui/news/CMyNewsBundleWin.h"

class CMyNewsBundleTree;
class QLabel;
class QPlainTextEdit;
class QSplitter;
class QStackedWidget;
class QTreeWidget;

class CMyNewsCategoryExplWin : public CMyNewsBundleWin {
    Q_OBJECT
public:
    CMyNewsCategoryExplWin(CMyQtNewsFrontEnd& news, const QByteArray& path);
    ~CMyNewsCategoryExplWin() override;
    void ShowListing(const QByteArray& path, CMyNewsBundleModel& model) override;
    void ShowCategory(const QByteArray& path) override;
    void SelectArticle(const QByteArray& path, uint32_t id) override;
    bool SelectItem(const QByteArray& path, int row) override;
    std::optional<SMyNewsSelection> Selected() const override;
    QByteArray TargetBundle() const override;
    void Refresh() override;
    void OpenSelected() override;
    CMyNewsArticleView* ArticlePane() const override;
    // The article list of the right pane, shown or not.
    CMyNewsArticleView* ArticleList() const { return fArticles; }
    std::array<uint8_t, 2> ColumnPercents() const override;
    void SetColumnPercents(const std::array<uint8_t, 2>& percents) override;
    int PanePercent() const;
    void SetPanePercent(int percent);
    // The article list's share of the height it splits with the article pane.
    int ArticlePanePercent() const;
    void SetArticlePanePercent(int percent);
    CMyNewsBundleTree* Tree() const { return fTree; }
    // The article pane below the article list: the article opened last, read and moved through like an
    // article window. Its number is the core's (0 before an article was opened in it).
    uint32_t PaneNumber() const { return fPaneNumber; }
    void OpenInPane(uint32_t id, const QByteArray& title);
    void ShowArticle(const SMyNewsArticleView& view);
    // The core let the pane's article go: the pane empties and takes a new number when next used.
    void ForgetPane();
    QPushButton* PaneButton(uint32_t command) const;
    QLabel* PaneTitle() const { return fPaneTitle; }
    QPlainTextEdit* PaneText() const { return fPaneText; }
    QTreeWidget* Contents() const { return fContents; }
    // The category whose articles the right pane shows (empty when it shows a bundle).
    const QByteArray& ShownCategory() const { return fCategory; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void TreeSelectionChanged();
    void ShowContents(const QByteArray& bundle);
    void LetCategory();
    void ClearPane();
    QWidget* MakePane();
    CMyNewsBundleTree* fTree;
    QSplitter* fSplitter;
    QStackedWidget* fRight;
    QTreeWidget* fContents;
    QSplitter* fArticleSplit;
    CMyNewsArticleView* fArticles;
    QLabel *fPaneTitle = nullptr, *fPanePoster = nullptr, *fPaneDate = nullptr;
    QPlainTextEdit* fPaneText = nullptr;
    std::map<uint32_t, QPushButton*> fPaneButtons;
    uint32_t fPaneNumber = 0;
    int fPendingSplit = 0; // a share asked for before the list and pane were laid out
    QByteArray fBundle;    // the bundle the contents list shows
    QByteArray fCategory;  // the category the article pane shows
    bool fHoldsCategory = false;
};
