/*
 * Builds a window that shows one user's details as read-only text above a row of command buttons.
 * The constructor binds the window to a user id for its whole life, while the name and text arrive
 * later through SetContent and may be replaced by calling it again. The buttons do no work
 * themselves: a click passes a command code and the window to the front end. Which buttons are
 * enabled is a snapshot taken by ApplyAccess, so it must run again after the connection or the
 * privileges change.
 */
#include "ui/CMyUserInfoWin.h"

#include "client/CMyApplication.h"
#include "client/CommandNumbers.h"
#include "client/MacText.h"
#include "ui/CMyQtFrontEnd.h"
#include "ui/UIcons.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

CMyUserInfoWin::CMyUserInfoWin(uint16_t userId, QWidget* parent)
    : CMyWindow(EMyUIKind::UserInfo, parent), fUserID(userId) {
    setWindowIcon(UIcons::Icon(IconIDs::kUserInfo));
    // Once a close is accepted, CMyWindow::closeEvent calls Dispose rather than leaving the window
    // hidden for reuse.
    DisposeOnClose();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    fText = new QPlainTextEdit(this);
    fText->setReadOnly(true);
    fText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    fText->setAccessibleName(QStringLiteral("Client information"));
    layout->addWidget(fText, 1);
    auto* buttons = new QHBoxLayout;
    fChat = new QPushButton(QStringLiteral("Private Chat"), this);
    fMessage = new QPushButton(QStringLiteral("Private Message"), this);
    fRefresh = new QPushButton(QStringLiteral("Refresh"), this);
    fAccount = new QPushButton(QStringLiteral("Open Account"), this);
    fDisconnect = new QPushButton(QStringLiteral("Disconnect"), this);
    for (QPushButton* b : {fChat, fMessage, fRefresh, fAccount, fDisconnect}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    auto hit = [this](uint32_t command) {
        if (CMyQtFrontEnd* fe = CMyQtFrontEnd::Instance())
            fe->WindowHit(command, 1, QApplication::keyboardModifiers(), this);
    };
    connect(fChat, &QPushButton::clicked, this, [hit] { hit(kCmd_PrivateChat); });
    connect(fMessage, &QPushButton::clicked, this, [hit] { hit(kCmd_PrivateMessage); });
    connect(fRefresh, &QPushButton::clicked, this, [hit] { hit(kCmd_Refresh); });
    connect(fAccount, &QPushButton::clicked, this, [hit] { hit(kCmd_GetUserAccountInfo); });
    connect(fDisconnect, &QPushButton::clicked, this, [hit] { hit(kCmd_Delete); });
    ApplyAccess();
    resize(440, 200);
}

void CMyUserInfoWin::SetContent(const QString& title, const QString& text) {
    fName = QStringToMac(title);
    setWindowTitle(title);
    QString converted = text;
    // Pairs must go first: replacing lone \r beforehand would turn each \r\n into two line breaks.
    // So "a\r\nb\rc" becomes three lines.
    converted.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    converted.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    fText->setPlainText(converted);
    // The window grows to fit the text, up to most of the screen's height.
    const int lines = int(converted.count(QLatin1Char('\n'))) + 2;
    const int wanted = lines * fText->fontMetrics().lineSpacing() + 80;
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const int maxHeight = screen ? screen->availableGeometry().height() * 3 / 4 : 600;
    // With 19 line breaks and a line spacing of 16, wanted is 21 * 16 + 80 = 416, so a window 200
    // high grows to 416 if the screen limit allows it. Text that needs no more than the current
    // height leaves the size alone.
    if (wanted > height()) resize(width(), std::min(wanted, maxHeight));
}

QString CMyUserInfoWin::Text() const {
    return fText->toPlainText();
}

QPushButton* CMyUserInfoWin::Button(uint32_t command) const {
    switch (command) {
    case kCmd_PrivateChat:
        return fChat;
    case kCmd_PrivateMessage:
        return fMessage;
    case kCmd_Refresh:
        return fRefresh;
    case kCmd_GetUserAccountInfo:
        return fAccount;
    case kCmd_Delete:
        return fDisconnect;
    default:
        return nullptr;
    }
}

void CMyUserInfoWin::ApplyAccess() {
    const bool connected = gApp && gApp->IsConnected();
    fChat->setEnabled(connected);
    fMessage->setEnabled(connected);
    fRefresh->setEnabled(connected);
    // A null gApp makes connected false, so the short-circuit keeps these two lines from
    // dereferencing it.
    fAccount->setEnabled(connected && gApp->HasGeneralPriv(16));
    fDisconnect->setEnabled(connected && gApp->HasGeneralPriv(22));
}
