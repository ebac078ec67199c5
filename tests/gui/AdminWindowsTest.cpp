// The account windows against the test server and its accounts file: the administrator window edits the
// list locally (privileges with the three-state boxes, a new account, a rename, a deletion) and sends it
// all with one Save; closing with changes asks; a user without "Can Modify Accounts" is refused and the
// boxes go back; the single-account editor creates, edits and deletes, opened by login or from a user's
// information window.
#include "GuiTestSupport.h"

#include "admin/CMyAdmin.h"
#include "client/CMyUserListView.h"
#include "peer/VantrelServer.h"
#include "ui/CMyUserInfoWin.h"
#include "ui/MessageWindows.h"
#include "ui/admin/AccountEditors.h"
#include "ui/admin/CMyAdminUserAccessView.h"
#include "ui/admin/CMyAdminWin.h"
#include "ui/admin/CMyQtAdminFrontEnd.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <map>

namespace {

using ETri = UserAccess::ETriState;

class AdminWindows : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        accountsFile = dir.filePath(QStringLiteral("accounts"));
        QFile file(accountsFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("admin:pw:Admin:all\n"
                   "helper:hp:Helper:14,16\n"
                   "alice:a1:Alice:2,9,10\n"
                   "bob:b1:Bob:2,39\n"
                   "dave:d1:Dave:2\n");
        file.close();
        ServerConfig config;
        config.agreement.reset();
        config.accountsFile = accountsFile;
        QString error;
        ASSERT_TRUE(VantrelServer::LoadAccounts(accountsFile, config.accounts, error)) << error.toStdString();
        accounts = std::make_unique<VantrelServer>(config);
        ASSERT_TRUE(accounts->Listen(0, QHostAddress::LocalHost));
    }
    void TearDown() override {
        GuiTest::TearDown();
        accounts.reset();
    }

    void Login(const QByteArray& login, const QByteArray& password,
               unsigned neededBit = Priv::kReadAccounts) {
        StartProgram();
        const QByteArray address = "127.0.0.1:" + QByteArray::number(accounts->Port());
        app->DoConnect(address, {}, login, password, false, false, false);
        ASSERT_TRUE(WaitFor([&] { return app->IsConnected() && app->HasGeneralPriv(neededBit); }));
    }
    CMyQtAdminFrontEnd& Ui() { return *frontEnd->Admin(); }
    CMyAccountList& List() { return app->Admin().AccountList(); }

    // The administrator window with the server's list in it.
    CMyAdminWin* OpenAdmin(int accountCount) {
        frontEnd->KeyCommand(1070);
        if (!WaitFor([&] { return Ui().AdminWindow() && List().Count() == accountCount; })) return nullptr;
        return Ui().AdminWindow();
    }
    void Select(CMyAdminWin* win, std::initializer_list<const char*> logins) {
        QItemSelectionModel* selection = win->Tree()->selectionModel();
        selection->clearSelection();
        for (const char* login : logins) {
            const int row = List().FindLogin(login);
            ASSERT_GE(row, 0) << login;
            selection->select(List().AccountIndex(row),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
            selection->setCurrentIndex(List().AccountIndex(row), QItemSelectionModel::NoUpdate);
        }
    }
    bool Holds(const char* login, unsigned bit) {
        const int row = List().FindLogin(login);
        return row >= 0 && List().At(row).current.access.HasPriv(bit);
    }

    // The accounts as the server has written them.
    std::map<QByteArray, ServerAccount> Saved() {
        std::vector<ServerAccount> list;
        QString error;
        std::map<QByteArray, ServerAccount> out;
        if (!VantrelServer::LoadAccounts(accountsFile, list, error)) return out;
        for (const ServerAccount& a : list)
            out[a.login] = a;
        return out;
    }
    static std::vector<unsigned> Bits(const ServerAccount& a) {
        std::vector<unsigned> bits;
        for (unsigned bit = 0; bit < 64; ++bit)
            if (a.Has(int(bit))) bits.push_back(bit);
        return bits;
    }
    // Message windows outlive the test that opened them: each check starts with none on screen.
    static void CloseMessages() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* m = qobject_cast<CMyMessageWin*>(w); m && m->isVisible()) m->ForceClose();
    }
    // The text of the message window on screen (empty when none, or several).
    static QString LastMessage() {
        QStringList texts;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* m = qobject_cast<CMyMessageWin*>(w); m && m->isVisible()) texts << m->MessageText();
        return texts.size() == 1 ? texts.front() : texts.join(QStringLiteral(" | "));
    }
    static void Type(QLineEdit* field, const QString& text) {
        field->selectAll();
        QTest::keyClicks(field, text);
    }

    QTemporaryDir dir;
    QString accountsFile;
    std::unique_ptr<VantrelServer> accounts;
};

TEST_F(AdminWindows, AdministratorWindowEditsLocallyAndSavesEverythingOnce) {
    Login("admin", "pw");
    CMyAdminWin* win = OpenAdmin(5);
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->windowTitle(), QStringLiteral("Vantrel Administrator"));
    EXPECT_EQ(List().RootIndex().data().toString(), QStringLiteral("All Accounts"));
    EXPECT_EQ(List().AccountIndex(0).data().toString(), QStringLiteral("admin")); // sorted by login

    // "Can Download Folders" differs between alice and bob: the box is mixed, and a click cycles it.
    Select(win, {"alice", "bob"});
    CMyPrivBox* box = win->AccessView()->Box(Priv::kDownloadFolders);
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(box->isEnabled());
    EXPECT_EQ(box->checkState(), Qt::PartiallyChecked);
    const struct {
        Qt::CheckState shown;
        bool alice, bob;
    } cycle[] = {
        {Qt::Unchecked, false, false},       // mixed -> off
        {Qt::Checked, true, true},           // off -> on
        {Qt::PartiallyChecked, false, true}, // on -> mixed: each gets its saved value back
        {Qt::Unchecked, false, false},       {Qt::Checked, true, true},
    };
    for (const auto& step : cycle) {
        box->click();
        EXPECT_EQ(box->checkState(), step.shown);
        EXPECT_EQ(Holds("alice", Priv::kDownloadFolders), step.alice);
        EXPECT_EQ(Holds("bob", Priv::kDownloadFolders), step.bob);
    }
    // With one account selected there is no mixed state to go back to: on is followed by off.
    Select(win, {"dave"});
    CMyPrivBox* chat = win->AccessView()->Box(Priv::kSendChat);
    EXPECT_EQ(chat->checkState(), Qt::Unchecked);
    chat->click();
    chat->click();
    EXPECT_EQ(chat->checkState(), Qt::Unchecked);
    EXPECT_FALSE(Holds("dave", Priv::kSendChat));

    // A new account: a login already taken (letters in any case) is refused and the sub-window stays.
    CloseMessages();
    QString duplicate;
    WhenModal([&](QWidget* modal) {
        auto* sub = qobject_cast<CMyAdminEditUserWin*>(modal);
        if (!sub) return;
        EXPECT_EQ(sub->windowTitle(), QStringLiteral("New Account"));
        sub->Fields()->NameField()->setText(QStringLiteral("Another Alice"));
        sub->Fields()->LoginField()->setText(QStringLiteral("ALICE"));
        FindButton(sub, QStringLiteral("Save"))->click();
        WhenModal([&](QWidget* again) {
            duplicate = LastMessage();
            auto* stays = qobject_cast<CMyAdminEditUserWin*>(again);
            if (!stays) return;
            stays->Fields()->NameField()->setText(QStringLiteral("Carol"));
            stays->Fields()->LoginField()->setText(QStringLiteral("carol"));
            Type(stays->Fields()->PasswordField(), QStringLiteral("secret"));
            FindButton(stays, QStringLiteral("Save"))->click();
        });
    });
    frontEnd->WindowHit(1183, 1, {}, win);
    EXPECT_EQ(duplicate,
              QString::fromUtf8("Cannot create account \u201CALICE\u201D because there is already an "
                                "account with that login."));
    ASSERT_GE(List().FindLogin("carol"), 0);
    EXPECT_TRUE(List().At(List().FindLogin("carol")).IsNew());
    EXPECT_EQ(win->GetSelectedUser(), List().FindLogin("carol"));

    // bob renamed to rob, with a new name; his password stays what it was.
    Select(win, {"bob"});
    WhenModal([&](QWidget* modal) {
        auto* sub = qobject_cast<CMyAdminEditUserWin*>(modal);
        if (!sub) return;
        EXPECT_EQ(sub->windowTitle(), QStringLiteral("Edit Account"));
        EXPECT_TRUE(UserAccess::IsPlaceholder(sub->Fields()->Password()));
        sub->Fields()->NameField()->setText(QStringLiteral("Robert"));
        sub->Fields()->LoginField()->setText(QStringLiteral("rob"));
        FindButton(sub, QStringLiteral("Save"))->click();
    });
    frontEnd->WindowHit(1184, 1, {}, win);
    ASSERT_GE(List().FindLogin("rob"), 0);

    // dave deleted after the confirmation.
    Select(win, {"dave"});
    QString asked;
    AnswerModal(QStringLiteral("Delete"), &asked);
    frontEnd->WindowHit(1185, 1, {}, win);
    EXPECT_EQ(asked, QStringLiteral("Delete Accounts"));
    EXPECT_LT(List().FindLogin("dave"), 0);

    // Nothing reaches the server before Save.
    EXPECT_EQ(Saved().count("carol"), 0u);
    AnswerModal(QStringLiteral("Save"), &asked);
    frontEnd->WindowHit(1182, 1, {}, win);
    EXPECT_EQ(asked, QStringLiteral("Save"));
    ASSERT_TRUE(WaitFor([&] { return Saved().count("carol") == 1; }));
    std::map<QByteArray, ServerAccount> saved = Saved();
    EXPECT_EQ(saved.size(), 5u);
    EXPECT_EQ(saved.count("dave"), 0u);
    EXPECT_EQ(saved.count("bob"), 0u);
    EXPECT_EQ(saved["carol"].name, "Carol");
    EXPECT_EQ(saved["carol"].password, "secret");
    EXPECT_EQ(Bits(saved["carol"]), (std::vector<unsigned>{1, 2, 9, 10, 11, 20, 21, 26, 38, 39, 40}));
    EXPECT_EQ(saved["rob"].name, "Robert");
    EXPECT_EQ(saved["rob"].password, "b1");
    EXPECT_EQ(Bits(saved["rob"]), (std::vector<unsigned>{2, 39}));
    EXPECT_EQ(Bits(saved["alice"]), (std::vector<unsigned>{2, 9, 10, 39}));
    EXPECT_EQ(saved["alice"].password, "a1");
    EXPECT_FALSE(List().GetUserListStatus());

    // Nothing left to save: Close closes without asking.
    frontEnd->WindowHit(1180, 1, {}, win);
    EXPECT_EQ(Ui().AdminWindow(), nullptr);
}

TEST_F(AdminWindows, RevertAndClosingWithChangesAsk) {
    Login("admin", "pw");
    CMyAdminWin* win = OpenAdmin(5);
    ASSERT_NE(win, nullptr);
    Select(win, {"alice"});
    win->AccessView()->Box(Priv::kSendMessages)->click();
    ASSERT_TRUE(Holds("alice", Priv::kSendMessages));

    AnswerModal(QStringLiteral("Revert"));
    frontEnd->WindowHit(1181, 1, {}, win);
    EXPECT_FALSE(Holds("alice", Priv::kSendMessages));
    EXPECT_FALSE(List().GetUserListStatus());

    Select(win, {"alice"});
    win->AccessView()->Box(Priv::kSendMessages)->click();
    win->setGeometry(120, 140, 700, 500);
    const QRect where = win->geometry();
    // The close box asks; Cancel keeps the window and its changes, Discard closes without sending.
    QString asked;
    AnswerModal(QStringLiteral("Cancel"), &asked);
    win->close();
    EXPECT_EQ(asked, QStringLiteral("Close"));
    ASSERT_EQ(Ui().AdminWindow(), win);
    EXPECT_TRUE(Holds("alice", Priv::kSendMessages));
    AnswerModal(QStringLiteral("Discard"));
    frontEnd->KeyCommand(1034); // Ctrl+W goes the same way
    EXPECT_EQ(Ui().AdminWindow(), nullptr);
    Pump(200);
    EXPECT_EQ(Bits(Saved()["alice"]), (std::vector<unsigned>{2, 9, 10}));

    // Opened again, the window shows the server's list where it was closed.
    win = OpenAdmin(5);
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->geometry(), where);
    EXPECT_FALSE(Holds("alice", Priv::kSendMessages));
}

TEST_F(AdminWindows, WithoutModifyPrivilegeBoxesGoBackAndNothingChanges) {
    // helper may create and read accounts, not modify them.
    Login("helper", "hp");
    CMyAdminWin* win = OpenAdmin(5);
    ASSERT_NE(win, nullptr);
    Select(win, {"alice"});
    // Boxes of privileges the helper lacks cannot be changed at all.
    EXPECT_FALSE(win->AccessView()->Box(Priv::kDownloadFiles)->isEnabled());
    EXPECT_TRUE(win->AccessView()->Box(Priv::kNoAgreement)->isEnabled());
    CMyPrivBox* box = win->AccessView()->Box(Priv::kCreateAccounts);
    ASSERT_TRUE(box->isEnabled());
    CloseMessages();
    box->click();
    EXPECT_EQ(box->checkState(), Qt::Unchecked);
    EXPECT_FALSE(Holds("alice", Priv::kCreateAccounts));
    EXPECT_EQ(LastMessage(), QString::fromLatin1(CMyAdmin::kNotAllowedModify));
    EXPECT_FALSE(List().GetUserListStatus());
    // Editing an existing account is refused before the sub-window opens.
    bool opened = false;
    WhenModal(
        [&](QWidget* modal) {
            opened = true;
            modal->close();
        },
        500);
    frontEnd->WindowHit(1184, 1, {}, win);
    Pump(600);
    EXPECT_FALSE(opened);
}

TEST_F(AdminWindows, SingleAccountEditorCreatesEditsAndDeletes) {
    Login("admin", "pw");
    // New Account: a generated password shown in the clear, the default privileges.
    frontEnd->KeyCommand(1020);
    ASSERT_TRUE(WaitFor([&] { return Ui().EditWindows().size() == 1; }));
    CMyEditUserWin* editor = Ui().EditWindows().constFirst();
    EXPECT_EQ(editor->windowTitle(), QStringLiteral("New Account"));
    const QString generated = editor->Fields()->PasswordField()->text();
    EXPECT_EQ(generated.size(), 20);
    EXPECT_EQ(editor->Fields()->PasswordField()->echoMode(), QLineEdit::Normal);
    EXPECT_TRUE(editor->AccessView()->Box(Priv::kDownloadFolders)->isChecked());
    EXPECT_FALSE(editor->AccessView()->Box(Priv::kBroadcast)->isChecked());
    editor->Fields()->NameField()->setText(QStringLiteral("Erin"));
    editor->Fields()->LoginField()->setText(QStringLiteral("erin"));
    editor->AccessView()->Box(Priv::kBroadcast)->click();
    frontEnd->WindowHit(1017, 1, {}, editor);
    ASSERT_TRUE(WaitFor([&] { return Saved().count("erin") == 1; }));
    EXPECT_TRUE(Ui().EditWindows().isEmpty());
    EXPECT_EQ(Saved()["erin"].password, generated.toLatin1());
    EXPECT_EQ(Bits(Saved()["erin"]), (std::vector<unsigned>{1, 2, 9, 10, 11, 20, 21, 26, 32, 38, 39, 40}));

    // Open Account by login: the password shows as a dummy and is kept when left alone.
    auto openByLogin = [&](const char* login) -> CMyEditUserWin* {
        QString title;
        WhenModal([&](QWidget* modal) {
            auto* ask = qobject_cast<CMyOpenUserWin*>(modal);
            if (!ask) return;
            title = ask->windowTitle();
            ask->LoginField()->setText(QString::fromLatin1(login));
            FindButton(ask, QStringLiteral("Open"))->click();
        });
        frontEnd->KeyCommand(1021);
        EXPECT_EQ(title, QStringLiteral("Open Account"));
        if (!WaitFor([&] { return Ui().EditWindows().size() == 1; })) return nullptr;
        return Ui().EditWindows().constFirst();
    };
    editor = openByLogin("erin");
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->windowTitle(), QStringLiteral("Edit Account"));
    EXPECT_EQ(editor->Fields()->NameField()->text(), QStringLiteral("Erin"));
    EXPECT_TRUE(UserAccess::IsPlaceholder(editor->Fields()->Password()));
    EXPECT_EQ(editor->Fields()->PasswordField()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(editor->Fields()->LoginField()->isReadOnly());
    editor->Fields()->NameField()->setText(QStringLiteral("Erin B"));
    editor->AccessView()->Box(Priv::kDownloadFiles)->click();
    frontEnd->WindowHit(1017, 1, {}, editor);
    ASSERT_TRUE(WaitFor([&] { return Saved()["erin"].name == "Erin B"; }));
    EXPECT_EQ(Saved()["erin"].password, generated.toLatin1());
    EXPECT_FALSE(Saved()["erin"].Has(Priv::kDownloadFiles));

    // Typing over the dummy sets exactly what was typed.
    editor = openByLogin("erin");
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor->Fields()->PasswordField(), QStringLiteral("new1"));
    EXPECT_EQ(editor->Fields()->Password(), "new1");
    frontEnd->WindowHit(1017, 1, {}, editor);
    ASSERT_TRUE(WaitFor([&] { return Saved()["erin"].password == "new1"; }));

    // Delete asks, then the account goes.
    editor = openByLogin("erin");
    ASSERT_NE(editor, nullptr);
    AnswerModal(QStringLiteral("Delete"));
    frontEnd->WindowHit(1019, 1, {}, editor);
    ASSERT_TRUE(WaitFor([&] { return Saved().count("erin") == 0; }));
    EXPECT_TRUE(WaitFor([&] { return Ui().EditWindows().isEmpty(); }));
}

TEST_F(AdminWindows, OpenAccountFromAUsersInformation) {
    Login("admin", "pw");
    ASSERT_TRUE(WaitFor([&] { return app->GetUserListView().GetItemCount() > 0; }));
    const uint16_t me = app->GetUserListView().FindUserByName(app->Prefs().UserName());
    ASSERT_NE(me, 0);
    app->DoGetClientInfo(me, app->Prefs().UserName());
    ASSERT_TRUE(WaitFor([&] {
        return frontEnd->Conversation().UserInfoWindow(me) &&
               frontEnd->Conversation().UserInfoWindow(me)->Text().contains(QLatin1String("admin"));
    }));
    CMyUserInfoWin* info = frontEnd->Conversation().UserInfoWindow(me);
    ASSERT_NE(info->Button(1090), nullptr);
    info->Button(1090)->click();
    ASSERT_TRUE(WaitFor([&] { return Ui().EditWindows().size() == 1; }));
    EXPECT_EQ(Ui().EditWindows().constFirst()->OpenedLogin(), "admin");
    EXPECT_EQ(Ui().EditWindows().constFirst()->Fields()->NameField()->text(), QStringLiteral("Admin"));
    // Ending the connection closes the editor.
    app->DoDisconnect();
    EXPECT_TRUE(WaitFor([&] { return Ui().EditWindows().isEmpty(); }));
}

} // namespace
