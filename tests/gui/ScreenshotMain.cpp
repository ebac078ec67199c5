// vantrel-gui-shots OUTDIR: runs the windowed program against the chat server with a few users chatting,
// opens every window in turn and saves a picture of each as OUTDIR/<window>.png. Windows the session core
// cannot be brought up from a scripted server alone (modal composing windows, a private chat) are made
// directly with sample content.
#include "GuiTestSupport.h"

#include "base/SError.h"
#include "client/CMyUserListView.h"
#include "client/MacText.h"
#include "platform/ClientHome.h"
#include "ui/CMyAboutWin.h"
#include "ui/CMyBannerToolbarWin.h"
#include "ui/CMyChatView.h"
#include "ui/CMyOptionsWin.h"
#include "ui/CMyPrivateChatWin.h"
#include "ui/CMyPublicChatWin.h"
#include "ui/CMySecretWin.h"
#include "ui/CMyTasksWin.h"
#include "ui/CMyUserInfoWin.h"
#include "ui/CMyUserListWin.h"
#include "ui/CMyWizard.h"
#include "ui/MessageWindows.h"
#include "ui/PrivMsgWindows.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTabWidget>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QString gOut;
int gSaved = 0;

void Save(QWidget* w, const QString& name) {
    Pump(120);
    const QString path = QDir(gOut).filePath(name + QStringLiteral(".png"));
    if (w->grab().save(path)) {
        ++gSaved;
        std::printf("saved %s\n", qPrintable(path));
    } else {
        std::printf("could not save %s\n", qPrintable(path));
    }
}

void ShowAndSave(QWidget* w, const QString& name) {
    w->show();
    w->raise();
    Save(w, name);
    w->hide();
}

QWidget* LastMessageWindow() {
    QWidget* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<CMyMessageWin*>(w) && w->isVisible()) found = w;
    return found;
}

} // namespace

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    if (argc < 2) {
        std::fputs("usage: vantrel-gui-shots OUTDIR\n", stderr);
        return 2;
    }
    gOut = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(gOut);

    QTemporaryDir home;
    ClientHome::SetOverride(home.path());
    GuiServer server;
    server.users = {{1, 0, 3, "Mara"},
                    {2, 131, 2, "Sysop"},
                    {3, 142, 1, "Idle Ike"},
                    {4, 150, 0, "Quinn"},
                    {5, 163, 0x0C, "Caf\x8E Noir"}};
    server.clientInfo = "Name: Quinn\rAccount: guest\rAddress: 127.0.0.1\r\rClient: Vantrel 1.9.5\r"
                        "Connected for 0:42:17\rDownloads: none\rUploads: none";
    if (!server.Start()) return 1;

    CMyQtFrontEnd frontEnd;
    CMyApplication app(frontEnd);
    frontEnd.CreateWindows();
    app.Prefs().SetUserName("Demo");
    app.Prefs().SetIconID(136);
    app.Prefs().Options().showJoinLeave = true;
    SMyPrefsWindowState state;
    state.main = {true, true, {30, 30, 500, 150}};
    state.tasks = {true, true, {30, 230, 350, 430}};
    state.chat = {true, true, {520, 30, 1020, 380}};
    state.users = {true, true, {520, 420, 820, 740}};
    app.Prefs().WritePrefs(state);
    app.StartUp();
    frontEnd.PlaceWindowsFromPrefsFile();

    // The splash, as it shows at start-up.
    WaitFor(
        [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (qobject_cast<CMyAboutWin*>(w) && w->isVisible()) return true;
            return false;
        },
        2000);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<CMyAboutWin*>(w) && w->isVisible()) Save(w, QStringLiteral("about"));
    frontEnd.CloseAbout();

    Save(frontEnd.UsersWindow(), QStringLiteral("users-not-connected"));
    Save(frontEnd.MainWindow(), QStringLiteral("main-not-connected"));

    // The connect window, then the agreement with the login tasks behind it.
    WhenModal([&](QWidget* modal) {
        const QList<QLineEdit*> fields = modal->findChildren<QLineEdit*>();
        if (!fields.isEmpty()) fields.first()->setText(QString::fromLatin1(server.Address()));
        Save(modal, QStringLiteral("connect"));
        WhenModal([&](QWidget* agreement) {
            Save(agreement, QStringLiteral("agreement"));
            Save(frontEnd.TasksWindow(), QStringLiteral("tasks"));
            FindButton(agreement, QStringLiteral("Agree"))->click();
        });
        FindButton(modal, QStringLiteral("Connect"))->click();
    });
    frontEnd.DoShowConnect();
    WaitFor([&] { return app.IsConnected() && app.GetUserListView().GetItemCount() >= 6; });

    // A few users chatting: arrivals show in the transcript; relayed lines follow once the session shows
    // them.
    server.UserJoins({6, 171, 0, "Ravi"});
    server.UserJoins({7, 129, 0, "Lin"});
    server.SendChat("\r         Mara:  has anyone tried the new build?");
    server.SendChat("\r        Quinn:  yes, works nicely here");
    server.SendChat("\r *** Ravi waves");
    Pump(400);
    Save(frontEnd.ChatWindow(), QStringLiteral("public-chat"));
    Save(frontEnd.UsersWindow(), QStringLiteral("users"));
    Save(frontEnd.MainWindow(), QStringLiteral("main"));
    frontEnd.MainWindow()->InfoBar()->Toggle();
    Save(frontEnd.MainWindow(), QStringLiteral("main-task-counts"));
    frontEnd.MainWindow()->InfoBar()->Toggle();

    app.DoGetClientInfo(4, "Quinn");
    WaitFor([&] { return frontEnd.UserInfoWindow(4) && !frontEnd.UserInfoWindow(4)->Text().isEmpty(); });
    if (frontEnd.UserInfoWindow(4)) Save(frontEnd.UserInfoWindow(4), QStringLiteral("user-info"));

    WhenModal([&](QWidget* modal) {
        auto* win = qobject_cast<CMyOptionsWin*>(modal);
        if (!win) return;
        for (int i = 0; i < win->Tabs()->count(); ++i) {
            win->Tabs()->setCurrentIndex(i);
            Save(win, QStringLiteral("options-") + win->Tabs()->tabText(i).toLower());
        }
        FindButton(win, QStringLiteral("Cancel"))->click();
    });
    frontEnd.DoOptions();

    CMyWizard wizard(app.Prefs().BeginWizard());
    wizard.show();
    for (int page = 1; page <= 4; ++page) {
        Save(&wizard, QStringLiteral("wizard-%1").arg(page));
        wizard.next();
    }
    wizard.hide();

    WhenModal([&](QWidget* modal) {
        Save(modal, QStringLiteral("confirm-quit"));
        FindButton(modal, QStringLiteral("Cancel"))->click();
    });
    app.ConfirmQuit();

    CMyConfirmDisconnectWin confirmDisconnect(
        QStringLiteral("Confirm Disconnect"),
        QStringLiteral(
            "You are currently connected to \"Test Server\" with 1 transfer task in progress.  "
            "Disconnecting will cancel your transfer task.  Are you sure you want to disconnect from this "
            "Server?"),
        {QStringLiteral("Disconnect"), QStringLiteral("Cancel"), QStringLiteral("Disconnect when Complete")},
        1002);
    ShowAndSave(&confirmDisconnect, QStringLiteral("confirm-disconnect"));
    SMyWaitWindowInfo waitInfo;
    waitInfo.title = QStringLiteral("Waiting for Tasks to Complete");
    waitInfo.remaining = [] { return 2ul; };
    waitInfo.text = [] {
        return QStringLiteral("There are 2 tasks remaining.  When they are complete,  Vantrel will quit.");
    };
    waitInfo.buttons = {QStringLiteral("Cancel"), QStringLiteral("Quit Now")};
    CMyWaitWin wait(waitInfo);
    ShowAndSave(&wait, QStringLiteral("wait-quit"));

    WhenModal([&](QWidget* modal) {
        Save(modal, QStringLiteral("message-box-149"));
        FindButton(modal, QStringLiteral("Cancel"))->click();
    });
    frontEnd.AskMessageBox(149, {QStringLiteral("Quinn")});

    app.DisplayStandardMessage("Administrator Message", "The server restarts at midnight.", 1001, 0, true);
    if (QWidget* m = LastMessageWindow()) {
        Save(m, QStringLiteral("administrator-message"));
        m->close();
    }
    app.Error(SError(ErrClass::Network, 102));
    if (QWidget* m = LastMessageWindow()) {
        Save(m, QStringLiteral("error-network"));
        m->close();
    }
    app.Error(SError(ErrClass::FileSystem, 120));
    if (QWidget* m = LastMessageWindow()) {
        Save(m, QStringLiteral("error-alert"));
        m->close();
    }

    // Composing windows and a private chat, with sample content.
    CMySendPrivMsgWin send(QStringLiteral("Quinn"), {});
    send.Editor()->setPlainText(QStringLiteral("Are you around later for the upload?"));
    ShowAndSave(&send, QStringLiteral("send-private-message"));
    CMyPrivMsgWin received(1, 4, QStringLiteral("Quinn"));
    received.SetContent(QStringLiteral("Sure, after eight."),
                        QStringLiteral("Are you around later for the upload?"), false);
    ShowAndSave(&received, QStringLiteral("private-message"));
    CMySendPrivMsgWin reply(QStringLiteral("Quinn"), QStringLiteral("Sure, after eight."));
    ShowAndSave(&reply, QStringLiteral("reply-private-message"));
    CMyCouldNotSendPrivMsgWin couldNot(QStringLiteral("Lin"), QStringLiteral("See you tomorrow!"));
    ShowAndSave(&couldNot, QStringLiteral("could-not-send"));
    CMyBroadcastWin broadcast;
    broadcast.Editor()->setPlainText(QStringLiteral("Maintenance in ten minutes."));
    ShowAndSave(&broadcast, QStringLiteral("broadcast"));
    CMyUserListView members;
    members.AddUser(4, 150, 0, "Quinn", 5);
    members.AddUser(100, 136, 0, "Demo", 4);
    CMyPrivateChatWin privateChat(77, members);
    privateChat.SetSubject(QStringLiteral("Release planning"));
    privateChat.Transcript()->Append(
        QStringLiteral("\r <<< Quinn has joined >>>\r        Quinn:  shall we?"));
    ShowAndSave(&privateChat, QStringLiteral("private-chat"));
    CMyChatInviteWin invite(77, QStringLiteral("Quinn"));
    ShowAndSave(&invite, QStringLiteral("chat-invitation"));
    CMyChatSubjectWin subject(QStringLiteral("Release planning"));
    ShowAndSave(&subject, QStringLiteral("chat-subject"));
    CMySecretWin secret;
    ShowAndSave(&secret, QStringLiteral("secret"));

    app.DoDisconnect();
    std::printf("%d pictures\n", gSaved);
    return gSaved > 0 ? 0 : 1;
}
