// The news feature in a session against a scripted server: article navigation and its presets, the
// privileges that refuse before sending, and the message board of a version 140 server.

#include "client/CMyTask.h"
#include "client/MacText.h"
#include "client/UserAccess.h"
#include "files/UFileSys.h"
#include "news/CMyNews.h"
#include "protocol/Catalogue.h"
#include "support/SessionTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Stands in for the news windows. The calls the tests look for are logged as strings such as
// Open|2|1, and the questions a user would answer return fixed values at once, so no test waits on
// a dialog. An override with an empty body leaves no trace, so a test cannot tell from the log
// whether it was called.
class RecordingNewsFrontEnd : public CMyNewsFrontEnd {
public:
    // Grows in order of arrival and is emptied only where a test clears it, so a contains check
    // also matches a call made much earlier in the same test.
    QStringList calls;
    // The last view handed over for each window number, as a copy. Closing a window does not erase
    // its entry, so an entry here does not prove that the window is still open.
    std::map<uint32_t, SMyNewsArticleView> shown;

    void OpenBundleWindow(const QByteArray&) override { calls << QStringLiteral("OpenBundle"); }
    void OpenCategoryWindow(const QByteArray&) override { calls << QStringLiteral("OpenCategory"); }
    // Logs only a showing with startup set, and only the last name of the path: Tech/Deep gives
    // "ShowStartup|Deep". The root has no name and is expected as "ShowStartup|" with nothing
    // after the bar.
    void ShowBundle(const QByteArray& path, CMyNewsBundleModel&, bool startup) override {
        if (startup)
            calls << QStringLiteral("ShowStartup|") + MacToQString(UFileSys::GetPathTargetName(path));
    }
    void SelectBundleItem(const QByteArray&, int row) override {
        calls << QStringLiteral("SelectItem|%1").arg(row);
    }
    void ShowCategory(const QByteArray&, CMyNewsArticleModel&) override {}
    void SelectArticle(const QByteArray&, uint32_t id) override {
        calls << QStringLiteral("Select|%1").arg(id);
    }
    void CloseBundleWindow(const QByteArray&) override {}
    void CloseCategoryWindow(const QByteArray&) override {}
    void OpenArticleWindow(const SMyNewsArticleView& v, uint32_t placeLike) override {
        // The second number is the window whose place the new one takes, or 0 when it was not
        // opened from another window.
        calls << QStringLiteral("Open|%1|%2").arg(v.window).arg(placeLike);
        shown[v.window] = v;
    }
    void ShowArticle(const SMyNewsArticleView& v) override { shown[v.window] = v; }
    void BringArticleWindowToFront(uint32_t w) override { calls << QStringLiteral("Front|%1").arg(w); }
    void CloseArticleWindow(uint32_t w) override { calls << QStringLiteral("Close|%1").arg(w); }
    bool AskNewBundleName(QString&) override { return false; }
    bool AskNewCategoryName(QString&) override { return false; }
    int ConfirmDeleteArticle(const QString&) override { return 1; }
    bool ConfirmDeleteItem(const QString&, bool) override { return true; }
    bool ConfirmDiscardArticle() override { return false; }
    void OpenBoard(const QString& title) override { calls << QStringLiteral("Board|") + title; }
    void SetBoardText(const QString&) override {}
    void InsertBoardText(const QString& text) override { calls << QStringLiteral("Insert|") + text; }
    void CloseBoard() override {}
    bool AskBoardPost(QString&) override { return false; }
    void CloseAllNewsWindows() override {}
};

// A logged-in client and a server that answers article requests from the links table. Each entry
// there gives previous, next, parent and first reply in that order, with 0 for none: article 11
// has 10 before it, 13 after it, no parent, and 12 as its first reply.
struct NewsSession {
    SessionFixture f;
    ScriptedServer server;
    RecordingNewsFrontEnd frontEnd;
    // ASSERT macros cannot be used in a constructor, so the outcome of the login is kept here and
    // a test must assert it before anything else.
    bool ok = false;
    // Articles 10 .. 14 of one category: 10, 11 and 13 in one level, 12 a reply to 11, 14 to 12.
    std::map<uint32_t, std::array<uint32_t, 4>> links = {{10, {0, 11, 0, 0}},
                                                         {11, {10, 13, 0, 12}},
                                                         {12, {0, 0, 11, 14}},
                                                         {13, {11, 0, 0, 0}},
                                                         {14, {0, 0, 12, 0}}};

    explicit NewsSession(uint16_t version = 190) {
        ok = f.ConnectAndLogin(server, version);
        f.app->News().SetFrontEnd(&frontEnd);
        // Taken as a copy before the handler is replaced. Calling server.onTransaction from inside
        // the new handler would call that handler again without end.
        const auto login = server.onTransaction;
        // The handler holds this, so the NewsSession must stay where it was built: a copied or
        // moved one would still answer from the links of the first.
        server.onTransaction = [this, login](const STestTransaction& t) {
            if (t.type == Tran_GetNewsArticleData) {
                const uint32_t id = uint32_t(
                    MakeBlock(t.data) ? UFieldData::GetInteger(MakeBlock(t.data).get(), Field_NewsArticleID)
                                      : 0);
                // An id missing from the table gets a new entry of four zeros, so the reply is
                // still well formed and describes an article without neighbours.
                const auto& l = links[id];
                server.Reply(t, FieldBytes()
                                    .Add(Field_NewsArticleTitle, "Article " + QByteArray::number(id))
                                    .Add(Field_NewsArticlePoster, "Ann")
                                    .AddInt(Field_NewsPrevArticleID, l[0])
                                    .AddInt(Field_NewsNextArticleID, l[1])
                                    .AddInt(Field_NewsParentArticleID, l[2])
                                    .AddInt(Field_NewsFirstChildArticleID, l[3])
                                    .Add(Field_NewsDataFlavor, QByteArray("text/plain", 11))
                                    .Add(Field_NewsArticleData, "line\rnext")
                                    .Bytes());
            } else if (t.type == Tran_GetOldNews) {
                server.Reply(t, FieldBytes().Add(Field_Data, "old post\r").Bytes());
            } else if (t.type == Tran_PostNewsTextArticle || t.type == Tran_OldPostNews) {
                // An empty reply is enough to complete a post; the tests look at what was sent,
                // not at what came back.
                server.Reply(t, {});
            } else {
                login(t);
            }
        };
    }
    CMyNews& News() { return f.app->News(); }
    // Replaces the whole set of privileges, so bits left out are lost. The wait watches only the
    // first bit listed, or bit 63 being clear for an empty list. Put a bit first that was not held
    // before, otherwise the wait can end before the new set has arrived. A failed ASSERT here
    // leaves only this function, and the test goes on.
    void SetAccess(std::initializer_list<unsigned> bits) {
        SMyUserAccess access;
        for (unsigned b : bits)
            access.SetPriv(b);
        server.Send(Tran_UserAccess, FieldBytes().Add(Field_UserAccess, access.ToBytes()).Bytes());
        ASSERT_TRUE(WaitFor(
            [&] { return f.app->HasGeneralPriv(bits.size() ? *bits.begin() : 63) == (bits.size() > 0); }));
    }
    // ArticleWindow gives null for a closed window and this dereferences it, so call it only for a
    // window or pane known to be open.
    const SMyNewsArticleView& View(uint32_t w) { return *News().ArticleWindow(w); }
    // Looks in the log of the application's own front end, f.frontEnd, not in the news one. The
    // whole entry must match, so a change to any part of the message line breaks each check that
    // uses this.
    bool Refused(const char* text) const {
        return f.frontEnd.calls.contains(
            QStringLiteral("Message|Server Message|%1|1002|1|noreply").arg(QString::fromLatin1(text)));
    }
};

const QByteArray kPath = UFileSys::MakePathData({}, "Cat");

} // namespace

// What the window shows straight after a navigation call is checked before any waiting, so it is
// the preset state; the server's reply is only let in by the WaitFor that follows. Article 11
// makes the difference visible: its first reply is 0 as a preset and 12 once the reply is in.
TEST(NewsSession, NavigationPresetsLinksAndReusesOrOpensWindows) {
    NewsSession s;
    ASSERT_TRUE(s.ok);
    s.SetAccess({NewsPriv::kReadArticles});
    const uint32_t w = s.News().DoNewsCatOpen(kPath, 11, "Article 11");
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(WaitFor([&] { return s.View(w).firstChild == 12; }));
    // The carriage return between the lines reaches the front end as it was sent, not turned into
    // a line feed.
    EXPECT_EQ(s.frontEnd.shown[w].text, QStringLiteral("line\rnext"));
    // Opening it again brings the window forward; nothing is sent.
    EXPECT_EQ(s.News().DoNewsCatOpen(kPath, 11, "Article 11"), w);
    EXPECT_EQ(s.server.Count(Tran_GetNewsArticleData), 1);

    // The steps run in one window and build on each other: 11 to 13, back to 11, down to 12, up to
    // 11. Reordering them changes the expected presets, and the window must end on article 11 for
    // the part after the loop.
    struct Step {
        int nav;
        uint32_t to, prev, next, parent;
    } steps[] = {
        {NewsNav::Next, 13, 11, 0, 0},       // the next presets previous = the current
        {NewsNav::Previous, 11, 0, 13, 0},   // the previous presets next
        {NewsNav::FirstReply, 12, 0, 0, 11}, // the first reply presets its parent
        {NewsNav::Parent, 11, 0, 0, 0},      // the parent presets nothing
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.to);
        const int sent = s.server.Count(Tran_GetNewsArticleData);
        s.News().DoNewsNavigateArticle(w, step.nav, false);
        const SMyNewsArticleView& v = s.View(w);
        EXPECT_EQ(v.id, step.to);
        EXPECT_EQ(v.prev, step.prev);
        EXPECT_EQ(v.next, step.next);
        EXPECT_EQ(v.parent, step.parent);
        // The first reply is never preset, so the FirstReply step can work only after the reply
        // for article 11 has delivered 12.
        EXPECT_EQ(v.firstChild, 0u);
        ASSERT_TRUE(WaitFor([&] { return s.server.Count(Tran_GetNewsArticleData) == sent + 1; }));
        // The title arrives in the same reply as the links, so waiting for it makes sure the next
        // step navigates by the server's links and not by the presets.
        ASSERT_TRUE(WaitFor([&] { return s.View(w).title == QStringLiteral("Article %1").arg(step.to); }));
    }
    // With Alt held a new window opens where the current one is; a target already shown comes forward
    // and, without Alt, the window navigated from closes.
    s.News().DoNewsNavigateArticle(w, NewsNav::FirstReply, true);
    // Relies on window numbers being handed out one after the other: the window opened from w is
    // expected to be w + 1.
    ASSERT_TRUE(s.frontEnd.calls.contains(QStringLiteral("Open|%1|%2").arg(w + 1).arg(w)));
    ASSERT_TRUE(WaitFor([&] { return s.View(w + 1).title == QStringLiteral("Article 12"); }));
    // Window w + 1 shows 12, whose parent 11 is already shown by w. So w comes forward, w + 1
    // closes, and no article is requested.
    s.News().DoNewsNavigateArticle(w + 1, NewsNav::Parent, false);
    EXPECT_TRUE(s.frontEnd.calls.contains(QStringLiteral("Front|%1").arg(w)));
    EXPECT_TRUE(s.frontEnd.calls.contains(QStringLiteral("Close|%1").arg(w + 1)));
    EXPECT_EQ(s.News().ArticleWindow(w + 1), nullptr);
    // No next article: nothing happens.
    const int sent = s.server.Count(Tran_GetNewsArticleData);
    // The first call moves from 11 to 13 and presets next to 0, so the second, made before the
    // reply, has nowhere to go. The third comes after the reply, which also gives 13 no next
    // article. Three calls therefore send one request.
    s.News().DoNewsNavigateArticle(w, NewsNav::Next, false);
    s.News().DoNewsNavigateArticle(w, NewsNav::Next, false);
    EXPECT_EQ(s.View(w).id, 13u);
    ASSERT_TRUE(WaitFor([&] { return s.View(w).title == QStringLiteral("Article 13"); }));
    s.News().DoNewsNavigateArticle(w, NewsNav::Next, false);
    // Waits for something that must not happen: the 300 ms give a stray request time to reach the
    // server before the exact count is taken.
    EXPECT_FALSE(WaitFor([&] { return s.server.Count(Tran_GetNewsArticleData) > sent + 1; }, 300));
    EXPECT_EQ(s.server.Count(Tran_GetNewsArticleData), sent + 1);
}

TEST(NewsSession, AnExplorerPaneMovesInPlaceAndStaysWhenItsArticleGoes) {
    NewsSession s;
    ASSERT_TRUE(s.ok);
    s.SetAccess({NewsPriv::kReadArticles, NewsPriv::kDeleteArticles});
    // Opened on 13 beforehand so that the pane, moving on from 11, later meets an article that a
    // window already shows.
    const uint32_t window = s.News().DoNewsCatOpen(kPath, 13, "Article 13");
    const uint32_t pane = s.News().NewArticlePane();
    ASSERT_NE(pane, window);
    ASSERT_TRUE(s.News().DoNewsCatOpenInPane(pane, kPath, 11, "Article 11"));
    // The pane needs the server's links before it can move: next becomes 13 only with the reply.
    ASSERT_TRUE(WaitFor([&] { return s.View(pane).next == 13; }));
    EXPECT_EQ(s.frontEnd.shown[pane].title, QStringLiteral("Article 11"));
    // The pane is no window: opening its article opens one, and opening a window's article in a window
    // brings that window, not the pane, forward.
    const uint32_t own = s.News().DoNewsCatOpen(kPath, 11, "Article 11");
    EXPECT_NE(own, pane);
    EXPECT_TRUE(s.frontEnd.calls.contains(QStringLiteral("Open|%1|0").arg(own)));
    s.News().ArticleWindowClosed(own);
    // Moving to an article another window shows: the pane follows, nothing closes.
    s.News().DoNewsNavigateArticle(pane, NewsNav::Next, false);
    EXPECT_EQ(s.View(pane).id, 13u);
    EXPECT_FALSE(s.frontEnd.calls.contains(QStringLiteral("Close|%1").arg(pane)));
    EXPECT_NE(s.News().ArticleWindow(window), nullptr);
    ASSERT_TRUE(WaitFor([&] { return s.View(pane).prev == 11; }));
    // Opening another article replaces what the pane showed, links included.
    ASSERT_TRUE(s.News().DoNewsCatOpenInPane(pane, kPath, 12, "Article 12"));
    // The pane came from 13, whose previous article is 11. Reading 0 here shows that the old links
    // went at once, before the reply for 12.
    EXPECT_EQ(s.View(pane).prev, 0u);
    ASSERT_TRUE(WaitFor([&] { return s.View(pane).firstChild == 14; }));
    // Deleted: the window showing it would close; the pane stays, empty.
    s.News().DoNewsCatTrash(kPath, 12, "Article 12", 1);
    // Must come before the next line, since View would dereference null if the pane had been
    // closed. An id of 0 is how an empty pane is told from one showing an article.
    ASSERT_NE(s.News().ArticleWindow(pane), nullptr);
    EXPECT_EQ(s.View(pane).id, 0u);
    EXPECT_TRUE(s.frontEnd.shown[pane].title.isEmpty());
    // Only a pane takes an article this way, and reading still needs its privilege.
    EXPECT_FALSE(s.News().DoNewsCatOpenInPane(window, kPath, 11, "Article 11"));
    s.SetAccess({NewsPriv::kPostArticles}); // waits for a bit not held before
    EXPECT_FALSE(s.News().DoNewsCatOpenInPane(pane, kPath, 11, "Article 11"));
    EXPECT_TRUE(s.Refused(CMyNews::kNotAllowedRead));
}

// Each refused call has its own message, so checking the text also shows that the right privilege
// was tested. The sum at the end covers the whole test: had any refused call sent its request
// anyway, one of the four counts would not be 0.
TEST(NewsSession, MissingPrivilegesRefuseBeforeSendingAndEmptyTitlesKeepTheWindow) {
    NewsSession s;
    ASSERT_TRUE(s.ok);
    s.SetAccess({});
    // A refused open returns 0, which is why 0 can never be taken for a window number.
    EXPECT_EQ(s.News().DoNewsCatOpen(kPath, 11, "x"), 0u);
    EXPECT_TRUE(s.Refused(CMyNews::kNotAllowedRead));
    EXPECT_FALSE(s.News().PostArticle(kPath, 0, "t", "x"));
    EXPECT_TRUE(s.Refused(CMyNews::kNotAllowedPost));
    s.News().DoNewsFldrNewFldr({}, "B");
    EXPECT_TRUE(s.Refused(CMyNews::kNotAllowedNewBundle));
    s.News().DoNewsCatTrash(kPath, 11, "x", 1);
    EXPECT_TRUE(s.Refused(CMyNews::kNotAllowedDelete));
    s.News().DoNewsFldrTrash({}, "Cat", false, false);
    EXPECT_TRUE(s.Refused(CMyNews::kNotAllowedDeleteCategory));

    s.SetAccess({NewsPriv::kPostArticles});
    const uint32_t w = s.News().DoNewsCatNewArticle(kPath);
    ASSERT_NE(w, 0u);
    // An empty title is turned down with false and the window stays, so the text typed there is
    // not lost.
    EXPECT_FALSE(s.News().DoNewsArticSend(w, "", "text"));
    EXPECT_NE(s.News().ArticleWindow(w), nullptr);
    EXPECT_TRUE(s.News().DoNewsArticSend(w, QByteArray(40, 'T'), "text"));
    EXPECT_TRUE(WaitFor([&] { return s.server.Count(Tran_PostNewsTextArticle) == 1; }));
    const TFieldDataPtr post = MakeBlock(s.server.Last(Tran_PostNewsTextArticle)->data);
    // Read from the transaction the server received, so the cut from 40 to 31 bytes was made by
    // the client before sending.
    EXPECT_EQ(UFieldData::GetFieldData(post.get(), Field_NewsArticleTitle), QByteArray(31, 'T'));
    EXPECT_EQ(s.server.Count(Tran_GetNewsArticleData) + s.server.Count(Tran_NewNewsFldr) +
                  s.server.Count(Tran_NewsDeleteArtic) + s.server.Count(Tran_DeleteNewsFldrItem),
              0);
}

// Posts are announced by the server at any time, but count only between opening the board and
// BoardClosed. Early comes before that span and C after it; A and B fall inside.
TEST(NewsSession, TheBoardOfAnOldServerTakesAnnouncedPostsWhileOpen) {
    NewsSession s(140);
    ASSERT_TRUE(s.ok);
    s.News().SetFrontEnd(&s.frontEnd);
    // A post announced while the board is closed is dropped.
    s.server.Send(Tran_NewMsg, FieldBytes().Add(Field_Data, "early\r").Bytes());
    EXPECT_FALSE(WaitFor([&] { return !s.frontEnd.calls.isEmpty(); }, 300));
    s.News().DoShowNewsWin(); // the News command picks the board below version 150
    s.News().DoShowMsgBoardWin();
    ASSERT_TRUE(WaitFor([&] { return s.News().BoardText() == "old post\r"; }));
    // The board was asked for twice in a row, yet the old posts were fetched once: the second call
    // found the board already opened.
    EXPECT_EQ(s.server.Count(Tran_GetOldNews), 1);
    EXPECT_TRUE(s.frontEnd.calls.contains(
        QStringLiteral("Board|Msg Board (%1)").arg(MacToQString(s.f.app->GetServerName()))));
    s.server.Send(Tran_NewMsg, FieldBytes().Add(Field_Data, "A\r").Bytes());
    s.server.Send(Tran_NewMsg, FieldBytes().Add(Field_Data, "B\r").Bytes());
    // A new post goes in front of the text. A arrives first and B second, which gives B, A and
    // then the old post.
    ASSERT_TRUE(WaitFor([&] { return s.News().BoardText() == "B\rA\rold post\r"; }));
    // The calls are joined into one string because contains on the list compares whole entries and
    // would miss the word inside a longer one.
    EXPECT_FALSE(s.frontEnd.calls.join(QLatin1Char(' ')).contains(QStringLiteral("early")));
    s.News().BoardClosed();
    s.server.Send(Tran_NewMsg, FieldBytes().Add(Field_Data, "C\r").Bytes());
    EXPECT_FALSE(WaitFor([&] { return s.frontEnd.calls.contains(QStringLiteral("Insert|C\r")); }, 300));
}

// A location is listed as a bundle first; only when that listing fails is the bundle holding it listed
// and the entry picked there (a category opens). Bundles "Tech" and "Tech/Deep" exist; "Cat" is a
// category of the root.
TEST(NewsSession, AVantrelUrlListsTheBundleItNamesOrPicksTheEntryInItsParent) {
    // Uses SessionFixture directly, because NewsSession logs in while it is built. Here the server
    // is only prepared for a login, and following the URL has to bring it about.
    SessionFixture f;
    ScriptedServer server;
    RecordingNewsFrontEnd frontEnd;
    f.app->News().SetFrontEnd(&frontEnd);
    f.ServeLogin(server, 190);
    const auto login = server.onTransaction;
    const QByteArray tech = UFileSys::MakePathData({}, "Tech");
    // One list entry in wire form, with the name after a single length byte, so a name must stay
    // below 256 bytes. "Cat" makes 4 + 16 + 8 + 1 + 3 = 32 bytes.
    const auto category = [](const QByteArray& name) {
        return QByteArray::fromHex("00030000") + QByteArray(16, 'g') +
               QByteArray::fromHex("0000000100000000") + char(name.size()) + name;
    };
    const auto bundle = [](const QByteArray& name) {
        return QByteArray::fromHex("00020001") + char(name.size()) + name;
    };
    server.onTransaction = [&](const STestTransaction& t) {
        if (t.type != Tran_GetNewsCatList) return login(t);
        const QByteArray path = FieldOf(t.data, Field_NewsPath);
        // A request for the root carries no path field at all, and FieldOf then gives a null
        // array; null, not merely empty, is what is tested. Paths that match none of the known
        // bundles, the category Cat among them, are answered with an error, which sets off the
        // fall-back.
        if (path.isNull())
            server.Reply(t, FieldBytes()
                                .Add(Field_NewsCatListData, category("Cat"))
                                .Add(Field_NewsCatListData, bundle("Tech"))
                                .Bytes());
        else if (path == tech)
            server.Reply(t, FieldBytes().Add(Field_NewsCatListData, bundle("Deep")).Bytes());
        else if (path == UFileSys::MakePathData(tech, "Deep"))
            server.Reply(t, FieldBytes().Add(Field_NewsCatListData, category("Inner")).Bytes());
        else
            server.Reply(t, FieldBytes().Add(Field_ErrorText, "Not a bundle.").Bytes(), 1);
    };
    const auto go = [&](const QByteArray& location) {
        const QByteArray url = "vantrel://guest@" + server.Address() + location;
        f.app->DoGoVantrelURL(url.constData(), url.size());
    };
    go("/News/Tech");
    // The long limit applies to the first URL, which has the login to get through before the
    // listing can be asked for.
    ASSERT_TRUE(WaitFor([&] { return frontEnd.calls.contains(QStringLiteral("ShowStartup|Tech")); }, 10000));
    // The bundle itself, in one request; nothing to pick in it.
    EXPECT_EQ(server.Count(Tran_GetNewsCatList), 1);
    EXPECT_EQ(FieldOf(server.Last(Tran_GetNewsCatList)->data, Field_NewsPath), tech);
    ASSERT_NE(f.app->News().FindBundle(tech), nullptr);
    EXPECT_EQ(f.app->News().FindBundle(tech)->Items().size(), 1u);
    EXPECT_TRUE(frontEnd.calls.filter(QStringLiteral("SelectItem")).isEmpty());
    EXPECT_TRUE(f.frontEnd.calls.filter(QStringLiteral("could not be found")).isEmpty());

    // Two requests mean the fall-back ran. For /News/Tech/Nope the listing of Nope is refused,
    // then Tech is listed and shown, but holds no Nope, so the category message appears. For
    // /News/Nope/Deeper the parent is refused as well, so no bundle is shown and the message
    // speaks of the bundle.
    struct Case {
        const char* location;
        int requests;      // bundle listings it takes
        QString shown;     // the bundle shown ("" for the root, null for none)
        const char* opens; // what the front end was asked to open or select
        const char* message;
    } cases[] = {
        {"/News/Tech/Deep", 1, QStringLiteral("Deep"), nullptr, nullptr},
        {"/News/Cat", 2, QStringLiteral(""), "OpenCategory", nullptr},
        {"/News/Tech/Nope", 2, QStringLiteral("Tech"), nullptr, "The specified category could not be found."},
        {"/News/Nope/Deeper", 2, QString(), nullptr, "The specified bundle could not be found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        // Both logs are emptied for each case, as a "ShowStartup|Tech" left from before would
        // satisfy the checks below. The server's counts cannot be reset this way, hence the
        // difference from before.
        frontEnd.calls.clear();
        f.frontEnd.calls.clear();
        const int before = server.Count(Tran_GetNewsCatList);
        go(c.location);
        // The count must match exactly, so one request too many makes this time out and fail.
        // Waiting for the tasks to finish as well lets the later checks that something is absent
        // run after the work is done.
        ASSERT_TRUE(WaitFor([&] {
            const std::vector<CMyTask*>& tasks = f.app->GetTasks();
            return server.Count(Tran_GetNewsCatList) == before + c.requests &&
                   std::all_of(tasks.begin(), tasks.end(), [](CMyTask* t) { return t->fFinished; }) &&
                   (!c.message || !f.frontEnd.calls.filter(QLatin1String(c.message)).isEmpty()) &&
                   (c.shown.isNull() || frontEnd.calls.contains(QStringLiteral("ShowStartup|") + c.shown)) &&
                   (!c.opens || frontEnd.calls.contains(QLatin1String(c.opens)));
        })) << frontEnd.calls.join(QLatin1Char(' ')).toStdString();
        if (c.shown.isNull()) EXPECT_TRUE(frontEnd.calls.filter(QStringLiteral("ShowStartup")).isEmpty());
        const QStringList messages = f.frontEnd.calls.filter(QStringLiteral("could not be found"));
        if (c.message) {
            ASSERT_EQ(messages.size(), 1) << messages.join(QLatin1Char(' ')).toStdString();
            EXPECT_TRUE(messages[0].contains(QLatin1String(c.message))) << messages[0].toStdString();
        } else {
            EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char(' ')).toStdString();
        }
        // The fall-back answers for the location; the server's own refusal is not shown besides.
        EXPECT_TRUE(f.frontEnd.calls.filter(QStringLiteral("Not a bundle.")).isEmpty());
    }
}
