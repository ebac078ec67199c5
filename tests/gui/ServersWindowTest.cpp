// The Servers window driven as a user would: searching, deleting a tracker row, refreshing a tracker that
// never finishes, saving a bookmark from the connect window; and a link handed to the running program by a
// second launch.
#include "GuiTestSupport.h"
#include "base/SError.h"

#include "peer/TrackerServer.h"
#include "platform/SingleInstance.h"
#include "servers/CMyTracker.h"
#include "ui/CMyBannerToolbarWin.h"
#include "ui/CMyLoginWin.h"
#include "ui/CMyQtFrontEnd.h"
#include "ui/CMyTasksWin.h"
#include "ui/MessageWindows.h"
#include "ui/servers/CMyQtServersFrontEnd.h"
#include "ui/servers/CMyServersWin.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QTreeView>

namespace {

// The descriptions matter as much as the names: "music" occurs in the first two entries and "jazz"
// only in the second, so the search "music -jazz" leaves Music Box alone.
std::vector<SMyTrackedServer> Listing() {
    std::vector<SMyTrackedServer> servers;
    for (auto [name, description] :
         {std::pair{"Music Box", "all the music"}, std::pair{"Jazz Hall", "music and jazz"},
          std::pair{"Retro Games", "old games"}}) {
        SMyTrackedServer s;
        s.ip = {10, 0, 0, uint8_t(servers.size() + 1)};
        s.port = 5500;
        s.name = name;
        s.description = description;
        servers.push_back(s);
    }
    return servers;
}

// Saves under `name` from the bookmark dialog, typed into its file name field as a user would: selectFile
// leaves that field alone once it has the focus, which it gets whenever the dialog becomes active.
void SaveAs(QFileDialog* save, const QString& name) {
    auto* edit = save->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    // A failed ASSERT returns from this helper only; the caller carries on, and its own checks on
    // the saved file then fail.
    ASSERT_TRUE(edit);
    edit->setText(name);
    // QFileDialog declares accept() protected while QDialog has it public, so the call goes
    // through the base; being virtual, it still runs the file dialog's own version.
    static_cast<QDialog*>(save)->accept();
}

class ServersWindowTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        StartProgram();
        // This needs the program that StartProgram made. It applies to that program alone: a test
        // that resets app and calls CreateProgram does not pass here again.
        app->Servers().SetCredentialStore(std::make_unique<CMyMemoryCredentialStore>());
    }
    // A member rather than inline test code, so that the test can wrap the whole scenario in one
    // try block and a failed ASSERT in it just returns there.
    void BookmarkCurrentServer();
};

TEST_F(ServersWindowTest, SearchFieldFiltersOnEnterAndDeleteRemovesATracker) {
    CMyTracker& servers = app->Servers();
    // The id is turned into a row again on each pass because a removal shifts the rows behind it.
    // With the list empty, the tracker added next sits at row 1, right below Bookmarks.
    while (!servers.Trackers().empty())
        servers.RemoveItem(servers.Tree().TopRowIndex(servers.Trackers().front().id));
    const uint16_t id = servers.AddTrackerInList({{}, {}, "tracker.example.org", "Test Tracker", {}, 0, 0});
    // The listing is put in directly, so no tracker has to be reached and the label can be checked
    // at once.
    servers.AddListFromData(id, Listing());
    frontEnd->KeyCommand(1029); // F1: the Servers window
    CMyServersWin* win = frontEnd->Servers()->Window();
    ASSERT_TRUE(win && win->isVisible());
    EXPECT_EQ(win->CountLabel()->text(), QStringLiteral("3/3"));

    QTest::keyClicks(win->SearchField(), QStringLiteral("music -jazz"));
    // Typing only fills the field; Return is what applies the search.
    QTest::keyClick(win->SearchField(), Qt::Key_Return);
    QAbstractItemModel* shown = win->Tree()->model();
    const QModelIndex trackerRow = shown->index(1, 0);
    // Jazz Hall matches "music" through its description but is dropped by "-jazz", and Retro Games
    // never matches. One row of three is left, which the label shows as 1/3.
    ASSERT_EQ(shown->rowCount(trackerRow), 1);
    EXPECT_EQ(shown->index(0, 0, trackerRow).data().toString(), QStringLiteral("Music Box"));
    EXPECT_EQ(win->CountLabel()->text(), QStringLiteral("1/3"));

    // Delete works on the current row, so the tracker has to be made current first.
    win->Tree()->setCurrentIndex(trackerRow);
    FindButton(win, QStringLiteral("Delete"))->click();
    EXPECT_TRUE(servers.Trackers().empty());
    EXPECT_EQ(shown->rowCount(), 1); // the Bookmarks row stays
}

// A tracker that sends batches without servers forever: Refresh still ends, the row reads "Closed" and a
// message says why (the deadline is made short here).
TEST_F(ServersWindowTest, RefreshOfATrackerThatNeverFinishesEndsWithAMessage) {
    TrackerConfig config;
    // With a batch every 100 ms the connection never falls silent. About 15 batches fit into the
    // 1500 ms set below, so it is the overall deadline that has to end the listing.
    config.emptyBatchesEveryMs = 100;
    std::unique_ptr<TrackerServer> tracker;
    QByteArray host;
    for (int attempt = 0; attempt < 5 && !tracker; ++attempt) {
        QRandomGenerator* random = QRandomGenerator::global();
        host = "127." + QByteArray::number(random->bounded(1, 255)) + '.' +
               QByteArray::number(random->bounded(0, 255)) + '.' +
               QByteArray::number(random->bounded(2, 255));
        tracker = std::make_unique<TrackerServer>(config);
        if (!tracker->Listen(kTrackerPort, QHostAddress(QString::fromLatin1(host)))) tracker.reset();
    }
    ASSERT_TRUE(tracker);
    CMyTracker& servers = app->Servers();
    while (!servers.Trackers().empty())
        servers.RemoveItem(servers.Tree().TopRowIndex(servers.Trackers().front().id));
    SMyListingLimits limits;
    // Set before Refresh is clicked so that the listing runs under it. The message expected below
    // gives these 1500 ms as 2 seconds.
    limits.deadlineMs = 1500;
    servers.SetListingLimits(limits);
    const uint16_t id = servers.AddTrackerInList({{}, {}, host, "Endless", {}, 0, 0});
    frontEnd->KeyCommand(1029);
    CMyServersWin* win = frontEnd->Servers()->Window();
    ASSERT_TRUE(win && win->isVisible());

    FindButton(win, QStringLiteral("Refresh"))->click();
    // Checked straight after the click, before events are pumped: the task must exist as soon as
    // the button has been handled.
    EXPECT_TRUE(servers.SearchTrackServTask(id));
    CMyMessageWin* told = nullptr;
    // Nothing hands the message window to the test, so it is looked for among the visible
    // top-level widgets. The wait is far longer than the deadline to allow for a slow machine.
    ASSERT_TRUE(WaitFor(
        [&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* message = qobject_cast<CMyMessageWin*>(top); message && message->isVisible())
                    told = message;
            return told != nullptr;
        },
        30000));
    EXPECT_EQ(told->MessageTitle(), QStringLiteral("Servers"));
    EXPECT_EQ(
        told->MessageText(),
        QStringLiteral("The tracker \"Endless\" did not finish its list within 2 seconds; the listing was "
                       "stopped."));
    // The message may show before the task is gone, so the final status is read only after the
    // task has disappeared.
    ASSERT_TRUE(WaitFor([&] { return !servers.SearchTrackServTask(id); }));
    EXPECT_EQ(servers.Tree().StatusText(id), "Closed");
    EXPECT_EQ(win->Tree()->model()->index(1, 0).data().toString(), QStringLiteral("Endless"));
}

TEST_F(ServersWindowTest, ConnectWindowSavesABookmarkAndStaysOpen) {
    // The handler has to be registered before DoShowConnect opens the window. The one for the file
    // dialog is nested for the same reason: it is set just before the click that brings that
    // dialog up.
    WhenModal([&](QWidget* modal) {
        auto* login = qobject_cast<CMyLoginWin*>(modal);
        ASSERT_TRUE(login);
        // Address, login, password and the secure flag are the four values read back from the
        // bookmark at the end.
        login->SetInfo(QStringLiteral("chat.example.org:5600"), QStringLiteral("alice"), QStringLiteral("pw"),
                       true);
        WhenModal([](QWidget* dialog) {
            auto* save = qobject_cast<QFileDialog*>(dialog);
            ASSERT_TRUE(save);
            EXPECT_EQ(save->windowTitle(), QStringLiteral("Save Bookmark As:"));
            SaveAs(save, QStringLiteral("Office.vbm"));
        });
        login->SaveButton()->click();
        // Saving must not close the connect window, so this is checked before Hit(2) is sent.
        EXPECT_TRUE(login->isVisible());
        login->Hit(2);
    });
    frontEnd->DoShowConnect();
    SMyBookmark read;
    // Only a bare file name was typed, so finding the file here also shows that the dialog was in
    // the bookmarks folder.
    const QString path = QDir(app->Servers().BookmarksFolder()).filePath(QStringLiteral("Office.vbm"));
    ASSERT_TRUE(QFileInfo::exists(path));
    ASSERT_TRUE(app->Servers().ReadBookmark(path, read));
    EXPECT_EQ(read.address, "chat.example.org:5600");
    EXPECT_EQ(read.login, "alice");
    EXPECT_EQ(read.password, "pw"); // from the keyring
    EXPECT_TRUE(read.secure);
    // Id 0 stands for the Bookmarks row. The new entry has to appear there without the test asking
    // for a reload.
    EXPECT_EQ(app->Servers().Tree().VisibleServers(0).size(), 1u);
}

// The place and column widths a user gave the window, as the next opening shows them.
struct SShownPlace {
    // QWidget::geometry() leaves out the window frame, and setGeometry takes the same rectangle,
    // so the two can be compared directly.
    QRect geometry;
    int nameWidth = 0;
    int usersWidth = 0;
    bool operator==(const SShownPlace&) const = default;
};

SShownPlace PlaceOf(const CMyServersWin& win) {
    return {win.geometry(), win.Tree()->columnWidth(CMyServerTreeModel::NameColumn),
            win.Tree()->columnWidth(CMyServerTreeModel::UsersColumn)};
}

// GoogleTest prints values through this operator, so a failed comparison reads like "130,95
// 530x350 columns 260/55" instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const SShownPlace& p) {
    const QRect& g = p.geometry;
    return os << g.x() << "," << g.y() << " " << g.width() << "x" << g.height() << " columns " << p.nameWidth
              << "/" << p.usersWidth;
}

TEST_F(ServersWindowTest, PlaceAndColumnWidthsComeBackOnReopenAndAfterARestart) {
    frontEnd->KeyCommand(1029);
    // The pointer turns null if the window is deleted, which lets the wait after close() test it
    // without touching freed memory.
    QPointer<CMyServersWin> win = frontEnd->Servers()->Window();
    ASSERT_TRUE(win && win->isVisible());
    const SShownPlace chosen{QRect(130, 95, 530, 350), 260, 55};
    ASSERT_NE(PlaceOf(*win), chosen); // the defaults differ, so the check below means something
    win->setGeometry(chosen.geometry);
    win->Tree()->setColumnWidth(CMyServerTreeModel::NameColumn, chosen.nameWidth);
    win->Tree()->setColumnWidth(CMyServerTreeModel::UsersColumn, chosen.usersWidth);
    // Confirms that the window took the values as given. If a minimum size changed them, the test
    // stops here and not at the reopening, where it would look like a lost preference.
    ASSERT_EQ(PlaceOf(*win), chosen);
    win->close();
    // The old window must be gone or disposed before the command is sent again, so that the next
    // check looks at a newly opened one.
    ASSERT_TRUE(WaitFor([&] { return win.isNull() || win->IsDisposed(); }));

    frontEnd->KeyCommand(1029);
    win = frontEnd->Servers()->Window();
    ASSERT_TRUE(win && win->isVisible());
    EXPECT_EQ(PlaceOf(*win), chosen);

    // Quitting writes the preferences with the window still open; the next run opens it the same.
    SMyPrefsWindowState state;
    // The state is collected while the front end and its window still exist; both objects are
    // destroyed right after the preferences are written.
    frontEnd->GetPrefsWindowState(state);
    app->Prefs().WritePrefs(state);
    app.reset();
    frontEnd.reset();
    CreateProgram(false);
    app->StartUp();
    Pump(50);
    frontEnd->CloseAbout();
    ASSERT_TRUE(
        WaitFor([&] { return frontEnd->Servers()->Window() && frontEnd->Servers()->Window()->isVisible(); }));
    EXPECT_EQ(PlaceOf(*frontEnd->Servers()->Window()), chosen);

    // Closed before quitting, it stays closed at the next start.
    frontEnd->Servers()->Window()->close();
    // The flag has to change with the close itself, since the preferences are written next without
    // waiting for events.
    EXPECT_FALSE(app->Servers().WindowPlace().visible);
    frontEnd->GetPrefsWindowState(state);
    app->Prefs().WritePrefs(state);
    app.reset();
    frontEnd.reset();
    CreateProgram(false);
    app->StartUp();
    frontEnd->CloseAbout();
    // The windows open at the quit come back together: once the tasks window shows, the rest would have.
    ASSERT_TRUE(WaitFor([&] { return frontEnd->TasksWindow()->isVisible(); }));
    // That a window does not open cannot be waited for, so a little extra time is given for a late
    // one to show up.
    Pump(50);
    EXPECT_FALSE(frontEnd->Servers()->Window());
}

TEST_F(ServersWindowTest, BookmarkingTheCurrentServerIsOfferedOnlyWhileConnected) {
    // An error that escapes the program's event handling is reported with where it was raised.
    try {
        BookmarkCurrentServer();
    } catch (const SError& e) {
        FAIL() << "error " << e.errClass << "/" << e.code << " (system " << e.extra << ") raised at "
               << e.file << ":" << e.line;
    }
}

void ServersWindowTest::BookmarkCurrentServer() {
    CMyToolbar* toolbar = frontEnd->MainWindow()->Toolbar();
    // The same command number that KeyCommand gets in the other tests to open the Servers window,
    // here reached through its toolbar button.
    QToolButton* serversButton = toolbar->Button(1029);
    QToolButton* bookmarkButton = toolbar->Button(1046);
    ASSERT_TRUE(serversButton && bookmarkButton);
    serversButton->click();
    CMyServersWin* win = frontEnd->Servers()->Window();
    ASSERT_TRUE(win && win->isVisible());
    const QModelIndex bookmarksRow = app->Servers().Tree().TopRowIndex(0);
    // Builds a new menu on every call, so the answer reflects the connection at that moment. A
    // missing entry is reported as a failure of its own; returning false alone would pass for a
    // disabled one.
    auto menuOffers = [&] {
        std::unique_ptr<QMenu> menu(win->NewContextMenu(bookmarksRow));
        for (QAction* action : menu->actions())
            if (action->text() == QStringLiteral("Bookmark Current Server...")) return action->isEnabled();
        ADD_FAILURE() << "the menu has no entry to bookmark the current server";
        return false;
    };
    EXPECT_FALSE(bookmarkButton->isEnabled());
    EXPECT_FALSE(win->AddBookmarkButton()->isEnabled());
    EXPECT_FALSE(menuOffers());

    ConnectAndAgree();
    // Only the toolbar button is waited for. The window's button and the menu are checked right
    // after it, so all three have to follow the connection together.
    ASSERT_TRUE(WaitFor([&] { return bookmarkButton->isEnabled(); }));
    EXPECT_TRUE(win->AddBookmarkButton()->isEnabled());
    EXPECT_TRUE(menuOffers());

    QString startFolder;
    WhenModal([&](QWidget* dialog) {
        auto* save = qobject_cast<QFileDialog*>(dialog);
        ASSERT_TRUE(save);
        // Read before the dialog is accepted, and kept outside the handler because the dialog may
        // be gone by the time it is compared.
        startFolder = save->directory().absolutePath();
        SaveAs(save, QStringLiteral("Here.vbm"));
    });
    bookmarkButton->click();
    EXPECT_EQ(startFolder, QDir(app->Servers().BookmarksFolder()).absolutePath());
    SMyBookmark read;
    ASSERT_TRUE(app->Servers().ReadBookmark(
        QDir(app->Servers().BookmarksFolder()).filePath(QStringLiteral("Here.vbm")), read));
    EXPECT_EQ(read.address, server.Address());
    // An ASSERT, because the next line indexes the first element. The name "Here" is the file name
    // without its extension.
    ASSERT_EQ(app->Servers().Tree().VisibleServers(0).size(), 1u);
    EXPECT_EQ(app->Servers().Tree().VisibleServers(0)[0]->name, "Here");

    app->DoDisconnect();
    ASSERT_TRUE(WaitFor([&] { return !bookmarkButton->isEnabled(); }));
    EXPECT_FALSE(win->AddBookmarkButton()->isEnabled());
    EXPECT_FALSE(menuOffers());
}

TEST(SingleProgram, ASecondLaunchHandsItsLinkToTheRunningProgram) {
    // Declared before the processes, so the folders are removed only after both QProcess objects
    // are destroyed.
    QTemporaryDir home, runtime;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Both launches get the same runtime folder and the same home, which is how the second finds
    // the first; a copy of the program already running on the desktop stays out of it.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    QProcess first;
    first.setProcessEnvironment(env);
    first.start(QStringLiteral(VANTREL_PROGRAM), {QStringLiteral("--home"), home.path()});
    ASSERT_TRUE(first.waitForStarted(10000));
    // The socket path is worked out in this process, so it needs the children's runtime folder for
    // the moment of the call.
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    const QString socket = CMySingleInstance(home.path()).SocketPath();
    qunsetenv("XDG_RUNTIME_DIR");
    // A started process is not yet listening. If the second launch came before the socket existed,
    // it could find no running program to hand its link to.
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(socket); }, 60000));

    // The second launch hands the link over and ends; the first one keeps running.
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(VANTREL_PROGRAM), {QStringLiteral("--home"), home.path(),
                                                   QStringLiteral("vantrel://guest@127.0.0.1:1/Files")});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    // Checked before the kill: handing over the link must not have ended the first program.
    EXPECT_EQ(first.state(), QProcess::Running);
    first.kill();
    first.waitForFinished(5000);
}

} // namespace
