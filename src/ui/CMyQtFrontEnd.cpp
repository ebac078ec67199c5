#include "ui/CMyQtFrontEnd.h"
#include "ui/CMyServerInfoWin.h"

#include "base/MessageBoxTexts.h"
#include "base/UError.h"
#include "client/CMyApplication.h"
#include "client/MacText.h"
#include "client/Prefs.h"
#include "crypto/VTCrypt.h"
#include "files/CMyFiles.h"
#include "files/Transfers.h"
#include "protocol/Catalogue.h"
#include "protocol/UFieldData.h"
#include "protocol/UTransact.h"
#include "servers/CMyTracker.h"
#include "ui/CMyAboutWin.h"
#include "ui/CMyAgreementWin.h"
#include "ui/CMyBannerToolbarWin.h"
#include "ui/CMyChatView.h"
#include "ui/CMyKeyTable.h"
#include "ui/CMyLoginWin.h"
#include "ui/CMyOptionsWin.h"
#include "ui/CMyPrivateChatWin.h"
#include "ui/CMyPublicChatWin.h"
#include "ui/CMySecretWin.h"
#include "ui/CMyTasksWin.h"
#include "ui/CMyTrayIcon.h"
#include "ui/CMyUserInfoWin.h"
#include "ui/CMyUserListWin.h"
#include "ui/CMyWizard.h"
#include "ui/MessageWindows.h"
#include "ui/PrivMsgWindows.h"
#include "ui/UDesktopNotifier.h"
#include "ui/UIcons.h"
#include "ui/USnapWindows.h"
#include "ui/USound.h"
#include "ui/UWindowPlacement.h"
#include "ui/admin/CMyQtAdminFrontEnd.h"
#include "ui/files/CMyQtFilesFrontEnd.h"
#include "ui/files/CMyViewFileWin.h"
#include "ui/news/CMyQtNewsFrontEnd.h"
#include "ui/servers/CMyQtServersFrontEnd.h"

#include <QApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>

namespace {

CMyQtFrontEnd* sInstance = nullptr;

// A window manager that never exposes the main window (started minimised) must not keep the start-up
// windows back for ever.
constexpr int kMainWindowWaitMs = 2000;

// Hit modifiers as the disconnect command reads them: bit 1 Alt, bit 2 Shift (bit 0 Ctrl).
uint16_t ModifierBits(Qt::KeyboardModifiers mods) {
    uint16_t bits = 0;
    if (mods & Qt::ControlModifier) bits |= 1u << 0;
    if (mods & Qt::AltModifier) bits |= 1u << 1;
    if (mods & Qt::ShiftModifier) bits |= 1u << 2;
    return bits;
}

QRect RectOf(const SMyRect& r) {
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}

SMyRect SMyRectOf(const QRect& r) {
    return SMyRect{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
}

// Takes `window` out of `windows` when it is still there under `key` (or gone already); false when the key
// names another window or nothing.
template <class Map, class Key> bool Forget(Map& windows, Key key, const QObject* window) {
    auto it = windows.find(key);
    if (it == windows.end() || (it->second && it->second.data() != window)) return false;
    windows.erase(it);
    return true;
}

// The index of the "Cancel" button (1-based), else the last button: what a box closed without a button
// answers.
int CancelAnswer(const QStringList& buttons) {
    const int cancel = int(buttons.indexOf(QStringLiteral("Cancel")));
    return cancel >= 0 ? cancel + 1 : std::max<int>(1, int(buttons.size()));
}

} // namespace

CMyQtFrontEnd::CMyQtFrontEnd() {
    sInstance = this;
    RegisterTexts();
    qApp->installEventFilter(this);
}

CMyQtFrontEnd::~CMyQtFrontEnd() {
    qApp->removeEventFilter(this);
    // Each window takes itself out of the map as it goes, so the map is emptied first.
    const auto userInfo = std::exchange(fUserInfo, {});
    for (const auto& [id, win] : userInfo)
        delete win.data();
    for (const auto& [id, win] : std::exchange(fPrivateChats, {}))
        delete win.data();
    for (const auto& [id, win] : std::exchange(fInvitations, {}))
        delete win.data();
    for (const auto& [id, win] : std::exchange(fPrivMsgs, {}))
        delete win.data();
    delete fGathered.data();
    delete fGatheredInvites.data();
    for (const QPointer<QWidget>& w : fWaiting)
        delete w.data();
    delete fAbout.data();
    // Windows closed for good that still wait for their deletion.
    CMyModalScope::DeleteWaiting();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* win = qobject_cast<CMyWindow*>(w); win && win->IsDisposed()) delete win;
    if (sInstance == this) sInstance = nullptr;
}

CMyQtFrontEnd* CMyQtFrontEnd::Instance() {
    return sInstance;
}

void CMyQtFrontEnd::RegisterTexts() {
    // Numbered boxes the windows show; the session registers its own.
    auto add = [](int16_t id, const char* title, const char* text, int16_t sound) {
        if (MessageBoxTexts::Has(id)) return;
        SMessageBoxText box;
        box.id = id;
        box.title = title;
        box.text = text;
        box.buttons = {"OK"};
        box.sound = sound;
        MessageBoxTexts::Register(std::move(box));
    };
    add(129, "Options", "Please enter a name. Other users see it in the Users window and in chat.", 1);
    add(132, "Chat", "That line is too long to send; a chat line holds at most 2048 characters.", 1);
}

QWidget* CMyQtFrontEnd::Owner() const {
    return fMain.get();
}

QWidget* CMyQtFrontEnd::Over() const {
    QWidget* front = QApplication::activeWindow();
    return front ? front : fMain.get();
}

// --- windows ---------------------------------------------------------------------------------------------

void CMyQtFrontEnd::CreateWindows() {
    fMain = std::make_unique<CMyBannerToolbarWin>();
    fFiles = std::make_unique<CMyQtFilesFrontEnd>(*this);
    fAdmin = std::make_unique<CMyQtAdminFrontEnd>(*this);
    fNews = std::make_unique<CMyQtNewsFrontEnd>(*this);
    fBanners = std::make_unique<CMyQtBannerFrontEnd>();
    fServers = std::make_unique<CMyQtServersFrontEnd>();
    gApp->Servers().SetFrontEnd(fServers.get());
    for (auto [kind, title] : fTitles)
        SetWindowTitle(kind, title);
    fMain->SetViewsPosition(gApp->Prefs().Options().toolbarButtonsOnTop);
    fTooltips = gApp->Prefs().Options().showTooltips;
    fNotifier = std::make_unique<UDesktopNotifier>();
}

void CMyQtFrontEnd::CreateLastingWindows() {
    // Built together on first need, at the latest right after the main window's first paint, so start-up
    // draws the main window before anything else.
    if (fTasks || !fMain || !gApp) return;
    fTasks = std::make_unique<CMyTasksWin>(&gApp->GetTaskListView());
    fChat = std::make_unique<CMyPublicChatWin>();
    fUsers = std::make_unique<CMyUserListWin>(&gApp->GetUserListView());
    for (auto [kind, title] : fTitles)
        if (kind != EMyWindowKind::Toolbar) SetWindowTitle(kind, title);
    ApplyChatColors();
    fUsers->SetServerVersion(fServerVersion);
    fUsers->ApplyAccess();
    if (fPlacement) PlaceLastingWindows(*fPlacement);
}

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

namespace {

QList<QRect> AvailableScreenAreas() {
    QList<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens())
        areas.append(screen->availableGeometry());
    return areas;
}

// The window manager's decoration around a shown window (none known before it is shown).
QMargins FrameOf(const QWidget* window) {
    if (!window || !window->isVisible()) return {};
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    return QMargins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                    frame.bottom() - inner.bottom());
}

// The first-start arrangement on the primary screen, sized from the windows' font and contents (the
// lasting windows may not be built yet).
UWindowPlacement::SLayout Arrangement(const QWidget* main, const QWidget* chat = nullptr,
                                      const QWidget* users = nullptr, const QWidget* tasks = nullptr) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const QFontMetrics metrics(main->font());
    UWindowPlacement::SMetrics m;
    m.lineHeight = metrics.lineSpacing();
    m.charWidth = metrics.averageCharWidth();
    m.frame = FrameOf(main);
    m.mainSize = main->size();
    auto minimum = [](const QWidget* w) {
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

QRect CMyQtFrontEnd::SavedOrArranged(const SMyRect& saved, const QRect& arranged) const {
    if (!saved.IsSet()) return arranged;
    return UWindowPlacement::ClampToScreens(RectOf(saved), AvailableScreenAreas(), FrameOf(fMain.get()));
}

void CMyQtFrontEnd::PlaceLastingWindows(const SMyPrefs& prefs) {
    const UWindowPlacement::SLayout layout =
        Arrangement(fMain.get(), fChat.get(), fUsers.get(), fTasks.get());
    const bool first = IsFirstStart(prefs);
    fTasks->setGeometry(first ? layout.tasks : SavedOrArranged(prefs.tasksWindow, layout.tasks));
    fChat->setGeometry(first ? layout.chat : SavedOrArranged(prefs.chatWindow, layout.chat));
    fUsers->setGeometry(first ? layout.users : SavedOrArranged(prefs.usersWindow, layout.users));
    fUsers->SetColumnPercents(prefs.usersColumnPercents);
}

void CMyQtFrontEnd::PlaceWindows(const SMyPrefs& prefs) {
    if (!fMain) return;
    fPlacement = prefs;
    // The main window keeps its own size; only its place comes from the preferences.
    const QRect arranged = Arrangement(fMain.get()).main;
    const QRect main = IsFirstStart(prefs) ? arranged : SavedOrArranged(prefs.mainWindow, arranged);
    fMain->setGeometry(QRect(main.topLeft(), fMain->size()));
    if (fTasks) PlaceLastingWindows(prefs);
    fMain->show();
    fMain->KeepOnScreen();
    BringToFront(fMain.get());
    // The main window is drawn first; the others are built and follow it on screen, behind it.
    const uint8_t visible = prefs.visibleWindows;
    fPendingShow =
        visible & (PrefsLayout::kVisibleTasks | PrefsLayout::kVisibleUsers | PrefsLayout::kVisibleChat);
    AfterMainWindowShown([this] {
        CreateLastingWindows();
        const uint8_t show = std::exchange(fPendingShow, 0);
        if (show & PrefsLayout::kVisibleTasks) fTasks->show();
        if (show & PrefsLayout::kVisibleUsers) fUsers->show();
        if (show & PrefsLayout::kVisibleChat) fChat->show();
        // The Servers window open at the last quit opens again.
        const bool servers = gApp && gApp->Servers().WindowPlace().visible;
        if (servers) gApp->Servers().ShowServersWindow();
        if (show || servers) BringToFront(fMain.get());
        CreateTray();
    });
}

bool CMyQtFrontEnd::IsMainWindowPending() const {
    return fMain && !fMainShown && fMain->isVisible() && !fMain->isMinimized();
}

bool CMyQtFrontEnd::WaitForMainWindow() {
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
    fShowWaiters.removeAll(&loop);
    return code == 1 && !fQuitting;
}

void CMyQtFrontEnd::AfterMainWindowShown(std::function<void()> action) {
    if (!IsMainWindowPending()) {
        if (!fQuitting) action();
        return;
    }
    if (fAfterShown.empty())
        QTimer::singleShot(kMainWindowWaitMs, this, [this] { ReleaseMainWindowWaiters(); });
    fAfterShown.push_back(std::move(action));
}

void CMyQtFrontEnd::MainWindowPainted() {
    fMainShown = true;
    if (fQuitWhenShown) {
        fQuitting = true;
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        return;
    }
    // Not inside the paint: the windows come up once the main window is on screen.
    QTimer::singleShot(0, this, [this] { ReleaseMainWindowWaiters(); });
}

void CMyQtFrontEnd::ReleaseMainWindowWaiters() {
    if (fQuitting) return;
    fMainShown = true;
    for (QEventLoop* loop : fShowWaiters)
        loop->exit(1);
    for (auto& action : std::exchange(fAfterShown, {}))
        action();
}

void CMyQtFrontEnd::GetPrefsWindowState(SMyPrefsWindowState& state) {
    CreateLastingWindows();
    auto fill = [this](SMyPrefsWindowState::SWindow& out, QWidget* w, uint8_t bit) {
        if (!w) return;
        out.exists = true;
        out.visible = w->isVisible() || (fPendingShow & bit);
        out.bounds = SMyRectOf(w->geometry());
    };
    fill(state.main, fMain.get(), 0);
    fill(state.tasks, fTasks.get(), PrefsLayout::kVisibleTasks);
    fill(state.chat, fChat.get(), PrefsLayout::kVisibleChat);
    fill(state.users, fUsers.get(), PrefsLayout::kVisibleUsers);
    // A minimised main window is still the one the user works with.
    if (fMain) state.main.visible = true;
    if (fUsers) state.usersColumnPercents = fUsers->ColumnPercents();
    if (fNews) fNews->StoreBounds();
    state.soundCanPlay = USound::IsCanPlay();
}

void CMyQtFrontEnd::ApplyChatColors() {
    if (!gApp) return;
    const auto& colors = gApp->Prefs().Options().colors;
    if (fChat) fChat->SetColors(colors[kColorPublicChat]);
    for (const auto& [chatId, win] : fPrivateChats)
        if (win) win->SetColors(colors[kColorPrivateChat]);
}

void CMyQtFrontEnd::BringToFront(QWidget* window) {
    if (!window) return;
    fFrontOrder.removeAll(window);
    fFrontOrder.removeAll(nullptr);
    fFrontOrder.append(window);
    window->raise();
    window->activateWindow();
}

QWidget* CMyQtFrontEnd::FrontWindow() const {
    QWidget* active = QApplication::activeWindow();
    if (active && KindOf(active) != EMyUIKind::Other && active->isVisible()) return active;
    for (auto it = fFrontOrder.crbegin(); it != fFrontOrder.crend(); ++it)
        if (*it && (*it)->isVisible()) return it->data();
    return nullptr;
}

void CMyQtFrontEnd::ShowLastingWindow(QWidget* window) {
    if (!window) return;
    if (window->isMinimized()) window->showNormal();
    window->show();
    BringToFront(window);
    // The chat is brought forward to type in it.
    if (fChat && window == fChat.get()) fChat->Entry()->setFocus(Qt::ActiveWindowFocusReason);
}

void CMyQtFrontEnd::ActivateNextWindow() {
    QList<QWidget*> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && KindOf(w) != EMyUIKind::Other && !qobject_cast<QDialog*>(w)) windows.append(w);
    if (windows.size() < 2) return;
    std::sort(windows.begin(), windows.end(), [](QWidget* a, QWidget* b) { return a->winId() < b->winId(); });
    const int current = int(windows.indexOf(FrontWindow()));
    BringToFront(windows[(current + 1) % windows.size()]);
}

bool CMyQtFrontEnd::IsMainMinimised() const {
    // Hidden in the tray counts as minimised: messages wait for the program to come back.
    return fMain && (fMain->isMinimized() || fHiddenToTray);
}

void CMyQtFrontEnd::MainWindowStateChanged() {
    if (IsMainMinimised()) return;
    const QList<QPointer<QWidget>> waiting = std::exchange(fWaiting, {});
    for (const QPointer<QWidget>& w : waiting)
        if (auto* win = qobject_cast<CMyWindow*>(w.data()); w && !(win && win->IsDisposed())) {
            w->show();
            BringToFront(w);
        }
}

void CMyQtFrontEnd::ShowOrKeep(QWidget* window) {
    // While the main window is minimised messages wait; they come up when it is restored.
    if (IsMainMinimised()) {
        fWaiting.append(window);
        return;
    }
    window->show();
    BringToFront(window);
}

CMyUserInfoWin* CMyQtFrontEnd::UserInfoWindow(uint16_t userId) const {
    auto it = fUserInfo.find(userId);
    return it == fUserInfo.end() ? nullptr : it->second.data();
}

// --- CMyFrontEnd -----------------------------------------------------------------------------------------

void CMyQtFrontEnd::ShowStandardMessage(const QString& title, const QString& text, int16_t icon,
                                        int16_t sound, bool replyAllowed) {
    // A reply needs someone to answer: only messages that name their sender get the button.
    const bool reply = replyAllowed && !CMyApplication::StandardMessageSender(QStringToMac(title)).isEmpty();
    auto* win =
        new CMyMessageWin(title, text, icon == 1002 ? IconIDs::kMessageAlert : IconIDs::kMessageNote, reply);
    if (sound != 0) PlaySound(sound);
    ShowOrKeep(win);
}

int CMyQtFrontEnd::AskMessageBox(int16_t id, const QStringList& args) {
    QString title = QStringLiteral("Vantrel");
    QString text;
    QStringList buttons{QStringLiteral("OK")};
    int16_t sound = 0;
    if (MessageBoxTexts::Has(id)) {
        const SMessageBoxText& box = MessageBoxTexts::Get(id);
        std::vector<std::string> stdArgs;
        for (const QString& a : args)
            stdArgs.push_back(a.toStdString());
        title = QString::fromStdString(box.title);
        text = QString::fromStdString(MessageBoxTexts::Format(box, stdArgs));
        if (!box.buttons.empty()) {
            buttons.clear();
            for (const std::string& b : box.buttons)
                buttons.append(QString::fromStdString(b));
        }
        sound = box.sound;
    } else {
        text = QStringLiteral("Message %1").arg(id);
        if (!args.isEmpty()) text += QStringLiteral("\n") + args.join(QLatin1Char('\n'));
    }
    if (!WaitForMainWindow()) return CancelAnswer(buttons);
    if (sound != 0) PlaySound(sound);
    CMyModal<CMyQuestionWin> box(Owner(), Over(), title, text, buttons, IconIDs::kMessageAlert);
    const int hit = box.Exec();
    return hit >= 1 ? hit : CancelAnswer(buttons);
}

int CMyQtFrontEnd::AskQuestion(const QString& title, const QString& text, const QStringList& buttons) {
    if (!WaitForMainWindow()) return CancelAnswer(buttons);
    CMyModal<CMyQuestionWin> box(Owner(), Over(), title, text, buttons, IconIDs::kMessageAlert);
    const int hit = box.Exec();
    return hit >= 1 ? hit : CancelAnswer(buttons);
}

int CMyQtFrontEnd::RunWaitWindow(const SMyWaitWindowInfo& info) {
    if (info.remaining && info.remaining() == 0) return 2;
    CMyModal<CMyWaitWin> win(Owner(), Over(), info);
    fWait = win.Get();
    const int hit = win.Exec();
    fWait = nullptr;
    return hit == 2 ? 2 : 1;
}

bool CMyQtFrontEnd::CanShowBanner(const SMyBannerInfo& banner) {
    return CMyAgreementWin::CanShow(banner);
}

int CMyQtFrontEnd::RunAgreement(const SMyAgreementInfo& info) {
    CMyModal<CMyAgreementWin> win(Owner(), nullptr, info);
    fAgreement = win.Get();
    DrawAttention();
    const int hit = win.Exec();
    fAgreement = nullptr;
    return hit;
}

void CMyQtFrontEnd::EndAgreement() {
    if (fAgreement) fAgreement->done(0);
}

void CMyQtFrontEnd::ShowToolbarBanner(const SMyBannerInfo& banner) {
    if (fMain) fMain->ShowBanner(banner);
}

void CMyQtFrontEnd::ShowError(const SError& err, const QString& message, bool networkBox) {
    CMyMessageWin* win = nullptr;
    if (networkBox && MessageBoxTexts::Has(142)) {
        const SMessageBoxText& box = MessageBoxTexts::Get(142);
        win = new CMyMessageWin(QString::fromStdString(box.title),
                                QString::fromStdString(MessageBoxTexts::Format(box, {message.toStdString()})),
                                IconIDs::kMessageAlert);
    } else {
        const QString detail = QString::fromStdString(UError::GetDetailMessage(err));
        win = new CMyMessageWin(QStringLiteral("ERROR"), message + QStringLiteral("\n\n") + detail,
                                IconIDs::kMessageAlert);
    }
    ShowOrKeep(win);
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
    fServerText = serverText;
    UpdateTray();
    UpdateSecurity();
    if (fUsers) fUsers->UpdateStatus();
    if (fWait) fWait->Refresh();
}

void CMyQtFrontEnd::SetWindowTitle(EMyWindowKind kind, const QString& title) {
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
    fState = state;
    fServerVersion = serverVersion;
    if (fMain) fMain->ShowConnectionState(state);
    if (fUsers) fUsers->SetServerVersion(serverVersion);
    UpdateSecurity();
    ApplyAccess();
    UpdateTray();
}

void CMyQtFrontEnd::UpdateSecurity() {
    if (!fMain) return;
    using ESecurity = CMyConnectedInfoView::ESecurity;
    ESecurity security = ESecurity::None;
    // The connection's cipher exists from the secured login until the disconnect.
    if (fState == EMyConnectionState::Connected) security = gCrypt ? ESecurity::Enciphered : ESecurity::Clear;
    fMain->InfoBar()->SetSecurity(security);
}

void CMyQtFrontEnd::ApplyAccess() {
    if (fUsers) fUsers->ApplyAccess();
    if (fAdmin) fAdmin->ApplyAccess();
    if (fNews) fNews->ApplyAccess();
    if (fServers) fServers->ApplyAccess();
    for (auto& [id, win] : fUserInfo)
        if (win) win->ApplyAccess();
}

void CMyQtFrontEnd::AppendChat(const QString& text) {
    if (CMyPublicChatWin* chat = ChatWindow()) chat->Transcript()->Append(text);
    NotifyChatLine(text, QStringLiteral("chat"), [this] { ShowLastingWindow(ChatWindow()); });
}

void CMyQtFrontEnd::ClearChat() {
    if (fChat) fChat->Transcript()->Clear();
}

bool CMyQtFrontEnd::IsChatVisible() {
    return fChat && fChat->isVisible();
}

void CMyQtFrontEnd::ShowUserInfo(uint16_t userId, const QString& title, const QString& text) {
    CMyUserInfoWin* win = UserInfoWindow(userId);
    if (!win) {
        win = new CMyUserInfoWin(userId);
        fUserInfo[userId] = win;
        auto forget = [this, userId, win] {
            if (Forget(fUserInfo, userId, win) && gApp) gApp->UserInfoWinClosed(userId);
        };
        connect(win, &CMyWindow::Disposed, this, forget);
        connect(win, &QObject::destroyed, this, forget);
        if (fMain) win->move(fMain->geometry().topLeft() + QPoint(40 + 20 * int(fUserInfo.size() % 8), 120));
    }
    win->SetContent(title, text);
    win->ApplyAccess();
    win->show();
    BringToFront(win);
}

void CMyQtFrontEnd::CloseSessionWindows() {
    // The session's own windows go with it; the four lasting ones stay.
    if (fFiles) fFiles->CloseSessionWindows();
    if (fAdmin) fAdmin->CloseSessionWindows();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        switch (KindOf(w)) {
        case EMyUIKind::UserInfo:
        case EMyUIKind::PrivateChat:
        case EMyUIKind::ChatInvite:
            if (auto* win = qobject_cast<CMyWindow*>(w)) win->ForceClose();
            break;
        default:
            break;
        }
    }
}

bool CMyQtFrontEnd::RunWizard(const SMyWizardPages& pages, QString& name, uint16_t& iconId) {
    if (!WaitForMainWindow()) return false;
    CMyModal<CMyWizard> wizard(Owner(), nullptr, pages);
    if (wizard.Exec() != QDialog::Accepted) return false;
    name = wizard->Name();
    iconId = wizard->IconID();
    return true;
}

void CMyQtFrontEnd::ShowAbout(const QString& versionText) {
    // The splash comes up over the painted main window.
    if (IsMainWindowPending()) {
        if (!fPendingAbout)
            AfterMainWindowShown([this] {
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
        if (gApp) gApp->AboutClosed();
    });
    fAbout->show();
    fAbout->raise();
    fAbout->activateWindow();
}

void CMyQtFrontEnd::CloseAbout() {
    fPendingAbout.reset();
    if (fAbout) fAbout->ForceClose();
}

void CMyQtFrontEnd::Quit() {
    for (auto* w : QApplication::topLevelWidgets())
        if (auto* win = qobject_cast<CMyWindow*>(w)) win->hide();
    QCoreApplication::quit();
}

// --- operations the windows run --------------------------------------------------------------------------

void CMyQtFrontEnd::DoShowConnect(const QString& address, const QString& login, const QString& password,
                                  bool keepStartupInfo, bool secure) {
    if (fLogin) {
        QApplication::beep();
        fLogin->raise();
        return;
    }
    CMyModal<CMyLoginWin> win(Owner(), Over());
    fLogin = win.Get();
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
    DoShowConnect(MacToQString(address), MacToQString(login), MacToQString(password), keepStartupInfo,
                  secure);
}

bool CMyQtFrontEnd::DoOptions() {
    bool saved = false;
    if (gApp) gApp->RunGuarded([&] { saved = gApp->DoOptions(); });
    return saved;
}

bool CMyQtFrontEnd::RunOptions(const SMyOptionsForm& form,
                               const std::function<bool(const SMyOptionsForm&)>& save) {
    if (fOptionsOpen) return false;
    fOptionsOpen = true;
    CMyModal<CMyOptionsWin> win(Owner(), Over());
    win->SetInfo(form);
    if (gApp) win->SetTransferSettings(gApp->Files().Transfers().Settings());
    bool saved = false;
    while (!saved && win.Exec() == 1)
        saved = save(win->GetInfo());
    if (saved && gApp && win.IsAlive()) gApp->Files().Transfers().SetSettings(win->GetTransferSettings());
    fOptionsOpen = false;
    return saved;
}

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

// --- conversation ----------------------------------------------------------------------------------------

void CMyQtFrontEnd::Beep() {
    QApplication::beep();
}

QString CMyQtFrontEnd::TakeChatInput(uint32_t chatId) {
    if (chatId == 0) return fChat ? fChat->TakeInput() : QString();
    CMyPrivateChatWin* win = PrivateChatWindow(chatId);
    return win ? win->TakeInput() : QString();
}

CMyPrivateChatWin* CMyQtFrontEnd::PrivateChatWindow(uint32_t chatId) const {
    auto it = fPrivateChats.find(chatId);
    return it == fPrivateChats.end() ? nullptr : it->second.data();
}

CMyPrivMsgWin* CMyQtFrontEnd::PrivateMessageWindow(uint32_t windowId) const {
    auto it = fPrivMsgs.find(windowId);
    return it == fPrivMsgs.end() ? nullptr : it->second.data();
}

void CMyQtFrontEnd::OpenPrivateChatWindow(uint32_t chatId, CMyUserListView& users) {
    CMyPrivateChatWin* win = PrivateChatWindow(chatId);
    if (!win) {
        win = new CMyPrivateChatWin(chatId, users);
        fPrivateChats[chatId] = win;
        auto forget = [this, chatId, win] { Forget(fPrivateChats, chatId, win); };
        connect(win, &CMyWindow::Disposed, this, forget);
        connect(win, &QObject::destroyed, this, forget);
        win->SetColors(gApp->Prefs().Options().colors[kColorPrivateChat]);
        win->SetServerVersion(fServerVersion);
        if (CMyPublicChatWin* chat = ChatWindow()) win->move(chat->geometry().topLeft() + QPoint(30, 30));
    }
    win->show();
    BringToFront(win);
    win->Entry()->setFocus(Qt::ActiveWindowFocusReason);
}

void CMyQtFrontEnd::ClosePrivateChatWindow(uint32_t chatId) {
    if (CMyPrivateChatWin* win = PrivateChatWindow(chatId)) {
        fPrivateChats.erase(chatId);
        win->ForceClose();
    }
}

void CMyQtFrontEnd::AppendPrivateChat(uint32_t chatId, const QString& text) {
    CMyPrivateChatWin* win = PrivateChatWindow(chatId);
    if (!win) return;
    win->Transcript()->Append(text);
    NotifyChatLine(text, QStringLiteral("private-chat-%1").arg(chatId), [this, chatId] {
        if (CMyPrivateChatWin* chat = PrivateChatWindow(chatId)) BringToFront(chat);
    });
}

void CMyQtFrontEnd::SetPrivateChatSubject(uint32_t chatId, const QString& subject, const QString& title) {
    if (CMyPrivateChatWin* win = PrivateChatWindow(chatId)) {
        win->SetSubject(subject);
        win->setWindowTitle(title);
    }
}

void CMyQtFrontEnd::ShowChatInvitation(uint32_t chatId, const QString& inviterName) {
    NotifyIfAway(
        QStringLiteral("Chat Invitation"),
        QStringLiteral("%1 invites you to a private chat.").arg(inviterName),
        [this, chatId] {
            if (CMyChatInviteWin* win = ChatInvitationWindow(chatId))
                BringToFront(win);
            else if (fGatheredInvites && fGatheredInvites->isVisible())
                BringToFront(fGatheredInvites);
        },
        QStringLiteral("chat-invitation"));
    // The session shows each chat's invitation once; a window still open for it stays as it is.
    if (fInvitations.count(chatId)) return;
    // Once invitations gather, later ones join them, so a flood does not keep opening windows while the
    // oldest are dropped.
    if (int(fInvitations.size()) >= kMaxInviteWindows ||
        (fGatheredInvites && fGatheredInvites->Count() > 0)) {
        GatherInvitation(chatId, inviterName);
        return;
    }
    auto* win = new CMyChatInviteWin(chatId, inviterName);
    fInvitations[chatId] = win;
    // Closed by the user without an answer: the session forgets it; those the session closed are gone.
    auto forget = [this, chatId, win] {
        if (Forget(fInvitations, chatId, win) && gApp) gApp->ChatInvitationClosed(chatId);
    };
    connect(win, &CMyWindow::Disposed, this, forget);
    connect(win, &QObject::destroyed, this, forget);
    ShowOrKeep(win);
}

CMyGatheredInvitesWin* CMyQtFrontEnd::GatheredInvitationsWindow() const {
    return fGatheredInvites.data();
}

CMyChatInviteWin* CMyQtFrontEnd::ChatInvitationWindow(uint32_t chatId) const {
    const auto it = fInvitations.find(chatId);
    return it == fInvitations.end() ? nullptr : it->second.data();
}

void CMyQtFrontEnd::GatherInvitation(uint32_t chatId, const QString& inviterName) {
    if (!fGatheredInvites) {
        auto* win = new CMyGatheredInvitesWin;
        fGatheredInvites = win;
        connect(win, &CMyWindow::Disposed, this, [this, win] {
            if (fGatheredInvites == win) fGatheredInvites = nullptr;
            fWaiting.removeAll(win);
            for (uint32_t id : win->ChatIDs())
                if (gApp) gApp->ChatInvitationClosed(id);
        });
        if (fMain) win->move(fMain->geometry().topLeft() + QPoint(80, 160));
    }
    fGatheredInvites->AddInvitation(chatId, inviterName);
    if (fGatheredInvites->isVisible() || fWaiting.contains(fGatheredInvites.data())) return;
    // Shown once; later invitations only join the list, so a flood does not keep taking the focus.
    ShowOrKeep(fGatheredInvites);
}

void CMyQtFrontEnd::CloseChatInvitation(uint32_t chatId) {
    auto it = fInvitations.find(chatId);
    if (it == fInvitations.end()) {
        if (fGatheredInvites && fGatheredInvites->RemoveInvitation(chatId) && fGatheredInvites->Count() == 0)
            fGatheredInvites->ForceClose();
        return;
    }
    QPointer<CMyChatInviteWin> win = it->second;
    fInvitations.erase(it);
    fWaiting.removeAll(win.data());
    if (win) win->ForceClose();
}

void CMyQtFrontEnd::ChatInvitationsDropped(int kept) {
    // Said where the invitations gather: by then most wait there.
    if (fGatheredInvites) fGatheredInvites->ShowDroppedNote(kept);
}

void CMyQtFrontEnd::ShowPrivateMessage(const SMyPrivMsgInfo& message) {
    NotifyIfAway(
        QStringLiteral("Private message from %1").arg(message.senderName), FirstLineOf(message.text),
        [this, id = message.windowId] {
            if (!BringPrivateMessageToFront(id)) ShowLastingWindow(fMain.get());
        },
        QStringLiteral("private-message-%1").arg(message.senderId));
    fUnread.insert(message.windowId);
    // Counted once the message window exists.
    QTimer::singleShot(0, this, [this] { UpdateTray(); });
    if (int(fPrivMsgs.size()) >= kMaxPrivMsgWindows) {
        GatherPrivateMessage(message);
        return;
    }
    auto* win = new CMyPrivMsgWin(message.windowId, message.senderId, message.senderName);
    win->setWindowTitle(message.title);
    win->SetContent(message.text, message.quote, message.automaticResponse);
    win->ApplyAccess(gApp && gApp->IsConnected());
    const uint32_t id = message.windowId;
    fPrivMsgs[id] = win;
    // Windows the user closes are reported; those the session closed are already forgotten.
    auto forget = [this, id, win] {
        if (Forget(fPrivMsgs, id, win) && gApp) gApp->PrivMsgWinClosed(id);
        QTimer::singleShot(0, this, [this] { UpdateTray(); });
    };
    connect(win, &CMyWindow::Disposed, this, forget);
    connect(win, &QObject::destroyed, this, forget);
    if (IsMainMinimised()) {
        if (message.atBack)
            fWaiting.prepend(win);
        else
            fWaiting.append(win);
        return;
    }
    if (message.atBack) {
        // Behind the other windows, without taking the focus.
        win->setAttribute(Qt::WA_ShowWithoutActivating);
        win->show();
        win->lower();
        return;
    }
    win->show();
    BringToFront(win);
}

CMyGatheredMsgsWin* CMyQtFrontEnd::GatheredMessagesWindow() const {
    return fGathered.data();
}

void CMyQtFrontEnd::GatherPrivateMessage(const SMyPrivMsgInfo& message) {
    if (!fGathered) {
        auto* win = new CMyGatheredMsgsWin;
        fGathered = win;
        // Messages that leave the window are forgotten by the session too.
        connect(win, &CMyGatheredMsgsWin::MessageDropped, this, [](uint32_t id) {
            if (gApp) gApp->PrivMsgWinClosed(id);
        });
        connect(win, &CMyWindow::Disposed, this, [this, win] {
            if (fGathered == win) fGathered = nullptr;
            fWaiting.removeAll(win);
            for (uint32_t id : win->MessageIDs())
                if (gApp) gApp->PrivMsgWinClosed(id);
        });
        if (fMain) win->move(fMain->geometry().topLeft() + QPoint(60, 140));
    }
    fGathered->AddMessage(message);
    fGathered->ApplyAccess(gApp && gApp->IsConnected());
    if (fGathered->isVisible()) return;
    // Shown once; later messages only join the list, so a flood does not keep taking the focus.
    if (IsMainMinimised()) {
        if (!fWaiting.contains(fGathered.data())) fWaiting.append(fGathered.data());
        return;
    }
    if (message.atBack) {
        fGathered->setAttribute(Qt::WA_ShowWithoutActivating);
        fGathered->show();
        fGathered->lower();
        return;
    }
    fGathered->show();
    BringToFront(fGathered);
}

void CMyQtFrontEnd::ClosePrivateMessage(uint32_t windowId) {
    auto it = fPrivMsgs.find(windowId);
    if (it == fPrivMsgs.end()) {
        if (fGathered && fGathered->RemoveMessage(windowId) && fGathered->Count() == 0)
            fGathered->ForceClose();
        return;
    }
    QPointer<CMyPrivMsgWin> win = it->second;
    fPrivMsgs.erase(it);
    fWaiting.removeAll(win.data());
    if (win) win->ForceClose();
    UpdateTray();
}

int CMyQtFrontEnd::RunSendPrivMsg(const SMyPrivMsgSendInfo& info, QString& text) {
    CMyModal<CMySendPrivMsgWin> win(Owner(), Over(), info.userName, info.quote);
    for (;;) {
        if (win.Exec() != 1) return 2;
        // An empty message is not sent; the window stays for the text.
        if (win->Text().isEmpty()) {
            QApplication::beep();
            continue;
        }
        text = win->Text();
        return 1;
    }
}

void CMyQtFrontEnd::ShowUnsentPrivMsg(const QString& name, const QString& text) {
    CMyModal<CMyCouldNotSendPrivMsgWin> win(Owner(), Over(), name, text);
    win.Exec();
}

int CMyQtFrontEnd::RunBroadcast(QString& text) {
    CMyModal<CMyBroadcastWin> win(Owner(), Over());
    if (win.Exec() != 1) return 2;
    text = win->Text();
    return 1;
}

int CMyQtFrontEnd::RunChatSubject(const QString& current, QString& subject) {
    CMyModal<CMyChatSubjectWin> win(Owner(), Over(), current);
    if (win.Exec() != 1) return 2;
    subject = win->Subject();
    return 1;
}

int CMyQtFrontEnd::RunSecret(QString& command, QString& value) {
    CMyModal<CMySecretWin> win(Owner(), Over());
    if (win.Exec() != 1) return 2;
    command = win->Word();
    value = win->Value();
    return 1;
}

// --- commands --------------------------------------------------------------------------------------------

SMyCommandTarget CMyQtFrontEnd::TargetOf(QWidget* window) {
    SMyCommandTarget target;
    if (!window) return target;
    target.kind = KindOf(window);
    target.window = window;
    switch (target.kind) {
    case EMyUIKind::PrivateChat:
        target.chatId = static_cast<CMyPrivateChatWin*>(window)->ChatID();
        break;
    case EMyUIKind::ChatInvite:
        if (auto* invitation = qobject_cast<CMyChatInviteWin*>(window))
            target.chatId = invitation->ChatID();
        else if (auto* gathered = qobject_cast<CMyGatheredInvitesWin*>(window))
            target.chatId = gathered->SelectedChatID();
        break;
    case EMyUIKind::PrivMsg:
        if (auto* message = qobject_cast<CMyPrivMsgWin*>(window))
            target.messageId = message->WindowID();
        else if (auto* gathered = qobject_cast<CMyGatheredMsgsWin*>(window))
            target.messageId = gathered->SelectedID();
        break;
    case EMyUIKind::UserInfo: {
        auto* info = static_cast<CMyUserInfoWin*>(window);
        target.userId = info->UserID();
        target.userName = info->UserName();
        break;
    }
    case EMyUIKind::Message: {
        auto* message = static_cast<CMyMessageWin*>(window);
        target.title = QStringToMac(message->MessageTitle());
        target.text = QStringToMac(message->MessageText());
        break;
    }
    default:
        break;
    }
    return target;
}

void CMyQtFrontEnd::WindowHit(uint32_t command, int part, Qt::KeyboardModifiers modifiers, QWidget* source) {
    if (!gApp) return;
    if (fFiles && fFiles->HandleCommand(command, modifiers, source ? source->window() : FrontWindow()))
        return;
    if (fAdmin && fAdmin->HandleCommand(command, source ? source->window() : FrontWindow())) return;
    if (fNews && fNews->HandleCommand(command, modifiers, source ? source->window() : FrontWindow())) return;
    const SMyCommandTarget target = TargetOf(source ? source->window() : FrontWindow());
    gApp->RunGuarded([&] { gApp->WindowHit(command, part, ModifierBits(modifiers), target); });
}

bool CMyQtFrontEnd::KeyCommand(uint32_t command) {
    if (!gApp) return false;
    if (fFiles && !IsMainMinimised() &&
        fFiles->HandleCommand(command, QApplication::keyboardModifiers(), FrontWindow()))
        return true;
    if (fAdmin && !IsMainMinimised() && fAdmin->HandleCommand(command, FrontWindow())) return true;
    if (fNews && !IsMainMinimised() &&
        fNews->HandleCommand(command, QApplication::keyboardModifiers(), FrontWindow()))
        return true;
    bool taken = false;
    const SMyCommandTarget target = TargetOf(FrontWindow());
    gApp->RunGuarded([&] { taken = gApp->KeyCommand(command, target); });
    return taken;
}

void CMyQtFrontEnd::InviteDroppedUser(QWidget* chatWindow, uint16_t userId) {
    if (!gApp || !chatWindow) return;
    SMyCommandTarget target = TargetOf(chatWindow);
    target.userId = userId;
    gApp->RunGuarded([&] { gApp->WindowHit(1038, 1, 0, target); });
}

void CMyQtFrontEnd::DoCloseWindow(QWidget* window) {
    if (!window) return;
    if (window == fMain.get() && CloseToTray()) return;
    if (gApp) {
        const SMyCommandTarget target = TargetOf(window);
        gApp->RunGuarded([&] { gApp->DoCloseWindow(target); });
    } else {
        CloseWindow(window, false);
    }
}

void CMyQtFrontEnd::ShowWindow(EMyWindowKind kind) {
    switch (kind) {
    case EMyUIKind::Tasks:
        ShowLastingWindow(TasksWindow());
        break;
    case EMyUIKind::PublicChat:
        ShowLastingWindow(ChatWindow());
        break;
    case EMyUIKind::Users:
        ShowLastingWindow(UsersWindow());
        break;
    case EMyUIKind::Toolbar:
        ShowLastingWindow(fMain.get());
        break;
    case EMyUIKind::About:
        if (fAbout) fAbout->raise();
        break;
    default:
        break;
    }
}

void CMyQtFrontEnd::CloseWindow(QObject* window, bool hideOnly) {
    auto* widget = qobject_cast<QWidget*>(window);
    if (!widget) return;
    if (hideOnly) {
        widget->hide();
    } else if (auto* dialog = qobject_cast<QDialog*>(widget)) {
        dialog->reject();
    } else if (auto* win = qobject_cast<CMyWindow*>(widget)) {
        // An article not sent yet is asked about first.
        if (fNews && !fNews->MayClose(win)) return;
        win->ForceClose();
        win->Dispose();
    }
}

bool CMyQtFrontEnd::BringPrivateMessageToFront(uint32_t messageId) {
    if (fGathered && fGathered->isVisible() && fGathered->Select(messageId)) {
        BringToFront(fGathered);
        return true;
    }
    CMyPrivMsgWin* win = PrivateMessageWindow(messageId);
    if (!win || !win->isVisible()) return false;
    BringToFront(win);
    return true;
}

void CMyQtFrontEnd::ToggleInfoBar() {
    if (fMain) fMain->InfoBar()->Toggle();
}

// --- the desktop around the windows ----------------------------------------------------------------------

bool CMyQtFrontEnd::IsProgramActive() const {
    return !fHiddenToTray && QApplication::activeWindow() != nullptr;
}

void CMyQtFrontEnd::NotifyIfAway(const QString& summary, const QString& body, std::function<void()> onClick,
                                 const QString& replaceKey) {
    if (!fNotifier || !gApp || !gApp->Prefs().Options().desktopNotifications || IsProgramActive()) return;
    // A click brings the program back first: the window it is about may be waiting behind the minimised or
    // hidden main window.
    QPointer<CMyQtFrontEnd> self(this);
    fNotifier->Notify(
        summary, body,
        [self, onClick = std::move(onClick)] {
            if (!self) return;
            self->ShowFromTray();
            if (onClick) onClick();
        },
        replaceKey);
}

void CMyQtFrontEnd::NotifyChatLine(const QString& line, const QString& replaceKey,
                                   std::function<void()> onClick) {
    // The cheap checks first: chat can come fast.
    if (!fNotifier || !gApp || !gApp->Prefs().Options().desktopNotifications || IsProgramActive()) return;
    QString speaker, text;
    if (!ChatLineNamesUser(line, MacToQString(gApp->Prefs().UserName()), &speaker, &text)) return;
    NotifyIfAway(speaker.isEmpty() ? QStringLiteral("Chat") : QStringLiteral("%1 in the chat").arg(speaker),
                 FirstLineOf(text), std::move(onClick), replaceKey);
}

void CMyQtFrontEnd::NotifyDownloadEnded(const QString& name, bool ok, const QString& error) {
    const QString body = ok || error.isEmpty() ? name : name + QStringLiteral("\n") + FirstLineOf(error);
    NotifyIfAway(ok ? QStringLiteral("Download finished") : QStringLiteral("Download failed"), body,
                 [this] { ShowLastingWindow(TasksWindow()); });
}

void CMyQtFrontEnd::CreateTray() {
    if (fTray || !fMain) return;
    fTray = std::make_unique<CMyTrayIcon>();
    connect(fTray.get(), &CMyTrayIcon::ShowRequested, this, [this] { ShowFromTray(); });
    connect(fTray.get(), &CMyTrayIcon::ConnectRequested, this, [this] {
        ShowFromTray();
        WindowHit(1002, 1, {}, fMain.get());
    });
    connect(fTray.get(), &CMyTrayIcon::QuitRequested, this, [this] { WindowHit(1007, 1, {}, fMain.get()); });
    // With the program in the tray, closing its last window must not end it; quitting goes through Quit.
    if (fTray->IsShown()) QGuiApplication::setQuitOnLastWindowClosed(false);
    UpdateTray();
}

int CMyQtFrontEnd::UnreadMessageCount() const {
    int count = 0;
    const QList<uint32_t> gathered = fGathered ? fGathered->MessageIDs() : QList<uint32_t>();
    for (uint32_t id : fUnread)
        if (fPrivMsgs.count(id) || gathered.contains(id)) ++count;
    return count;
}

void CMyQtFrontEnd::UpdateTray() {
    // Messages that went away unseen are forgotten.
    const QList<uint32_t> gathered = fGathered ? fGathered->MessageIDs() : QList<uint32_t>();
    std::erase_if(fUnread, [&](uint32_t id) { return !fPrivMsgs.count(id) && !gathered.contains(id); });
    if (!fTray) return;
    fTray->SetConnectionState(fState, fServerText);
    fTray->SetUnreadCount(int(fUnread.size()));
}

bool CMyQtFrontEnd::CloseToTray() {
    if (!fTray || !fTray->IsShown() || !gApp) return false;
    SMyOptions& options = gApp->Prefs().Options();
    if (!options.closeToTrayAsked) {
        const int answer = AskQuestion(
            QStringLiteral("Vantrel"),
            QStringLiteral("Keep Vantrel running in the system tray when its main window is closed?\n\n"
                           "The tray icon brings it back and can quit it. You can change this later on the "
                           "Display tab of the Options."),
            {QStringLiteral("Keep Running"), QStringLiteral("Quit"), QStringLiteral("Cancel")});
        // Cancelled: nothing is decided and the window stays.
        if (!gApp || answer == 3) return true;
        options.closeToTrayAsked = true;
        options.closeToTray = answer == 1;
    }
    if (!options.closeToTray) return false;
    fHiddenWindows.clear();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && qobject_cast<CMyWindow*>(w)) {
            fHiddenWindows.append(w);
            w->hide();
        }
    fHiddenToTray = true;
    return true;
}

void CMyQtFrontEnd::ShowFromTray() {
    if (!fMain) return;
    const QList<QPointer<QWidget>> hidden = std::exchange(fHiddenWindows, {});
    fHiddenToTray = false;
    for (const QPointer<QWidget>& w : hidden)
        if (auto* win = qobject_cast<CMyWindow*>(w.data()); win && !win->IsDisposed()) win->show();
    if (fMain->isMinimized()) fMain->showNormal();
    fMain->show();
    BringToFront(fMain.get());
    // Messages kept back while the main window was minimised come up now, in front of it.
    MainWindowStateChanged();
}

bool CMyQtFrontEnd::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        // Modal windows keep their keys; their own buttons answer them.
        if (QApplication::activeModalWidget() || !watched->isWidgetType()) break;
        const uint32_t command = CMyKeyTable::Match(*key);
        if (command && KeyCommand(command)) return true;
        break;
    }
    case QEvent::WindowActivate:
        if (watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            if (w->isWindow() && KindOf(w) != EMyUIKind::Other) {
                fFrontOrder.removeAll(w);
                fFrontOrder.removeAll(nullptr);
                fFrontOrder.append(w);
            }
            // A message in front has been seen.
            if (auto* message = qobject_cast<CMyPrivMsgWin*>(w)) {
                fUnread.erase(message->WindowID());
                UpdateTray();
            } else if (auto* gathered = qobject_cast<CMyGatheredMsgsWin*>(w)) {
                for (uint32_t id : gathered->MessageIDs())
                    fUnread.erase(id);
                UpdateTray();
            }
        }
        break;
    case QEvent::ToolTip:
        if (!fTooltips) return true;
        break;
    case QEvent::Paint:
        if (!fMainShown && watched == fMain.get()) MainWindowPainted();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
