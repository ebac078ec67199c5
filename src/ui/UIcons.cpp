/*
 * Draws the program's icons as vector shapes and hands them out by number, as pixmaps or as lazy
 * QIcons. UIcons::Pixmap replaces an unknown number, looks in a cache shared by all callers and,
 * on a miss, scales a painter to the 16-unit grid and passes it to UserIcon, StatusIcon or
 * CommandIcon, which pick a shape function and its colours. A QIcon from UIcons::Icon holds just
 * the number and comes back to Pixmap when it is painted. The same range tests decide which
 * numbers are known and who draws them, so a new icon needs both a test that admits it and a case
 * that draws it. As QPixmap requires, the drawing belongs on the GUI thread with the application
 * object alive.
 */
#include "ui/UIcons.h"

#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>
#include <utility>

namespace {

// All drawing happens on a 16-unit grid scaled to the requested size, so every size looks alike.
void Person(QPainter& p, const QColor& c) {
    p.setBrush(c);
    p.setPen(QPen(c.darker(160), 0.8));
    p.drawEllipse(QRectF(5, 1.5, 6, 6));
    QPainterPath body;
    // The control points at y 9 pull the shoulders up to y 10.5 only (15 - 0.75 * 6), which keeps
    // them clear of the head, whose ellipse ends at 7.5.
    body.moveTo(2, 15);
    body.cubicTo(2, 9, 14, 9, 14, 15);
    body.closeSubpath();
    p.drawPath(body);
}

void Face(QPainter& p, const QColor& c, bool square) {
    p.setBrush(c);
    p.setPen(QPen(c.darker(170), 0.9));
    if (square)
        p.drawRoundedRect(QRectF(2, 2, 12, 12), 2, 2);
    else
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    p.setBrush(Qt::black);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(5, 5.5, 2, 2.2));
    p.drawEllipse(QRectF(9, 5.5, 2, 2.2));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::black, 0.9));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. The
    // round face's arc runs from 200 to 340 degrees, through the bottom at 270, and so smiles.
    if (square)
        p.drawLine(QPointF(5, 10.5), QPointF(11, 10.5));
    else
        p.drawArc(QRectF(4.5, 6.5, 7, 5), 200 * 16, 140 * 16);
}

void Cat(QPainter& p, const QColor& c) {
    p.setBrush(c);
    p.setPen(QPen(c.darker(170), 0.9));
    // The ears come before the head: their inner corners, such as (6, 5) and (2.5, 8), lie inside
    // the head's ellipse, which paints over them.
    p.drawPolygon(QPolygonF({QPointF(2, 2), QPointF(6, 5), QPointF(2.5, 8)}));
    p.drawPolygon(QPolygonF({QPointF(14, 2), QPointF(10, 5), QPointF(13.5, 8)}));
    p.drawEllipse(QRectF(2, 4, 12, 10.5));
    p.setBrush(Qt::black);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(5, 7.5, 1.8, 2));
    p.drawEllipse(QRectF(9.2, 7.5, 1.8, 2));
    p.setPen(QPen(Qt::black, 0.6));
    p.drawLine(QPointF(1, 11), QPointF(5, 11));
    p.drawLine(QPointF(11, 11), QPointF(15, 11));
}

void Star(QPainter& p, const QColor& c) {
    QPolygonF star;
    // Ten corners, 36 degrees apart, alternate between the outer radius 7 and the inner radius 3.
    // Corner 0 is at -90 degrees, which is up because y grows downwards: (8, 1.5).
    for (int i = 0; i < 10; ++i) {
        const double r = (i % 2) ? 3.0 : 7.0;
        const double a = -M_PI / 2 + i * M_PI / 5;
        star << QPointF(8 + r * std::cos(a), 8.5 + r * std::sin(a));
    }
    p.setBrush(c);
    p.setPen(QPen(c.darker(170), 0.9));
    p.drawPolygon(star);
}

void Heart(QPainter& p, const QColor& c) {
    QPainterPath path;
    // Runs from the bottom tip up the left lobe to the notch at (8, 5.5) and down the right lobe.
    // It ends on its starting point, so the outline is complete without closeSubpath.
    path.moveTo(8, 14);
    path.cubicTo(1, 9, 1, 3, 5, 3);
    path.cubicTo(7, 3, 8, 5, 8, 5.5);
    path.cubicTo(8, 5, 9, 3, 11, 3);
    path.cubicTo(15, 3, 15, 9, 8, 14);
    p.setBrush(c);
    p.setPen(QPen(c.darker(170), 0.9));
    p.drawPath(path);
}

void Diamond(QPainter& p, const QColor& c) {
    p.setBrush(c);
    p.setPen(QPen(c.darker(170), 0.9));
    p.drawPolygon(QPolygonF({QPointF(8, 1), QPointF(15, 8), QPointF(8, 15), QPointF(1, 8)}));
    // The highlight runs parallel to the upper left edge: that edge lies on x + y = 9, the
    // highlight on x + y = 11.
    p.setPen(QPen(c.lighter(160), 1.0));
    p.drawLine(QPointF(5, 6), QPointF(8, 3));
}

void Ghost(QPainter& p, const QColor& c) {
    QPainterPath path;
    path.moveTo(2.5, 15);
    path.lineTo(2.5, 7);
    path.cubicTo(2.5, 0.5, 13.5, 0.5, 13.5, 7);
    path.lineTo(13.5, 15);
    path.lineTo(11.5, 13);
    path.lineTo(9.5, 15);
    path.lineTo(8, 13);
    path.lineTo(6.5, 15);
    path.lineTo(4.5, 13);
    // Draws the last stroke of the ragged hem, from (4.5, 13) back to (2.5, 15).
    path.closeSubpath();
    p.setBrush(c);
    p.setPen(QPen(c.darker(170), 0.9));
    p.drawPath(path);
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(4.5, 5, 3, 3.4));
    p.drawEllipse(QRectF(8.5, 5, 3, 3.4));
    p.setBrush(Qt::black);
    p.drawEllipse(QRectF(5.6, 6, 1.5, 1.6));
    p.drawEllipse(QRectF(9.6, 6, 1.5, 1.6));
}

void Sun(QPainter& p, const QColor& c) {
    p.setPen(QPen(c.darker(140), 1.2));
    for (int i = 0; i < 8; ++i) {
        const double a = i * M_PI / 4;
        // A ray ends at 8 + 7.3 = 15.3, and the square cap of the 1.2 wide pen adds 0.6, so it
        // just fits the 16 units.
        p.drawLine(QPointF(8 + 5 * std::cos(a), 8 + 5 * std::sin(a)),
                   QPointF(8 + 7.3 * std::cos(a), 8 + 7.3 * std::sin(a)));
    }
    p.setBrush(c);
    p.setPen(QPen(c.darker(170), 0.9));
    p.drawEllipse(QRectF(4, 4, 8, 8));
}

const QColor kUserColors[6] = {QColor(0xF2, 0xC1, 0x2E), QColor(0x4A, 0x90, 0xE2), QColor(0x7E, 0xD3, 0x21),
                               QColor(0xE8, 0x5D, 0x75), QColor(0x9B, 0x59, 0xB6), QColor(0xF3, 0x8B, 0x3C)};

// Expects the default user icon or a number from kFirstUser up; a smaller one would give a
// negative colour index. Eight shapes times six colours give each of the 48 numbers 128..175 its
// own picture.
void UserIcon(QPainter& p, int id) {
    // Must be tested first: 414 would otherwise pass through the arithmetic below (k = 286) and
    // come out as a ghost.
    if (id == IconIDs::kDefaultUser) {
        Person(p, QColor(0x8C, 0xA6, 0xC8));
        return;
    }
    const int k = id - IconIDs::kFirstUser;
    // The colour changes every eight numbers, the shape with each number. For 150, k is 22: 22 / 8
    // = 2 picks the third colour and 22 % 8 = 6 the ghost. The 6 here must match the size of
    // kUserColors.
    const QColor c = kUserColors[(k / 8) % 6];
    switch (k % 8) {
    case 0:
        Face(p, c, false);
        break;
    case 1:
        Face(p, c, true);
        break;
    case 2:
        Cat(p, c);
        break;
    case 3:
        Star(p, c);
        break;
    case 4:
        Heart(p, c);
        break;
    case 5:
        Diamond(p, c);
        break;
    case 6:
        Ghost(p, c);
        break;
    default:
        Sun(p, c);
        break;
    }
}

// Call it after the icon it crosses out, since it paints over what is there. It leaves its red pen
// set.
void Slash(QPainter& p) {
    p.setPen(QPen(QColor(0xD0, 0x10, 0x10), 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(2.5, 13.5), QPointF(13.5, 2.5));
}

void Envelope(QPainter& p, const QColor& c) {
    p.setBrush(c);
    p.setPen(QPen(c.darker(200), 0.9));
    p.drawRect(QRectF(1.5, 4, 13, 9));
    p.drawPolyline(QPolygonF({QPointF(1.5, 4), QPointF(8, 9.5), QPointF(14.5, 4)}));
}

void Bubble(QPainter& p, const QColor& c) {
    QPainterPath path;
    path.addRoundedRect(QRectF(1.5, 2, 13, 9), 3, 3);
    // The tail starts at y 10.5, half a unit above the body's lower edge at 11, so the two
    // subpaths intersect and simplified() can merge them. Stroked separately, the body's edge
    // would show across the root of the tail.
    path.moveTo(4, 10.5);
    path.lineTo(3.5, 14.5);
    path.lineTo(8, 10.5);
    p.setBrush(c);
    p.setPen(QPen(c.darker(200), 0.9));
    p.drawPath(path.simplified());
}

void Letter(QPainter& p, const QColor& back, const QString& text) {
    p.setBrush(back);
    p.setPen(QPen(back.darker(170), 0.9));
    p.drawEllipse(QRectF(1, 1, 14, 14));
    QFont f = p.font();
    // The size is in grid units, because the painter is already scaled: in a 32 pixel icon the
    // letter is 22 pixels high.
    f.setPixelSize(11);
    f.setBold(true);
    p.setFont(f);
    // Text takes the pen's colour, so the pen turns white only after the disc's dark outline is
    // drawn.
    p.setPen(Qt::white);
    p.drawText(QRectF(1, 1, 14, 14), Qt::AlignCenter, text);
}

// The information sign drawn as shapes: a letter would load a bold font just for a toolbar icon.
void InfoSign(QPainter& p, const QColor& back) {
    p.setBrush(back);
    p.setPen(QPen(back.darker(170), 0.9));
    p.drawEllipse(QRectF(1, 1, 14, 14));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // The dot ends at y 5.9 and the bar starts at 6.8; the gap keeps them apart.
    p.drawEllipse(QPointF(8, 4.6), 1.3, 1.3);
    p.drawRect(QRectF(6.9, 6.8, 2.2, 5.6));
}

void StatusIcon(QPainter& p, int id) {
    switch (id) {
    case IconIDs::kStatusAdmin: {
        QPainterPath shield;
        shield.moveTo(8, 1);
        shield.lineTo(14, 3.5);
        shield.cubicTo(14, 10, 11, 13, 8, 15);
        shield.cubicTo(5, 13, 2, 10, 2, 3.5);
        shield.closeSubpath();
        p.setBrush(QColor(0xC6, 0x28, 0x28));
        p.setPen(QPen(QColor(0x70, 0x10, 0x10), 0.9));
        p.drawPath(shield);
        p.setPen(QPen(Qt::white, 1.4));
        p.drawLine(QPointF(8, 4.5), QPointF(8, 11.5));
        p.drawLine(QPointF(5, 7), QPointF(11, 7));
        break;
    }
    case IconIDs::kStatusRefuseMsg:
        Envelope(p, QColor(0xF5, 0xE6, 0xB8));
        Slash(p);
        break;
    case IconIDs::kStatusRefuseChat:
        Bubble(p, QColor(0xCF, 0xE4, 0xFA));
        Slash(p);
        break;
    case IconIDs::kStatusBit5:
        Letter(p, QColor(0x3D, 0x8B, 0x5A), QStringLiteral("5"));
        break;
    case IconIDs::kStatusBit4:
        Letter(p, QColor(0x55, 0x66, 0x99), QStringLiteral("4"));
        break;
    // Coming from Pixmap, only kStatusSpare (193) ends here: IsStatusIcon admits it and no case
    // above names it.
    default:
        Letter(p, QColor(0x88, 0x88, 0x88), QStringLiteral("?"));
        break;
    }
}

void Gear(QPainter& p, const QColor& c) {
    // One outline of eight teeth and the hole, filled odd-even: no path unions, which cost more to work out
    // than all the other toolbar icons together.
    QPolygonF outline;
    for (int i = 0; i < 8; ++i) {
        const double a = i * M_PI / 4;
        // Four corners for each tooth, by rising angle so that the outline never crosses itself:
        // root, tip, tip, root. Teeth are 0.785 radians apart and 0.76 wide at the root, which
        // leaves a narrow notch between them. Only the first pair spells out its type; the others
        // take the type deduced from it.
        for (const auto& [offset, radius] : {std::pair{-0.38, 5.0}, {-0.22, 7.0}, {0.22, 7.0}, {0.38, 5.0}})
            outline << QPointF(8 + radius * std::cos(a + offset), 8 + radius * std::sin(a + offset));
    }
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.addPolygon(outline);
    // addPolygon leaves the outline open; without this the edge between the last and the first
    // tooth would have no stroke.
    path.closeSubpath();
    // Lying inside the outline, the circle is enclosed twice, an even count, so it stays unfilled
    // and the background shows through.
    path.addEllipse(QPointF(8, 8), 2, 2);
    p.setBrush(c);
    p.setPen(QPen(c.darker(170), 0.7));
    p.drawPath(path);
}

void CommandIcon(QPainter& p, int id) {
    switch (id) {
    case IconIDs::kQuit:
        p.setBrush(QColor(0xD9, 0x3B, 0x3B));
        p.setPen(QPen(QColor(0x80, 0x10, 0x10), 0.9));
        p.drawEllipse(QRectF(1, 1, 14, 14));
        p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
        // From 120 degrees over 300 degrees to 60: the ring stays open at the top, where the
        // upright stroke passes through.
        p.drawArc(QRectF(4.5, 4.5, 7, 7), 120 * 16, 300 * 16);
        p.drawLine(QPointF(8, 3.5), QPointF(8, 8));
        break;
    case IconIDs::kAbout:
        InfoSign(p, QColor(0x2F, 0x6E, 0xC6));
        break;
    case IconIDs::kConnect:
    case IconIDs::kDisconnect: {
        const QColor c = id == IconIDs::kConnect ? QColor(0x3C, 0xA5, 0x4A) : QColor(0xC8, 0x46, 0x32);
        p.setBrush(c);
        p.setPen(QPen(c.darker(170), 0.9));
        p.drawRoundedRect(QRectF(4, 5, 8, 7), 1.5, 1.5);
        p.drawRect(QRectF(5.5, 1.5, 1.5, 3.5));
        p.drawRect(QRectF(9, 1.5, 1.5, 3.5));
        p.setPen(QPen(c.darker(170), 1.6));
        p.drawLine(QPointF(8, 12), QPointF(8, 15));
        if (id == IconIDs::kDisconnect) Slash(p);
        break;
    }
    case IconIDs::kOptions:
        Gear(p, QColor(0x9A, 0xA4, 0xB0));
        break;
    case IconIDs::kTasks:
        p.setPen(QPen(QColor(0x40, 0x40, 0x40), 0.8));
        // Each white bar is 13 wide and gets a blue part over its left end, 4, 8 and 12 wide from
        // top to bottom.
        for (int i = 0; i < 3; ++i) {
            p.setBrush(Qt::white);
            p.drawRect(QRectF(1.5, 2 + i * 4.5, 13, 3));
            p.setBrush(QColor(0x3C, 0x8D, 0xDC));
            p.drawRect(QRectF(1.5, 2 + i * 4.5, 4 + i * 4, 3));
        }
        break;
    case IconIDs::kChat:
        Bubble(p, QColor(0xCF, 0xE4, 0xFA));
        p.setPen(QPen(QColor(0x40, 0x60, 0x90), 0.9));
        p.drawLine(QPointF(4, 5), QPointF(12, 5));
        p.drawLine(QPointF(4, 7.5), QPointF(10, 7.5));
        break;
    case IconIDs::kUsers:
        // Translation and scale add up on the painter, so each figure gets its own save and
        // restore; otherwise the second would shrink to 0.64. The yellow figure is drawn last and
        // stands in front.
        p.save();
        p.translate(3, 0);
        p.scale(0.8, 0.8);
        Person(p, QColor(0x8C, 0xA6, 0xC8));
        p.restore();
        p.save();
        p.translate(0, 3.2);
        p.scale(0.8, 0.8);
        Person(p, QColor(0xF2, 0xC1, 0x2E));
        p.restore();
        break;
    case IconIDs::kPrivateMessage:
        Envelope(p, QColor(0xF5, 0xE6, 0xB8));
        break;
    case IconIDs::kPrivateChat:
        Bubble(p, QColor(0xF9, 0xD7, 0xE3));
        break;
    case IconIDs::kUserInfo:
        Letter(p, QColor(0x44, 0x88, 0x77), QStringLiteral("?"));
        break;
    case IconIDs::kBroadcast:
        p.setBrush(QColor(0xF3, 0x8B, 0x3C));
        p.setPen(QPen(QColor(0x80, 0x40, 0x10), 0.9));
        p.drawPolygon(QPolygonF(
            {QPointF(2, 6), QPointF(6, 6), QPointF(12, 2), QPointF(12, 14), QPointF(6, 10), QPointF(2, 10)}));
        break;
    case IconIDs::kMessageNote:
        InfoSign(p, QColor(0x2F, 0x6E, 0xC6));
        break;
    case IconIDs::kMessageAlert:
        p.setBrush(QColor(0xF2, 0xC1, 0x2E));
        p.setPen(QPen(QColor(0x80, 0x60, 0x00), 0.9));
        p.drawPolygon(QPolygonF({QPointF(8, 1), QPointF(15, 14.5), QPointF(1, 14.5)}));
        p.setPen(QPen(Qt::black, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 5.5), QPointF(8, 10));
        // A point is painted as the pen's cap, so the round 1.6 wide pen gives a round dot.
        p.drawPoint(QPointF(8, 12.5));
        break;
    case IconIDs::kApplication:
    // A number that IsCommandIcon admits but that has no case above also gets the application
    // icon.
    default: {
        // The gradient's ends are in grid units like the shapes, so it spans the icon at every
        // size.
        QLinearGradient g(0, 0, 0, 16);
        g.setColorAt(0, QColor(0x3A, 0x7B, 0xD5));
        g.setColorAt(1, QColor(0x1C, 0x3F, 0x7A));
        p.setBrush(g);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(1, 1, 14, 14), 3, 3);
        p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(4, 4.5), QPointF(8, 12), QPointF(12, 4.5)}));
        break;
    }
    }
}

bool IsUserIcon(int id) {
    return id == IconIDs::kDefaultUser || (id >= IconIDs::kFirstUser && id <= IconIDs::kLastUser);
}

bool IsStatusIcon(int id) {
    return id == IconIDs::kStatusAdmin || id == IconIDs::kStatusRefuseMsg || (id >= 190 && id <= 193);
}

bool IsCommandIcon(int id) {
    // The range relies on kQuit to kBroadcast being consecutive, 2001 to 2012. Private chat is
    // 415, right beside the default user icon, and is listed by itself.
    return (id >= IconIDs::kQuit && id <= IconIDs::kBroadcast) || id == IconIDs::kMessageNote ||
           id == IconIDs::kMessageAlert || id == IconIDs::kPrivateChat;
}

} // namespace

// Needs a positive size, because a painter cannot draw on an empty pixmap.
QPixmap UIcons::Pixmap(int id, int size) {
    // Entries are kept until the program ends, one for each pair of number and size asked for.
    static QHash<quint64, QPixmap> cache;
    // Done before the key is built, so all unknown numbers share the default icon's entry.
    if (!IsKnown(id)) id = IconIDs::kDefaultUser;
    // The number fills the upper 32 bits and the size the lower 32, so two different pairs never
    // share a key.
    const quint64 key = (quint64(uint32_t(id)) << 32) | uint32_t(size);
    auto it = cache.constFind(key);
    if (it != cache.constEnd()) return *it;

    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 16.0, size / 16.0);
    if (IsUserIcon(id))
        UserIcon(p, id);
    else if (IsStatusIcon(id))
        StatusIcon(p, id);
    else
        CommandIcon(p, id);
    // Painting has to end before the pixmap is copied: QPixmap makes a deep copy while a painter
    // is active, whereas a finished one is shared by the cache and the caller.
    p.end();
    cache.insert(key, pixmap);
    return pixmap;
}

namespace {

// Draws an icon at whatever size it is asked for, when it is first painted: start-up draws nothing it
// does not show.
class DrawnIconEngine : public QIconEngine {
public:
    explicit DrawnIconEngine(int id) : fId(id) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        // Icons are square, so the shorter side decides: 24 by 16 asks for 16 pixels. An empty
        // size becomes 1, which keeps Pixmap's need for a positive size.
        QPixmap p = UIcons::Pixmap(fId, std::max(1, std::min(size.width(), size.height())));
        // The greyed form is worked out anew on each call, as the cache holds only the normal
        // picture. It is made on a separate image, so the cached pixmap keeps its colours. Halving
        // the alpha turns 255 into 127 and leaves transparent pixels transparent. Other modes look
        // like the normal one.
        if (mode == QIcon::Disabled) {
            QImage image = p.toImage().convertToFormat(QImage::Format_ARGB32);
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    const int g = qGray(c.rgb());
                    image.setPixelColor(x, y, QColor(g, g, g, c.alpha() / 2));
                }
            p = QPixmap::fromImage(image);
        }
        return p;
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    // QIcon asks for this when a shared icon must detach; the number is the engine's whole state.
    QIconEngine* clone() const override { return new DrawnIconEngine(fId); }

private:
    int fId;
};

} // namespace

QIcon UIcons::Icon(int id) {
    // QIcon takes ownership of the engine. Nothing is drawn yet.
    return QIcon(new DrawnIconEngine(IsKnown(id) ? id : IconIDs::kDefaultUser));
}

const std::vector<int>& UIcons::UserIconIDs() {
    // Built on the first call and kept, so the returned reference stays valid: 414 followed by
    // 128..175, 49 entries.
    static const std::vector<int> ids = [] {
        std::vector<int> v{IconIDs::kDefaultUser};
        for (int id = IconIDs::kFirstUser; id <= IconIDs::kLastUser; ++id)
            v.push_back(id);
        return v;
    }();
    return ids;
}

bool UIcons::IsKnown(int id) {
    // Pixmap relies on this union: a known number that is neither a user nor a status icon must be
    // a command icon.
    return IsUserIcon(id) || IsStatusIcon(id) || IsCommandIcon(id);
}

std::vector<int> UIcons::StatusIconsFor(uint16_t flags, uint16_t serverVersion) {
    std::vector<int> icons;
    if (flags & (1u << 1)) icons.push_back(IconIDs::kStatusAdmin);
    if (flags & (1u << 2)) icons.push_back(IconIDs::kStatusRefuseMsg);
    if (flags & (1u << 3)) icons.push_back(IconIDs::kStatusRefuseChat);
    if (flags & (1u << 5)) icons.push_back(IconIDs::kStatusBit5);
    // Bit 4 counts only from server version 184 on. Flags 0x12 (bits 1 and 4) give 226 and 192 at
    // version 184, but just 226 at 183. Bits not tested here add no icon.
    if ((flags & (1u << 4)) && serverVersion >= 184) icons.push_back(IconIDs::kStatusBit4);
    return icons;
}
