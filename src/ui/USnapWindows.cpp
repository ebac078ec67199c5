#include "ui/USnapWindows.h"

#include "ui/CMyWindow.h"
#include "ui/USound.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScopedValueRollback>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

namespace {

// A half-open span [lo, hi) of one axis.
struct SSpan {
    int lo;
    int hi;
    int Size() const { return hi - lo; }
};

SSpan SpanX(const QRect& r) {
    return {r.x(), r.x() + r.width()};
}
SSpan SpanY(const QRect& r) {
    return {r.y(), r.y() + r.height()};
}

// Distance between two spans: negative when they overlap, 0 when they touch.
int Gap(SSpan a, SSpan b) {
    return std::max(a.lo - b.hi, b.lo - a.hi);
}

// The closest start found so far for the moving span of one axis.
struct SBest {
    int current;
    int threshold;
    int start;
    int distance = std::numeric_limits<int>::max();

    void Offer(int candidate) {
        const int d = std::abs(candidate - current);
        if (d <= threshold && d < distance) {
            distance = d;
            start = candidate;
        }
    }
    bool Found() const { return distance != std::numeric_limits<int>::max(); }
};

// Snaps the moving span `m` of one axis; `mCross` and the others' cross spans are the other axis.
SBest SnapAxis(SSpan m, SSpan mCross, const QList<std::pair<SSpan, SSpan>>& others, SSpan screen,
               bool hasScreen, int threshold) {
    SBest best{m.lo, threshold, m.lo};
    const int size = m.Size();
    for (const auto& [o, oCross] : others) {
        if (Gap(mCross, oCross) <= threshold) {
            best.Offer(o.hi);        // our start against its end
            best.Offer(o.lo - size); // our end against its start
        }
        // Stacked or side by side: the facing edges of the other axis nearly meet.
        if (std::abs(mCross.lo - oCross.hi) <= threshold || std::abs(oCross.lo - mCross.hi) <= threshold) {
            best.Offer(o.lo);
            best.Offer(o.hi - size);
        }
    }
    if (hasScreen) {
        best.Offer(screen.lo);
        best.Offer(screen.hi - size);
    }
    return best;
}

constexpr const char* kSnappedProperty = "vantrelSnapped";

class SnapFilter final : public QObject {
public:
    using QObject::QObject;

    bool enabled = false;
    int16_t snapSound = 0;
    int16_t unsnapSound = 0;

    bool eventFilter(QObject* object, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (!enabled || fRepositioning || (type != QEvent::Move && type != QEvent::Show) ||
            !object->isWidgetType())
            return false;
        auto* window = static_cast<QWidget*>(object);
        if (!Snappable(window)) return false;
        if (type == QEvent::Show)
            Remember(window); // a window that merely appears makes no sound
        else
            Moved(window);
        return false;
    }

    // Notes, without sound, whether each shown window already sits against an edge, so pulling it
    // away later sounds as an unsnap and placing it does not sound as a snap.
    void RememberAll() {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (Snappable(window)) Remember(window);
    }

private:
    bool fRepositioning = false;

    static bool Snappable(const QWidget* w) {
        if (!w->isWindow() || !w->isVisible() || KindOf(w) == EMyUIKind::Other) return false;
        const Qt::WindowType type = w->windowType();
        if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen || type == Qt::Desktop)
            return false;
        return !(w->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
    }

    static QList<QRect> OtherFrames(const QWidget* moving) {
        QList<QRect> frames;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window != moving && Snappable(window)) frames.append(window->frameGeometry());
        return frames;
    }

    static QRect ScreenArea(const QWidget* w, const QRect& frame) {
        QScreen* screen = QGuiApplication::screenAt(frame.center());
        if (!screen) screen = w->screen();
        return screen ? screen->availableGeometry() : QRect();
    }

    static bool SnappedAt(const QWidget* w, const QRect& frame, QPoint* to) {
        bool snapped = false;
        *to = USnapWindows::SnapPosition(frame, OtherFrames(w), ScreenArea(w, frame),
                                         USnapWindows::kSnapDistance, &snapped);
        return snapped;
    }

    static void Remember(QWidget* w) {
        QPoint to;
        w->setProperty(kSnappedProperty, SnappedAt(w, w->frameGeometry(), &to));
    }

    void Moved(QWidget* w) {
        const QRect frame = w->frameGeometry();
        QPoint to;
        const bool snapped = SnappedAt(w, frame, &to);
        if (to != frame.topLeft()) {
            // Our own move comes back as a Move event; it must not be snapped again from inside.
            QScopedValueRollback<bool> guard(fRepositioning, true);
            w->move(to);
        }
        const bool wasSnapped = w->property(kSnappedProperty).toBool();
        if (snapped == wasSnapped) return;
        w->setProperty(kSnappedProperty, snapped);
        const int16_t sound = snapped ? snapSound : unsnapSound;
        if (sound != 0) USound::Play(sound);
    }
};

QPointer<SnapFilter>& Filter() {
    static QPointer<SnapFilter> filter;
    return filter;
}

} // namespace

QPoint USnapWindows::SnapPosition(const QRect& moving, const QList<QRect>& others, const QRect& screen,
                                  int threshold, bool* snapped) {
    QList<std::pair<SSpan, SSpan>> xs, ys;
    xs.reserve(others.size());
    ys.reserve(others.size());
    for (const QRect& o : others) {
        if (o.isEmpty()) continue;
        xs.append({SpanX(o), SpanY(o)});
        ys.append({SpanY(o), SpanX(o)});
    }
    const bool hasScreen = !screen.isEmpty();
    const SBest x = SnapAxis(SpanX(moving), SpanY(moving), xs, SpanX(screen), hasScreen, threshold);
    const SBest y = SnapAxis(SpanY(moving), SpanX(moving), ys, SpanY(screen), hasScreen, threshold);
    if (snapped) *snapped = x.Found() || y.Found();
    return {x.start, y.start};
}

void USnapWindows::Enable(bool enable, int16_t snapSound, int16_t unsnapSound) {
    QPointer<SnapFilter>& filter = Filter();
    if (!filter) {
        if (!enable || !qApp) return;
        filter = new SnapFilter(qApp);
        qApp->installEventFilter(filter);
    }
    filter->snapSound = snapSound;
    filter->unsnapSound = unsnapSound;
    const bool wasEnabled = filter->enabled;
    filter->enabled = enable;
    if (enable && !wasEnabled) filter->RememberAll();
}

bool USnapWindows::IsEnabled() {
    const QPointer<SnapFilter>& filter = Filter();
    return filter && filter->enabled;
}
