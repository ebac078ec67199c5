#pragma once
// The news windows: a bundle as a flat list (CMyNewsCategoryListWin), as a tree whose bundles open in place
// (CMyNewsCategoryTreeWin), or as that tree beside the selected bundle's contents or category's articles
// (CMyNewsCategoryExplWin); a category (its articles as a thread tree, unread ones in bold); an article
// (read or written); and the message board of old servers. Each shows what the news feature's models hold;
// buttons, double clicks and keys are command numbers that CMyQtNewsFrontEnd runs on the window.

#include "news/NewsFormats.h"
#include "news/NewsFrontEnd.h"
#include "ui/CMyWindow.h"

#include <QByteArray>
#include <QPersistentModelIndex>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <set>

class CMyNewsBundleModel;
class CMyNewsArticleModel;
class CMyQtNewsFrontEnd;
class QIdentityProxyModel;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QStandardItem;
class QStandardItemModel;
class QTreeView;
class QTreeWidget;

// One entry of a bundle with the bundle it is in.
struct SMyNewsSelection {
    QByteArray parent; // the bundle holding the entry
    SNewsCatItm item;
    QByteArray Path() const;
};

// An article list: the category's thread model with unread articles in bold, its threads opened as the
// listing says. Shared by the category window and the explorer's right pane.
class CMyNewsArticleView : public QObject {
    Q_OBJECT
public:
    explicit CMyNewsArticleView(QWidget* parent);
    QTreeView* View() const { return fTree; }
    CMyNewsArticleModel* Model() const { return fModel; }
    void SetModel(CMyNewsArticleModel* model);
    void Expand();
    void Select(uint32_t id);
    // The selected article's id and title (id 0 when none).
    uint32_t SelectedId(QByteArray* title = nullptr) const;
    std::array<uint8_t, 5> ColumnPercents() const;
    void SetColumnPercents(const std::array<uint8_t, 5>& percents);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ApplyPendingPercents();
    QTreeView* fTree;
    QIdentityProxyModel* fProxy;
    CMyNewsArticleModel* fModel = nullptr;
    std::optional<std::array<uint8_t, 5>> fPercents;
};

class CMyNewsBundleWin : public CMyWindow {
    Q_OBJECT
public:
    enum EStyle { ListStyle = 0, TreeStyle = 1, ExplorerStyle = 2 };
    CMyNewsBundleWin(EStyle style, CMyQtNewsFrontEnd& news, const QByteArray& path);
    ~CMyNewsBundleWin() override;
    EStyle Style() const { return fStyle; }
    // The bundle the window is about (the top of its tree).
    const QByteArray& Path() const { return fPath; }
    // A bundle's listing arrived: the window takes it when it shows that bundle anywhere.
    virtual void ShowListing(const QByteArray& path, CMyNewsBundleModel& model) = 0;
    // A category's article list arrived.
    virtual void ShowCategory(const QByteArray& path) { (void)path; }
    virtual void SelectArticle(const QByteArray& path, uint32_t id) { (void)path, (void)id; }
    // Selects entry `row` of the listing of `path`; false when the window does not show it.
    virtual bool SelectItem(const QByteArray& path, int row) = 0;
    virtual std::optional<SMyNewsSelection> Selected() const = 0;
    // The bundle New Bundle and New Category create in.
    virtual QByteArray TargetBundle() const { return fPath; }
    // Refresh: lists again what the window shows where the user is.
    virtual void Refresh();
    // Opens the selected entry (a double click): a bundle in place or in its window, a category's articles.
    virtual void OpenSelected() = 0;
    // The explorer's article list, when it shows a category's articles.
    virtual CMyNewsArticleView* ArticlePane() const { return nullptr; }
    // The entry list's column widths, in percent of the view.
    virtual std::array<uint8_t, 2> ColumnPercents() const = 0;
    virtual void SetColumnPercents(const std::array<uint8_t, 2>& percents) = 0;
    void ApplyAccess();
    QPushButton* ButtonFor(uint32_t command) const;

protected:
    // Asks for a bundle's content (cache or server) and keeps its listing while the window lives.
    CMyNewsBundleModel* Hold(const QByteArray& path);
    void Let(const QByteArray& path);
    void ReleaseAll();
    void SetBody(QWidget* body);
    void AddButton(const QString& text, uint32_t command);
    // The command a double click in this window's entries issues.
    uint32_t OpenCommand() const;
    CMyQtNewsFrontEnd& fNews;

private:
    EStyle fStyle;
    QByteArray fPath;
    std::multiset<QByteArray> fHeld;
    std::map<uint32_t, QPushButton*> fButtons;
};

class CMyNewsCategoryListWin : public CMyNewsBundleWin {
    Q_OBJECT
public:
    CMyNewsCategoryListWin(CMyQtNewsFrontEnd& news, const QByteArray& path);
    void ShowListing(const QByteArray& path, CMyNewsBundleModel& model) override;
    bool SelectItem(const QByteArray& path, int row) override;
    std::optional<SMyNewsSelection> Selected() const override;
    void OpenSelected() override;
    std::array<uint8_t, 2> ColumnPercents() const override;
    void SetColumnPercents(const std::array<uint8_t, 2>& percents) override;
    QTreeWidget* List() const { return fList; }
    // Kept for callers that select by row.
    void SelectRow(int row) { SelectItem(Path(), row); }

private:
    void Fill();
    QTreeWidget* fList;
    CMyNewsBundleModel* fModel = nullptr;
};

// A tree of a bundle's entries, filled level by level: a bundle node asks for its listing when first
// opened, and a listing that arrives again is laid out anew with the opened nodes below it kept open.
class CMyNewsBundleTree : public QObject {
    Q_OBJECT
public:
    enum Role { PathRole = Qt::UserRole + 1, ParentRole, NameRole, KindRole, CountRole, LoadedRole };
    CMyNewsBundleTree(bool withCounts, QWidget* parent);
    QTreeView* View() const { return fView; }
    QStandardItemModel* Model() const { return fModel; }
    void Reset(const QByteArray& root);
    // Whether the tree shows the listing of `path` (its top or an opened node).
    bool Shows(const QByteArray& path) const;
    void Fill(const QByteArray& path, const CMyNewsBundleModel& model);
    QModelIndex IndexOf(const QByteArray& path) const;
    std::optional<SMyNewsSelection> ItemOf(const QModelIndex& index) const;
    std::optional<SMyNewsSelection> Current() const;
    // The bundle a node stands for, or the one holding a category's node; the top for none.
    QByteArray BundleOf(const QModelIndex& index) const;
    // Where the tree finds the listing of a bundle it lays out again.
    void SetFinder(std::function<const CMyNewsBundleModel*(const QByteArray&)> find) {
        fFind = std::move(find);
    }

signals:
    // A bundle node opened for the first time: its listing is wanted. Unwanted: the node went away with
    // a new listing of its parent.
    void Wanted(const QByteArray& path);
    void Unwanted(const QByteArray& path);

private:
    QStandardItem* NodeFor(const QByteArray& path) const;
    QList<QStandardItem*> MakeRow(const QByteArray& parent, const SNewsCatItm& item) const;
    void FillNode(QStandardItem* parent, const QByteArray& path, const CMyNewsBundleModel& model,
                  const std::set<QByteArray>& expanded);
    bool fWithCounts;
    std::function<const CMyNewsBundleModel*(const QByteArray&)> fFind;
    QByteArray fRoot;
    QTreeView* fView;
    QStandardItemModel* fModel;
    std::map<QByteArray, QPersistentModelIndex> fNodes; // bundle nodes by path
    std::set<QByteArray> fOpen;                         // bundles whose listing was asked for
};

class CMyNewsCategoryTreeWin : public CMyNewsBundleWin {
    Q_OBJECT
public:
    CMyNewsCategoryTreeWin(CMyQtNewsFrontEnd& news, const QByteArray& path);
    void ShowListing(const QByteArray& path, CMyNewsBundleModel& model) override;
    bool SelectItem(const QByteArray& path, int row) override;
    std::optional<SMyNewsSelection> Selected() const override;
    QByteArray TargetBundle() const override;
    void Refresh() override;
    void OpenSelected() override;
    std::array<uint8_t, 2> ColumnPercents() const override;
    void SetColumnPercents(const std::array<uint8_t, 2>& percents) override;
    CMyNewsBundleTree* Tree() const { return fTree; }

private:
    CMyNewsBundleTree* fTree;
};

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

class CMyNewsCategoryWin : public CMyWindow {
    Q_OBJECT
public:
    CMyNewsCategoryWin(CMyQtNewsFrontEnd& news, const QByteArray& path);
    ~CMyNewsCategoryWin() override;
    const QByteArray& Path() const { return fPath; }
    void Expand() { fArticles->Expand(); }
    void Select(uint32_t id) { fArticles->Select(id); }
    void ApplyAccess();
    QTreeView* View() const;
    CMyNewsArticleView* Articles() const { return fArticles; }
    QPushButton* ButtonFor(uint32_t command) const;

private:
    CMyQtNewsFrontEnd& fNews;
    QByteArray fPath;
    CMyNewsArticleView* fArticles;
    bool fHeld = false;
    QPushButton *fNew, *fRefresh, *fDelete;
};

class CMyNewsArticleWin : public CMyWindow {
    Q_OBJECT
public:
    CMyNewsArticleWin(CMyQtNewsFrontEnd& news, const SMyNewsArticleView& view);
    uint32_t Number() const { return fView.window; }
    QLineEdit* TitleField() const { return fTitle; }
    QPlainTextEdit* TextField() const { return fText; }
    QPushButton* SendButton() const { return fSend; }
    QPushButton* ButtonFor(uint32_t command) const;
    void Show(const SMyNewsArticleView& view);
    // Asks before an unsent post is thrown away; false keeps the window. Closing goes through the front
    // end, which asks this first.
    bool CanClose();
    // The core let the window go (sent, deleted, navigated away, session ended): no question.
    void CloseWithoutAsking() {
        fSent = true;
        ForceClose();
    }
    // Send: the title and text as typed; the window closes when the core took them.
    void Send();
    // The title as typed becomes the window's title.
    void TitleChanged();

private:
    CMyQtNewsFrontEnd& fNews;
    SMyNewsArticleView fView;
    QLineEdit* fTitle;
    QLabel *fPoster, *fDate, *fCategory;
    QPlainTextEdit* fText;
    QPushButton *fPrev, *fNext, *fParent, *fFirstReply, *fReply, *fSend;
    bool fSent = false;
    bool fAsked = false;
};

class CMyNewsBoardWin : public CMyWindow {
    Q_OBJECT
public:
    explicit CMyNewsBoardWin(CMyQtNewsFrontEnd& news);
    void SetText(const QString& text);
    void Insert(const QString& text);
    QPlainTextEdit* TextField() const { return fText; }
    QPushButton* PostButton() const { return fPost; }

private:
    QPlainTextEdit* fText;
    QPushButton* fPost;
};
