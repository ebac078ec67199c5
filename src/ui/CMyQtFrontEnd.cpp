/*
 * Receives the session core's requests and the application's events, passes most of them on to
 * five helper parts, and itself keeps the connection state, window titles and a few modal windows.
 * The parts exist from the constructor on; CreateWindows then builds the main window and the
 * feature front ends, and the tasks, chat and users windows follow on first need. Until then their
 * pointers are null, so state such as titles and server version is stored here and replayed when a
 * window is built. An event filter on the application feeds key presses, window activation and the
 * main window's first paint to the parts.
 */
#include "ui/CMyQtFrontEnd.h"

#include "client/CMyApplication.h"
#include "client/MacText.h"
#include "client/Prefs.h"
#include "crypto/VTCrypt.h"
#include "files/CMyFiles.h"
#include "files/Transfers.h"
#include "servers/CMyTracker.h"
#include "ui/CMyAboutWin.h"
#include "ui/CMyAgreementWin.h"
#include "ui/CMyBannerToolbarWin.h"
#include "ui/CMyLoginWin.h"
#include "ui/CMyOptionsWin.h"
#include "ui/CMyPublicChatWin.h"
#include "ui/CMyQtCommandRouter.h"
#include "ui/CMyQtConversationWindows.h"
#include "ui/CMyQtSessionMessages.h"
#include "ui/CMyQtTrayNotifications.h"
#include "ui/CMyQtWindowPlacement.h"
#include "ui/CMySecretWin.h"
#include "ui/CMyServerInfoWin.h"
#include "ui/CMyTasksWin.h"
#include "ui/CMyUserListWin.h"
#include "ui/USnapWindows.h"
#include "ui/USound.h"
#include "ui/admin/CMyQtAdminFrontEnd.h"
#include "ui/files/CMyQtFilesFrontEnd.h"
#include "ui/files/CMyViewFileWin.h"
#include "ui/news/CMyQtNewsFrontEnd.h"
#include "ui/servers/CMyQtServersFrontEnd.h"

#include <QApplication>
#include <QKeyEvent>

namespace {
// Set by the constructor and cleared by the destructor of the object it points to; null outside
// that time.
CMyQtFrontEnd* sInstance = nullptr;
} // namespace

// Each part receives a reference to an object still under construction. The window pointers are
// null at this point, and members declared after the parts, such as fTitles, fAbout and fState,
// are not yet constructed, so a part's constructor must not reach for them through the reference.
CMyQtFrontEnd::CMyQtFrontEnd()
    : fPlacement(std::make_unique<CMyQtWindowPlacement>(*this)),
      fCommands(std::make_unique<CMyQtCommandRouter>(*this)),
      fMessages(std::make_unique<CMyQtSessionMessages>(*this)),
      fConversation(std::make_unique<CMyQtConversationWindows>(*this)),
      fDesktop(std::make_unique<CMyQtTrayNotifications>(*this)) {
    sInstance = this;
    // The application object must already exist here. A filter on it sees events before the
    // objects they are meant for, which lets eventFilter act for windows that know nothing of it.
    qApp->installEventFilter(this);
}

CMyQtFrontEnd::~CMyQtFrontEnd() {
    // Comes first because tearing windows down can raise events, and eventFilter would pass them
    // to parts that are about to go. QObject's own clean-up would remove the filter only after the
    // members are destroyed.
    qApp->removeEventFilter(this);
    // The conversation's windows first, then the messages kept back, as they were opened.
    fConversation->DeleteWindows();
    fMessages->DeleteKept();
    delete fAbout.data();
    // Windows closed for good that still wait for their deletion.
    CMyModalScope::DeleteWaiting();
    // Only windows marked as disposed are deleted by hand. Those held by the unique_ptr members
    // are destroyed with this object, and deleting them here too would destroy them twice.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* win = qobject_cast<CMyWindow*>(w); win && win->IsDisposed()) delete win;
    // The check keeps the pointer intact if another front end has been constructed since and taken
    // the place.
    if (sInstance == this) sInstance = nullptr;
}

CMyQtFrontEnd* CMyQtFrontEnd::Instance() {
    return sInstance;
}

void CMyQtFrontEnd::SetQuitWhenShown() {
    fPlacement->SetQuitWhenShown();
}

bool CMyQtFrontEnd::IsMainWindowShown() const {
    return fPlacement->IsMainWindowShown();
}

CMyConversationFrontEnd& CMyQtFrontEnd::ConversationFrontEnd() {
    return *fConversation;
}

// --- windows ---------------------------------------------------------------------------------------------

void CMyQtFrontEnd::CreateWindows() {
    // The main window has to come first: the title loop and SetViewsPosition below act on it.
    fMain = std::make_unique<CMyBannerToolbarWin>();
    fFiles = std::make_unique<CMyQtFilesFrontEnd>(*this);
    fAdmin = std::make_unique<CMyQtAdminFrontEnd>(*this);
    fNews = std::make_unique<CMyQtNewsFrontEnd>(*this);
    fBanners = std::make_unique<CMyQtBannerFrontEnd>();
    fServers = std::make_unique<CMyQtServersFrontEnd>();
    // Hands over a plain pointer; fServers remains the owner.
    gApp->Servers().SetFrontEnd(fServers.get());
    // Applies titles that arrived before the window existed. SetWindowTitle writes back to a key
    // already in the map, so nothing is inserted during the loop. Titles of the tasks, chat and
    // users windows stay stored for CreateLastingWindows.
    for (auto [kind, title] : fTitles)
        SetWindowTitle(kind, title);
    fMain->SetViewsPosition(gApp->Prefs().Options().toolbarButtonsOnTop);
    fTooltips = gApp->Prefs().Options().showTooltips;
    fDesktop->CreateNotifier();
}

void CMyQtFrontEnd::CreateLastingWindows() {
    // Built together on first need, at the latest right after the main window's first paint, so start-up
    // draws the main window before anything else.
    if (fTasks || !fMain || !gApp) return;
    // fTasks doubles as the mark that building has begun, so it is set first. A call that comes
    // back in while the next two are being constructed returns at the check above instead of
    // building them twice, and may get null for a window not yet assigned.
    fTasks = std::make_unique<CMyTasksWin>(&gApp->GetTaskListView());
    fChat = std::make_unique<CMyPublicChatWin>();
    fUsers = std::make_unique<CMyUserListWin>(&gApp->GetUserListView());
    // The toolbar is left out because its window already existed and took its title directly.
    for (auto [kind, title] : fTitles)
        if (kind != EMyWindowKind::Toolbar) SetWindowTitle(kind, title);
    ApplyChatColors();
    // Catches up with changes made while fUsers was null. If the connection came up earlier,
    // ShowConnectionState could only store the version, and this is where the window learns it.
    fUsers->SetServerVersion(fServerVersion);
    fUsers->ApplyAccess();
    // Last, so that placement finds the three windows built, titled and coloured.
    fPlacement->PlaceLastingWindowsWhenKnown();
}

// Like the two getters below, this builds all three windows as a side effect and still returns
// null before CreateWindows or without the application. Use the Built... getters to look without
// building.
CMyTasksWin* CMyQtFrontEnd::TasksWindow() {
    CreateLastingWindows();
    return fTasks.get();
}

CMyPublicChatWin* CMyQtFrontEnd::ChatWindow() {
    CreateLastingWindows();
    return fChat.get();
}

CMyUserListWin* CMyQtFrontEnd::UsersWindow() {
    CreateLastingWindows();
    return fUsers.get();
}

void CMyQtFrontEnd::PlaceWindows(const SMyPrefs& prefs) {
    fPlacement->PlaceWindows(prefs);
}

void CMyQtFrontEnd::GetPrefsWindowState(SMyPrefsWindowState& state) {
    fPlacement->GetPrefsWindowState(state);
}

// An unbuilt chat window is skipped without loss, since CreateLastingWindows calls this again once
// it exists.
void CMyQtFrontEnd::ApplyChatColors() {
    if (!gApp) return;
    const auto& colors = gApp->Prefs().Options().colors;
    if (fChat) fChat->SetColors(colors[kColorPublicChat]);
    fConversation->SetPrivateChatColors(colors[kColorPrivateChat]);
}

void CMyQtFrontEnd::BringToFront(QWidget* window) {
    fPlacement->BringToFront(window);
}

QWidget* CMyQtFrontEnd::FrontWindow() const {
    return fPlacement->FrontWindow();
}

void CMyQtFrontEnd::ShowLastingWindow(QWidget* window) {
    fPlacement->ShowLastingWindow(window);
}

void CMyQtFrontEnd::ActivateNextWindow() {
    fPlacement->ActivateNextWindow();
}

bool CMyQtFrontEnd::IsMainMinimised() const {
    // Hidden in the tray counts as minimised: messages wait for the program to come back.
    return fMain && (fMain->isMinimized() || fDesktop->IsHiddenToTray());
}

void CMyQtFrontEnd::MainWindowStateChanged() {
    // A change of state need not mean a return: the window may still be minimised or in the tray,
    // and the kept messages then go on waiting.
    if (IsMainMinimised()) return;
    fMessages->ShowKept();
}

int CMyQtFrontEnd::WaitingMessageCount() const {
    return fMessages->KeptCount();
}

// --- CMyFrontEnd -----------------------------------------------------------------------------------------

void CMyQtFrontEnd::ShowStandardMessage(const QString& title, const QString& text, int16_t icon,
                                        int16_t sound, bool replyAllowed) {
    fMessages->ShowStandardMessage(title, text, icon, sound, replyAllowed);
}

int CMyQtFrontEnd::AskMessageBox(int16_t id, const QStringList& args) {
    return fMessages->AskMessageBox(id, args);
}

int CMyQtFrontEnd::AskQuestion(const QString& title, const QString& text, const QStringList& buttons) {
    return fMessages->AskQuestion(title, text, buttons);
}

int CMyQtFrontEnd::RunWaitWindow(const SMyWaitWindowInfo& info) {
    return fMessages->RunWaitWindow(info);
}

bool CMyQtFrontEnd::CanShowBanner(const SMyBannerInfo& banner) {
    return CMyAgreementWin::CanShow(banner);
}

int CMyQtFrontEnd::RunAgreement(const SMyAgreementInfo& info) {
    return fMessages->RunAgreement(info);
}

void CMyQtFrontEnd::EndAgreement() {
    fMessages->EndAgreement();
}

void CMyQtFrontEnd::ShowToolbarBanner(const SMyBannerInfo& banner) {
    if (fMain) fMain->ShowBanner(banner);
}

void CMyQtFrontEnd::ShowError(const SError& err, const QString& message, bool networkBox) {
    fMessages->ShowError(err, message, networkBox);
}

void CMyQtFrontEnd::DrawAttention() {
    if (fMain) QApplication::alert(fMain.get());
}

void CMyQtFrontEnd::PlaySound(int16_t id) {
    USound::Play(id);
}

void CMyQtFrontEnd::SetInfoBar(const QString& serverText, const QString& taskText,
                               const QString& secondLine) {
    if (fMain) fMain->InfoBar()->SetTexts(serverText, taskText, secondLine);
    fDesktop->SetServerText(serverText);
    // The cipher is read afresh with each new text, so one created after the state became
    // Connected shows at the next update of the bar.
    UpdateSecurity();
    if (fUsers) fUsers->UpdateStatus();
    fMessages->RefreshWaitWindow();
}

void CMyQtFrontEnd::SetWindowTitle(EMyWindowKind kind, const QString& title) {
    // Stored before looking for the window, so a title for one not yet built is kept and applied
    // later. Kinds without a case below are stored and change no window here.
    fTitles[kind] = title;
    QWidget* w = nullptr;
    switch (kind) {
    case EMyWindowKind::Toolbar:
        w = fMain.get();
        break;
    case EMyWindowKind::Tasks:
        w = fTasks.get();
        break;
    case EMyWindowKind::PublicChat:
        w = fChat.get();
        break;
    case EMyWindowKind::Users:
        w = fUsers.get();
        break;
    default:
        break;
    }
    if (w) w->setWindowTitle(title);
}

void CMyQtFrontEnd::ShowConnectionState(EMyConnectionState state, uint16_t serverVersion) {
    // Both values are stored before the calls below, because UpdateSecurity reads fState and a
    // users window built later reads fServerVersion.
    fState = state;
    fServerVersion = serverVersion;
    if (fMain) fMain->ShowConnectionState(state);
    if (fUsers) fUsers->SetServerVersion(serverVersion);
    UpdateSecurity();
    ApplyAccess();
    fDesktop->UpdateTray();
}

void CMyQtFrontEnd::UpdateSecurity() {
    if (!fMain) return;
    using ESecurity = CMyConnectedInfoView::ESecurity;
    // None stands for any state other than Connected, even if a cipher exists. Connected without
    // gCrypt gives Clear, with it Enciphered.
    ESecurity security = ESecurity::None;
    // The connection's cipher exists from the secured login until the disconnect.
    if (fState == EMyConnectionState::Connected) security = gCrypt ? ESecurity::Enciphered : ESecurity::Clear;
    fMain->InfoBar()->SetSecurity(security);
}

void CMyQtFrontEnd::ApplyAccess() {
    // The access change can arrive before the windows are built, hence the checks; fConversation
    // exists from the constructor on.
    if (fUsers) fUsers->ApplyAccess();
    if (fAdmin) fAdmin->ApplyAccess();
    if (fNews) fNews->ApplyAccess();
    if (fServers) fServers->ApplyAccess();
    fConversation->ApplyAccess();
}

void CMyQtFrontEnd::CloseSessionWindows() {
    // The session's own windows go with it; the four lasting ones stay.
    if (fFiles) fFiles->CloseSessionWindows();
    if (fAdmin) fAdmin->CloseSessionWindows();
    fConversation->CloseSessionWindows();
}

bool CMyQtFrontEnd::RunWizard(const SMyWizardPages& pages, QString& name, uint16_t& iconId) {
    return fMessages->RunWizard(pages, name, iconId);
}

void CMyQtFrontEnd::ShowAbout(const QString& versionText) {
    // The splash comes up over the painted main window.
    if (fPlacement->IsMainWindowPending()) {
        // Only the first request registers a callback; later ones just replace the text. Asked for
        // with "A" and then "B" before the first paint, the splash opens once, with "B".
        if (!fPendingAbout)
            fPlacement->AfterMainWindowShown([this] {
                // The text is taken out before ShowAbout runs, so a second callback, registered
                // after CloseAbout and a new request, finds nothing and opens no second splash.
                if (fPendingAbout) ShowAbout(*std::exchange(fPendingAbout, std::nullopt));
            });
        fPendingAbout = versionText;
        return;
    }
    if (fAbout) {
        fAbout->raise();
        return;
    }
    fAbout = new CMyAboutWin(versionText);
    connect(fAbout, &CMyAboutWin::Closed, this, [this] {
        // Deleted later; a new request must not find the closing window.
        fAbout = nullptr;
        // Told only after fAbout is cleared, so a request for the splash made from within
        // AboutClosed opens a new window.
        if (gApp) gApp->AboutClosed();
    });
    fAbout->show();
    fAbout->raise();
    fAbout->activateWindow();
}

void CMyQtFrontEnd::CloseAbout() {
    // Cancels a splash still waiting for the first paint. Its callback stays registered but finds
    // no text and does nothing.
    fPendingAbout.reset();
    if (fAbout) fAbout->ForceClose();
}

void CMyQtFrontEnd::RaiseAbout() {
    if (fAbout) fAbout->raise();
}

void CMyQtFrontEnd::Quit() {
    // Windows are only hidden here; deleting them is left to their owners and the destructor.
    // quit() asks the event loop to end and then returns to the caller.
    for (auto* w : QApplication::topLevelWidgets())
        if (auto* win = qobject_cast<CMyWindow*>(w)) win->hide();
    QCoreApplication::quit();
}

void CMyQtFrontEnd::Beep() {
    QApplication::beep();
}

void CMyQtFrontEnd::ShowWindow(EMyWindowKind kind) {
    fCommands->ShowWindow(kind);
}

void CMyQtFrontEnd::CloseWindow(QObject* window, bool hideOnly) {
    fCommands->CloseWindow(window, hideOnly);
}

void CMyQtFrontEnd::ToggleInfoBar() {
    if (fMain) fMain->InfoBar()->Toggle();
}

// --- operations the windows run --------------------------------------------------------------------------

void CMyQtFrontEnd::DoShowConnect(const QString& address, const QString& login, const QString& password,
                                  bool keepStartupInfo, bool secure) {
    // Exec below runs its own event loop, so a second request can arrive while the window is open.
    // It brings that window forward and its own address and login are dropped.
    if (fLogin) {
        QApplication::beep();
        fLogin->raise();
        return;
    }
    CMyModal<CMyLoginWin> win(fPlacement->Owner(), fPlacement->Over());
    fLogin = win.Get();
    // Without an address the other values are ignored as well, and the window keeps what it starts
    // with.
    if (!address.isEmpty()) win->SetInfo(address, login, password, secure);
    const int hit = win.Exec();
    fLogin = nullptr;
    if (hit != 1) return;
    QString a, l, p;
    bool s = false;
    win->GetInfo(a, l, p, s);
    gApp->DoConnect(QStringToMac(a), {}, QStringToMac(l), QStringToMac(p), keepStartupInfo, true, s);
}

void CMyQtFrontEnd::EnableSnapWindows(bool enable, int16_t snapSound, int16_t unsnapSound) {
    USnapWindows::Enable(enable, snapSound, unsnapSound);
}

void CMyQtFrontEnd::ShowConnectWindow(const QByteArray& address, const QByteArray& login,
                                      const QByteArray& password, bool secure, bool keepStartupInfo) {
    // keepStartupInfo and secure change places between the two functions. Both are bool, so the
    // compiler would not notice a mix-up.
    DoShowConnect(MacToQString(address), MacToQString(login), MacToQString(password), keepStartupInfo,
                  secure);
}

bool CMyQtFrontEnd::DoOptions() {
    bool saved = false;
    // The result comes back through the captured variable, so it stays false when there is no
    // application or DoOptions does not get to return.
    if (gApp) gApp->RunGuarded([&] { saved = gApp->DoOptions(); });
    return saved;
}

bool CMyQtFrontEnd::RunOptions(const SMyOptionsForm& form,
                               const std::function<bool(const SMyOptionsForm&)>& save) {
    // One options window at a time; a second request counts as not saved.
    if (fOptionsOpen) return false;
    fOptionsOpen = true;
    CMyModal<CMyOptionsWin> win(fPlacement->Owner(), fPlacement->Over());
    win->SetInfo(form);
    if (gApp) win->SetTransferSettings(gApp->Files().Transfers().Settings());
    bool saved = false;
    // A refused save opens the same window again with the entries still in it. Confirm, refused,
    // confirm, accepted runs Exec twice and returns true; any result other than 1 ends the loop
    // with false.
    while (!saved && win.Exec() == 1)
        saved = save(win->GetInfo());
    // Transfer settings travel outside the form, so save does not see them. They are stored only
    // once the form was accepted, and only if the window outlived the save.
    if (saved && gApp && win.IsAlive()) gApp->Files().Transfers().SetSettings(win->GetTransferSettings());
    fOptionsOpen = false;
    return saved;
}

// Reads positions and colours from the preferences, not from the outcome, so the new options must
// already be stored there when this is called.
void CMyQtFrontEnd::ApplyOptions(const SMyOptionsOutcome& outcome) {
    USound::SetCanPlay(outcome.soundCanPlay);
    if (outcome.relayoutToolbar && fMain)
        fMain->SetViewsPosition(gApp->Prefs().Options().toolbarButtonsOnTop);
    fTooltips = outcome.showTooltips;
    if (outcome.closeFileWindows && fFiles) fFiles->CloseAllFileWindows();
    if (outcome.closeNewsWindows && fNews) fNews->CloseBrowseWindows();
    ApplyChatColors();
    if (fNews) fNews->SetNewsColor(gApp->Prefs().Options().colors[kColorNewsPosts]);
    if (fFiles) fFiles->Views().SetViewTextColor(gApp->Prefs().Options().colors[kColorViewText]);
}

int CMyQtFrontEnd::RunSecret(QString& command, QString& value) {
    CMyModal<CMySecretWin> win(fPlacement->Owner(), fPlacement->Over());
    // On 2 both strings are left as the caller passed them; they are filled only on 1.
    if (win.Exec() != 1) return 2;
    command = win->Word();
    value = win->Value();
    return 1;
}

// --- commands --------------------------------------------------------------------------------------------

SMyCommandTarget CMyQtFrontEnd::TargetOf(QWidget* window) {
    return CMyQtCommandRouter::TargetOf(window);
}

void CMyQtFrontEnd::WindowHit(uint32_t command, int part, Qt::KeyboardModifiers modifiers, QWidget* source) {
    fCommands->WindowHit(command, part, modifiers, source);
}

bool CMyQtFrontEnd::KeyCommand(uint32_t command) {
    return fCommands->KeyCommand(command);
}

void CMyQtFrontEnd::InviteDroppedUser(QWidget* chatWindow, uint16_t userId) {
    fCommands->InviteDroppedUser(chatWindow, userId);
}

void CMyQtFrontEnd::DoCloseWindow(QWidget* window) {
    fCommands->DoCloseWindow(window);
}

// --- the desktop around the windows ----------------------------------------------------------------------

UDesktopNotifier* CMyQtFrontEnd::Notifier() const {
    return fDesktop->Notifier();
}

CMyTrayIcon* CMyQtFrontEnd::Tray() const {
    return fDesktop->Tray();
}

bool CMyQtFrontEnd::IsProgramActive() const {
    return fDesktop->IsProgramActive();
}

bool CMyQtFrontEnd::IsHiddenToTray() const {
    return fDesktop->IsHiddenToTray();
}

void CMyQtFrontEnd::ShowFromTray() {
    fDesktop->ShowFromTray();
}

int CMyQtFrontEnd::UnreadMessageCount() const {
    return fDesktop->UnreadMessageCount();
}

void CMyQtFrontEnd::NotifyDownloadEnded(const QString& name, bool ok, const QString& error) {
    fDesktop->NotifyDownloadEnded(name, ok, error);
}

bool CMyQtFrontEnd::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
        // Modal windows keep their keys; their own buttons answer them.
        if (QApplication::activeModalWidget() || !watched->isWidgetType()) break;
        // A key press reaches the native window object before the widget; the widget check above
        // makes only the latter count, so a command does not run twice. Returning true swallows a
        // key the router used, and other keys go on to the widget.
        if (fCommands->KeyPressed(*static_cast<QKeyEvent*>(event))) return true;
        break;
    case QEvent::WindowActivate:
        if (watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            // Qt passes activation on to a window's child widgets, so w can be a child and not
            // only a window.
            fPlacement->WindowActivated(w);
            fDesktop->WindowActivated(w);
        }
        break;
    case QEvent::ToolTip:
        // Swallowing the event here turns tooltips off across the program without telling each
        // widget.
        if (!fTooltips) return true;
        break;
    case QEvent::Paint:
        // Paint events are frequent, so the flag is tested first and ends this work after the
        // first paint. The filter runs ahead of delivery: MainWindowPainted is called before the
        // window has handled this paint event.
        if (!fPlacement->IsMainWindowShown() && watched == fMain.get()) fPlacement->MainWindowPainted();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
