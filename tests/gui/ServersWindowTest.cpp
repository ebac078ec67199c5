// The Servers window driven as a user would: searching, deleting a tracker row, saving a bookmark from the
// connect window; and a link handed to the running program by a second launch.
#include "GuiTestSupport.h"

#include "platform/SingleInstance.h"
#include "servers/CMyTracker.h"
#include "ui/CMyLoginWin.h"
#include "ui/CMyQtFrontEnd.h"
#include "ui/servers/CMyQtServersFrontEnd.h"
#include "ui/servers/CMyServersWin.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

namespace {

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

class ServersWindowTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        StartProgram();
        app->Servers().SetCredentialStore(std::make_unique<CMyMemoryCredentialStore>());
    }
};

TEST_F(ServersWindowTest, SearchFieldFiltersOnEnterAndDeleteRemovesATracker) {
    CMyTracker& servers = app->Servers();
    while (!servers.Trackers().empty())
        servers.RemoveItem(servers.Tree().TopRowIndex(servers.Trackers().front().id));
    const uint16_t id = servers.AddTrackerInList({{}, {}, "tracker.example.org", "Test Tracker", {}, 0, 0});
    servers.AddListFromData(id, Listing());
    frontEnd->KeyCommand(1029); // F1: the Servers window
    CMyServersWin* win = frontEnd->Servers()->Window();
    ASSERT_TRUE(win && win->isVisible());
    EXPECT_EQ(win->CountLabel()->text(), QStringLiteral("3/3"));

    QTest::keyClicks(win->SearchField(), QStringLiteral("music -jazz"));
    QTest::keyClick(win->SearchField(), Qt::Key_Return);
    QAbstractItemModel* shown = win->Tree()->model();
    const QModelIndex trackerRow = shown->index(1, 0);
    ASSERT_EQ(shown->rowCount(trackerRow), 1);
    EXPECT_EQ(shown->index(0, 0, trackerRow).data().toString(), QStringLiteral("Music Box"));
    EXPECT_EQ(win->CountLabel()->text(), QStringLiteral("1/3"));

    win->Tree()->setCurrentIndex(trackerRow);
    FindButton(win, QStringLiteral("Delete"))->click();
    EXPECT_TRUE(servers.Trackers().empty());
    EXPECT_EQ(shown->rowCount(), 1); // the Bookmarks row stays
}

TEST_F(ServersWindowTest, ConnectWindowSavesABookmarkAndStaysOpen) {
    WhenModal([&](QWidget* modal) {
        auto* login = qobject_cast<CMyLoginWin*>(modal);
        ASSERT_TRUE(login);
        login->SetInfo(QStringLiteral("chat.example.org:5600"), QStringLiteral("alice"), QStringLiteral("pw"),
                       true);
        WhenModal([](QWidget* dialog) {
            auto* save = qobject_cast<QFileDialog*>(dialog);
            ASSERT_TRUE(save);
            EXPECT_EQ(save->windowTitle(), QStringLiteral("Save Bookmark As:"));
            save->selectFile(QStringLiteral("Office.vbm"));
            static_cast<QDialog*>(save)->accept();
        });
        login->SaveButton()->click();
        EXPECT_TRUE(login->isVisible());
        login->Hit(2);
    });
    frontEnd->DoShowConnect();
    SMyBookmark read;
    const QString path = QDir(app->Servers().BookmarksFolder()).filePath(QStringLiteral("Office.vbm"));
    ASSERT_TRUE(QFileInfo::exists(path));
    ASSERT_TRUE(app->Servers().ReadBookmark(path, read));
    EXPECT_EQ(read.address, "chat.example.org:5600");
    EXPECT_EQ(read.login, "alice");
    EXPECT_EQ(read.password, "pw"); // from the keyring
    EXPECT_TRUE(read.secure);
    EXPECT_EQ(app->Servers().Tree().VisibleServers(0).size(), 1u);
}

TEST(SingleProgram, ASecondLaunchHandsItsLinkToTheRunningProgram) {
    QTemporaryDir home, runtime;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    QProcess first;
    first.setProcessEnvironment(env);
    first.start(QStringLiteral(VANTREL_PROGRAM), {QStringLiteral("--home"), home.path()});
    ASSERT_TRUE(first.waitForStarted(10000));
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    const QString socket = CMySingleInstance(home.path()).SocketPath();
    qunsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(socket); }, 60000));

    // The second launch hands the link over and ends; the first one keeps running.
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(VANTREL_PROGRAM), {QStringLiteral("--home"), home.path(),
                                                   QStringLiteral("vantrel://guest@127.0.0.1:1/Files")});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
    first.kill();
    first.waitForFinished(5000);
}

} // namespace
