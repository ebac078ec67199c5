/*
 * Shows the version text on a fixed-size, frameless, application-modal picture window. The picture
 * is composed once by a static function that needs no window, and later paints only copy the
 * stored pixmap. A mouse press or one of three keys asks the base class to close the window; the
 * close event then announces the end before the window disposes of itself.
 */
#include "ui/CMyAboutWin.h"

#include "ui/UIcons.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>

CMyAboutWin::CMyAboutWin(const QString& versionText, QWidget* parent)
    : CMyWindow(EMyUIKind::About, parent), fVersion(versionText) {
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
    setWindowModality(Qt::ApplicationModal);
    DisposeOnClose();
    setFixedSize(216, 333);
    setWindowTitle(QStringLiteral("About Vantrel"));
    setFocusPolicy(Qt::StrongFocus);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Half of 216 x 333, rounded down, so the window's middle falls on the centre of the
        // usable area: a centre of (960, 520) puts the top left corner at (852, 354).
        move(area.center() - QPoint(108, 166));
    }
}

QPixmap CMyAboutWin::Picture(const QString& versionText) {
    QPixmap pixmap(216, 333);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient back(0, 0, 0, 333);
    back.setColorAt(0, QColor(0x2B, 0x5F, 0xB4));
    back.setColorAt(1, QColor(0x0F, 0x23, 0x48));
    // A new pixmap has undefined contents, so the gradient has to cover the whole of it before
    // anything translucent is drawn on top.
    p.fillRect(pixmap.rect(), back);
    // A few stars of the "Vantrel Universe".
    p.setPen(Qt::NoPen);
    const int stars[][3] = {{20, 30, 2},  {180, 22, 3},  {150, 80, 2},  {36, 120, 2}, {196, 160, 2},
                            {60, 260, 2}, {170, 250, 3}, {100, 300, 2}, {16, 210, 3}, {120, 40, 1}};
    // Each entry is a centre and a radius: {20, 30, 2} covers x 18 to 22 and y 28 to 32.
    for (const auto& s : stars) {
        p.setBrush(QColor(255, 255, 255, 180));
        p.drawEllipse(QPointF(s[0], s[1]), s[2], s[2]);
    }
    p.drawPixmap(QRect(68, 60, 80, 80), UIcons::Pixmap(IconIDs::kApplication, 80));
    QFont title = p.font();
    title.setPixelSize(30);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 156, 216, 40), Qt::AlignCenter, QStringLiteral("Vantrel"));
    QFont small = p.font();
    small.setPixelSize(12);
    small.setBold(false);
    p.setFont(small);
    p.setPen(QColor(0xDD, 0xE6, 0xF5));
    p.drawText(QRect(8, 198, 200, 40), Qt::AlignCenter | Qt::TextWordWrap,
               QStringLiteral("Version ") + versionText);
    p.drawText(QRect(8, 290, 200, 30), Qt::AlignCenter, QStringLiteral("Community servers, together"));
    return pixmap;
}

void CMyAboutWin::paintEvent(QPaintEvent*) {
    // The version text is set only in the constructor, so the stored picture never has to be drawn
    // again.
    if (fPicture.isNull()) fPicture = Picture(fVersion);
    QPainter p(this);
    p.drawPixmap(0, 0, fPicture);
}

void CMyAboutWin::mousePressEvent(QMouseEvent*) {
    ForceClose();
}

void CMyAboutWin::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Space) {
        ForceClose();
        return;
    }
    CMyWindow::keyPressEvent(event);
}

void CMyAboutWin::closeEvent(QCloseEvent* event) {
    event->accept();
    // Emitted ahead of Dispose, so that a directly connected receiver still finds the window
    // whole.
    emit Closed();
    Dispose();
}
