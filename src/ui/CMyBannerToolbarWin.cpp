/*
 * Holds the main window: a banner, a row of command buttons and an information bar, stacked in one
 * column. Button and bar clicks are not acted on here but passed to the front end as command
 * numbers. In the other direction, setters bring in the connection state, the banner and the
 * texts, and the views are adjusted to them. The window has a fixed size, so whatever changes its
 * contents has to end in a new size calculation, and after a move it brings itself back onto the
 * screen.
 */
#include "ui/CMyBannerToolbarWin.h"
#include "client/CommandNumbers.h"

#include "ui/CMyBannerView.h"
#include "ui/CMyQtFrontEnd.h"
#include "ui/UIcons.h"
#include "ui/servers/ServersIcons.h"

#include <QApplication>
#include <QBoxLayout>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

// --- CMyConnectedInfoView --------------------------------------------------------------------------------

CMyConnectedInfoView::CMyConnectedInfoView(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Click to switch between the server and the task counts"));
    setAccessibleName(QStringLiteral("Information bar"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(1);
    // The server's name and the tasks' file names come from outside: never read as markup.
    fMain = new QLabel(this);
    fSecond = new QLabel(this);
    fSecurity = new QLabel(this);
    for (QLabel* label : {fMain, fSecond, fSecurity})
        label->setTextFormat(Qt::PlainText);
    fSecurity->setAccessibleName(QStringLiteral("Connection security"));
    QFont bold = fMain->font();
    bold.setBold(true);
    fMain->setFont(bold);
    QFont small = fSecond->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    fSecond->setFont(small);
    fSecond->setForegroundRole(QPalette::PlaceholderText);
    auto* firstLine = new QHBoxLayout;
    firstLine->setSpacing(8);
    firstLine->addWidget(fMain, 1);
    firstLine->addWidget(fSecurity);
    layout->addLayout(firstLine);
    layout->addWidget(fSecond);
    // Gives the label its starting state through the same path as later changes.
    SetSecurity(ESecurity::None);
}

void CMyConnectedInfoView::SetSecurity(ESecurity security) {
    // Starts from the view's own palette on each call, so the colour of an earlier state is not
    // carried over: after Enciphered, None gives back the normal text colour.
    QPalette pal = palette();
    switch (security) {
    case ESecurity::None:
        fSecurity->clear();
        fSecurity->setToolTip({});
        break;
    case ESecurity::Clear:
        fSecurity->setText(QStringLiteral("Not secured"));
        fSecurity->setToolTip(QStringLiteral("This connection is not enciphered: what you send and receive, "
                                             "your password included, can be read on the way"));
        pal.setColor(QPalette::WindowText, QColor(0xB0, 0x40, 0x00));
        break;
    case ESecurity::Enciphered:
        fSecurity->setText(QStringLiteral("Secured"));
        fSecurity->setToolTip(QStringLiteral("This connection is enciphered (secured login)"));
        pal.setColor(QPalette::WindowText, QColor(0x1E, 0x80, 0x3C));
        break;
    }
    fSecurity->setPalette(pal);
}

// Both texts are kept, though only one is on show, so that Toggle can switch between them without
// asking the caller again. The second line is the same in both views.
void CMyConnectedInfoView::SetTexts(const QString& serverText, const QString& taskText,
                                    const QString& secondLine) {
    fServerText = serverText;
    fTaskText = taskText;
    fSecond->setText(secondLine);
    Refresh();
}

// A click does not come here directly: the view emits Clicked, and the window hands that to the
// front end as kCmd_ToggleInfoBar.
void CMyConnectedInfoView::Toggle() {
    fShowTasks = !fShowTasks;
    Refresh();
}

QString CMyConnectedInfoView::MainText() const {
    return fMain->text();
}

void CMyConnectedInfoView::Refresh() {
    // The texts carry trailing blanks for the fixed-width layout they were made for.
    fMain->setText((fShowTasks ? fTaskText : fServerText).trimmed());
}

void CMyConnectedInfoView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit Clicked();
    QFrame::mousePressEvent(event);
}

void CMyConnectedInfoView::keyPressEvent(QKeyEvent* event) {
    // These keys do the same as a left click. Returning early keeps the event from the base class,
    // which would ignore it and let it travel on to the parent widget.
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        emit Clicked();
        return;
    }
    QFrame::keyPressEvent(event);
}

// --- CMyToolbar ------------------------------------------------------------------------------------------

CMyToolbar::CMyToolbar(QWidget* parent) : QWidget(parent) {
    fLayout = new QHBoxLayout(this);
    fLayout->setContentsMargins(0, 0, 0, 0);
    fLayout->setSpacing(2);
}

// Creates the button, appends it at the right end and files it under its command for Button to
// find. Adding a command twice would leave both buttons in the row, with only the later one found.
QToolButton* CMyToolbar::AddButton(uint32_t command, int iconId, const QString& text, const QString& tip) {
    auto* button = new QToolButton(this);
    button->setIcon(UIcons::Icon(iconId));
    button->setIconSize(QSize(24, 24));
    button->setText(text);
    button->setToolTip(tip);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setMinimumWidth(58);
    // The front end and the button's window are looked up at each click, not when the button is
    // made, so a click without a front end does nothing. The modifiers go along because some
    // commands act differently with Alt held.
    connect(button, &QToolButton::clicked, this, [command, button] {
        if (CMyQtFrontEnd* fe = CMyQtFrontEnd::Instance())
            fe->WindowHit(command, 1, QApplication::keyboardModifiers(), button->window());
    });
    fLayout->addWidget(button);
    fButtons[command] = button;
    return button;
}

// Gives null for a command without a button, so callers have to test the result.
QToolButton* CMyToolbar::Button(uint32_t command) const {
    auto it = fButtons.find(command);
    return it == fButtons.end() ? nullptr : it->second;
}

// --- CMyBannerToolbarWin ---------------------------------------------------------------------------------

CMyBannerToolbarWin::CMyBannerToolbarWin(QWidget* parent) : CMyWindow(EMyUIKind::Toolbar, parent) {
    setWindowTitle(QStringLiteral("Vantrel"));
    setWindowIcon(UIcons::Icon(IconIDs::kApplication));
    fLayout = new QVBoxLayout(this);
    fLayout->setContentsMargins(6, 6, 6, 6);
    fLayout->setSpacing(4);
    fBanner = new CMyBannerView(this);
    fBanner->hide();
    // The banner can change its size by itself, and a window of fixed size would not follow
    // without this.
    connect(fBanner, &CMyBannerView::ContentSizeChanged, this, &CMyBannerToolbarWin::FixSize);
    fToolbar = new CMyToolbar(this);
    fInfo = new CMyConnectedInfoView(this);
    connect(fInfo, &CMyConnectedInfoView::Clicked, this, [this] {
        if (CMyQtFrontEnd* fe = CMyQtFrontEnd::Instance())
            fe->WindowHit(kCmd_ToggleInfoBar, 1, QApplication::keyboardModifiers(), this);
    });

    fToolbar->AddButton(kCmd_Quit, IconIDs::kQuit, QStringLiteral("Quit"),
                        QStringLiteral("Quit Vantrel (Ctrl+Q)"));
    fToolbar->AddButton(kCmd_About, IconIDs::kAbout, QStringLiteral("About"),
                        QStringLiteral("About Vantrel"));
    fToolbar->AddButton(
        kCmd_ConnectDisconnect, IconIDs::kConnect, QStringLiteral("Connect"),
        QStringLiteral("Connect to a server (Ctrl+K); with Alt held, always the Connect window"));
    fToolbar->AddButton(kCmd_Options, IconIDs::kOptions, QStringLiteral("Options"),
                        QStringLiteral("Options (Ctrl+F1)"));
    fToolbar->AddButton(kCmd_ShowChat, IconIDs::kChat, QStringLiteral("Chat"),
                        QStringLiteral("Public chat (F3); with Alt held, clear the chat"));
    fToolbar->AddButton(kCmd_ShowUsers, IconIDs::kUsers, QStringLiteral("Users"),
                        QStringLiteral("Online users (F2)"));
    fToolbar->AddButton(kCmd_ShowTasks, IconIDs::kTasks, QStringLiteral("Tasks"),
                        QStringLiteral("Tasks (F7)"));
    // AddButton takes only an icon number, so these two buttons get a passing icon there and their
    // real one straight after.
    fToolbar
        ->AddButton(kCmd_ShowTracker, IconIDs::kApplication, QStringLiteral("Servers"),
                    QStringLiteral("Trackers and bookmarks (F1)"))
        ->setIcon(ServersIcons::Servers());
    fToolbar
        ->AddButton(kCmd_SaveServerBookmark, IconIDs::kApplication, QStringLiteral("Bookmark"),
                    QStringLiteral("Save a bookmark of the server you are connected to"))
        ->setIcon(ServersIcons::Bookmark());
    fToolbar->AddButton(kCmd_ShowServerInfo, IconIDs::kUserInfo, QStringLiteral("Info"),
                        QStringLiteral("Server information, with the server's banner"));

    fLayout->addWidget(fBanner);
    // Puts the bar and the buttons into the layout, below the banner added just before. The state
    // call after it needs the buttons to exist already.
    SetViewsPosition(false);
    ShowConnectionState(EMyConnectionState::NotConnected);
}

void CMyBannerToolbarWin::SetViewsPosition(bool buttonsOnTop) {
    fButtonsOnTop = buttonsOnTop;
    // Taking a widget out of the layout neither deletes nor hides it. Both are then appended again
    // behind the banner, which therefore stays on top in either arrangement. On the first call
    // neither is in the layout yet, and the removal does nothing.
    fLayout->removeWidget(fToolbar);
    fLayout->removeWidget(fInfo);
    if (buttonsOnTop) {
        fLayout->addWidget(fToolbar);
        fLayout->addWidget(fInfo);
    } else {
        fLayout->addWidget(fInfo);
        fLayout->addWidget(fToolbar);
    }
    setTabOrder(fToolbar, fInfo);
    FixSize();
}

// The bookmark needs exactly Connected, while the connect button offers "Disconnect" in every
// state but NotConnected. An attempt still under way can therefore be broken off, but not
// bookmarked.
void CMyBannerToolbarWin::ShowConnectionState(EMyConnectionState state) {
    // A bookmark needs a server logged in to.
    if (QToolButton* bookmark = fToolbar->Button(kCmd_SaveServerBookmark))
        bookmark->setEnabled(state == EMyConnectionState::Connected);
    QToolButton* button = fToolbar->Button(kCmd_ConnectDisconnect);
    if (!button) return;
    const bool offline = state == EMyConnectionState::NotConnected;
    button->setText(offline ? QStringLiteral("Connect") : QStringLiteral("Disconnect"));
    button->setIcon(UIcons::Icon(offline ? IconIDs::kConnect : IconIDs::kDisconnect));
    button->setToolTip(offline
                           ? QStringLiteral("Connect to a server (Ctrl+K)")
                           : QStringLiteral("Disconnect from the server; with Alt held, connect elsewhere"));
    // True in every state but NotConnected, so also before the connection is complete.
    fConnected = !offline;
    UpdateServerInfoButton();
}

// Passing true only affects the Info button; the banner itself appears through ShowBanner. Passing
// false also clears a banner on show, and the window shrinks to match.
void CMyBannerToolbarWin::SetServerBannerPresent(bool present) {
    fBannerPresent = present;
    UpdateServerInfoButton();
    if (!present && !fBanner->isHidden()) {
        // A banner the application no longer holds (a new one is coming, or the connection ended) goes.
        fBanner->SetBanner({});
        FixSize();
    }
}

void CMyBannerToolbarWin::UpdateServerInfoButton() {
    // Both conditions are stored and combined here, so the connection state and the banner may be
    // reported in either order.
    if (QToolButton* info = fToolbar->Button(kCmd_ShowServerInfo))
        info->setEnabled(fConnected && fBannerPresent);
}

// Sizes the window anew whether or not the banner was accepted, and returns the view's answer.
bool CMyBannerToolbarWin::ShowBanner(const SMyBannerInfo& banner) {
    const bool shown = fBanner->SetBanner(banner);
    FixSize();
    return shown;
}

void CMyBannerToolbarWin::FixSize() {
    // The previous call left the minimum and maximum equal. They have to be released first, or
    // adjustSize would be held to the old size and the window could neither grow nor shrink.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    adjustSize();
    // Sets a least width of 430 and leaves the height alone: a hint of 380 x 150 becomes 430 x
    // 150, while 520 x 210 stays as it is.
    const QSize hint = sizeHint().expandedTo(QSize(430, 0));
    setFixedSize(hint);
}

void CMyBannerToolbarWin::KeepOnScreen() {
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    QRect frame = frameGeometry();
    if (area.contains(frame)) return;
    QPoint pos = frame.topLeft();
    // On an area from 0 to 1919, a frame 430 wide at x 1700 moves to 1489. A frame 2000 wide would
    // give an upper bound of -81; the inner max raises it to the left edge, because std::clamp
    // requires bounds in order, and the window then lines up with the left edge.
    pos.setX(std::clamp(pos.x(), area.left(), std::max(area.left(), area.right() - frame.width())));
    pos.setY(std::clamp(pos.y(), area.top(), std::max(area.top(), area.bottom() - frame.height())));
    // This causes another moveEvent and so another check, which ends at the contains test once the
    // frame fits.
    move(pos);
}

// The check runs from the event loop after this handler has returned. With the window as the
// timer's context, it is dropped if the window is destroyed first.
void CMyBannerToolbarWin::moveEvent(QMoveEvent* event) {
    CMyWindow::moveEvent(event);
    // Re-checked after the move settles, so dragging is not fought with.
    QTimer::singleShot(0, this, &CMyBannerToolbarWin::KeepOnScreen);
}

void CMyBannerToolbarWin::changeEvent(QEvent* event) {
    CMyWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        // Told of every state change, such as minimising and restoring; the call carries no state
        // of its own.
        if (CMyQtFrontEnd* fe = CMyQtFrontEnd::Instance()) fe->MainWindowStateChanged();
    }
}
