/*
 * Paints the toolbar icons in code instead of loading image files. Each icon is a drawing function
 * in 16-unit coordinates, which Drawn runs once for every size and collects into one QIcon.
 * Pixmaps need a running QGuiApplication, so the icons cannot be made before it exists.
 */
#include "ui/servers/ServersIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

namespace {

// Drawn on a 16-unit grid at each size a toolbar asks for, so the icon stays sharp.
QIcon Drawn(const std::function<void(QPainter&)>& draw) {
    QIcon icon;
    for (const int size : {16, 24, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // At 24 pixels the scale is 1.5, so a line from 4 to 12 units runs from pixel 6 to 18.
        p.scale(size / 16.0, size / 16.0);
        draw(p);
        // Painting has to end before the icon takes the pixmap.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

QIcon ServersIcons::Servers() {
    return Drawn([](QPainter& p) {
        const QColor body(0x5B, 0x6E, 0x8C);
        for (int i = 0; i < 3; ++i) {
            // The three boxes start at 1.5, 6 and 10.5; being 3.8 high, they leave gaps of 0.7 and
            // end at 14.3, inside the grid.
            const QRectF unit(1.5, 1.5 + i * 4.5, 13, 3.8);
            p.setBrush(body.lighter(100 + 12 * i));
            p.setPen(QPen(body.darker(160), 0.8));
            p.drawRoundedRect(unit, 1, 1);
            // The lamp has no outline; the next line then needs a pen again.
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x5C, 0xD6, 0x6B));
            p.drawEllipse(QRectF(11.3, unit.top() + 1.2, 1.5, 1.5));
            p.setPen(QPen(QColor(0xE8, 0xEE, 0xF5), 0.8));
            p.drawLine(QPointF(3.5, unit.center().y()), QPointF(8.5, unit.center().y()));
        }
    });
}

QIcon ServersIcons::Bookmark() {
    return Drawn([](QPainter& p) {
        QPainterPath ribbon;
        ribbon.moveTo(4, 1.5);
        ribbon.lineTo(12, 1.5);
        ribbon.lineTo(12, 14.5);
        // This point lies above the two lower corners and cuts the notch between the ribbon's
        // tails.
        ribbon.lineTo(8, 10.8);
        ribbon.lineTo(4, 14.5);
        ribbon.closeSubpath();
        const QColor red(0xD9, 0x4A, 0x3D);
        p.setBrush(red);
        p.setPen(QPen(red.darker(160), 0.9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(ribbon);
        p.setPen(QPen(Qt::white, 1.4, Qt::SolidLine, Qt::RoundCap));
        // Both strokes of the plus reach 2.2 units either way from (8, 6).
        p.drawLine(QPointF(8, 3.8), QPointF(8, 8.2));
        p.drawLine(QPointF(5.8, 6), QPointF(10.2, 6));
    });
}
