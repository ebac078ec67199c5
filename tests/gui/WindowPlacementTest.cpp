// Where the lasting windows go: the first-start arrangement on screens of several sizes, and saved
// rectangles brought back onto the screens present now.
#include "ui/UWindowPlacement.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using UWindowPlacement::SLayout;
using UWindowPlacement::SMetrics;

// The toolbar window is 480 by 110 in every case. A usersMinimum left out is an invalid QSize with
// a width of -1, so the check against it then holds for any width.
SMetrics Metrics(int line, int ch, QMargins frame = {}, QSize usersMinimum = {}) {
    SMetrics m;
    m.usersMinimum = usersMinimum;
    m.lineHeight = line;
    m.charWidth = ch;
    m.frame = frame;
    m.mainSize = QSize(480, 110);
    return m;
}

// Gives position and size for failure messages, such as "100,28 500x400".
std::string Describe(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// Checks rules that must hold on every screen rather than exact positions, so the arrangement can
// be tuned without rewriting the cases. The second monitor starts at (1920, 32), which catches
// positions calculated from (0, 0) instead of from the available area.
TEST(WindowPlacement, FirstStartFillsTheScreenWithoutOverlapsOrStacking) {
    struct {
        const char* what;
        QRect available;
        SMetrics metrics;
    } const cases[] = {
        {"1600x1000", QRect(0, 0, 1600, 1000), Metrics(17, 7)},
        {"1024x768", QRect(0, 0, 1024, 768), Metrics(17, 7)},
        {"1024x768 with a wide users window", QRect(0, 0, 1024, 768), Metrics(17, 7, {}, QSize(460, 200))},
        {"1024x768 with a panel and decorations", QRect(0, 0, 1024, 740),
         Metrics(17, 7, QMargins(2, 28, 2, 2))},
        {"a second monitor with a top panel", QRect(1920, 32, 1920, 1048),
         Metrics(17, 7, QMargins(1, 24, 1, 1))},
        {"4K with a large font", QRect(0, 0, 3840, 2160), Metrics(34, 14, QMargins(2, 40, 2, 2))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SLayout l = UWindowPlacement::FirstStart(c.available, c.metrics);
        const QMargins& f = c.metrics.frame;
        // The layout gives rectangles without their decoration, so the frame is added before
        // testing for overlap. A frame of (2, 28, 2, 2) turns the 480 by 110 toolbar window into
        // 484 by 140.
        const std::array<QRect, 4> framed{l.main.marginsAdded(f), l.chat.marginsAdded(f),
                                          l.users.marginsAdded(f), l.tasks.marginsAdded(f)};
        for (std::size_t i = 0; i < framed.size(); ++i) {
            EXPECT_TRUE(c.available.contains(framed[i])) << Describe(framed[i]);
            // Starting at i + 1 compares each pair once and no window with itself.
            for (std::size_t j = i + 1; j < framed.size(); ++j)
                EXPECT_FALSE(framed[i].intersects(framed[j]))
                    << Describe(framed[i]) << " / " << Describe(framed[j]);
        }
        EXPECT_EQ(framed[0].top(), c.available.top()) << "the toolbar window is at the top";
        EXPECT_EQ(l.main.size(), c.metrics.mainSize) << "the toolbar window keeps its size";
        // QRect::bottom() is the last row inside the rectangle: a window at 0 with height 110 ends
        // at 109, and the next may start at 110. Windows that touch therefore pass.
        EXPECT_GT(l.chat.top(), l.main.bottom()) << "the chat is below the toolbar window";
        EXPECT_GT(l.users.left(), l.chat.right()) << "the users window is beside the chat";
        EXPECT_GT(l.tasks.top(), l.chat.bottom()) << "the tasks window is below the chat";
        EXPECT_GE(l.chat.height(), 20 * c.metrics.lineHeight) << "the chat shows a good number of lines";
        // The tightest case is the wide users window on 1024 pixels: 75 characters of 7 pixels are
        // 525, and with the 460 for the users window that makes 985, leaving 39 to spare.
        EXPECT_GE(l.chat.width(), 75 * c.metrics.charWidth);
        EXPECT_GE(l.users.width(), 20 * c.metrics.charWidth) << "names fit in the users window";
        EXPECT_GE(l.users.width(), c.metrics.usersMinimum.width()) << "its buttons fit";
        EXPECT_GE(l.tasks.height(), 5 * c.metrics.lineHeight);
        EXPECT_GT(l.chat.width(), l.users.width()) << "the chat is the wide one";
    }
}

TEST(WindowPlacement, FirstStartUsesMostOfCommonScreens) {
    for (const QRect& area : {QRect(0, 0, 1600, 1000), QRect(0, 0, 1024, 768)}) {
        const SLayout l = UWindowPlacement::FirstStart(area, Metrics(17, 7));
        // The operator gives the smallest rectangle around all four windows. Equality with the
        // area means that they reach every edge; gaps between them are not excluded.
        const QRect all = l.main | l.chat | l.users | l.tasks;
        EXPECT_EQ(all, area) << Describe(area);
        // On 1600 by 1000 the chat alone has to cover at least 720000 pixels.
        EXPECT_GE(double(l.chat.width()) * l.chat.height(), 0.45 * area.width() * area.height())
            << Describe(area);
    }
}

TEST(WindowPlacement, SavedRectanglesComeBackOntoThePresentScreens) {
    // The two screens share the edge at x = 1600 but differ in height.
    const QRect laptop(0, 0, 1600, 1000);
    const QRect right(1600, 0, 1280, 1024);
    const QMargins frame(2, 28, 2, 2);
    // A rectangle that fits stays as it is; otherwise it is moved, and shrunk only if it is larger
    // than the screen. 500 wide at x = 1400 would end at 1900, so it moves to 1600 - 500 = 1100.
    // Across both screens, 100 of the 600 pixels lie on the left and 500 on the right, so the
    // right one gets it. With the frame, 1600 by 1000 shrinks to 1596 by 970, because the frame
    // takes 4 and 30.
    struct {
        const char* what;
        QRect saved;
        QList<QRect> screens;
        QMargins frame;
        QRect expected;
    } const cases[] = {
        {"on the screen: kept", QRect(100, 100, 500, 400), {laptop}, {}, QRect(100, 100, 500, 400)},
        {"past the right edge: moved in",
         QRect(1400, 100, 500, 400),
         {laptop},
         {},
         QRect(1100, 100, 500, 400)},
        {"on a monitor that is gone", QRect(2000, 300, 500, 400), {laptop}, {}, QRect(1100, 300, 500, 400)},
        {"above and left of every screen", QRect(-900, -700, 500, 400), {laptop}, {}, QRect(0, 0, 500, 400)},
        {"larger than the screen: shrunk",
         QRect(50, 50, 1400, 900),
         {QRect(0, 0, 1024, 768)},
         {},
         QRect(0, 0, 1024, 768)},
        {"on the second monitor: kept",
         QRect(1700, 50, 600, 500),
         {laptop, right},
         {},
         QRect(1700, 50, 600, 500)},
        {"across both, mostly right: onto the right one",
         QRect(1500, 50, 600, 500),
         {laptop, right},
         {},
         QRect(1600, 50, 600, 500)},
        {"the decoration stays on screen",
         QRect(100, 0, 500, 400),
         {laptop},
         frame,
         QRect(100, 28, 500, 400)},
        {"shrunk with room for the decoration",
         QRect(0, 0, 1600, 1000),
         {laptop},
         frame,
         QRect(2, 28, 1596, 970)},
        {"no screens: as saved", QRect(5000, 5000, 500, 400), {}, {}, QRect(5000, 5000, 500, 400)},
    };
    // The expected rectangles leave out the decoration, as the saved ones do; the frame only
    // limits where they may lie.
    for (const auto& c : cases)
        EXPECT_EQ(UWindowPlacement::ClampToScreens(c.saved, c.screens, c.frame), c.expected)
            << c.what << ": " << Describe(UWindowPlacement::ClampToScreens(c.saved, c.screens, c.frame));
}

} // namespace
