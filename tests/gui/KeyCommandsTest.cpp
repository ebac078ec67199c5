// The key table and the routing of key commands and close requests to the windows.
#include "GuiTestSupport.h"

#include "ui/CMyBannerToolbarWin.h"
#include "ui/CMyKeyTable.h"
#include "ui/CMyPublicChatWin.h"
#include "ui/CMyTasksWin.h"
#include "ui/CMyUserInfoWin.h"
#include "ui/CMyUserListWin.h"

#include <QPointer>
#include <QTest>

namespace {

// Checks the key table first as plain data and then through real key presses. The table tests ask
// which command number a key and its modifiers give, with no window open. The routing tests start
// the program, send keys or close requests to its windows and look at what is then shown, hidden,
// destroyed or asked. Events are pumped or waited for between an action and its check, because
// windows may react only once the event loop has run.
struct KeyCase {
    const char* name;
    int key;
    Qt::KeyboardModifiers mods;
    // 0 stands for a combination that must give no command.
    uint32_t command;
};

TEST(KeyTable, HasTheThirtyThreeEntriesInOrder) {
    const auto& entries = CMyKeyTable::Entries();
    // Stops the test on a wrong count, since front() and back() below may not be called on an
    // empty table.
    ASSERT_EQ(entries.size(), 33u);
    EXPECT_EQ(entries.front().command, 1003u);
    EXPECT_EQ(entries.front().key, 176u);
    EXPECT_EQ(entries.front().modifiers, 0x8001u);
    EXPECT_EQ(entries.back().command, 1034u);
    EXPECT_EQ(entries.back().key, uint16_t('w'));
    EXPECT_EQ(entries.back().modifiers, 1u);
}

// A key matches by its whole set of modifiers, not by a subset. F4 shows it: alone it gives 1008,
// with Alt 1034, with Ctrl 1011 and with Shift 0. Likewise Ctrl+F gives 1006, but adding Alt gives
// 1040 and adding Shift gives 0.
TEST(KeyTable, MatchesExactlyTheModifiersHeld) {
    const KeyCase cases[] = {
        {"Ctrl+Alt+F closes file windows", Qt::Key_F, Qt::ControlModifier | Qt::AltModifier, 1040},
        {"Ctrl+F shows the files", Qt::Key_F, Qt::ControlModifier, 1006},
        {"F4 shows the news", Qt::Key_F4, Qt::NoModifier, 1008},
        {"Alt+F4 closes the window", Qt::Key_F4, Qt::AltModifier, 1034},
        {"Ctrl+F4 private chat", Qt::Key_F4, Qt::ControlModifier, 1011},
        {"Ctrl+F1 options", Qt::Key_F1, Qt::ControlModifier, 1003},
        {"F1 servers", Qt::Key_F1, Qt::NoModifier, 1029},
        {"F9 newest private message", Qt::Key_F9, Qt::NoModifier, 1032},
        {"Ctrl+F9 private message", Qt::Key_F9, Qt::ControlModifier, 1014},
        {"Ctrl+F12 secret", Qt::Key_F12, Qt::ControlModifier, 1033},
        {"Ctrl+Up go back", Qt::Key_Up, Qt::ControlModifier, 1109},
        {"Ctrl+Tab next window", Qt::Key_Tab, Qt::ControlModifier, 1044},
        {"Ctrl+H chat", Qt::Key_H, Qt::ControlModifier, 1005},
        {"Ctrl+P chat too", Qt::Key_P, Qt::ControlModifier, 1005},
        {"Ctrl+Q quit", Qt::Key_Q, Qt::ControlModifier, 1007},
        {"Ctrl+W close", Qt::Key_W, Qt::ControlModifier, 1034},
        {"Shift+F4 is no command", Qt::Key_F4, Qt::ShiftModifier, 0},
        {"Ctrl+Shift+F is no command", Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier, 0},
        {"a plain letter is no command", Qt::Key_F, Qt::NoModifier, 0},
        {"Up alone is no command", Qt::Key_Up, Qt::NoModifier, 0},
        {"F10 is no command", Qt::Key_F10, Qt::NoModifier, 0},
    };
    for (const KeyCase& c : cases)
        EXPECT_EQ(CMyKeyTable::Match(c.key, c.mods), c.command) << c.name;
}

class KeyRouting : public GuiTest {};

TEST_F(KeyRouting, KeysShowAndCloseWindowsUnlessTheMainWindowIsMinimised) {
    StartProgram();
    CMyTasksWin* tasks = frontEnd->TasksWindow();
    CMyUserListWin* users = frontEnd->UsersWindow();
    CMyPublicChatWin* chat = frontEnd->ChatWindow();

    struct Step {
        const char* name;
        bool minimised;
        // Receives the key press, while window below is the one whose visibility is checked; they
        // often differ, as a key pressed in one window can show another.
        QWidget* target;
        int key;
        Qt::KeyboardModifiers mods;
        QWidget* window;
        bool visibleAfter;
    };
    // The order matters, as each step starts from what the last one left. The tasks hidden by
    // Alt+F4 stay hidden through both minimised steps, so the final F7 has something to show. A
    // hidden window is never the target of the next key.
    const Step steps[] = {
        {"Alt+F4 hides the focused users window", false, users, Qt::Key_F4, Qt::AltModifier, users, false},
        {"F2 brings it back", false, chat, Qt::Key_F2, Qt::NoModifier, users, true},
        {"F4 (news) leaves it open", false, users, Qt::Key_F4, Qt::NoModifier, users, true},
        {"Ctrl+W hides the chat", false, chat, Qt::Key_W, Qt::ControlModifier, chat, false},
        {"Ctrl+H shows the chat", false, users, Qt::Key_H, Qt::ControlModifier, chat, true},
        {"Alt+F4 hides the tasks", false, tasks, Qt::Key_F4, Qt::AltModifier, tasks, false},
        {"F7 does nothing while minimised", true, users, Qt::Key_F7, Qt::NoModifier, tasks, false},
        {"Ctrl+T does nothing while minimised", true, chat, Qt::Key_T, Qt::ControlModifier, tasks, false},
        {"F7 shows the tasks once restored", false, users, Qt::Key_F7, Qt::NoModifier, tasks, true},
    };
    for (const Step& s : steps) {
        if (s.minimised)
            frontEnd->MainWindow()->showMinimized();
        else if (frontEnd->MainWindow()->isMinimized())
            frontEnd->MainWindow()->showNormal();
        Pump(20);
        // Without the wanted state the key press would prove nothing, and later steps build on
        // this one, so the test ends here.
        ASSERT_EQ(frontEnd->IsMainMinimised(), s.minimised) << s.name;
        frontEnd->BringToFront(s.target->window());
        Pump(20);
        QTest::keyClick(s.target, Qt::Key(s.key), s.mods);
        Pump(20);
        EXPECT_EQ(s.window->isVisible(), s.visibleAfter) << s.name;
    }
}

TEST_F(KeyRouting, LastingWindowsOnlyHideAndOthersAreDestroyed) {
    StartProgram();
    CMyTasksWin* tasks = frontEnd->TasksWindow();
    tasks->close();
    Pump(20);
    EXPECT_FALSE(tasks->isVisible());
    EXPECT_EQ(frontEnd->TasksWindow(), tasks); // the same window, only hidden

    frontEnd->Conversation().ShowUserInfo(7, QStringLiteral("someone"), QStringLiteral("text"));
    // A QPointer turns null when its window is destroyed, so it can still be tested afterwards
    // where a raw pointer would dangle.
    QPointer<CMyUserInfoWin> info = frontEnd->Conversation().UserInfoWindow(7);
    ASSERT_TRUE(info);
    frontEnd->DoCloseWindow(info);
    // Waits, as the window need not be gone by the time the close call returns.
    EXPECT_TRUE(WaitFor([&] { return info.isNull(); }));
    EXPECT_EQ(frontEnd->Conversation().UserInfoWindow(7), nullptr);
}

TEST_F(KeyRouting, ClosingTheMainWindowAsksToQuitOnlyWhenConnected) {
    StartProgram();
    ConnectAndAgree();
    QString title;
    // Arranged before the close, so the answer is ready when the question appears. The title stays
    // empty until then, which is what the wait below relies on.
    AnswerModal(QStringLiteral("Cancel"), &title);
    frontEnd->MainWindow()->close();
    EXPECT_TRUE(WaitFor([&] { return !title.isEmpty(); }));
    EXPECT_EQ(title, QStringLiteral("Confirm Quit"));
    // Cancel must leave both the window and the connection as they were.
    EXPECT_TRUE(frontEnd->MainWindow()->isVisible());
    EXPECT_TRUE(app->IsConnected());
}

} // namespace
