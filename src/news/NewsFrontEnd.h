#pragma once
// How the news feature reaches the user. The windowed program and the terminal client each implement
// this; tests answer from a script. Messages ("You are not allowed...", the server's errors) go through
// the session's own front end.
//
// Windows are known to the core by what they show: a bundle or category by its path (path data, empty
// for the root), an article window by the number the core gives it. Calls never arrive inside another
// call of this interface; a question may run a nested event loop, after which the core checks again.

#include <QByteArray>
#include <QString>

#include <cstdint>

class CMyNewsBundleModel;
class CMyNewsArticleModel;

// What an article window shows (a reply to a read, or a new post being written).
struct SMyNewsArticleView {
    uint32_t window = 0; // the core's number of the window
    QByteArray path;     // the category
    uint32_t id = 0;     // the article (0 while composing)
    uint32_t prev = 0, next = 0, parent = 0, firstChild = 0;
    bool compose = false;
    bool inPane = false;  // shown in a bundle explorer's article pane, not a window of its own
    uint32_t replyTo = 0; // composing: the article answered (0 for a new thread)
    QString title;
    QString poster;
    QString date;     // "Tue, Dec 15, 2026, 10:05:00"
    QString category; // the category's name
    QString text;     // carriage returns as line breaks
    bool hasText = false;
};

namespace NewsNav {
enum Kind : int { Read = 0, Previous = 1, Next = 2, Parent = 3, FirstReply = 4 };
}

class CMyNewsFrontEnd {
public:
    virtual ~CMyNewsFrontEnd() = default;

    // Open (or bring forward) the window of a bundle or category; the window then asks the core for its
    // content (CMyNews::DoOpenBundle / DoOpenCategory). A front end without windows does nothing.
    virtual void OpenBundleWindow(const QByteArray& path) = 0;
    virtual void OpenCategoryWindow(const QByteArray& path) = 0;
    // A bundle's listing arrived (or came from the cache); the model stays owned by the core until
    // CloseBundle. `startup`: opened from a vantrel: location, so a windowed front end opens its window.
    virtual void ShowBundle(const QByteArray& path, CMyNewsBundleModel& model, bool startup) = 0;
    // Select this row of a bundle opened from a location.
    virtual void SelectBundleItem(const QByteArray& path, int row) = 0;
    // A category's article list arrived; the model stays owned by the core until CloseCategory.
    virtual void ShowCategory(const QByteArray& path, CMyNewsArticleModel& model) = 0;
    // An article window now shows `id`: the article list of `path` selects it and makes it visible.
    virtual void SelectArticle(const QByteArray& path, uint32_t id) = 0;
    // The windows of a bundle or category deleted on the server.
    virtual void CloseBundleWindow(const QByteArray& path) = 0;
    virtual void CloseCategoryWindow(const QByteArray& path) = 0;

    // Opens an article window (reading or composing), placed at `placeLike`'s position when non-zero.
    virtual void OpenArticleWindow(const SMyNewsArticleView& view, uint32_t placeLike) = 0;
    // An article window's content changed (a reply arrived, or it moved to another article).
    virtual void ShowArticle(const SMyNewsArticleView& view) = 0;
    virtual void BringArticleWindowToFront(uint32_t window) = 0;
    // The core closes an article window (its article was deleted, the session ended, navigation).
    virtual void CloseArticleWindow(uint32_t window) = 0;

    // Questions. Names come back as typed; the core converts them to Mac Roman.
    virtual bool AskNewBundleName(QString& name) = 0;
    virtual bool AskNewCategoryName(QString& name) = 0;
    // 0 cancel, 1 delete the article alone, 2 delete it with all its replies.
    virtual int ConfirmDeleteArticle(const QString& title) = 0;
    virtual bool ConfirmDeleteItem(const QString& name, bool isBundle) = 0;
    virtual bool ConfirmDiscardArticle() = 0;

    // The message board.
    virtual void OpenBoard(const QString& title) = 0;
    virtual void SetBoardText(const QString& text) = 0;
    // A new post goes at the very top.
    virtual void InsertBoardText(const QString& text) = 0;
    virtual void CloseBoard() = 0;
    // "Post Message": false when cancelled.
    virtual bool AskBoardPost(QString& text) = 0;

    // The session ended: every news window goes.
    virtual void CloseAllNewsWindows() = 0;
};
