#pragma once
// A news bundle's window, the base of its three styles (list, tree, explorer). Buttons, double clicks and
// keys are command numbers that CMyQtNewsFrontEnd runs on the window.

#include "ui/CMyWindow.h"
#include "ui/news/SMyNewsSelection.h"

#include <QByteArray>

#include <array>
#include <map>
#include <optional>
#include <set>

class CMyNewsArticleView;
class CMyNewsBundleModel;
class CMyQtNewsFrontEnd;
class QPushButton;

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
