#pragma once
// The news feature: threaded news (bundles, categories, article threads), the message board of servers
// below version 150, and the read history. CMyApplication owns one (CMyApplication::News()) and forwards
// the news commands here; front ends implement CMyNewsFrontEnd.
//
// Paths are path data (UPathData::MakePathData; empty for the root). Names and texts are the server's
// Mac Roman bytes. Every command does nothing unless the session is connected and logged in; a missing
// privilege is refused with a "Server Message" and nothing is sent. Call commands through
// CMyApplication::RunGuarded.
//
// How a front end drives it:
// - DoShowNewsWin(): the board below version 150, else the root bundle (ShowBundle follows).
// - Bundles: DoOpenBundle(path) returns the model; ShowBundle when the listing is in. CloseBundle(path)
//   when the window is gone. DoNewsFldrNewFldr / NewCat / Trash act on a bundle.
// - Categories: DoOpenCategory(path) returns the thread model; ShowCategory when listed.
// - Articles: DoNewsCatOpen(path, id, title) opens an article window (OpenArticleWindow, then ShowArticle
//   when the reply is in); DoNewsNavigateArticle moves it; DoNewsArticReply opens a compose window;
//   DoNewsArticSend posts it. An explorer's pane takes NewArticlePane() and DoNewsCatOpenInPane, and
//   moves and replies like a window. ArticleWindowClosed when the front end closes one.
// - Board: DoShowMsgBoardWin, DoOldPostNewsWin, and the posts the server announces (ProcessNewMsg).

#include "client/CMyFeature.h"
#include "client/CMyTask.h"
#include "news/NewsFrontEnd.h"
#include "news/NewsModels.h"

#include "client/CacheList.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class CMyApplication;
class CMyNewsReadHistory;
class CNZReadList;
struct TFieldDataObj;

// Privilege bits of the news commands.
namespace NewsPriv {
constexpr unsigned kReadArticles = 20;
constexpr unsigned kPostArticles = 21;
constexpr unsigned kDeleteArticles = 33;
constexpr unsigned kCreateCategories = 34;
constexpr unsigned kDeleteCategories = 35;
constexpr unsigned kCreateBundles = 36;
constexpr unsigned kDeleteBundles = 37;
} // namespace NewsPriv

class CMyNews : public CMyFeature {
public:
    explicit CMyNews(CMyApplication& app);
    ~CMyNews() override;
    CMyNews(const CMyNews&) = delete;
    CMyNews& operator=(const CMyNews&) = delete;

    void SetFrontEnd(CMyNewsFrontEnd* frontEnd) { fFrontEnd = frontEnd; }
    CMyNewsFrontEnd* FrontEnd() const { return fFrontEnd; }

    // --- the read history ("News History" in the client home's Data folder)
    void OpenHistory(const QString& file);
    CMyNewsReadHistory* History() const { return fHistory.get(); }
    // Writes the loaded read lists (disconnect and quit); a failure is shown.
    void SaveHistory();

    // --- the News command: the board below version 150, else the root bundle.
    void DoShowNewsWin();

    // --- bundles
    CMyNewsBundleModel& DoOpenBundle(const QByteArray& path);
    CMyNewsBundleModel* FindBundle(const QByteArray& path);
    void CloseBundle(const QByteArray& path);
    void DoNewsFldrRefresh(const QByteArray& path);
    // Lists a bundle or a category afresh without falling back to the parent (the terminal client): its
    // model is created when missing, and the server's refusal is reported.
    CMyTaskHandle ListBundle(const QByteArray& path);
    CMyTaskHandle ListCategory(const QByteArray& path);
    bool SearchGetNewsCatListTask(const QByteArray& path) const;
    // Asks for the name, then creates a bundle or category in the bundle `path`.
    CMyTaskHandle DoNewsFldrNewFldr(const QByteArray& path);
    CMyTaskHandle DoNewsFldrNewCat(const QByteArray& path);
    // Without asking: the name comes from the caller.
    CMyTaskHandle DoNewsFldrNewFldr(const QByteArray& path, const QByteArray& name);
    CMyTaskHandle DoNewsFldrNewCat(const QByteArray& path, const QByteArray& name);
    // Deletes the entry `name` of bundle `path` (asking first when `confirm`).
    CMyTaskHandle DoNewsFldrTrash(const QByteArray& path, const QByteArray& name, bool isBundle,
                                  bool confirm = true);
    // Reply sinks of the listing tasks.
    void SetBundleWinContent(const QByteArray& path, TFieldDataObj* fields);
    void SetStartupBundleContent(const QByteArray& path, TFieldDataObj* fields, const QByteArray& selectName);
    // A location "Bundle/Sub/Category" from a vantrel: URL (without the leading "News").
    CMyTaskHandle OpenStartupLocation(const QByteArray& location);

    // --- categories
    CMyNewsArticleModel& DoOpenCategory(const QByteArray& path);
    CMyNewsArticleModel* FindCategory(const QByteArray& path);
    void CloseCategory(const QByteArray& path);
    void DoNewsCatRefresh(const QByteArray& path);
    bool SearchGetNewsArtListTask(const QByteArray& path) const;
    void SetCategoryWinContent(const QByteArray& path, TFieldDataObj* fields);
    // Alt-click on an article's row: its read mark flips.
    void ToggleRead(const QByteArray& path, uint32_t id);
    // The category's read list (through the GUID its parent's listing gave it), or null.
    std::shared_ptr<CNZReadList> ReadListFor(const QByteArray& path);

    // --- articles
    // Opens the article (its window, then the request); returns the window's number (0 when refused).
    uint32_t DoNewsCatOpen(const QByteArray& path, uint32_t id, const QByteArray& title,
                           CMyTaskHandle* task = nullptr);
    // The article pane of a bundle explorer: a number like an article window's, but no window opens for
    // it; the front end shows what ShowArticle gives that number in the pane. ArticleWindowClosed lets it go.
    uint32_t NewArticlePane();
    // Shows the article in the pane (the pane follows the article, whatever it showed before); false when
    // refused or when `pane` is not a pane.
    bool DoNewsCatOpenInPane(uint32_t pane, const QByteArray& path, uint32_t id, const QByteArray& title);
    // Deletes an article after asking (mode 0); mode 1 deletes it alone, 2 with its replies.
    CMyTaskHandle DoNewsCatTrash(const QByteArray& path, uint32_t id, const QByteArray& title, int mode = 0);
    // A new thread in a category: opens a compose window; returns its number.
    uint32_t DoNewsCatNewArticle(const QByteArray& path);
    uint32_t DoNewsArticReply(uint32_t window);
    // Posts a compose window's article; true when the window may close (posted or discarded).
    bool DoNewsArticSend(uint32_t window, const QByteArray& title, const QByteArray& text);
    // Posting without a window (the terminal client): false when refused (shown).
    CMyTaskHandle PostArticle(const QByteArray& path, uint32_t parentId, const QByteArray& title,
                              const QByteArray& text);
    void DoNewsNavigateArticle(uint32_t window, int nav, bool alt);
    void ArticleWindowClosed(uint32_t window);
    const SMyNewsArticleView* ArticleWindow(uint32_t window) const;
    // Reply sink of the article request.
    void SetArticleWinContent(const QByteArray& path, uint32_t id, TFieldDataObj* fields);
    // "Re: " and the title, unless it starts so already; cut to 31 bytes.
    static QByteArray ReplyTitle(const QByteArray& title);
    // "Tue, Dec 15, 2026, 10:05:00" of an 8-byte date.
    static QString ArticleDateText(const QByteArray& date);

    // --- the message board
    CMyTaskHandle DoShowMsgBoardWin();
    void DoOldPostNewsWin();
    // Without asking: the text comes from the caller. False when refused (shown).
    CMyTaskHandle PostToBoard(const QByteArray& text);
    void ProcessNewMsg(TFieldDataObj* fields);
    void SetBoardContent(TFieldDataObj* fields);
    bool IsBoardOpen() const { return fBoardOpen; }
    const QByteArray& BoardText() const { return fBoardText; }
    void BoardClosed();

    // An operation succeeded: shown listings of the changed place are fetched again.
    void OperationDone(const QByteArray& path, bool category);
    // The connection ended: windows closed, cache and board dropped, read lists written.
    void ClearSession() override;
    // At start-up: the read history in the client home's "News History".
    void StartUp() override;
    // Start-up locations of news.
    bool OpenStartupLocation(const SMyStartupLocation& where) override;
    // Tran_NewMsg: ProcessNewMsg.
    bool HandleTransaction(uint16_t type, TFieldDataObj* fields) override;
    // 1008 (without the modifier) DoShowNewsWin, 1061 DoShowMsgBoardWin, 1140 DoOldPostNewsWin.
    bool HandleCommand(uint32_t command, int part, uint16_t modifiers,
                       const SMyCommandTarget& target) override;

    static constexpr const char* kNotAllowedRead = "You are not allowed to read articles.";
    static constexpr const char* kNotAllowedPost = "You are not allowed to post articles.";
    static constexpr const char* kNotAllowedPostNews = "You are not allowed to post news.";
    static constexpr const char* kNotAllowedDelete = "You are not allowed to delete articles.";
    static constexpr const char* kNotAllowedNewBundle = "You are not allowed to create news bundles.";
    static constexpr const char* kNotAllowedNewCategory = "You are not allowed to create news categories.";
    static constexpr const char* kNotAllowedDeleteBundle = "You are not allowed to delete news bundles.";
    static constexpr const char* kNotAllowedDeleteCategory = "You are not allowed to delete news categories.";

private:
    bool Ready() const;
    bool Allowed(unsigned bit, const char* refusal);
    void Refuse(const char* text);
    CMyTaskHandle StartArticleRequest(const QByteArray& path, uint32_t id, const QByteArray& name, int nav);
    SMyNewsArticleView* FindArticleWindow(const QByteArray& path, uint32_t id);
    void SetArticID(SMyNewsArticleView& view, uint32_t id);
    void ShowHistoryProblem();
    QString CategoryName(const QByteArray& path) const;
    void MarkBundleChanged(const QByteArray& path);
    void MarkCategoryChanged(const QByteArray& path);

    CMyApplication& fApp;
    CMyNewsFrontEnd* fFrontEnd = nullptr;
    std::unique_ptr<CMyNewsReadHistory> fHistory;
    CMyCacheList fBundleCache;
    CMyCacheList fArticleCache;
    std::map<QByteArray, std::unique_ptr<CMyNewsBundleModel>> fBundles;
    std::map<QByteArray, std::unique_ptr<CMyNewsArticleModel>> fCategories;
    std::map<QByteArray, std::shared_ptr<CNZReadList>> fReadLists; // by category path, while open
    std::map<uint32_t, SMyNewsArticleView> fArticles;
    uint32_t fLastWindow = 0;
    bool fBoardOpen = false;
    QByteArray fBoardText;
};
