// The news windows against the test server's demo news: the News key opens the root bundle, a category
// shows its threads with unread articles in bold, an article window reads and moves through the thread
// by its keys, a reply is written and sent, and the message board of a version 140 server shows a post
// announced while it is open at its top.
#include "GuiTestSupport.h"

#include "files/UFileSys.h"
#include "news/CMyNews.h"
#include "peer/VantrelServer.h"
#include "ui/news/CMyNewsWindows.h"
#include "ui/news/CMyQtNewsFrontEnd.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

namespace {

class NewsWindows : public GuiTest {
protected:
    void Start(int version) {
        ServerConfig config;
        config.version = version;
        config.demo = true;
        config.agreement.reset();
        ServerAccount admin;
        admin.login = "admin";
        admin.password = "pw";
        admin.name = "Admin";
        ASSERT_TRUE(VantrelServer::ParsePrivileges("all", admin.access));
        config.accounts.push_back(admin);
        news = std::make_unique<VantrelServer>(config);
        ASSERT_TRUE(news->Listen(0, QHostAddress::LocalHost));
        StartProgram();
        app->DoConnect("127.0.0.1:" + QByteArray::number(news->Port()), {}, "admin", "pw", false, false,
                       false);
        ASSERT_TRUE(
            WaitFor([&] { return app->IsConnected() && app->HasBundlePriv(NewsPriv::kPostArticles); }));
    }
    void TearDown() override {
        GuiTest::TearDown();
        news.reset();
    }
    CMyQtNewsFrontEnd& Ui() { return *frontEnd->News(); }
    static bool Bold(QTreeView* view, int row, const QModelIndex& parent = {}) {
        return view->model()->index(row, 0, parent).data(Qt::FontRole).value<QFont>().bold();
    }

    std::unique_ptr<VantrelServer> news;
    const QByteArray welcome = UFileSys::MakePathData(UFileSys::MakePathData({}, "Announcements"), "Welcome");
};

} // namespace

TEST_F(NewsWindows, BrowseReadNavigateByKeysAndReply) {
    Start(190);
    frontEnd->KeyCommand(1008);
    ASSERT_TRUE(
        WaitFor([&] { return app->News().FindBundle({}) && app->News().FindBundle({})->IsListed(); }));
    ASSERT_NE(Ui().FindBundleWindow({}), nullptr);

    Ui().OpenCategoryWindow(welcome);
    CMyNewsCategoryWin* category = Ui().FindCategoryWindow(welcome);
    ASSERT_NE(category, nullptr);
    QTreeView* view = category->View();
    ASSERT_TRUE(WaitFor([&] { return view->model()->rowCount() == 2; }));
    const QModelIndex top = view->model()->index(0, 0);
    ASSERT_EQ(view->model()->rowCount(top), 1); // the reply under its thread
    EXPECT_TRUE(Bold(view, 0));

    uint32_t number = 0;
    app->RunGuarded([&] { number = app->News().DoNewsCatOpen(welcome, 1, "Hello and welcome"); });
    CMyNewsArticleWin* article = Ui().FindArticleWindow(number);
    ASSERT_NE(article, nullptr);
    ASSERT_TRUE(
        WaitFor([&] { return article->TextField()->toPlainText().startsWith(QStringLiteral("This is")); }));
    EXPECT_FALSE(Bold(view, 0)); // read now
    EXPECT_TRUE(Bold(view, 1));
    EXPECT_EQ(view->currentIndex().data(NewsRole::ArticleId).toUInt(), 1u);

    // Ctrl+Down in the article window: the next article in its level, in the same window.
    article->activateWindow();
    QApplication::setActiveWindow(article);
    QTest::keyClick(article, Qt::Key_Down, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([&] { return article->TitleField()->text() == QStringLiteral("Rules"); }));
    EXPECT_EQ(app->News().ArticleWindow(number)->prev, 1u);
    QTest::keyClick(article, Qt::Key_Up, Qt::ControlModifier);
    ASSERT_TRUE(
        WaitFor([&] { return article->TitleField()->text() == QStringLiteral("Hello and welcome"); }));

    uint32_t compose = 0;
    app->RunGuarded([&] { compose = app->News().DoNewsArticReply(number); });
    CMyNewsArticleWin* reply = Ui().FindArticleWindow(compose);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->TitleField()->text(), QStringLiteral("Re: Hello and welcome"));
    reply->TextField()->setPlainText(QStringLiteral("Glad to be here"));
    reply->SendButton()->click();
    EXPECT_EQ(Ui().FindArticleWindow(compose), nullptr);
    // The category is listed again once the post is in: the reply joins the thread.
    ASSERT_TRUE(WaitFor([&] { return view->model()->rowCount(view->model()->index(0, 0)) == 2; }));
}

TEST_F(NewsWindows, TheBoardOfAVersion140ServerTakesAnnouncedPosts) {
    Start(140);
    frontEnd->KeyCommand(1008); // the News key picks the board below version 150
    ASSERT_TRUE(WaitFor([&] { return Ui().Board() && !Ui().Board()->TextField()->toPlainText().isEmpty(); }));
    EXPECT_TRUE(
        Ui().Board()->TextField()->toPlainText().contains(QStringLiteral("Welcome to the message board")));
    WhenModal([](QWidget* modal) {
        auto* dialog = qobject_cast<QInputDialog*>(modal);
        if (!dialog) return;
        dialog->setTextValue(QStringLiteral("Fresh post"));
        dialog->accept();
    });
    app->RunGuarded([&] { app->News().DoOldPostNewsWin(); });
    ASSERT_TRUE(WaitFor(
        [&] { return Ui().Board()->TextField()->toPlainText().contains(QStringLiteral("Fresh post")); }));
    const QString text = Ui().Board()->TextField()->toPlainText();
    EXPECT_LT(text.indexOf(QStringLiteral("Fresh post")),
              text.indexOf(QStringLiteral("Welcome to the message board")));
}
