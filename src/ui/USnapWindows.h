#pragma once
// Magnetic windows: while the option is on, a moved window of ours snaps to the edges of our other
// windows and of the screen, with an optional sound when it snaps and when it is pulled free again.

#include <QList>
#include <QPoint>
#include <QRect>

#include <cstdint>

class USnapWindows {
public:
    // How close (pixels) an edge must come before it is pulled onto another.
    static constexpr int kSnapDistance = 10;

    // The top-left `moving` should take. Each axis snaps on its own, to the closest of: another
    // window's facing edge (when the two overlap or nearly overlap on the other axis), another window's
    // same edge (when the two are stacked or side by side, so their lefts/rights or tops/bottoms line
    // up), and the edges of `screen` (ignored when empty). An axis with nothing within `threshold` keeps
    // its place. `snapped`, when given, tells whether either axis found an edge.
    static QPoint SnapPosition(const QRect& moving, const QList<QRect>& others, const QRect& screen,
                               int threshold, bool* snapped = nullptr);

    // Turns snapping on or off for the whole program; the sounds (0 for none) play when a window snaps
    // and when a snapped window is pulled free.
    static void Enable(bool enable, int16_t snapSound, int16_t unsnapSound);
    static bool IsEnabled();
};
