// The news windows against the test server's demo news: the News key opens the root bundle in the kind
// the display option chooses (a list, a tree whose bundles open in place, or the explorer with the selected
// bundle's contents or category's articles on the right); a category shows its threads with unread articles
// in bold; an article window reads and moves through the thread by its keys and buttons, a reply is written
// and sent; each kind of window comes back where it was closed, with its column widths; and the message
// board of a version 140 server shows a post announced while it is open at its top. Buttons and double
// clicks are driven by their command numbers.
#include "GuiTestSupport.h"

#include "files/UFileSys.h"
#include "news/CMyNews.h"
#include "peer/VantrelServer.h"
#include "ui/news/CMyNewsArticleView.h"
#include "ui/news/CMyNewsArticleWin.h"
#include "ui/news/CMyNewsBoardWin.h"
#include "ui/news/CMyNewsBundleTree.h"
#include "ui/news/CMyNewsBundleWin.h"
#include "ui/news/CMyNewsCategoryExplWin.h"
#include "ui/news/CMyNewsCategoryListWin.h"
#include "ui/news/CMyNewsCategoryTreeWin.h"
#include "ui/news/CMyNewsCategoryWin.h"
#include "ui/news/CMyQtNewsFrontEnd.h"

#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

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
    // Opens the root bundle with the News key in the given kind of window.
    template <class W> W* OpenRoot(uint8_t style) {
        app->Prefs().Options().newsWindowStyle = style;
        frontEnd->KeyCommand(1008);
        return qobject_cast<W*>(Ui().FindBundleWindow({}));
    }
    void Hit(uint32_t command, QWidget* window, Qt::KeyboardModifiers modifiers = {}) {
        frontEnd->WindowHit(command, 1, modifiers, window);
    }
    static CMyNewsArticleWin* ArticleTitled(const QString& title) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* a = qobject_cast<CMyNewsArticleWin*>(w);
                a && a->isVisible() && !a->IsDisposed() && a->TitleField()->text() == title)
                return a;
        return nullptr;
    }
    static QModelIndex Child(QAbstractItemModel* model, const QModelIndex& parent, const QString& name) {
        for (int r = 0; r < model->rowCount(parent); ++r)
            if (model->index(r, 0, parent).data().toString() == name) return model->index(r, 0, parent);
        return {};
    }
    static bool Bold(QTreeView* view, int row, const QModelIndex& parent = {}) {
        return view->model()->index(row, 0, parent).data(Qt::FontRole).value<QFont>().bold();
    }

    std::unique_ptr<VantrelServer> news;
    const QByteArray welcome = UFileSys::MakePathData(UFileSys::MakePathData({}, "Announcements"), "Welcome");
};

} // namespace

TEST_F(NewsWindows, ListBrowseReadNavigateAndReplyByCommands) {
    Start(190);
    auto* root = OpenRoot<CMyNewsCategoryListWin>(0);
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(WaitFor([&] { return root->List()->topLevelItemCount() == 2; }));
    // The list's open command opens the selected bundle in a window of its own; Open Parent comes back.
    root->List()->setCurrentItem(root->List()->topLevelItem(0));
    Hit(1166, root);
    auto* announcements =
        qobject_cast<CMyNewsCategoryListWin*>(Ui().FindBundleWindow(UFileSys::GetParentPathData(welcome)));
    ASSERT_NE(announcements, nullptr);
    ASSERT_TRUE(WaitFor([&] { return announcements->List()->topLevelItemCount() == 1; }));
    announcements->List()->setCurrentItem(announcements->List()->topLevelItem(0));
    Hit(1166, announcements);
    CMyNewsCategoryWin* category = Ui().FindCategoryWindow(welcome);
    ASSERT_NE(category, nullptr);
    QTreeView* view = category->View();
    ASSERT_TRUE(WaitFor([&] { return view->model()->rowCount() == 2; }));
    const QModelIndex top = view->model()->index(0, 0);
    ASSERT_EQ(view->model()->rowCount(top), 1); // the reply under its thread
    EXPECT_TRUE(Bold(view, 0));

    view->setCurrentIndex(top);
    Hit(1150, category);
    CMyNewsArticleWin* article = ArticleTitled(QStringLiteral("Hello and welcome"));
    ASSERT_NE(article, nullptr);
    const uint32_t number = article->Number();
    ASSERT_TRUE(
        WaitFor([&] { return article->TextField()->toPlainText().startsWith(QStringLiteral("This is")); }));
    EXPECT_FALSE(Bold(view, 0)); // read now
    EXPECT_TRUE(Bold(view, 1));
    EXPECT_EQ(view->currentIndex().data(NewsRole::ArticleId).toUInt(), 1u);

    // Ctrl+Down in the article window: the next article in its level, in the same window; its button
    // (1170) goes back.
    article->activateWindow();
    QApplication::setActiveWindow(article);
    QTest::keyClick(article, Qt::Key_Down, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([&] { return article->TitleField()->text() == QStringLiteral("Rules"); }));
    EXPECT_EQ(app->News().ArticleWindow(number)->prev, 1u);
    Hit(1170, article);
    ASSERT_TRUE(
        WaitFor([&] { return article->TitleField()->text() == QStringLiteral("Hello and welcome"); }));
    // The first reply with Alt held opens in a window of its own; the article's stays.
    ASSERT_TRUE(WaitFor([&] { return article->ButtonFor(1177)->isEnabled(); }));
    Hit(1177, article, Qt::AltModifier);
    ASSERT_TRUE(WaitFor([&] { return ArticleTitled(QStringLiteral("Re: Hello and welcome")) != nullptr; }));
    EXPECT_EQ(Ui().FindArticleWindow(number), article);

    Hit(1172, article);
    CMyNewsArticleWin* reply = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* a = qobject_cast<CMyNewsArticleWin*>(w);
            a && a->isVisible() && a->SendButton()->isVisible())
            reply = a;
    ASSERT_NE(reply, nullptr);
    const uint32_t compose = reply->Number();
    EXPECT_EQ(reply->TitleField()->text(), QStringLiteral("Re: Hello and welcome"));
    reply->TitleField()->setText(QStringLiteral("Re: welcome"));
    Hit(1175, reply);
    EXPECT_EQ(reply->windowTitle(), QStringLiteral("Re: welcome"));
    reply->TextField()->setPlainText(QStringLiteral("Glad to be here"));
    Hit(1173, reply);
    EXPECT_EQ(Ui().FindArticleWindow(compose), nullptr);
    // The category is listed again once the post is in: the reply joins the thread.
    ASSERT_TRUE(WaitFor([&] { return view->model()->rowCount(view->model()->index(0, 0)) == 2; }));
}

TEST_F(NewsWindows, TreeOpensBundlesInPlaceAndKeepsThemOpenWhenListedAgain) {
    Start(190);
    auto* win = OpenRoot<CMyNewsCategoryTreeWin>(1);
    ASSERT_NE(win, nullptr);
    QTreeView* view = win->Tree()->View();
    QAbstractItemModel* model = view->model();
    ASSERT_TRUE(WaitFor([&] { return model->rowCount() == 2; }));
    const QModelIndex bundle = Child(model, {}, QStringLiteral("Announcements"));
    ASSERT_TRUE(bundle.isValid());
    EXPECT_EQ(bundle.siblingAtColumn(1).data().toString(), QStringLiteral("(1)"));
    view->expand(bundle);
    ASSERT_TRUE(WaitFor([&] { return Child(model, bundle, QStringLiteral("Welcome")).isValid(); }));

    // A new category in the selected bundle: the bundle's listing comes again, laid out in place, and the
    // bundle stays open.
    view->setCurrentIndex(Child(model, bundle, QStringLiteral("Welcome")));
    WhenModal([](QWidget* modal) {
        auto* dialog = qobject_cast<QInputDialog*>(modal);
        if (!dialog) return;
        dialog->setTextValue(QStringLiteral("Events"));
        dialog->accept();
    });
    Hit(1161, win);
    ASSERT_TRUE(WaitFor([&] {
        const QModelIndex b = Child(model, {}, QStringLiteral("Announcements"));
        return Child(model, b, QStringLiteral("Events")).isValid();
    }));
    const QModelIndex again = Child(model, {}, QStringLiteral("Announcements"));
    EXPECT_TRUE(view->isExpanded(again));
    EXPECT_EQ(model->rowCount(again), 2);
    EXPECT_FALSE(Child(model, {}, QStringLiteral("Events")).isValid()); // not at the top

    // The tree's open command on a category opens its article list.
    view->setCurrentIndex(Child(model, again, QStringLiteral("Welcome")));
    Hit(1167, win);
    CMyNewsCategoryWin* category = Ui().FindCategoryWindow(welcome);
    ASSERT_NE(category, nullptr);
    EXPECT_TRUE(WaitFor([&] { return category->View()->model()->rowCount() == 2; }));
}

TEST_F(NewsWindows, ExplorerShowsBundleContentsAndCategoryArticlesBesideTheTree) {
    Start(190);
    auto* win = OpenRoot<CMyNewsCategoryExplWin>(2);
    ASSERT_NE(win, nullptr);
    QTreeView* tree = win->Tree()->View();
    QAbstractItemModel* model = tree->model();
    ASSERT_TRUE(WaitFor([&] { return model->rowCount() == 2; }));
    EXPECT_EQ(win->Contents()->topLevelItemCount(), 2); // the top bundle's contents

    // A bundle selected: its contents on the right, once listed.
    tree->setCurrentIndex(Child(model, {}, QStringLiteral("Announcements")));
    ASSERT_TRUE(WaitFor([&] {
        return win->Contents()->topLevelItemCount() == 1 &&
               win->Contents()->topLevelItem(0)->text(0) == QStringLiteral("Welcome");
    }));
    EXPECT_FALSE(win->ButtonFor(1156)->isEnabled()); // no category to post in

    // A category selected: its articles on the right; the open command reads the selected one in the pane
    // below them, with no window of its own.
    const QModelIndex bundle = Child(model, {}, QStringLiteral("Announcements"));
    ASSERT_TRUE(WaitFor([&] { return Child(model, bundle, QStringLiteral("Welcome")).isValid(); }));
    tree->setCurrentIndex(Child(model, bundle, QStringLiteral("Welcome")));
    QTreeView* articles = win->ArticleList()->View();
    ASSERT_TRUE(WaitFor([&] { return articles->isVisible() && articles->model()->rowCount() == 2; }));
    EXPECT_TRUE(win->ButtonFor(1156)->isEnabled());
    EXPECT_FALSE(win->ButtonFor(1102)->isEnabled()); // no article selected
    articles->setCurrentIndex(Child(articles->model(), {}, QStringLiteral("Rules")));
    EXPECT_TRUE(win->ButtonFor(1102)->isEnabled());
    Hit(1169, win);
    ASSERT_TRUE(
        WaitFor([&] { return win->PaneText()->toPlainText().startsWith(QStringLiteral("Be kind")); }));
    EXPECT_EQ(win->PaneTitle()->text(), QStringLiteral("Rules"));
    EXPECT_EQ(ArticleTitled(QStringLiteral("Rules")), nullptr);
    const uint32_t pane = win->PaneNumber();
    ASSERT_NE(app->News().ArticleWindow(pane), nullptr);

    // Back on the top category General: the other category's list is let go.
    tree->setCurrentIndex(Child(model, {}, QStringLiteral("General")));
    ASSERT_TRUE(WaitFor([&] { return articles->model()->rowCount() == 1; }));
    EXPECT_EQ(app->News().FindCategory(welcome), nullptr);
    // The pane's article went with its category.
    EXPECT_EQ(app->News().ArticleWindow(pane), nullptr);
    EXPECT_TRUE(win->PaneText()->toPlainText().isEmpty());
    EXPECT_FALSE(win->PaneButton(1172)->isEnabled());
}

TEST_F(NewsWindows, ExplorerPaneMovesThroughTheThreadAndReplies) {
    Start(190);
    app->Prefs().Options().newsWindowStyle = 2;
    Ui().OpenBundleWindow(UFileSys::GetParentPathData(welcome));
    auto* win =
        qobject_cast<CMyNewsCategoryExplWin*>(Ui().FindBundleWindow(UFileSys::GetParentPathData(welcome)));
    ASSERT_NE(win, nullptr);
    QTreeView* tree = win->Tree()->View();
    ASSERT_TRUE(WaitFor([&] { return Child(tree->model(), {}, QStringLiteral("Welcome")).isValid(); }));
    tree->setCurrentIndex(Child(tree->model(), {}, QStringLiteral("Welcome")));
    QTreeView* list = win->ArticleList()->View();
    ASSERT_TRUE(WaitFor([&] { return list->isVisible() && list->model()->rowCount() == 2; }));
    list->setCurrentIndex(list->model()->index(0, 0));
    EXPECT_TRUE(Bold(list, 0));
    Hit(1169, win);
    auto shows = [&](const char* title) {
        return WaitFor([&] { return win->PaneTitle()->text() == QLatin1String(title); });
    };
    ASSERT_TRUE(shows("Hello and welcome"));
    ASSERT_TRUE(
        WaitFor([&] { return win->PaneText()->toPlainText().startsWith(QStringLiteral("This is")); }));
    EXPECT_FALSE(Bold(list, 0)); // read now
    const uint32_t pane = win->PaneNumber();

    // Each move stays in the pane, and the list follows with its selection: next, back by Ctrl+Up with
    // the pane in focus, first reply by Ctrl+Right, its parent.
    struct Step {
        const char* name;
        uint32_t command;
        const char* title;
        int key; // 0: the button
    };
    for (const Step& step :
         {Step{"next", 1171, "Rules", 0}, Step{"previous", 1170, "Hello and welcome", Qt::Key_Up},
          Step{"first reply", 1177, "Re: Hello and welcome", Qt::Key_Right},
          Step{"parent", 1176, "Hello and welcome", 0}}) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(WaitFor([&] { return win->PaneButton(step.command)->isEnabled(); }));
        if (step.key) {
            win->activateWindow();
            QApplication::setActiveWindow(win);
            win->PaneText()->setFocus();
            QTest::keyClick(win->PaneText(), Qt::Key(step.key), Qt::ControlModifier);
        } else {
            Hit(step.command, win);
        }
        ASSERT_TRUE(shows(step.title));
        EXPECT_EQ(win->PaneNumber(), pane);
        EXPECT_EQ(win->ArticleList()->SelectedId(), app->News().ArticleWindow(pane)->id);
        EXPECT_EQ(ArticleTitled(QLatin1String(step.title)), nullptr);
    }
    // Ctrl+Up in the pane moved the article: no parent bundle window opened.
    EXPECT_EQ(Ui().FindBundleWindow({}), nullptr);

    // With Alt held the next article opens in a window of its own; the pane keeps its article.
    ASSERT_TRUE(WaitFor([&] { return win->PaneButton(1171)->isEnabled(); }));
    Hit(1171, win, Qt::AltModifier);
    ASSERT_TRUE(WaitFor([&] { return ArticleTitled(QStringLiteral("Rules")) != nullptr; }));
    EXPECT_EQ(win->PaneTitle()->text(), QStringLiteral("Hello and welcome"));

    // Reply answers the pane's article in a compose window; once sent the thread has two replies.
    Hit(1172, win);
    CMyNewsArticleWin* reply = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* a = qobject_cast<CMyNewsArticleWin*>(w);
            a && a->isVisible() && a->SendButton()->isVisible())
            reply = a;
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->TitleField()->text(), QStringLiteral("Re: Hello and welcome"));
    reply->TextField()->setPlainText(QStringLiteral("Read in the pane"));
    Hit(1173, reply);
    ASSERT_TRUE(WaitFor([&] { return list->model()->rowCount(list->model()->index(0, 0)) == 2; }));
    EXPECT_EQ(win->PaneNumber(), pane);

    // Deleting the pane's article empties the pane but keeps it.
    list->setCurrentIndex(list->model()->index(0, 0));
    AnswerModal(QStringLiteral("Delete Article"));
    Hit(1102, win);
    ASSERT_TRUE(WaitFor([&] { return win->PaneTitle()->text().isEmpty(); }));
    EXPECT_NE(app->News().ArticleWindow(pane), nullptr);
    EXPECT_FALSE(win->PaneButton(1172)->isEnabled());

    // The split between the list and the pane comes back with the window; the pane's article does not.
    win->SetArticlePanePercent(40);
    Hit(1034, win);
    EXPECT_EQ(app->News().ArticleWindow(pane), nullptr);
    EXPECT_NEAR(app->Prefs().Options().newsExplorerPanePercents[1], 40, 2);
    Ui().OpenBundleWindow(UFileSys::GetParentPathData(welcome));
    win = qobject_cast<CMyNewsCategoryExplWin*>(Ui().FindBundleWindow(UFileSys::GetParentPathData(welcome)));
    ASSERT_NE(win, nullptr);
    tree = win->Tree()->View();
    ASSERT_TRUE(WaitFor([&] { return Child(tree->model(), {}, QStringLiteral("Welcome")).isValid(); }));
    tree->setCurrentIndex(Child(tree->model(), {}, QStringLiteral("Welcome")));
    ASSERT_TRUE(WaitFor([&] { return win->ArticleList()->View()->isVisible(); }));
    EXPECT_NEAR(win->ArticlePanePercent(), 40, 2);
    EXPECT_EQ(win->PaneNumber(), 0u);
}

TEST_F(NewsWindows, OpenParentFromTreeAndExplorerOpensTheParentBundle) {
    Start(190);
    const QByteArray announcements = UFileSys::GetParentPathData(welcome);
    struct Case {
        const char* name;
        uint8_t style;
        bool byKey;
    };
    for (const Case& c : {Case{"tree, button", 1, false}, Case{"tree, Ctrl+Up", 1, true},
                          Case{"explorer, button", 2, false}, Case{"explorer, Ctrl+Up", 2, true}}) {
        SCOPED_TRACE(c.name);
        Ui().CloseBrowseWindows();
        app->Prefs().Options().newsWindowStyle = c.style;
        Ui().OpenBundleWindow(announcements);
        CMyNewsBundleWin* win = Ui().FindBundleWindow(announcements);
        ASSERT_NE(win, nullptr);
        ASSERT_EQ(Ui().FindBundleWindow({}), nullptr);
        EXPECT_TRUE(win->ButtonFor(1109)->isEnabled());
        if (c.byKey) {
            win->activateWindow();
            QApplication::setActiveWindow(win);
            QTreeView* tree = c.style == 1 ? qobject_cast<CMyNewsCategoryTreeWin*>(win)->Tree()->View()
                                           : qobject_cast<CMyNewsCategoryExplWin*>(win)->Tree()->View();
            QTest::keyClick(tree, Qt::Key_Up, Qt::ControlModifier);
        } else {
            Hit(1109, win);
        }
        CMyNewsBundleWin* root = Ui().FindBundleWindow({});
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->Style(), c.style);
        ASSERT_TRUE(WaitFor([&] {
            auto* tree = c.style == 1 ? qobject_cast<CMyNewsCategoryTreeWin*>(root)->Tree()->View()
                                      : qobject_cast<CMyNewsCategoryExplWin*>(root)->Tree()->View();
            return tree->model()->rowCount() == 2;
        }));
        // The top has no parent: its button is off and the command leaves the windows as they are.
        EXPECT_FALSE(root->ButtonFor(1109)->isEnabled());
        const int open = Ui().BundleWindows().size();
        Hit(1109, root);
        EXPECT_EQ(Ui().BundleWindows().size(), open);
    }
}

// A link's place in the news opens the window of the bundle it names, showing that bundle's contents; a
// place that is a category opens its bundle's window with the category picked and opened.
TEST_F(NewsWindows, ALinkToABundleOpensThatBundlesWindowWithItsContents) {
    Start(190);
    app->Prefs().Options().newsWindowStyle = 0;
    const QByteArray announcements = UFileSys::GetParentPathData(welcome);
    app->News().OpenStartupLocation("Announcements");
    ASSERT_TRUE(WaitFor([&] { return Ui().FindBundleWindow(announcements) != nullptr; }));
    auto* win = qobject_cast<CMyNewsCategoryListWin*>(Ui().FindBundleWindow(announcements));
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->windowTitle(), QStringLiteral("Announcements"));
    ASSERT_TRUE(WaitFor([&] { return win->List()->topLevelItemCount() == 1; }));
    EXPECT_EQ(win->List()->topLevelItem(0)->text(0), QStringLiteral("Welcome"));
    EXPECT_EQ(Ui().FindBundleWindow({}), nullptr);
    EXPECT_EQ(Ui().FindCategoryWindow(welcome), nullptr);

    app->News().OpenStartupLocation("Announcements/Welcome/");
    ASSERT_TRUE(WaitFor([&] { return Ui().FindCategoryWindow(welcome) != nullptr; }));
    ASSERT_NE(win->List()->currentItem(), nullptr);
    EXPECT_EQ(win->List()->currentItem()->text(0), QStringLiteral("Welcome"));
}

TEST_F(NewsWindows, ChangingTheNewsStyleClosesBrowsingWindowsButKeepsAnUnsentArticle) {
    Start(190);
    auto* root = OpenRoot<CMyNewsCategoryListWin>(0);
    ASSERT_NE(root, nullptr);
    Ui().OpenCategoryWindow(welcome);
    CMyNewsCategoryWin* category = Ui().FindCategoryWindow(welcome);
    ASSERT_NE(category, nullptr);
    Hit(1156, category);
    CMyNewsArticleWin* compose = ArticleTitled({});
    ASSERT_NE(compose, nullptr);
    const uint32_t number = compose->Number();
    compose->TextField()->setPlainText(QStringLiteral("Half written"));

    WhenModal([](QWidget* modal) {
        QRadioButton* paned = nullptr;
        for (QGroupBox* box : modal->findChildren<QGroupBox*>())
            if (box->title() == QStringLiteral("News"))
                for (QRadioButton* radio : box->findChildren<QRadioButton*>())
                    if (radio->text() == QStringLiteral("Paned")) paned = radio;
        ASSERT_NE(paned, nullptr);
        paned->setChecked(true);
        FindButton(modal, QStringLiteral("Save"))->click();
    });
    EXPECT_TRUE(frontEnd->DoOptions());
    EXPECT_EQ(app->Prefs().Options().newsWindowStyle, 2);
    EXPECT_TRUE(WaitFor([&] { return Ui().FindBundleWindow({}) == nullptr; }));
    EXPECT_EQ(Ui().FindCategoryWindow(welcome), nullptr);
    ASSERT_EQ(Ui().FindArticleWindow(number), compose);
    EXPECT_TRUE(compose->isVisible());
    EXPECT_EQ(compose->TextField()->toPlainText(), QStringLiteral("Half written"));
    // The News key now opens the explorer.
    frontEnd->KeyCommand(1008);
    EXPECT_NE(qobject_cast<CMyNewsCategoryExplWin*>(Ui().FindBundleWindow({})), nullptr);
}

TEST_F(NewsWindows, EachKindComesBackWhereItWasClosedWithItsColumnWidths) {
    Start(190);
    auto* explorer = OpenRoot<CMyNewsCategoryExplWin>(2);
    ASSERT_NE(explorer, nullptr);
    explorer->setGeometry(QRect(130, 140, 700, 450));
    explorer->SetPanePercent(30);
    Hit(1034, explorer); // close the window
    ASSERT_EQ(Ui().FindBundleWindow({}), nullptr);
    const SMyOptions& options = app->Prefs().Options();
    EXPECT_EQ(options.newsExplorerWindow.left, 130);
    EXPECT_EQ(options.newsExplorerWindow.right, 830);
    EXPECT_NEAR(options.newsExplorerPanePercents[0], 30, 2);

    // The list kind keeps a rectangle of its own.
    auto* list = OpenRoot<CMyNewsCategoryListWin>(0);
    ASSERT_NE(list, nullptr);
    EXPECT_NE(list->geometry().topLeft(), QPoint(130, 140));
    list->setGeometry(QRect(60, 70, 660, 300));
    Pump(20);
    QTreeWidget* columns = list->List();
    columns->header()->resizeSection(0, columns->viewport()->width() * 40 / 100);
    Hit(1034, list);
    EXPECT_NEAR(options.newsCategoryColumnPercents[0], 40, 2);

    list = OpenRoot<CMyNewsCategoryListWin>(0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->geometry(), QRect(60, 70, 660, 300));
    EXPECT_NEAR(list->List()->header()->sectionSize(0) * 100 / list->List()->viewport()->width(), 40, 2);
    Hit(1034, list);

    explorer = OpenRoot<CMyNewsCategoryExplWin>(2);
    ASSERT_NE(explorer, nullptr);
    EXPECT_EQ(explorer->geometry(), QRect(130, 140, 700, 450));
    EXPECT_NEAR(explorer->PanePercent(), 30, 2);

    // Writing the preferences takes the open window's place too.
    explorer->setGeometry(QRect(150, 160, 720, 460));
    SMyPrefsWindowState state;
    frontEnd->GetPrefsWindowState(state);
    EXPECT_EQ(options.newsExplorerWindow.left, 150);
    EXPECT_EQ(options.newsExplorerWindow.bottom, 620);
}

TEST_F(NewsWindows, ClosingAnUnsentArticleAsksAndCanKeepIt) {
    Start(190);
    Ui().OpenCategoryWindow(welcome);
    CMyNewsCategoryWin* category = Ui().FindCategoryWindow(welcome);
    ASSERT_NE(category, nullptr);
    Hit(1156, category);
    CMyNewsArticleWin* compose = ArticleTitled({});
    ASSERT_NE(compose, nullptr);
    compose->TextField()->setPlainText(QStringLiteral("Half written"));
    const uint32_t number = compose->Number();
    AnswerModal(QStringLiteral("No"));
    Hit(1034, compose);
    ASSERT_EQ(Ui().FindArticleWindow(number), compose);
    EXPECT_TRUE(compose->isVisible());
    // The close box asks the same way.
    AnswerModal(QStringLiteral("No"));
    compose->close();
    ASSERT_EQ(Ui().FindArticleWindow(number), compose);
    EXPECT_TRUE(compose->isVisible());
    AnswerModal(QStringLiteral("Yes"));
    compose->close();
    EXPECT_EQ(Ui().FindArticleWindow(number), nullptr);
    // Bundle windows close by their close box too.
    auto* root = OpenRoot<CMyNewsCategoryTreeWin>(1);
    ASSERT_NE(root, nullptr);
    root->close();
    EXPECT_EQ(Ui().FindBundleWindow({}), nullptr);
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
    Hit(1140, Ui().Board()); // "Post a Message"
    ASSERT_TRUE(WaitFor(
        [&] { return Ui().Board()->TextField()->toPlainText().contains(QStringLiteral("Fresh post")); }));
    const QString text = Ui().Board()->TextField()->toPlainText();
    EXPECT_LT(text.indexOf(QStringLiteral("Fresh post")),
              text.indexOf(QStringLiteral("Welcome to the message board")));
}
