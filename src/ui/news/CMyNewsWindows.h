#pragma once
// The news windows: a bundle (its bundles and categories), a category (its articles as a thread tree,
// unread ones in bold), an article (read or written), and the message board of old servers. Each shows
// what the news feature's models hold and hands its commands to CMyNews.

#include "news/NewsFrontEnd.h"
#include "ui/CMyWindow.h"

#include <QByteArray>

class CMyNewsBundleModel;
class CMyNewsArticleModel;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeView;
class QTreeWidget;

class CMyNewsBundleWin : public CMyWindow {
    Q_OBJECT
public:
    explicit CMyNewsBundleWin(const QByteArray& path);
    const QByteArray& Path() const { return fPath; }
    void SetModel(CMyNewsBundleModel& model);
    void Fill();
    void SelectRow(int row);
    void ApplyAccess();

private:
    void OpenSelected();
    void DeleteSelected();
    int SelectedRow() const;
    QByteArray fPath;
    CMyNewsBundleModel* fModel = nullptr;
    QTreeWidget* fList;
    QPushButton *fParent, *fNewCategory, *fNewBundle, *fRefresh, *fDelete;
};

class CMyNewsCategoryWin : public CMyWindow {
    Q_OBJECT
public:
    explicit CMyNewsCategoryWin(const QByteArray& path);
    const QByteArray& Path() const { return fPath; }
    void SetModel(CMyNewsArticleModel& model);
    void Expand();
    void Select(uint32_t id);
    void ApplyAccess();
    QTreeView* View() const { return fTree; }

private:
    void OpenIndex(const QModelIndex& index);
    void DeleteSelected();
    QByteArray fPath;
    CMyNewsArticleModel* fModel = nullptr;
    QTreeView* fTree;
    class BoldUnread;
    BoldUnread* fProxy;
    QPushButton *fNew, *fRefresh, *fDelete;
};

class CMyNewsArticleWin : public CMyWindow {
    Q_OBJECT
public:
    explicit CMyNewsArticleWin(const SMyNewsArticleView& view);
    uint32_t Number() const { return fView.window; }
    QLineEdit* TitleField() const { return fTitle; }
    QPlainTextEdit* TextField() const { return fText; }
    QPushButton* SendButton() const { return fSend; }
    void Show(const SMyNewsArticleView& view);
    // Asks before an unsent post is thrown away; false keeps the window.
    bool CanClose();
    // The core let the window go (sent, deleted, navigated away, session ended): no question.
    void CloseWithoutAsking() {
        fSent = true;
        ForceClose();
    }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Navigate(int nav, bool alt);
    void Send();
    SMyNewsArticleView fView;
    QLineEdit* fTitle;
    QLabel *fPoster, *fDate, *fCategory;
    QPlainTextEdit* fText;
    QPushButton *fPrev, *fNext, *fParent, *fFirstReply, *fReply, *fSend;
    bool fSent = false;
};

class CMyNewsBoardWin : public CMyWindow {
    Q_OBJECT
public:
    CMyNewsBoardWin();
    void SetText(const QString& text);
    void Insert(const QString& text);
    QPlainTextEdit* TextField() const { return fText; }

private:
    QPlainTextEdit* fText;
};
