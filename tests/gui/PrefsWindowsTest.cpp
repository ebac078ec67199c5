// The options window, the first-run wizard and the window placement, through the preferences file.
#include "GuiTestSupport.h"

#include "client/Prefs.h"
#include "features/StandardFeatures.h"
#include "news/NewsFrontEnd.h"
#include "platform/ClientHome.h"
#include "protocol/Catalogue.h"
#include "ui/CMyAboutWin.h"
#include "ui/CMyBannerToolbarWin.h"
#include "ui/CMyChatView.h"
#include "ui/CMyOptionsWin.h"
#include "ui/CMyPrivateChatWin.h"
#include "ui/CMyPublicChatWin.h"
#include "ui/CMyTasksWin.h"
#include "ui/CMyUserListWin.h"
#include "ui/CMyWizard.h"
#include "ui/news/CMyNewsWindows.h"
#include "ui/news/CMyQtNewsFrontEnd.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

namespace {

// Checks settings in both directions: edits made in a dialog must reach the preferences object,
// the file on disk, windows already open and the server, and values already in the file must shape
// the next start. The tests share the fixture's front end, application and server. A modal window
// holds up the call that opens it, so its answer is registered with WhenModal first and the call
// that brings the window comes after. Tests that need control over start-up build front end,
// application, features and windows by hand, in that order, and write preferences before StartUp.
class PrefsWindows : public GuiTest {};

// Searches the top-level widgets because the tests hold no pointer to this window. Hidden ones are
// skipped and null means none is showing, so the same call serves to wait for it to open and to
// close.
CMyAboutWin* VisibleAbout() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* about = qobject_cast<CMyAboutWin*>(w); about && about->isVisible()) return about;
    return nullptr;
}

// Checks one save by three routes: a second reader on the same folder, the raw bytes of the file,
// and the options window opened again. Save makes DoOptions return true, Cancel makes it return
// false.
TEST_F(PrefsWindows, OptionsAreSavedToThePreferencesFileAndReadBack) {
    StartProgram();
    QStringList tabs;
    // The handler runs while DoOptions is still waiting for the window, so capturing the locals by
    // reference is sound.
    WhenModal([&](QWidget* modal) {
        auto* win = qobject_cast<CMyOptionsWin*>(modal);
        // A failed ASSERT returns from the lambda only, not from the test; the checks after
        // DoOptions still run and report.
        ASSERT_NE(win, nullptr);
        for (int i = 0; i < win->Tabs()->count(); ++i)
            tabs << win->Tabs()->tabText(i);
        win->NameField()->setText(QString::fromUtf8("Zoë"));
        win->Box(QStringLiteral("Show ToolTips"))->setChecked(false);
        win->Box(QStringLiteral("Magnetic Windows"))->setChecked(false);
        win->Box(QStringLiteral("Tunnel through HTTP proxy"))->setChecked(true);
        win->Box(QStringLiteral("Automatic response"))->setChecked(true);
        // An empty response while the box is ticked is the edge case here: the reader below
        // expects the default text in its place, not an empty string.
        win->ResponseField()->setText(QString());
        win->SizeField(kColorPublicChat)->setValue(14);
        win->IconTab()->SetIconID(140);
        win->FirewallField()->setText(QStringLiteral("socks.example:1081"));
        FindButton(win, QStringLiteral("Save"))->click();
    });
    EXPECT_TRUE(frontEnd->DoOptions());
    EXPECT_EQ(tabs, QStringList({QStringLiteral("General"), QStringLiteral("Icon"), QStringLiteral("Display"),
                                 QStringLiteral("Sound"), QStringLiteral("Advanced"),
                                 QStringLiteral("Transfers")}));

    // A fresh reader of the file sees what was saved; the name travels as Mac Roman.
    CMyPreferences reread(ClientHome::DataFolder());
    const SMyReadPrefsResult result = reread.ReadPrefs();
    EXPECT_FALSE(result.runWizard);
    // Mac Roman holds the last letter in the single byte 0x91, so the name is three bytes long; in
    // UTF-8 it would be four.
    EXPECT_EQ(reread.UserName(), QByteArray("Zo\x91"));
    EXPECT_EQ(reread.IconID(), 140);
    EXPECT_FALSE(reread.Options().showTooltips);
    EXPECT_TRUE(reread.Options().tunnelThroughHttp);
    EXPECT_EQ(reread.Options().automaticResponseText, QByteArray(PrefsTexts::kDefaultAutomaticResponse));
    EXPECT_EQ(reread.Options().colors[kColorPublicChat].textSize, 14);
    EXPECT_EQ(reread.FirewallText(), QByteArray("socks.example:1081"));
    // Yields an empty array when the file cannot be opened, so the size check below stops the test
    // before byte 753 is read.
    const QByteArray file = [&] {
        QFile f(reread.PrefsPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ASSERT_GE(file.size(), 784);
    // The whole byte is compared, and 4 is a single set bit, so another option in this byte
    // switched on by mistake would fail too.
    EXPECT_EQ(uint8_t(file[753]), 4); // tooltips and magnetic windows off, tunnel on

    // Opening the window again shows the saved values.
    WhenModal([&](QWidget* modal) {
        auto* win = qobject_cast<CMyOptionsWin*>(modal);
        ASSERT_NE(win, nullptr);
        EXPECT_EQ(win->NameField()->text(), QString::fromUtf8("Zoë"));
        EXPECT_EQ(win->IconTab()->GetIconID(), 140);
        // The response box was saved ticked, so its text field must be showing. isVisibleTo asks
        // whether anything between the field and the window hides it.
        EXPECT_TRUE(win->ResponseField()->isVisibleTo(win));
        FindButton(win, QStringLiteral("Cancel"))->click();
    });
    EXPECT_FALSE(frontEnd->DoOptions());
}

// One DoOptions call spans both tries: options with a blank name, the message box, then options
// again with a usable name. Each WhenModal answers one window, so the handler has to register
// itself again for the next.
TEST_F(PrefsWindows, AnEmptyNameKeepsTheOptionsOpen) {
    StartProgram();
    int saves = 0;
    // A named std::function, because the handler passes itself to WhenModal. It is captured by
    // reference and so has to live until DoOptions returns.
    std::function<void(QWidget*)> answer = [&](QWidget* modal) {
        if (auto* win = qobject_cast<CMyOptionsWin*>(modal)) {
            // The counter still holds the number of earlier tries here: 0 enters the blank name, 1
            // the usable one. Raising it before this line would skip the blank case.
            win->NameField()->setText(saves == 0 ? QStringLiteral(" ") : QStringLiteral("Named"));
            // The blank name brings message box 129 before the window can close.
            if (++saves == 1) WhenModal(answer);
            // On the first try this click brings the message box, which is why the next handler
            // has to be registered before it.
            FindButton(win, QStringLiteral("Save"))->click();
        } else {
            // Message box 129, then the options window again.
            FindButton(modal, QStringLiteral("OK"))->click();
            WhenModal(answer);
        }
    };
    WhenModal(answer);
    EXPECT_TRUE(frontEnd->DoOptions());
    EXPECT_EQ(saves, 2);
    EXPECT_EQ(app->Prefs().UserName(), QByteArray("Named"));
}

// The colour settings saved in the options reach the windows open at the time, not only those opened later:
// every private chat ("Private Chat"), and the message board, the article windows and the explorer's
// article pane ("News Posts").
TEST_F(PrefsWindows, SavedColoursReachTheOpenChatAndNewsWindows) {
    StartProgram();
    frontEnd->OpenPrivateChatWindow(7, app->GetUserListView());
    CMyPrivateChatWin* chat = frontEnd->PrivateChatWindow(7);
    ASSERT_NE(chat, nullptr);
    CMyQtNewsFrontEnd& news = *frontEnd->News();
    news.OpenBoard(QStringLiteral("Msg Board"));
    SMyNewsArticleView article;
    article.window = 901;
    news.OpenArticleWindow(article, 0);
    // The style is set before the bundle window opens, because the cast below succeeds only if the
    // explorer kind came up.
    app->Prefs().Options().newsWindowStyle = 2;
    news.OpenBundleWindow({});
    auto* explorer = qobject_cast<CMyNewsCategoryExplWin*>(news.FindBundleWindow({}));
    ASSERT_NE(explorer, nullptr);
    // All the windows must be open before the options are saved, and a null one would be
    // dereferenced in the table of views further down.
    ASSERT_NE(news.Board(), nullptr);
    ASSERT_NE(news.FindArticleWindow(901), nullptr);

    const QColor red(200, 0, 0), yellow(255, 255, 0), navy(0, 0, 128);
    WhenModal([&](QWidget* modal) {
        auto* win = qobject_cast<CMyOptionsWin*>(modal);
        ASSERT_NE(win, nullptr);
        // Finds a colour button by its accessible name, or null when there is none. The cast gives
        // both returns the same type, which a lambda without a declared return type needs.
        auto button = [win](const QString& name) {
            for (CMyColorButton* b : win->findChildren<CMyColorButton*>())
                if (b->accessibleName() == name) return b;
            return static_cast<CMyColorButton*>(nullptr);
        };
        // Chat and news get different sizes, 17 and 19, so a setting applied to the wrong group of
        // windows shows up.
        win->SizeField(kColorPrivateChat)->setValue(17);
        button(QStringLiteral("Private Chat back color"))->SetColor(yellow);
        win->SizeField(kColorNewsPosts)->setValue(19);
        button(QStringLiteral("News Posts text color"))->SetColor(red);
        button(QStringLiteral("News Posts back color"))->SetColor(navy);
        FindButton(win, QStringLiteral("Save"))->click();
    });
    ASSERT_TRUE(frontEnd->DoOptions());

    EXPECT_EQ(chat->Transcript()->font().pointSize(), 17);
    EXPECT_EQ(chat->Transcript()->palette().color(QPalette::Base), yellow);
    // The label goes into SCOPED_TRACE, so a failure in the loop names the view it belongs to.
    const struct {
        const char* what;
        QWidget* view;
    } newsViews[] = {{"board", news.Board()->TextField()},
                     {"article", news.FindArticleWindow(901)->TextField()},
                     {"explorer pane", explorer->PaneText()}};
    for (const auto& v : newsViews) {
        SCOPED_TRACE(v.what);
        EXPECT_EQ(v.view->font().pointSize(), 19);
        EXPECT_EQ(v.view->palette().color(QPalette::Text), red);
        EXPECT_EQ(v.view->palette().color(QPalette::Base), navy);
    }
    // A window opened afterwards takes them as it opens.
    article.window = 902;
    news.OpenArticleWindow(article, 0);
    ASSERT_NE(news.FindArticleWindow(902), nullptr);
    EXPECT_EQ(news.FindArticleWindow(902)->TextField()->font().pointSize(), 19);
    EXPECT_EQ(news.FindArticleWindow(902)->TextField()->palette().color(QPalette::Text), red);
}

// The session, not the window, tells the server about a new identity, once per save and only when it changed.
TEST_F(PrefsWindows, ConnectedOptionsSendAChangedIdentityOnce) {
    StartProgram();
    ConnectAndAgree();
    // Counted after the login, so that anything sent while connecting does not enter the
    // comparison.
    const int before = server.CountReceived(Tran_SetClientUserInfo);
    struct Case {
        const char* name;
        std::function<void(CMyOptionsWin*)> edit;
        int sent;
    };
    // The cases run in one session and build on each other: the name and icon of the first are
    // still in force when the third is saved. The tool tip box is flipped rather than set, so it
    // is a real change whatever its state was.
    const Case cases[] = {
        {"name and icon",
         [](CMyOptionsWin* win) {
             win->NameField()->setText(QStringLiteral("Renamed"));
             win->IconTab()->SetIconID(140);
         },
         1},
        {"display only",
         [](CMyOptionsWin* win) {
             auto* tips = win->Box(QStringLiteral("Show ToolTips"));
             tips->setChecked(!tips->isChecked());
         },
         0},
        {"refuse private chat",
         [](CMyOptionsWin* win) { win->Box(QStringLiteral("Refuse private chat"))->setChecked(true); }, 1},
    };
    // A running total: with additions of 1, 0 and 1 it ends at two more than the count after
    // login.
    int expected = before;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WhenModal([&](QWidget* modal) {
            auto* win = qobject_cast<CMyOptionsWin*>(modal);
            ASSERT_NE(win, nullptr);
            c.edit(win);
            FindButton(win, QStringLiteral("Save"))->click();
        });
        EXPECT_TRUE(frontEnd->DoOptions());
        expected += c.sent;
        // Waits for one transaction too many, which should not come, so a passing case runs to the
        // time limit. That also gives the expected one time to arrive; the exact count is checked
        // next.
        WaitFor([&] { return server.CountReceived(Tran_SetClientUserInfo) > expected; }, 400);
        EXPECT_EQ(server.CountReceived(Tran_SetClientUserInfo), expected);
    }
    // The last match belongs to the third case, which edited only the refusal box. Finding the
    // name and icon of the first case in it shows that the full identity is sent each time.
    const PeerTransaction* last = nullptr;
    for (const PeerTransaction& t : server.Received())
        if (t.type == Tran_SetClientUserInfo) last = &t;
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->Fields().Get(Field_UserName), QByteArray("Renamed"));
    EXPECT_EQ(last->Fields().GetInt(Field_UserIconID), 140);
}

// Closing the splash by hand ends its timer: the about window asked for later stays until it is closed.
TEST_F(PrefsWindows, AboutWindowOpensAgainAfterTheSplashWasClosed) {
    frontEnd = std::make_unique<CMyQtFrontEnd>();
    app = std::make_unique<CMyApplication>(*frontEnd);
    AddStandardFeatures(*app);
    frontEnd->CreateWindows();
    app->Prefs().SetUserName("tester");
    // Saved before StartUp, so this start finds a named user and goes to the splash.
    app->Prefs().WritePrefs(SMyPrefsWindowState());
    app->StartUp();
    ASSERT_TRUE(WaitFor([] { return VisibleAbout() != nullptr; }));
    QTest::mouseClick(VisibleAbout(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([] { return VisibleAbout() == nullptr; }));

    frontEnd->WindowHit(1013, 0, Qt::NoModifier, frontEnd->MainWindow());
    ASSERT_TRUE(WaitFor([] { return VisibleAbout() != nullptr; }));
    // Keeps events running long enough for a leftover splash timer to fire. The wait has to
    // outlast that timer, or the check after it would prove nothing.
    Pump(1300);
    EXPECT_NE(VisibleAbout(), nullptr);
    QTest::keyClick(VisibleAbout(), Qt::Key_Escape);
    EXPECT_TRUE(WaitFor([] { return VisibleAbout() == nullptr; }));
}

// The handler is registered before StartProgram because the wizard comes up as part of the start.
// What it records is checked once the wizard has finished.
TEST_F(PrefsWindows, TheWizardRunsOnAFirstStart) {
    QString title;
    bool overPaintedMain = false;
    WhenModal([&](QWidget* modal) {
        auto* wizard = qobject_cast<CMyWizard*>(modal);
        ASSERT_NE(wizard, nullptr);
        title = wizard->windowTitle();
        // Has to be read while the wizard is open: it tells whether the main window was drawn and
        // the tasks window up before the wizard appeared.
        overPaintedMain = frontEnd->IsMainWindowShown() && frontEnd->TasksWindow()->isVisible();
        wizard->next();
        // The default name comes up selected, so that typing replaces it.
        EXPECT_EQ(wizard->NameField()->selectedText(), QStringLiteral("unnamed"));
        wizard->NameField()->setText(QStringLiteral("Newbie"));
        wizard->next();
        wizard->IconChooser()->SetIconID(150);
        wizard->next();
        wizard->button(QWizard::FinishButton)->click();
    });
    StartProgram(false);
    ASSERT_TRUE(WaitFor([&] { return app->Prefs().UserName() == QByteArray("Newbie"); }));
    EXPECT_EQ(title, QStringLiteral("Welcome to Vantrel!"));
    EXPECT_TRUE(overPaintedMain);
    EXPECT_EQ(app->Prefs().IconID(), 150);
    // Written when the wizard finishes: a crash now would not lose the choices.
    CMyPreferences written(ClientHome::DataFolder(), QCoreApplication::applicationDirPath());
    EXPECT_FALSE(written.ReadPrefs().runWizard);
    EXPECT_EQ(written.UserName(), QByteArray("Newbie"));
    EXPECT_EQ(written.IconID(), 150);
}

// Stops start-up between showing the main window and its first paint, checks what is held back,
// then lets events run and checks that the rest follows.
TEST_F(PrefsWindows, StartUpWindowsFollowTheFirstPaintOfTheMainWindow) {
    frontEnd = std::make_unique<CMyQtFrontEnd>();
    app = std::make_unique<CMyApplication>(*frontEnd);
    AddStandardFeatures(*app);
    frontEnd->CreateWindows();
    app->Prefs().SetUserName("tester");
    SMyPrefsWindowState saved;
    // The numbers are left, top, right and bottom, not sizes: {40, 40, 500, 160} is 460 wide and
    // 120 high.
    saved.main = {true, true, {40, 40, 500, 160}};
    saved.tasks = {true, true, {40, 220, 360, 420}};
    saved.chat = {true, true, {400, 40, 900, 360}};
    saved.users = {true, true, {400, 400, 700, 700}};
    app->Prefs().WritePrefs(saved);
    app->StartUp();
    // Delivers only the events posted to the application object. Running the whole event loop
    // would also let the main window paint and lose the moment under test.
    QCoreApplication::sendPostedEvents(app.get());
    // Shown but not drawn yet: the splash and the other windows wait, and a quit now keeps them visible.
    EXPECT_TRUE(frontEnd->MainWindow()->isVisible());
    EXPECT_FALSE(frontEnd->IsMainWindowShown());
    EXPECT_FALSE(frontEnd->TasksWindow()->isVisible());
    EXPECT_EQ(VisibleAbout(), nullptr);
    SMyPrefsWindowState state;
    // The state must report the windows as they are meant to be, not as the widgets are now, since
    // the tasks window is still hidden at this point.
    frontEnd->GetPrefsWindowState(state);
    EXPECT_TRUE(state.tasks.visible && state.chat.visible && state.users.visible);

    ASSERT_TRUE(WaitFor([&] { return VisibleAbout() != nullptr; }));
    EXPECT_TRUE(frontEnd->IsMainWindowShown());
    EXPECT_TRUE(frontEnd->TasksWindow()->isVisible());
    EXPECT_TRUE(frontEnd->ChatWindow()->isVisible());
    EXPECT_TRUE(frontEnd->UsersWindow()->isVisible());
}

TEST_F(PrefsWindows, WindowPlacesAndVisibilityComeBackFromThePreferences) {
    StartProgram();
    frontEnd->TasksWindow()->setGeometry(120, 130, 300, 210);
    frontEnd->UsersWindow()->hide();
    // One window is hidden and another shown, so both values of the visibility flag make the round
    // trip.
    frontEnd->TasksWindow()->show();
    SMyPrefsWindowState state;
    frontEnd->GetPrefsWindowState(state);
    app->Prefs().WritePrefs(state);
    // Position and size become edges: 120 + 300 = 420 and 130 + 210 = 340.
    EXPECT_EQ(state.tasks.bounds, (SMyRect{120, 130, 420, 340}));

    // The application goes first because it was built on a reference to the front end. The second
    // pair then starts from the file alone.
    app.reset();
    frontEnd.reset();
    frontEnd = std::make_unique<CMyQtFrontEnd>();
    app = std::make_unique<CMyApplication>(*frontEnd);
    AddStandardFeatures(*app);
    frontEnd->CreateWindows();
    app->StartUp();
    // The geometry is checked without waiting, so it has to be in place when StartUp returns; only
    // the showing may come later.
    EXPECT_EQ(frontEnd->TasksWindow()->geometry(), QRect(120, 130, 300, 210));
    EXPECT_TRUE(WaitFor([&] { return frontEnd->TasksWindow()->isVisible(); }));
    EXPECT_FALSE(frontEnd->UsersWindow()->isVisible());
    EXPECT_TRUE(frontEnd->MainWindow()->isVisible());
}

TEST_F(PrefsWindows, OnlineUsersColumnsComeBackAtTheirSavedWidths) {
    server.users = {{4, 132, 0, "Plain"}};
    StartProgram();
    ConnectAndAgree();
    CMyUserListWin* users = frontEnd->UsersWindow();
    ASSERT_TRUE(WaitFor([&] { return users->isVisible() && users->List()->isVisible(); }));
    QTreeView* list = users->List();
    // The saved value is a percentage, so the width is set from the viewport: a viewport of 300
    // gives a column of 180.
    list->setColumnWidth(0, list->viewport()->width() * 60 / 100);
    SMyPrefsWindowState state;
    frontEnd->GetPrefsWindowState(state);
    app->Prefs().WritePrefs(state);
    ASSERT_EQ(state.usersColumnPercents[0], 60);

    // The list opens on its status line and gets its width only when users arrive.
    app.reset();
    frontEnd.reset();
    frontEnd = std::make_unique<CMyQtFrontEnd>();
    app = std::make_unique<CMyApplication>(*frontEnd);
    AddStandardFeatures(*app);
    frontEnd->CreateWindows();
    app->StartUp();
    // The old pointer died with the old front end and has to be fetched again.
    users = frontEnd->UsersWindow();
    ASSERT_TRUE(WaitFor([&] { return users->isVisible(); }));
    // No users have arrived, so there is no real column width to measure yet. The state must hand
    // back the loaded 60, or saving now would overwrite it.
    frontEnd->GetPrefsWindowState(state);
    EXPECT_EQ(state.usersColumnPercents[0], 60) << "saved again before the list was shown";
    ConnectAndAgree();
    list = users->List();
    ASSERT_TRUE(WaitFor([&] { return list->isVisible(); }));
    EXPECT_TRUE(WaitFor([&] {
        // Two pixels of slack allow for rounding between percentages and whole pixels.
        return std::abs(list->columnWidth(0) - list->viewport()->width() * 60 / 100) <= 2;
    })) << list->columnWidth(0)
        << " of " << list->viewport()->width();
}

} // namespace
