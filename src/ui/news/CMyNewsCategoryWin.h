/*
 * Declares the window for one category, which passes expanding and selecting on to its article
 * view.
 */
#pragma once
// A news category: its articles as a thread tree.

#include "ui/CMyWindow.h"
#include "ui/news/CMyNewsArticleView.h"

#include <QByteArray>

class CMyQtNewsFrontEnd;
class QPushButton;
class QTreeView;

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
    // True while the category is held for this window; whoever lets it go clears the flag first,
    // so the hold is not given back twice.
    bool fHeld = false;
    QPushButton *fNew, *fRefresh, *fDelete;
};
