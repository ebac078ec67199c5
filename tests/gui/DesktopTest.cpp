// The program and the desktop around it: notifications through a notification service of the test's own,
// registered on the private session bus this program runs on (dbus-run-session), the option that turns
// them off, and the tray icon's state.
#include "GuiTestSupport.h"

#include "client/Prefs.h"
#include "peer/VantrelServer.h"
#include "platform/ClientHome.h"
#include "ui/CMyBannerToolbarWin.h"
#include "ui/CMyOptionsWin.h"
#include "ui/CMyPublicChatWin.h"
#include "ui/CMyTasksWin.h"
#include "ui/CMyTrayIcon.h"
#include "ui/PrivMsgWindows.h"
#include "ui/UDesktopNotifier.h"
#include "ui/files/CMyFileWindows.h"
#include "ui/files/CMyQtFilesFrontEnd.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeView>

#include <vector>

// The notification service as a desktop offers it, recording what it is asked to show.
class StandInNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // One recorded Notify call. `replaces` is the id the caller passed in, 0 for a new
    // notification, and `id` is the one the service answered with, which a test hands to Click()
    // to act on that notification.
    struct SCall {
        uint id;
        uint replaces;
        QString summary;
        QString body;
        QStringList actions;
    };
    // In order of arrival. The calls come in over the bus, so a test has to wait for them with
    // WaitFor instead of looking right after the event that causes them.
    std::vector<SCall> calls;
    // The answer of GetCapabilities. A test that needs a different set changes it before the
    // service is registered, so that no caller can have read the earlier list.
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("actions")};

public slots:
    QStringList GetCapabilities() { return capabilities; }
    // Qt exports the slot under its own name and takes the D-Bus signature from the parameter
    // types (`susssasa{sv}i`), so neither the name nor the types may change, even for the
    // parameters that are ignored here.
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout) {
        (void)app;
        (void)icon;
        (void)hints;
        (void)timeout;
        // A replacing call keeps the id it names; a new one gets the next number, counted up
        // before use so that 0 is not handed out. Calls with `replaces` 0, 0, 1 are answered 1, 2,
        // 1.
        const uint id = replaces ? replaces : ++fNext;
        calls.push_back({id, replaces, summary, body, actions});
        return id;
    }
    // The record stays in `calls`, so a notification that is withdrawn still counts as having been
    // shown.
    void CloseNotification(uint id) { (void)id; }

private:
    uint fNext = 0;
};

namespace {

// The name Qt keeps the connection under within this process, not a name on the bus.
// QDBusConnection(kStandIn) gives the same connection wherever it is written, which is how
// TearDown() and Click() get at it.
const QString kStandIn = QStringLiteral("vantrel-test-notifications");

// Runs the program with a notification service that a test puts on the bus only if it calls
// RegisterService(). Without that call the program finds nobody under the service's name, which
// one of the tests relies on.
class Desktop : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // The two senders of the tests; the same records are passed to ReceiveMessage().
        server.users = {{4, 132, 0, "Plain"}, {5, 133, 0, "Quinn"}};
    }
    void TearDown() override {
        // Set only after both registrations went through, so a test without the service, or one
        // whose registration failed, has nothing to take back here.
        if (fRegistered) {
            QDBusConnection bus(kStandIn);
            bus.unregisterService(QString::fromLatin1(UDesktopNotifier::kService));
            bus.unregisterObject(QString::fromLatin1(UDesktopNotifier::kPath));
        }
        // Qt closes a named connection only when the last QDBusConnection object for it is gone,
        // so the local `bus` above has to leave its block before this line.
        QDBusConnection::disconnectFromBus(kStandIn);
        GuiTest::TearDown();
        // The setting is static and outlives the fixture; left on, it would change how closing the
        // main window behaves in the tests that follow.
        CMyTrayIcon::AssumeTrayForTests(false);
    }

    // The stand-in takes the service's name on a connection of its own, as another program would.
    void RegisterService() {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kStandIn);
        ASSERT_TRUE(bus.isConnected()) << "this test runs on a session bus of its own (dbus-run-session)";
        // The object goes up before the name: from the moment the name is on the bus a caller may
        // use it, and it must then find the object there.
        ASSERT_TRUE(bus.registerObject(QString::fromLatin1(UDesktopNotifier::kPath), &service,
                                       QDBusConnection::ExportAllSlots));
        // This fails when another connection already owns the name, as the real service of a
        // running desktop would, hence the private bus.
        ASSERT_TRUE(bus.registerService(QString::fromLatin1(UDesktopNotifier::kService)));
        fRegistered = true;
    }

    void StartConnected() {
        // The service is there before the program starts, so the notifier finds it whenever it
        // first looks.
        RegisterService();
        StartProgram();
        ConnectAndAgree();
    }

    // The user turned to another program.
    void GoAway() {
        // Lets window activations that are still under way arrive first; a late one would make a
        // window active again after the next line.
        Pump(50);
        // Takes the active window away inside Qt only, with no second program needed. The
        // assertion below checks that the front end sees it the same way.
        QApplication::setActiveWindow(nullptr);
        ASSERT_FALSE(frontEnd->IsProgramActive());
    }

    // A private message from `from`; returns once its window exists.
    void ReceiveMessage(const SGuiUser& from, const QByteArray& text) {
        // Counted before sending, as the wait is for exactly one window more. Each message
        // therefore has to open a window of its own, also a second one from the same sender.
        const int before = int(CountMessageWindows());
        server.SendPrivateMessage(from, text);
        ASSERT_TRUE(WaitFor([&] { return int(CountMessageWindows()) == before + 1; }));
    }

    // Counts only windows on screen, unlike CountMessageWindows(), which also finds those that
    // exist but are still held back.
    template <class Window> static int CountVisible() {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<Window*>(w) && w->isVisible()) ++n;
        return n;
    }

    // Hidden windows count too: a message that comes while the program is minimised or in the tray
    // has its window before the user gets to see it.
    static qsizetype CountMessageWindows() {
        qsizetype n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<CMyPrivMsgWin*>(w)) ++n;
        return n;
    }

    // Messages from one bus connection arrive in order: once a notification sent later is in, any sent
    // before it would be too.
    void ExpectOnlyTheLaterOne(const char* what) {
        // The program has to be away for Quinn's message to be announced at all. `calls` must be
        // empty on entry; otherwise the wait below ends at once on an old entry.
        GoAway();
        ReceiveMessage({5, 133, 0, "Quinn"}, "the later one");
        ASSERT_TRUE(WaitFor([&] { return !service.calls.empty(); })) << what;
        // An earlier message that was announced after all would be in the list by now and make
        // this 2.
        ASSERT_EQ(service.calls.size(), 1u) << what;
        EXPECT_TRUE(service.calls[0].summary.contains(QStringLiteral("Quinn"))) << what;
    }

    // Sends the signal a notification service emits when the user clicks a notification. `id` has
    // to be one that Notify() returned, so that the notifier can tell which notification is meant.
    void Click(uint id) {
        QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(UDesktopNotifier::kPath),
                                                         QString::fromLatin1(UDesktopNotifier::kInterface),
                                                         QStringLiteral("ActionInvoked"));
        // The order and types are those of ActionInvoked, an unsigned id and then the action's
        // key. "default" is the key for a click on the notification itself, which the first test
        // below finds among the offered actions.
        signal << id << QStringLiteral("default");
        ASSERT_TRUE(QDBusConnection(kStandIn).send(signal));
    }

    StandInNotifications service;

private:
    bool fRegistered = false;
};

// ChatLineNamesUser works on text alone, so this needs no program. The name has to stand as a
// whole word in any case of letters, and an empty name matches nothing. The speaker is reported
// even when the answer is false, and stays empty for the `***` lines.
TEST(ChatLineNamesUser, FindsTheNameAsAWordInLinesOfOthers) {
    struct {
        const char* line;
        const char* user;
        bool names;
        const char* speaker;
    } const cases[] = {
        {"\r         Quinn:  hey tester, ready?", "tester", true, "Quinn"},
        {"         Quinn:  TESTER?", "tester", true, "Quinn"},
        {"        tester:  hi tester", "tester", false, "tester"}, // the user's own line
        {"         Quinn:  testers unite", "tester", false, "Quinn"},
        {"         Quinn:  retester", "tester", false, "Quinn"},
        {" *** tester waves", "tester", false, ""},
        {" *** Quinn pokes tester", "tester", true, ""},
        {"         Quinn:  axb", "a.b", false, "Quinn"}, // the name is no pattern
        {"         Quinn:  hi a.b!", "a.b", true, "Quinn"},
        {"         Quinn:  anyone?", "", false, "Quinn"},
    };
    for (const auto& c : cases) {
        QString speaker;
        EXPECT_EQ(ChatLineNamesUser(QString::fromLatin1(c.line), QString::fromLatin1(c.user), &speaker),
                  c.names)
            << c.line;
        EXPECT_EQ(speaker, QString::fromLatin1(c.speaker)) << c.line;
    }
}

TEST_F(Desktop, APrivateMessageWhileAwayIsAnnouncedOnceAndTheClickBringsItsWindow) {
    StartConnected();
    GoAway();
    ReceiveMessage({4, 132, 0, "Plain"}, "Lunch at one?\rOr later.");
    ASSERT_TRUE(WaitFor([&] { return !service.calls.empty(); }));
    // Time for a second announcement of the same message to come in before the count is checked.
    Pump(200);
    ASSERT_EQ(service.calls.size(), 1u);
    // A reference into the vector, good only while no further call is recorded.
    const StandInNotifications::SCall& call = service.calls[0];
    EXPECT_EQ(call.summary, QStringLiteral("Private message from Plain"));
    EXPECT_EQ(call.body, QStringLiteral("Lunch at one?")) << "the first line";
    EXPECT_TRUE(call.actions.contains(QStringLiteral("default")));

    // Only one message was sent, so the search below can find only its window.
    CMyPrivMsgWin* message = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* m = qobject_cast<CMyPrivMsgWin*>(w)) message = m;
    ASSERT_NE(message, nullptr);
    // Meanwhile the user looked at the main window and then went elsewhere again.
    frontEnd->MainWindow()->showMinimized();
    // With the main window minimised and nothing active, the click has to do both: restore the
    // program and activate the message window.
    GoAway();
    Click(call.id);
    EXPECT_TRUE(WaitFor([&] { return QApplication::activeWindow() == message; }));
    EXPECT_FALSE(frontEnd->MainWindow()->isMinimized()) << "the program comes back with the window";
}

TEST_F(Desktop, NothingIsAnnouncedWhileTheProgramIsActiveOrTheOptionIsOff) {
    StartConnected();
    // Being active is established first; otherwise the silence that follows could have another
    // cause.
    frontEnd->MainWindow()->activateWindow();
    ASSERT_TRUE(WaitFor([&] { return frontEnd->IsProgramActive(); }));
    ReceiveMessage({4, 132, 0, "Plain"}, "while you are here");
    ExpectOnlyTheLaterOne("active");

    // The check above left Quinn's entry behind, and the next one needs an empty list.
    service.calls.clear();
    // Changed directly in the running program's options, without the options window.
    app->Prefs().Options().desktopNotifications = false;
    GoAway();
    ReceiveMessage({4, 132, 0, "Plain"}, "with the option off");
    // Switched on again only after the silenced message has its window, so the option was off all
    // the while it came in.
    app->Prefs().Options().desktopNotifications = true;
    ExpectOnlyTheLaterOne("option off");
}

TEST_F(Desktop, AChatLineNamingTheUserIsAnnouncedButNotTheUsersOwn) {
    StartConnected();
    GoAway();
    // The user's own line goes first: if it were announced, it would be the first entry and the
    // count below would be 2.
    server.SendChat("\r        tester:  hello all");
    server.SendChat("\r         Quinn:  Tester, are you there?");
    ASSERT_TRUE(WaitFor([&] { return !service.calls.empty(); }));
    Pump(200);
    ASSERT_EQ(service.calls.size(), 1u);
    // The chat line is split for display: the speaker goes into the summary, and the body starts
    // after the colon and the spaces.
    EXPECT_EQ(service.calls[0].summary, QStringLiteral("Quinn in the chat"));
    EXPECT_EQ(service.calls[0].body, QStringLiteral("Tester, are you there?"));
}

TEST_F(Desktop, AFinishedDownloadIsAnnouncedAndTheClickShowsTheTasks) {
    QTemporaryDir area;
    QFile file(area.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4000, 'n'));
    file.close();
    ServerConfig config;
    config.root = area.path();
    // With no agreement to accept, DoConnect alone completes the login.
    config.agreement.reset();
    ServerAccount admin;
    admin.login = "admin";
    admin.password = "pw";
    admin.name = "Admin";
    ASSERT_TRUE(VantrelServer::ParsePrivileges("all", admin.access));
    config.accounts.push_back(admin);
    VantrelServer files(config);
    // Port 0 lets the system choose a free one; files.Port() tells which when the address is put
    // together.
    ASSERT_TRUE(files.Listen(0, QHostAddress::LocalHost));
    RegisterService();
    StartProgram();
    // Style 0 is the list window, which the cast to CMyFileListWin below depends on, so it is set
    // before a file window opens.
    app->Prefs().Options().filesWindowStyle = 0;
    app->DoConnect("127.0.0.1:" + QByteArray::number(files.Port()), {}, "admin", "pw", false, false, false);
    ASSERT_TRUE(WaitFor([&] { return app->IsConnected(); }));
    frontEnd->KeyCommand(1006);
    CMyFileWin* win = frontEnd->Files()->FindFileWindow({});
    ASSERT_NE(win, nullptr);
    auto* list = qobject_cast<CMyFileListWin*>(win);
    ASSERT_NE(list, nullptr);
    QAbstractItemModel* model = list->View()->model();
    ASSERT_TRUE(WaitFor([&] { return model->rowCount() == 1; }));
    // The download command acts on the selected row, so the row is made current and selected as a
    // click would do.
    list->View()->selectionModel()->setCurrentIndex(model->index(0, 0), QItemSelectionModel::ClearAndSelect |
                                                                            QItemSelectionModel::Rows);
    // Away before the download starts, so that even a very quick one ends while the program is
    // inactive.
    GoAway();
    frontEnd->WindowHit(1100, 1, {}, win);
    ASSERT_TRUE(WaitFor([&] { return !service.calls.empty(); }, 20000));
    EXPECT_EQ(service.calls[0].summary, QStringLiteral("Download finished"));
    EXPECT_EQ(service.calls[0].body, QStringLiteral("notes.txt"));
    EXPECT_TRUE(QFileInfo::exists(QDir(ClientHome::DownloadsFolder()).filePath(QStringLiteral("notes.txt"))));

    // Hidden first, so that the click has to show the window and not merely activate it.
    frontEnd->TasksWindow()->hide();
    Click(service.calls[0].id);
    EXPECT_TRUE(WaitFor([&] { return QApplication::activeWindow() == frontEnd->TasksWindow(); }));
}

TEST_F(Desktop, TextsFromOtherUsersReachAMarkupReadingServiceEscaped) {
    // Added before the service is registered. The other tests leave the markup capability out.
    service.capabilities << QStringLiteral("body-markup");
    StartConnected();
    GoAway();
    ReceiveMessage({4, 132, 0, "Plain"}, "<a href=\"http://x\">click</a> & run");
    ASSERT_TRUE(WaitFor([&] { return !service.calls.empty(); }));
    // Quotes are escaped as well as angle brackets and the ampersand, so the service shows the
    // sender's text literally and makes no link of it.
    EXPECT_EQ(service.calls[0].body,
              QStringLiteral("&lt;a href=&quot;http://x&quot;&gt;click&lt;/a&gt; &amp; run"));
}

TEST_F(Desktop, WithoutANotificationServiceMessagesStillArrive) {
    // RegisterService() is left out on purpose, so nobody answers to the service's name.
    StartProgram();
    ConnectAndAgree();
    GoAway();
    ReceiveMessage({4, 132, 0, "Plain"}, "anyone?");
    // The notifier finds out through its first attempt, hence the wait. The second message then
    // takes the path of a notifier known to be unusable.
    EXPECT_TRUE(WaitFor([&] { return !frontEnd->Notifier()->IsUsable(); }));
    ReceiveMessage({4, 132, 0, "Plain"}, "still there?");
    EXPECT_EQ(frontEnd->Notifier()->DeliveredCount(), 0);
}

TEST_F(Desktop, TheDisplayTabChoosesNotificationsAndTheTrayAndTheFileKeepsThem) {
    StartProgram();
    ASSERT_TRUE(app->Prefs().Options().desktopNotifications) << "on by default";
    // Both are off at the start, so finding them on later shows that the dialog set them.
    ASSERT_FALSE(app->Prefs().Options().closeToTray || app->Prefs().Options().closeToTrayAsked);
    // Set up before DoOptions(), which returns only after the dialog is closed.
    WhenModal([](QWidget* modal) {
        auto* win = qobject_cast<CMyOptionsWin*>(modal);
        if (!win) return;
        QCheckBox* box = win->Box(QStringLiteral("Desktop Notifications"));
        if (!box || !box->isChecked()) return;
        EXPECT_EQ(win->Tabs()->tabText(win->Tabs()->indexOf(box->parentWidget())), QStringLiteral("Display"));
        box->setChecked(false);
        if (QCheckBox* tray = win->Box(QStringLiteral("Keep Running in the Tray When Closed")))
            tray->setChecked(true);
        if (QAbstractButton* save = FindButton(win, QStringLiteral("Save"))) save->click();
    });
    ASSERT_TRUE(frontEnd->DoOptions());
    EXPECT_FALSE(app->Prefs().Options().desktopNotifications);
    EXPECT_TRUE(app->Prefs().Options().closeToTray);
    EXPECT_TRUE(app->Prefs().Options().closeToTrayAsked)
        << "chosen in the options: the first close does not ask";

    QFile file(app->Prefs().PrefsPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    ASSERT_GT(bytes.size(), 784);
    // The bit is stored the other way round from the option: set means notifications are off.
    EXPECT_EQ(uint8_t(bytes[756]) & PrefsLayout::kOptNoDesktopNotifications,
              PrefsLayout::kOptNoDesktopNotifications);
    // A second preferences object on the same folder, so the values come from the file and not
    // from the running program's memory.
    CMyPreferences reread(QFileInfo(app->Prefs().PrefsPath()).path());
    reread.ReadPrefs();
    EXPECT_FALSE(reread.Options().desktopNotifications);
    EXPECT_TRUE(reread.Options().closeToTray && reread.Options().closeToTrayAsked);

    // A file from before the option has the bit clear: notifications are on.
    bytes[756] = char(uint8_t(bytes[756]) & ~PrefsLayout::kOptNoDesktopNotifications);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    // Read with only that one bit changed, so the result depends on nothing else in the file.
    CMyPreferences older(QFileInfo(app->Prefs().PrefsPath()).path());
    older.ReadPrefs();
    EXPECT_TRUE(older.Options().desktopNotifications);
}

TEST_F(Desktop, TheTrayTellsTheConnectionAndMarksUnreadMessages) {
    StartProgram();
    // The tray icon may come a little after the start, so its pointer is fetched only once it is
    // there.
    ASSERT_TRUE(WaitFor([&] { return frontEnd->Tray() != nullptr; }));
    CMyTrayIcon* tray = frontEnd->Tray();
    EXPECT_TRUE(tray->ToolTip().contains(QStringLiteral("Not Connected"))) << tray->ToolTip().toStdString();
    EXPECT_EQ(tray->ConnectAction()->text(), QStringLiteral("Connect..."));
    ConnectAndAgree();
    EXPECT_TRUE(WaitFor([&] {
        return tray->ToolTip().contains(QStringLiteral("Connected to: Test Server"));
    })) << tray->ToolTip().toStdString();
    EXPECT_EQ(tray->ConnectAction()->text(), QStringLiteral("Disconnect"));

    // Messages that come while the main window is minimised wait unseen until the program is back.
    const QImage plain = tray->Icon().pixmap(32, 32).toImage();
    frontEnd->MainWindow()->showMinimized();
    ReceiveMessage({4, 132, 0, "Plain"}, "one");
    ReceiveMessage({5, 133, 0, "Quinn"}, "two");
    // Both windows exist already, but stay unread because the main window is minimised.
    ASSERT_TRUE(WaitFor([&] { return tray->UnreadCount() == 2; })) << tray->UnreadCount();
    EXPECT_TRUE(tray->ToolTip().endsWith(QStringLiteral("2 unread private messages")));
    EXPECT_NE(tray->Icon().pixmap(32, 32).toImage(), plain) << "the icon carries a mark";
    // Show in the tray's menu brings the program back with its messages in front.
    tray->Menu()->actions().constFirst()->trigger();
    EXPECT_TRUE(WaitFor([&] { return tray->UnreadCount() == 0; })) << tray->UnreadCount();
    EXPECT_FALSE(frontEnd->MainWindow()->isMinimized());
    // Once nothing is unread, the icon is pixel for pixel the one from before the messages.
    EXPECT_EQ(tray->Icon().pixmap(32, 32).toImage(), plain);
}

TEST_F(Desktop, ClosingTheMainWindowAsksOnceThenHidesToTheTrayUntilShown) {
    // Has to come before the start: the session of a test run need not have a tray, and without
    // one the main window has nowhere to hide.
    CMyTrayIcon::AssumeTrayForTests(true);
    StartConnected();
    // The chat window has to be visible beforehand, or finding it hidden after the close would
    // prove nothing.
    ASSERT_TRUE(WaitFor([&] { return frontEnd->Tray() != nullptr && frontEnd->ChatWindow()->isVisible(); }));
    QString asked;
    // Prepared before close(), because the question runs inside that call. `asked` stays empty if
    // no box appears.
    AnswerModal(QStringLiteral("Keep Running"), &asked);
    frontEnd->MainWindow()->close();
    EXPECT_FALSE(asked.isEmpty()) << "the first close asks";
    EXPECT_TRUE(frontEnd->IsHiddenToTray());
    EXPECT_FALSE(frontEnd->MainWindow()->isVisible());
    EXPECT_FALSE(frontEnd->ChatWindow()->isVisible()) << "the other windows go along";
    EXPECT_TRUE(app->Prefs().Options().closeToTray && app->Prefs().Options().closeToTrayAsked);
    EXPECT_TRUE(app->IsConnected()) << "the program goes on";

    // A message while in the tray waits for the program to come back.
    ReceiveMessage({4, 132, 0, "Plain"}, "psst");
    ASSERT_TRUE(WaitFor([&] { return frontEnd->Tray()->UnreadCount() == 1; }));
    // The front end holds the window back while it is hidden, apart from the tray's count of
    // unread messages.
    EXPECT_EQ(frontEnd->WaitingMessageCount(), 1);

    frontEnd->Tray()->Menu()->actions().constFirst()->trigger();
    ASSERT_TRUE(WaitFor([&] { return frontEnd->MainWindow()->isVisible(); }));
    EXPECT_FALSE(frontEnd->IsHiddenToTray());
    EXPECT_TRUE(frontEnd->ChatWindow()->isVisible());
    EXPECT_EQ(frontEnd->WaitingMessageCount(), 0);
    // The held-back window is shown once, neither lost nor opened twice.
    EXPECT_EQ(CountVisible<CMyPrivMsgWin>(), 1);

    // Asked once: the next close goes to the tray at once.
    asked.clear();
    // No box is expected. If one came up it would be answered with Cancel and leave its trace in
    // `asked`, instead of blocking the test.
    AnswerModal(QStringLiteral("Cancel"), &asked);
    frontEnd->MainWindow()->close();
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_TRUE(frontEnd->IsHiddenToTray());
}

} // namespace

#include "DesktopTest.moc"
