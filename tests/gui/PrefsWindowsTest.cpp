// The options window, the first-run wizard and the window placement, through the preferences file.
#include "GuiTestSupport.h"

#include "client/Prefs.h"
#include "platform/ClientHome.h"
#include "ui/CMyBannerToolbarWin.h"
#include "ui/CMyOptionsWin.h"
#include "ui/CMyTasksWin.h"
#include "ui/CMyUserListWin.h"
#include "ui/CMyWizard.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>

namespace {

class PrefsWindows : public GuiTest {};

TEST_F(PrefsWindows, OptionsAreSavedToThePreferencesFileAndReadBack) {
    StartProgram();
    QStringList tabs;
    WhenModal([&](QWidget* modal) {
        auto* win = qobject_cast<CMyOptionsWin*>(modal);
        ASSERT_NE(win, nullptr);
        for (int i = 0; i < win->Tabs()->count(); ++i)
            tabs << win->Tabs()->tabText(i);
        win->NameField()->setText(QString::fromUtf8("Zoë"));
        win->Box(QStringLiteral("Show ToolTips"))->setChecked(false);
        win->Box(QStringLiteral("Magnetic Windows"))->setChecked(false);
        win->Box(QStringLiteral("Tunnel through HTTP proxy"))->setChecked(true);
        win->Box(QStringLiteral("Automatic response"))->setChecked(true);
        win->ResponseField()->setText(QString());
        win->SizeField(kColorPublicChat)->setValue(14);
        win->IconTab()->SetIconID(140);
        win->FirewallField()->setText(QStringLiteral("socks.example:1081"));
        FindButton(win, QStringLiteral("Save"))->click();
    });
    EXPECT_TRUE(frontEnd->DoOptions());
    EXPECT_EQ(tabs, QStringList({QStringLiteral("General"), QStringLiteral("Icon"), QStringLiteral("Display"),
                                 QStringLiteral("Sound"), QStringLiteral("Advanced")}));

    // A fresh reader of the file sees what was saved; the name travels as Mac Roman.
    CMyPreferences reread(ClientHome::DataFolder());
    const SMyReadPrefsResult result = reread.ReadPrefs();
    EXPECT_FALSE(result.runWizard);
    EXPECT_EQ(reread.UserName(), QByteArray("Zo\x91"));
    EXPECT_EQ(reread.IconID(), 140);
    EXPECT_FALSE(reread.Options().showTooltips);
    EXPECT_TRUE(reread.Options().tunnelThroughHttp);
    EXPECT_EQ(reread.Options().automaticResponseText, QByteArray(PrefsTexts::kDefaultAutomaticResponse));
    EXPECT_EQ(reread.Options().colors[kColorPublicChat].textSize, 14);
    EXPECT_EQ(reread.FirewallText(), QByteArray("socks.example:1081"));
    const QByteArray file = [&] {
        QFile f(reread.PrefsPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ASSERT_GE(file.size(), 784);
    EXPECT_EQ(uint8_t(file[753]), 4); // tooltips and magnetic windows off, tunnel on

    // Opening the window again shows the saved values.
    WhenModal([&](QWidget* modal) {
        auto* win = qobject_cast<CMyOptionsWin*>(modal);
        ASSERT_NE(win, nullptr);
        EXPECT_EQ(win->NameField()->text(), QString::fromUtf8("Zoë"));
        EXPECT_EQ(win->IconTab()->GetIconID(), 140);
        EXPECT_TRUE(win->ResponseField()->isVisibleTo(win));
        FindButton(win, QStringLiteral("Cancel"))->click();
    });
    EXPECT_FALSE(frontEnd->DoOptions());
}

TEST_F(PrefsWindows, AnEmptyNameKeepsTheOptionsOpen) {
    StartProgram();
    int saves = 0;
    std::function<void(QWidget*)> answer = [&](QWidget* modal) {
        if (auto* win = qobject_cast<CMyOptionsWin*>(modal)) {
            win->NameField()->setText(saves == 0 ? QStringLiteral(" ") : QStringLiteral("Named"));
            // The blank name brings message box 129 before the window can close.
            if (++saves == 1) WhenModal(answer);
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

TEST_F(PrefsWindows, TheWizardRunsOnAFirstStart) {
    QString title;
    WhenModal([&](QWidget* modal) {
        auto* wizard = qobject_cast<CMyWizard*>(modal);
        ASSERT_NE(wizard, nullptr);
        title = wizard->windowTitle();
        wizard->next();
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
    EXPECT_EQ(app->Prefs().IconID(), 150);
}

TEST_F(PrefsWindows, WindowPlacesAndVisibilityComeBackFromThePreferences) {
    StartProgram();
    frontEnd->TasksWindow()->setGeometry(120, 130, 300, 210);
    frontEnd->UsersWindow()->hide();
    frontEnd->TasksWindow()->show();
    SMyPrefsWindowState state;
    frontEnd->GetPrefsWindowState(state);
    app->Prefs().WritePrefs(state);
    EXPECT_EQ(state.tasks.bounds, (SMyRect{120, 130, 420, 340}));

    app.reset();
    frontEnd.reset();
    frontEnd = std::make_unique<CMyQtFrontEnd>();
    app = std::make_unique<CMyApplication>(*frontEnd);
    frontEnd->CreateWindows();
    app->StartUp();
    frontEnd->PlaceWindowsFromPrefsFile();
    EXPECT_EQ(frontEnd->TasksWindow()->geometry(), QRect(120, 130, 300, 210));
    EXPECT_TRUE(frontEnd->TasksWindow()->isVisible());
    EXPECT_FALSE(frontEnd->UsersWindow()->isVisible());
    EXPECT_TRUE(frontEnd->MainWindow()->isVisible());
}

} // namespace
