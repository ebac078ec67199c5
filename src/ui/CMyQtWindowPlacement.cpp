/*
 * Places the program's windows from the saved preferences or a computed first arrangement, holds
 * other windows back until the main one has been painted, and keeps track of which window is in
 * front. PlaceWindows shows the main window and queues the rest with AfterMainWindowShown.
 * MainWindowPainted, or a timer if no paint comes, then calls ReleaseMainWindowWaiters, which ends
 * the loops in WaitForMainWindow and runs the queued actions. fMainShown and fQuitting decide
 * whether callers wait, go on or are refused. BringToFront and WindowActivated maintain
 * fFrontOrder, newest last, which FrontWindow reads when none of the program's windows is active.
 */
#include "ui/CMyQtWindowPlacement.h"

#include "client/CMyApplication.h"
#include "client/Prefs.h"
#include "servers/CMyTracker.h"
#include "ui/CMyBannerToolbarWin.h"
#include "ui/CMyPublicChatWin.h"
#include "ui/CMyQtFrontEnd.h"
#include "ui/CMyQtTrayNotifications.h"
#include "ui/CMyTasksWin.h"
#include "ui/CMyUserListWin.h"
#include "ui/CMyWindow.h"
#include "ui/USound.h"
#include "ui/UWindowPlacement.h"
#include "ui/news/CMyQtNewsFrontEnd.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace {

// A window manager that never exposes the main window (started minimised) must not keep the start-up
// windows back for ever.
constexpr int kMainWindowWaitMs = 2000;

// SMyRect's right and bottom lie one past the last pixel, while QRect's corner points are
// inclusive. Left 10 and right 110 become columns 10 to 109, a width of 100; SMyRectOf adds the 1
// back, so a saved rectangle does not shrink from one run to the next.
QRect RectOf(const SMyRect& r) {
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}

SMyRect SMyRectOf(const QRect& r) {
    return SMyRect{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
}

// The available geometry leaves out space reserved by the desktop, such as a task bar, so windows
// are not placed beneath it.
QList<QRect> AvailableScreenAreas() {
    QList<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens())
        areas.append(screen->availableGeometry());
    return areas;
}

// The window manager's decoration around a shown window (none known before it is shown).
QMargins FrameOf(const QWidget* window) {
    if (!window || !window->isVisible()) return {};
    // Each margin is the distance between the outer and inner edge: a frame starting at x 100
    // around contents starting at x 108 gives a left margin of 8.
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    return QMargins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                    frame.bottom() - inner.bottom());
}

// The first-start arrangement on the primary screen, sized from the windows' font and contents (the
// lasting windows may not be built yet).
UWindowPlacement::SLayout Arrangement(const QWidget* main, const QWidget* chat = nullptr,
                                      const QWidget* users = nullptr, const QWidget* tasks = nullptr) {
    // Needs a main window, since its font supplies the measures. The other windows may be null;
    // their minimum is then an invalid QSize. Without a primary screen a 1024 by 768 area is
    // assumed.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const QFontMetrics metrics(main->font());
    UWindowPlacement::SMetrics m;
    m.lineHeight = metrics.lineSpacing();
    m.charWidth = metrics.averageCharWidth();
    m.frame = FrameOf(main);
    m.mainSize = main->size();
    auto minimum = [](const QWidget* w) {
        // The larger of the layout's hint and the explicitly set minimum is taken, separately for
        // width and height.
        return w ? w->minimumSizeHint().expandedTo(w->minimumSize()) : QSize();
    };
    m.chatMinimum = minimum(chat);
    m.usersMinimum = minimum(users);
    m.tasksMinimum = minimum(tasks);
    return UWindowPlacement::FirstStart(area, m);
}

// The record of a start without preferences: the windows are arranged on the screen instead.
bool IsFirstStart(const SMyPrefs& prefs) {
    return prefs == SMyPrefs::FirstRunWindows();
}

} // namespace

CMyQtWindowPlacement::CMyQtWindowPlacement(CMyQtFrontEnd& ui) : fUi(ui) {}

CMyQtWindowPlacement::~CMyQtWindowPlacement() = default;

QWidget* CMyQtWindowPlacement::Owner() const {
    return fUi.MainWindow();
}

// The window a dialog should appear over: the active one, or the main window when the program has
// none active.
QWidget* CMyQtWindowPlacement::Over() const {
    QWidget* front = QApplication::activeWindow();
    return front ? front : fUi.MainWindow();
}

// A saved place is clamped to the present screens, because the screen it was saved on may be gone
// or smaller now. The main window's frame stands for the decoration of the window being placed,
// and is empty until the main window is visible.
QRect CMyQtWindowPlacement::SavedOrArranged(const SMyRect& saved, const QRect& arranged) const {
    if (!saved.IsSet()) return arranged;
    return UWindowPlacement::ClampToScreens(RectOf(saved), AvailableScreenAreas(), FrameOf(fUi.MainWindow()));
}

// The tasks, chat and user list windows must all have been built, as they are used without a
// check. A first start takes the whole computed layout; otherwise each window falls back to its
// own part of it when it has no saved place.
void CMyQtWindowPlacement::PlaceLastingWindows(const SMyPrefs& prefs) {
    CMyTasksWin* tasks = fUi.BuiltTasksWindow();
    CMyPublicChatWin* chat = fUi.BuiltChatWindow();
    CMyUserListWin* users = fUi.BuiltUsersWindow();
    const UWindowPlacement::SLayout layout = Arrangement(fUi.MainWindow(), chat, users, tasks);
    const bool first = IsFirstStart(prefs);
    tasks->setGeometry(first ? layout.tasks : SavedOrArranged(prefs.tasksWindow, layout.tasks));
    chat->setGeometry(first ? layout.chat : SavedOrArranged(prefs.chatWindow, layout.chat));
    users->setGeometry(first ? layout.users : SavedOrArranged(prefs.usersWindow, layout.users));
    users->SetColumnPercents(prefs.usersColumnPercents);
}

void CMyQtWindowPlacement::PlaceLastingWindowsWhenKnown() {
    // Before PlaceWindows has stored a record there is nothing to go by, so the call does nothing.
    if (fRecord) PlaceLastingWindows(*fRecord);
}

void CMyQtWindowPlacement::PlaceWindows(const SMyPrefs& prefs) {
    CMyBannerToolbarWin* main = fUi.MainWindow();
    if (!main) return;
    fRecord = prefs;
    // The main window keeps its own size; only its place comes from the preferences.
    const QRect arranged = Arrangement(main).main;
    const QRect placed = IsFirstStart(prefs) ? arranged : SavedOrArranged(prefs.mainWindow, arranged);
    // Placed before it is shown, so that it does not appear elsewhere and jump.
    main->setGeometry(QRect(placed.topLeft(), main->size()));
    if (fUi.BuiltTasksWindow()) PlaceLastingWindows(prefs);
    main->show();
    main->KeepOnScreen();
    BringToFront(main);
    // The main window is drawn first; the others are built and follow it on screen, behind it.
    const uint8_t visible = prefs.visibleWindows;
    // Remembers which windows are still to come. Until they are shown, GetPrefsWindowState reports
    // them as visible from these bits, so quitting early does not save them as closed.
    fPendingShow =
        visible & (PrefsLayout::kVisibleTasks | PrefsLayout::kVisibleUsers | PrefsLayout::kVisibleChat);
    // This has to follow main->show(): before it the main window does not count as pending, and
    // the action would run at once.
    AfterMainWindowShown([this] {
        // This call builds the lasting windows if needed, so the chat and user list can be used
        // below without a check.
        CMyTasksWin* tasks = fUi.TasksWindow();
        const uint8_t show = std::exchange(fPendingShow, 0);
        if (show & PrefsLayout::kVisibleTasks) tasks->show();
        if (show & PrefsLayout::kVisibleUsers) fUi.BuiltUsersWindow()->show();
        if (show & PrefsLayout::kVisibleChat) fUi.BuiltChatWindow()->show();
        // The Servers window open at the last quit opens again.
        const bool servers = gApp && gApp->Servers().WindowPlace().visible;
        if (servers) gApp->Servers().ShowServersWindow();
        // The windows just shown may have come up over the main window, so it is raised again.
        if (show || servers) BringToFront(fUi.MainWindow());
        fUi.Desktop().CreateTray();
    });
}

// True between showing the main window and its first paint or the time-out. A missing, hidden or
// minimised main window does not count, since waiting for it to be painted could be in vain.
bool CMyQtWindowPlacement::IsMainWindowPending() const {
    const CMyBannerToolbarWin* main = fUi.MainWindow();
    return main && !fMainShown && main->isVisible() && !main->isMinimized();
}

// Blocks in a local event loop until the main window has been painted or the time-out releases it.
// False means the program is quitting and the caller should not open its dialog.
bool CMyQtWindowPlacement::WaitForMainWindow() {
    if (fQuitting) return false;
    if (!IsMainWindowPending()) return true;
    QEventLoop loop;
    fShowWaiters.append(&loop);
    QTimer::singleShot(kMainWindowWaitMs, this, [this] { ReleaseMainWindowWaiters(); });
    // Released with 1; anything else means the application left its event loops.
    int code = 0;
    {
        CMyModalScope scope;
        code = loop.exec();
    }
    // The loop lives on this stack frame, so its address must leave the list before the function
    // returns.
    fShowWaiters.removeAll(&loop);
    // Leaving the application ends nested loops with another code, here 0 from MainWindowPainted,
    // which tells it apart from a release.
    return code == 1 && !fQuitting;
}

// Runs the action at once when there is nothing to wait for, and otherwise queues it behind
// earlier ones. While the program is quitting, the action is dropped.
void CMyQtWindowPlacement::AfterMainWindowShown(std::function<void()> action) {
    if (!IsMainWindowPending()) {
        if (!fQuitting) action();
        return;
    }
    // One timer serves the whole queue, so it is started with the first action.
    if (fAfterShown.empty())
        QTimer::singleShot(kMainWindowWaitMs, this, [this] { ReleaseMainWindowWaiters(); });
    fAfterShown.push_back(std::move(action));
}

void CMyQtWindowPlacement::MainWindowPainted() {
    fMainShown = true;
    if (fQuitWhenShown) {
        // Set before the exit is posted, so that no waiting dialog or queued action starts in
        // between.
        fQuitting = true;
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        return;
    }
    // Not inside the paint: the windows come up once the main window is on screen.
    QTimer::singleShot(0, this, [this] { ReleaseMainWindowWaiters(); });
}

void CMyQtWindowPlacement::ReleaseMainWindowWaiters() {
    if (fQuitting) return;
    // Set here as well for the time-out, which comes without a paint. From now on new callers no
    // longer wait.
    fMainShown = true;
    // Calling exit only marks a loop to end; the code waiting in it goes on after control returns
    // there, so the queued actions below run first.
    for (QEventLoop* loop : fShowWaiters)
        loop->exit(1);
    // The queue is moved out before it is run, so a second release, by timer or by paint, does not
    // run an action twice.
    for (auto& action : std::exchange(fAfterShown, {}))
        action();
}

void CMyQtWindowPlacement::GetPrefsWindowState(SMyPrefsWindowState& state) {
    // Builds the lasting windows when they are not yet.
    fUi.TasksWindow();
    auto fill = [this](SMyPrefsWindowState::SWindow& out, QWidget* w, uint8_t bit) {
        if (!w) return;
        out.exists = true;
        // A window still waiting to be shown at start-up counts as visible. The main window passes
        // 0 because it has no such bit.
        out.visible = w->isVisible() || (fPendingShow & bit);
        out.bounds = SMyRectOf(w->geometry());
    };
    fill(state.main, fUi.MainWindow(), 0);
    fill(state.tasks, fUi.BuiltTasksWindow(), PrefsLayout::kVisibleTasks);
    fill(state.chat, fUi.BuiltChatWindow(), PrefsLayout::kVisibleChat);
    fill(state.users, fUi.BuiltUsersWindow(), PrefsLayout::kVisibleUsers);
    // A minimised main window is still the one the user works with.
    if (fUi.MainWindow()) state.main.visible = true;
    if (CMyUserListWin* users = fUi.BuiltUsersWindow()) state.usersColumnPercents = users->ColumnPercents();
    if (fUi.News()) fUi.News()->StoreBounds();
    state.soundCanPlay = USound::IsCanPlay();
}

void CMyQtWindowPlacement::BringToFront(QWidget* window) {
    if (!window) return;
    // Moving the window to the end keeps the list free of duplicates, and removing null drops the
    // entries of destroyed windows.
    fFrontOrder.removeAll(window);
    fFrontOrder.removeAll(nullptr);
    fFrontOrder.append(window);
    window->raise();
    window->activateWindow();
}

void CMyQtWindowPlacement::WindowActivated(QWidget* window) {
    // Child widgets and windows of kind Other stay out of the order, so FrontWindow does not get
    // them from here.
    if (!window->isWindow() || KindOf(window) == EMyUIKind::Other) return;
    fFrontOrder.removeAll(window);
    fFrontOrder.removeAll(nullptr);
    fFrontOrder.append(window);
}

QWidget* CMyQtWindowPlacement::FrontWindow() const {
    QWidget* active = QApplication::activeWindow();
    if (active && KindOf(active) != EMyUIKind::Other && active->isVisible()) return active;
    // Walks from the newest entry back: with main, chat, tasks in the list and tasks hidden, the
    // chat is the answer.
    for (auto it = fFrontOrder.crbegin(); it != fFrontOrder.crend(); ++it)
        if (*it && (*it)->isVisible()) return it->data();
    return nullptr;
}

void CMyQtWindowPlacement::ShowLastingWindow(QWidget* window) {
    if (!window) return;
    if (window->isMinimized()) window->showNormal();
    window->show();
    BringToFront(window);
    // The chat is brought forward to type in it.
    CMyPublicChatWin* chat = fUi.BuiltChatWindow();
    if (chat && window == chat) chat->Entry()->setFocus(Qt::ActiveWindowFocusReason);
}

void CMyQtWindowPlacement::ActivateNextWindow() {
    QList<QWidget*> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && KindOf(w) != EMyUIKind::Other && !qobject_cast<QDialog*>(w)) windows.append(w);
    if (windows.size() < 2) return;
    // Qt promises no order for its top-level widgets, so they are sorted by window id to make
    // repeated calls go round all of them.
    std::sort(windows.begin(), windows.end(), [](QWidget* a, QWidget* b) { return a->winId() < b->winId(); });
    const int current = int(windows.indexOf(FrontWindow()));
    // With three windows the one after index 2 is 3 % 3 = 0, the first again. A front window
    // outside the list, such as a dialog, gives -1 and so also leads to the first.
    BringToFront(windows[(current + 1) % windows.size()]);
}
