// Modal windows and the windows that go away while they run: a box stays usable when the window in front
// of it when it opened closes meanwhile (the splash after its second, a private chat when the connection
// drops), and answering it afterwards neither frees anything twice nor reaches a deleted window.
#include "GuiTestSupport.h"

#include "client/Conversation.h"
#include "protocol/Catalogue.h"
#include "ui/CMyAboutWin.h"
#include "ui/CMyPrivateChatWin.h"
#include "ui/MessageWindows.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

bool SplashShown() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<CMyAboutWin*>(w) && w->isVisible()) return true;
    return false;
}

struct SStartupBoxCase {
    const char* name;
    bool soundFailed;     // no sound player: box 138 at start
    const char* document; // a file given on the command line that is not a bookmark
    const char* textPart; // what the box says
};

class StartupBoxUnderSplash : public GuiTest, public ::testing::WithParamInterface<SStartupBoxCase> {};

TEST_P(StartupBoxUnderSplash, OutlivesTheSplashAndIsAnsweredAfterIt) {
    const SStartupBoxCase& c = GetParam();
    CreateProgram();
    if (c.soundFailed) app->SetConnectionFlags(kConn_SoundFailed);
    app->StartUp();
    if (c.document) {
        const QString path = home.filePath(QString::fromLatin1(c.document));
        QTimer::singleShot(0, app.get(), [this, path] { app->RunGuarded([&] { app->OpenDocument(path); }); });
    }

    // The box comes up while the splash is on screen; the splash then closes by itself.
    bool splashSeen = false;
    QPointer<QWidget> box;
    QString text;
    bool answered = false;
    WhenTrue(
        [&] {
            if (SplashShown()) splashSeen = true;
            auto* question = qobject_cast<CMyQuestionWin*>(QApplication::activeModalWidget());
            if (question && splashSeen) box = question;
            return box && box->isVisible() && !SplashShown();
        },
        [&] {
            auto* question = qobject_cast<CMyQuestionWin*>(box.data());
            text = question->Text();
            question->ButtonAt(1)->click();
            answered = true;
        });
    ASSERT_TRUE(WaitFor([&] { return answered; }, 10000)) << "splash seen: " << splashSeen;
    EXPECT_TRUE(text.contains(QLatin1String(c.textPart))) << text.toStdString();
    EXPECT_TRUE(WaitFor([&] { return box.isNull() || !box->isVisible(); }));
}

INSTANTIATE_TEST_SUITE_P(Cases, StartupBoxUnderSplash,
                         ::testing::Values(SStartupBoxCase{"NotABookmark", false, "notes.txt", "notes.txt"},
                                           SStartupBoxCase{"NoSoundPlayer", true, nullptr, "no sounds"}),
                         [](const ::testing::TestParamInfo<SStartupBoxCase>& info) {
                             return std::string(info.param.name);
                         });

class DialogLifetime : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        server.users = {{4, 132, 0, "Plain"}};
    }
};

TEST_F(DialogLifetime, SubjectBoxOfAPrivateChatSurvivesTheConnectionDropping) {
    StartProgram();
    ConnectAndAgree();
    SMyPrivateChat& chat = app->Conversation().AddChat(7);
    frontEnd->Conversation().OpenPrivateChatWindow(7, *chat.users);
    QPointer<CMyPrivateChatWin> win = frontEnd->Conversation().PrivateChatWindow(7);
    ASSERT_NE(win, nullptr);
    frontEnd->BringToFront(win);
    Pump(20);

    // In the subject box: the server drops the connection, the chat closes under the box, the box that
    // says so is answered, then OK in the subject box.
    bool answered = false;
    QString lostText;
    WhenModal([&](QWidget* modal) {
        QPointer<QWidget> subjectBox = qobject_cast<CMyChatSubjectWin*>(modal);
        ASSERT_FALSE(subjectBox.isNull());
        subjectBox->findChild<QLineEdit*>()->setText(QStringLiteral("Plans"));
        for (PeerConnection* connection : server.Peer().Connections())
            connection->Close();
        WhenTrue([] { return qobject_cast<CMyQuestionWin*>(QApplication::activeModalWidget()) != nullptr; },
                 [&] {
                     auto* lost = qobject_cast<CMyQuestionWin*>(QApplication::activeModalWidget());
                     lostText = lost->Text();
                     lost->ButtonAt(1)->click();
                 });
        WhenTrue(
            [&, subjectBox] {
                return !app->IsConnected() && !frontEnd->Conversation().PrivateChatWindow(7) &&
                       (win.isNull() || !win->isVisible()) && subjectBox &&
                       QApplication::activeModalWidget() == subjectBox;
            },
            [&, subjectBox] {
                FindButton(subjectBox, QStringLiteral("OK"))->click();
                answered = true;
            });
    });
    QTest::mouseClick(FindButton(win, QStringLiteral("Set Subject")), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return answered; }, 10000));
    EXPECT_FALSE(lostText.isEmpty());
    EXPECT_TRUE(WaitFor([&] { return win.isNull() || !win->isVisible(); }));
    EXPECT_EQ(server.CountReceived(Tran_SetChatSubject), 0);
}

} // namespace
