#include "ui/UWindowPlacement.h"

#include <algorithm>
#include <limits>

namespace UWindowPlacement {

SLayout FirstStart(const QRect& available, const SMetrics& metrics) {
    const QMargins& f = metrics.frame;
    const int line = std::max(1, metrics.lineHeight);
    const int ch = std::max(1, metrics.charWidth);
    const int gap = std::max(6, ch);
    // Lines of chat longer than about two hundred characters read badly; the rest of a wide screen stays
    // free for the file and news windows.
    const int width = std::min(available.width(), ch * 300);
    const int height = std::min(available.height(), line * 80);
    const int left = available.left() + (available.width() - width) / 2;
    const int top = available.top();
    const int bottom = top + height; // one past the last row

    const QSize mainFrame = metrics.mainSize.grownBy(f);
    const int sides = f.left() + f.right();
    int usersWidth = std::clamp(ch * 32 + sides, 180, std::max(180, width * 3 / 10));
    // The users window's buttons need their room; the chat keeps at least half the width.
    usersWidth = std::min(std::max(usersWidth, metrics.usersMinimum.width() + sides), width / 2);
    const int chatWidth = width - usersWidth - gap;
    const int rowTop = top + mainFrame.height() + gap;
    // The users window reaches up beside the toolbar window when there is room for both.
    const int usersTop = mainFrame.width() + gap <= chatWidth ? top : rowTop;
    const int rowHeight = bottom - rowTop;
    const int tasksHeight =
        std::clamp(std::max(line * 9, metrics.tasksMinimum.height()) + f.top() + f.bottom(),
                   std::min(line * 5, rowHeight / 3), std::max(1, rowHeight / 3));
    const int chatHeight = rowHeight - gap - tasksHeight;

    SLayout layout;
    layout.main = QRect(QPoint(left, top), mainFrame).marginsRemoved(f);
    const QRect chat(left, rowTop, chatWidth, chatHeight);
    layout.chat = chat.marginsRemoved(f);
    layout.tasks = QRect(left, chat.bottom() + 1 + gap, chatWidth, tasksHeight).marginsRemoved(f);
    layout.users = QRect(left + chatWidth + gap, usersTop, usersWidth, bottom - usersTop).marginsRemoved(f);
    return layout;
}

QRect ClampToScreens(const QRect& rect, const QList<QRect>& screens, const QMargins& frame) {
    if (screens.isEmpty() || rect.isEmpty()) return rect;
    const QRect framed = rect.marginsAdded(frame);
    qsizetype best = -1;
    qint64 bestArea = 0;
    for (qsizetype i = 0; i < screens.size(); ++i) {
        const QRect common = framed & screens[i];
        const qint64 area = qint64(common.width()) * common.height();
        if (area > bestArea) {
            best = i;
            bestArea = area;
        }
    }
    if (best < 0) {
        // On no screen present now: the nearest one takes it.
        qint64 nearest = std::numeric_limits<qint64>::max();
        for (qsizetype i = 0; i < screens.size(); ++i) {
            const QPoint d = screens[i].center() - framed.center();
            const qint64 distance = qint64(d.x()) * d.x() + qint64(d.y()) * d.y();
            if (distance < nearest) {
                best = i;
                nearest = distance;
            }
        }
    }
    const QRect screen = screens[best];
    const QSize size = framed.size().boundedTo(screen.size());
    const QPoint pos(std::clamp(framed.left(), screen.left(), screen.left() + screen.width() - size.width()),
                     std::clamp(framed.top(), screen.top(), screen.top() + screen.height() - size.height()));
    return QRect(pos, size).marginsRemoved(frame);
}

} // namespace UWindowPlacement
