/*
 * Draws the file list's icons in code and keeps each finished one by its id. Icon has Draw paint
 * an id at 16 and 32 pixels on first use; Draw makes the two folder shapes itself and takes the
 * band and mark of every page from LookOf. Coordinates are fractions of the size, so one set of
 * numbers serves both. The cache has no lock and holds pixmaps, so this belongs on the GUI thread.
 */
#include "ui/files/UFileIcons.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

struct SLook {
    QColor band;
    const char* mark;
};

// The marks are UTF-8, so the escaped ones are three bytes for a single character. An id without a
// case gets an empty mark, which Draw shows as a bare page.
SLook LookOf(int id) {
    switch (id) {
    case 402:
        return {QColor(0x9e, 0x9e, 0x9e), "..."};
    case 403:
        return {QColor(0x8d, 0x6e, 0x63), "SIT"};
    case 404:
        return {QColor(0x42, 0x42, 0x42), "TXT"};
    case 405:
        return {QColor(0x5c, 0x6b, 0xc0), "RTF"};
    case 406:
        return {QColor(0x26, 0xa6, 0x9a), "IMG"};
    case 407:
        return {QColor(0xef, 0x6c, 0x00), "APP"};
    case 408:
        return {QColor(0x15, 0x65, 0xc0), "VT"};
    case 409:
        return {QColor(0x78, 0x90, 0x9c), "SEG"};
    case 422:
        return {QColor(0x7e, 0x57, 0xc2), "\xE2\x86\x97"};
    case 423:
        return {QColor(0x54, 0x6e, 0x7a), "DSK"};
    case 424:
        return {QColor(0xd8, 0x1b, 0x60), "\xE2\x99\xAA"};
    case 425:
        return {QColor(0xc6, 0x28, 0x28), "\xE2\x96\xB6"};
    case 426:
        return {QColor(0x6d, 0x4c, 0x41), "ZIP"};
    case 427:
        return {QColor(0xe5, 0x39, 0x35), "SWF"};
    default:
        return {QColor(0xb0, 0xbe, 0xc5), ""};
    }
}

QPixmap Draw(int id, int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    if (id == 401 || id == 421) {
        // A folder: tab and body; a drop box has a slot and a down arrow.
        const QColor body = id == 421 ? QColor(0x8d, 0xb3, 0xe2) : QColor(0xf0, 0xc0, 0x4a);
        p.setPen(QPen(body.darker(150), 1));
        p.setBrush(body.darker(110));
        // The tab reaches down to 0.36 and the body starts at 0.28, so the body has to be drawn
        // second to cover the tab's lower edge.
        p.drawRoundedRect(QRectF(s * 0.06, s * 0.16, s * 0.42, s * 0.2), 1.5, 1.5);
        p.setBrush(body);
        p.drawRoundedRect(QRectF(s * 0.06, s * 0.28, s * 0.88, s * 0.6), 2, 2);
        if (id == 421) {
            p.setPen(QPen(QColor(0x1a, 0x3e, 0x70), s / 10.0, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(s * 0.5, s * 0.38), QPointF(s * 0.5, s * 0.76));
            p.drawLine(QPointF(s * 0.34, s * 0.6), QPointF(s * 0.5, s * 0.76));
            p.drawLine(QPointF(s * 0.66, s * 0.6), QPointF(s * 0.5, s * 0.76));
        }
        return pm;
    }
    const SLook look = LookOf(id);
    // A page with a folded corner.
    QPainterPath page;
    // The outline cuts off the top right corner; the two lines drawn after it add the fold.
    page.moveTo(s * 0.16, s * 0.04);
    page.lineTo(s * 0.62, s * 0.04);
    page.lineTo(s * 0.86, s * 0.28);
    page.lineTo(s * 0.86, s * 0.96);
    page.lineTo(s * 0.16, s * 0.96);
    page.closeSubpath();
    p.setPen(QPen(QColor(0x60, 0x60, 0x60), 1));
    p.setBrush(id == 402 ? QColor(0xee, 0xee, 0xee) : Qt::white);
    p.drawPath(page);
    p.drawLine(QPointF(s * 0.62, s * 0.04), QPointF(s * 0.62, s * 0.28));
    p.drawLine(QPointF(s * 0.62, s * 0.28), QPointF(s * 0.86, s * 0.28));
    if (*look.mark) {
        // Wider than the page (0.08 to 0.92 against 0.16 to 0.86), so the band sticks out on both
        // sides.
        const QRectF band(s * 0.08, s * 0.46, s * 0.84, s * 0.38);
        p.setPen(Qt::NoPen);
        p.setBrush(look.band);
        p.drawRoundedRect(band, 1.5, 1.5);
        QFont font = p.font();
        // Counts bytes, so three letters and a three-byte symbol both take 0.27, and "VT" takes
        // 0.32. At 32 pixels that gives 8 and 10; at 16 the 0.27 would give 4 and is raised to 5.
        font.setPixelSize(std::max(5, int(s * (QByteArray(look.mark).size() > 2 ? 0.27 : 0.32))));
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(band, Qt::AlignCenter, QString::fromUtf8(look.mark));
    }
    return pm;
}

} // namespace

namespace UFileIcons {

QIcon Icon(int id) {
    static QHash<int, QIcon> cache;
    // Ids without a look of their own are cached as well, each under its own number.
    if (auto it = cache.constFind(id); it != cache.constEnd()) return *it;
    QIcon icon;
    for (int size : {16, 32})
        icon.addPixmap(Draw(id, size));
    cache.insert(id, icon);
    return icon;
}

QColor AliasTextColor() {
    return QColor(0x6a, 0x3d, 0xb0);
}

} // namespace UFileIcons
