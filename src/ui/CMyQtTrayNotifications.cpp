/*
 * Tracks what the user has not seen while the program is in the background, and moves its windows
 * into the tray and out again. Arriving messages put their window id in fUnread, WindowActivated
 * takes it out, and UpdateTray drops ids without a window before it passes the count to the icon.
 * CloseToTray remembers the windows it hides in fHiddenWindows and sets fHiddenToTray;
 * ShowFromTray undoes both. Notifications need CreateNotifier to have run, and a click on one goes
 * through ShowFromTray before its own action.
 */
#include "ui/CMyQtTrayNotifications.h"

#include "client/CMyApplication.h"
#include "client/CommandNumbers.h"
#include "client/MacText.h"
#include "client/Prefs.h"
#include "ui/CMyBannerToolbarWin.h"
#include "ui/CMyChatView.h"
#include "ui/CMyQtConversationWindows.h"
#include "ui/CMyQtFrontEnd.h"
#include "ui/CMyTasksWin.h"
#include "ui/CMyTrayIcon.h"
#include "ui/CMyWindow.h"
#include "ui/PrivMsgWindows.h"
#include "ui/UDesktopNotifier.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTimer>

CMyQtTrayNotifications::CMyQtTrayNotifications(CMyQtFrontEnd& ui) : fUi(ui) {}

CMyQtTrayNotifications::~CMyQtTrayNotifications() = default;

void CMyQtTrayNotifications::CreateNotifier() {
    fNotifier = std::make_unique<UDesktopNotifier>();
}

bool CMyQtTrayNotifications::IsProgramActive() const {
    // With the windows in the tray the program counts as inactive, whatever Qt reports as the
    // active window.
    return !fHiddenToTray && QApplication::activeWindow() != nullptr;
}

void CMyQtTrayNotifications::NotifyIfAway(const QString& summary, const QString& body,
                                          std::function<void()> onClick, const QString& replaceKey) {
    if (!fNotifier || !gApp || !gApp->Prefs().Options().desktopNotifications || IsProgramActive()) return;
    // A click brings the program back first: the window it is about may be waiting behind the minimised or
    // hidden main window.
    QPointer<CMyQtTrayNotifications> self(this);
    // The notification can outlive this object, so the click handler checks the guarded pointer
    // before it touches anything.
    fNotifier->Notify(
        summary, body,
        [self, onClick = std::move(onClick)] {
            if (!self) return;
            self->ShowFromTray();
            if (onClick) onClick();
        },
        replaceKey);
}

void CMyQtTrayNotifications::NotifyChatLine(const QString& line, const QString& replaceKey,
                                            std::function<void()> onClick) {
    // The cheap checks first: chat can come fast.
    if (!fNotifier || !gApp || !gApp->Prefs().Options().desktopNotifications || IsProgramActive()) return;
    // NotifyIfAway repeats the checks above; making them here first saves searching the line for
    // the user's name when no notification would follow.
    QString speaker, text;
    if (!ChatLineNamesUser(line, MacToQString(gApp->Prefs().UserName()), &speaker, &text)) return;
    NotifyIfAway(speaker.isEmpty() ? QStringLiteral("Chat") : QStringLiteral("%1 in the chat").arg(speaker),
                 FirstLineOf(text), std::move(onClick), replaceKey);
}

void CMyQtTrayNotifications::NotifyDownloadEnded(const QString& name, bool ok, const QString& error) {
    // A failed download named "a.zip" gives the name and, below it, the first line of the error. A
    // success, or a failure without an error text, gives the name alone.
    const QString body = ok || error.isEmpty() ? name : name + QStringLiteral("\n") + FirstLineOf(error);
    // The plain this in the action is enough, because the handler in NotifyIfAway runs it after
    // checking that this object still exists.
    NotifyIfAway(ok ? QStringLiteral("Download finished") : QStringLiteral("Download failed"), body,
                 [this] { fUi.ShowLastingWindow(fUi.TasksWindow()); });
}

void CMyQtTrayNotifications::CreateTray() {
    CMyBannerToolbarWin* main = fUi.MainWindow();
    // A second call keeps the existing icon, and without a main window there is nothing to bring
    // back.
    if (fTray || !main) return;
    fTray = std::make_unique<CMyTrayIcon>();
    connect(fTray.get(), &CMyTrayIcon::ShowRequested, this, [this] { ShowFromTray(); });
    connect(fTray.get(), &CMyTrayIcon::ConnectRequested, this, [this] {
        // The main window is brought back first, so that whatever the connect command opens
        // appears over a visible program.
        ShowFromTray();
        fUi.WindowHit(kCmd_ConnectDisconnect, 1, {}, fUi.MainWindow());
    });
    connect(fTray.get(), &CMyTrayIcon::QuitRequested, this,
            [this] { fUi.WindowHit(kCmd_Quit, 1, {}, fUi.MainWindow()); });
    // With the program in the tray, closing its last window must not end it; quitting goes through Quit.
    if (fTray->IsShown()) QGuiApplication::setQuitOnLastWindowClosed(false);
    UpdateTray();
}

void CMyQtTrayNotifications::SetServerText(const QString& text) {
    fServerText = text;
    UpdateTray();
}

// The update has to be deferred: UpdateTray forgets ids whose window does not exist, so calling it
// directly could drop the id just inserted. As a set, fUnread counts a window once however many
// messages arrive for it.
void CMyQtTrayNotifications::MessageArrived(uint32_t windowId) {
    fUnread.insert(windowId);
    // Counted once the message window exists.
    UpdateTraySoon();
}

void CMyQtTrayNotifications::UpdateTraySoon() {
    // A zero timer fires when control is back in the event loop, and it is dropped if this object
    // is destroyed before then.
    QTimer::singleShot(0, this, [this] { UpdateTray(); });
}

// Counts without erasing, so the number is right even between two calls of UpdateTray, when
// fUnread may still hold ids of closed windows.
int CMyQtTrayNotifications::UnreadMessageCount() const {
    int count = 0;
    for (uint32_t id : fUnread)
        if (fUi.Conversation().HasMessage(id)) ++count;
    return count;
}

void CMyQtTrayNotifications::UpdateTray() {
    // Messages that went away unseen are forgotten.
    std::erase_if(fUnread, [&](uint32_t id) { return !fUi.Conversation().HasMessage(id); });
    // The clean-up above is done even without an icon, so fUnread does not grow with old ids
    // before the tray is created.
    if (!fTray) return;
    fTray->SetConnectionState(fUi.ConnectionState(), fServerText);
    fTray->SetUnreadCount(int(fUnread.size()));
}

void CMyQtTrayNotifications::WindowActivated(QWidget* window) {
    // A message in front has been seen.
    if (auto* message = qobject_cast<CMyPrivMsgWin*>(window)) {
        fUnread.erase(message->WindowID());
        UpdateTray();
    } else if (auto* gathered = qobject_cast<CMyGatheredMsgsWin*>(window)) {
        // One gathered window shows several messages, so bringing it to the front marks all of
        // them as seen.
        for (uint32_t id : gathered->MessageIDs())
            fUnread.erase(id);
        UpdateTray();
    }
}

// True means the close has been dealt with here, either by hiding the windows or by a cancelled
// question; false lets the caller go on closing. The question comes up until it is answered with
// one of the first two buttons.
bool CMyQtTrayNotifications::CloseToTray() {
    if (!fTray || !fTray->IsShown() || !gApp) return false;
    SMyOptions& options = gApp->Prefs().Options();
    if (!options.closeToTrayAsked) {
        const int answer = fUi.AskQuestion(
            QStringLiteral("Vantrel"),
            QStringLiteral("Keep Vantrel running in the system tray when its main window is closed?\n\n"
                           "The tray icon brings it back and can quit it. You can change this later on the "
                           "Display tab of the Options."),
            {QStringLiteral("Keep Running"), QStringLiteral("Quit"), QStringLiteral("Cancel")});
        // Cancelled: nothing is decided and the window stays.
        if (!gApp || answer == 3) return true;
        options.closeToTrayAsked = true;
        // Keep Running is answer 1 and stores true. Quit is 2 and stores false, so the next check
        // returns and the close goes ahead.
        options.closeToTray = answer == 1;
    }
    if (!options.closeToTray) return false;
    // Only windows visible now are remembered, so those the user had already closed stay closed
    // when the program comes back.
    fHiddenWindows.clear();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && qobject_cast<CMyWindow*>(w)) {
            fHiddenWindows.append(w);
            w->hide();
        }
    fHiddenToTray = true;
    return true;
}

void CMyQtTrayNotifications::ShowFromTray() {
    CMyBannerToolbarWin* main = fUi.MainWindow();
    if (!main) return;
    // Taken out of the member first, so a second call finds an empty list. Windows destroyed or
    // disposed of while hidden are left out below.
    const QList<QPointer<QWidget>> hidden = std::exchange(fHiddenWindows, {});
    fHiddenToTray = false;
    for (const QPointer<QWidget>& w : hidden)
        if (auto* win = qobject_cast<CMyWindow*>(w.data()); win && !win->IsDisposed()) win->show();
    // A plain show would leave a minimised window minimised.
    if (main->isMinimized()) main->showNormal();
    main->show();
    fUi.BringToFront(main);
    // Messages kept back while the main window was minimised come up now, in front of it.
    fUi.MainWindowStateChanged();
}
