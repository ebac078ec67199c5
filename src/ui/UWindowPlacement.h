#pragma once
// Where the lasting windows go: the arrangement of a first start on the screen's available area, and saved
// rectangles brought back onto the screens present now. Plain arithmetic on rectangles, so it can be
// checked against any screen geometry without one.

#include <QList>
#include <QMargins>
#include <QRect>
#include <QSize>

namespace UWindowPlacement {

// What the arrangement is sized from.
struct SMetrics {
    int lineHeight = 16; // of the window font
    int charWidth = 7;   // average character width of the window font
    QMargins frame;      // window decoration around a window's client area
    QSize mainSize;      // the main (toolbar) window's client size, which it keeps
    // The smallest client sizes the windows' contents allow (empty: no limit).
    QSize chatMinimum;
    QSize usersMinimum;
    QSize tasksMinimum;
};

// Client rectangles (without decoration) of the four lasting windows.
struct SLayout {
    QRect main;
    QRect chat;
    QRect users;
    QRect tasks;
};

// The first start: the toolbar window at the top left, the public chat large below it, the users window
// beside the chat over the whole height, the tasks window below the chat, none smaller than its contents
// allow while the screen has room. On very wide or tall screens the arrangement is kept to a comfortable
// reading size and centred horizontally.
SLayout FirstStart(const QRect& available, const SMetrics& metrics);

// A saved client rectangle brought onto the screens present now (their available areas): it goes onto the
// screen it overlaps most, or, when it overlaps none (its monitor is gone), onto the screen nearest to it;
// it is shrunk to fit that screen and moved so that it and its decoration lie wholly on it. Without screens
// the rectangle is kept as it is.
QRect ClampToScreens(const QRect& rect, const QList<QRect>& screens, const QMargins& frame);

} // namespace UWindowPlacement
