// Magnetic windows: where a moved window lands, and the real event path with two windows of ours.
#include "ui/CMyWindow.h"
#include "ui/USnapWindows.h"
#include "ui/USound.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// One row of the table: the moved window, the windows it may snap to, and the top-left corner it
// should end at. The name is printed when the row fails.
struct SnapCase {
    const char* name;
    QRect moving;
    QList<QRect> others;
    QPoint expected;
    // Tells whether an edge was caught, which the position alone cannot show: a window already in
    // place stays where it is and still counts as snapped.
    bool snapped;
};

TEST(SnapWindows, EachAxisTakesTheClosestEdgeWithinTheDistance) {
    const QRect screen(0, 0, 1000, 800);
    const QRect other(100, 100, 200, 100); // spans x 100..300, y 100..200
    // All rows use a distance of 10, and each axis is settled by itself. In the first row the left
    // edge at 305 is 5 from 300 and moves there, while the top at 130 is 30 from 100 and stays. In
    // "not the first found" the left edge is 6 from 300, but the right edge, 306 + 80 = 386, is
    // only 2 from 388, so x becomes 308. In "a window before the screen" the other window ends at
    // -100 + 104 = 4, nearer to 8 than the screen's 0.
    const SnapCase cases[] = {
        {"left edge to the other's right", {305, 130, 80, 50}, {other}, {300, 130}, true},
        {"right edge to the other's left", {12, 130, 80, 50}, {other}, {20, 130}, true},
        {"top edge to the other's bottom", {150, 207, 80, 50}, {other}, {150, 200}, true},
        {"bottom edge to the other's top", {150, 45, 80, 50}, {other}, {150, 50}, true},
        {"exactly at the distance", {310, 130, 80, 50}, {other}, {300, 130}, true},
        {"one pixel beyond the distance", {311, 130, 80, 50}, {other}, {311, 130}, false},
        {"facing edges need the other axis to nearly overlap",
         {305, 400, 80, 50},
         {other},
         {305, 400},
         false},
        {"stacked below: lefts line up", {106, 200, 80, 50}, {other}, {100, 200}, true},
        {"stacked below: rights line up", {214, 203, 80, 50}, {other}, {220, 200}, true},
        {"side by side: tops line up", {300, 96, 80, 50}, {other}, {300, 100}, true},
        {"side by side: bottoms line up", {297, 146, 80, 50}, {other}, {300, 150}, true},
        {"not stacked: no alignment", {106, 260, 80, 50}, {other}, {106, 260}, false},
        {"corner: both axes", {305, 205, 80, 50}, {other}, {300, 200}, true},
        {"screen's left and top", {7, 4, 80, 50}, {}, {0, 0}, true},
        {"screen's right and bottom", {915, 745, 80, 50}, {}, {920, 750}, true},
        {"already in place counts as snapped", {300, 130, 80, 50}, {other}, {300, 130}, true},
        {"closest wins: the nearer window's edge",
         {303, 120, 80, 50},
         {other, {388, 100, 100, 100}},
         {300, 120},
         true},
        {"closest wins: not the first found",
         {306, 120, 80, 50},
         {other, {388, 100, 100, 100}},
         {308, 120},
         true},
        {"closest wins: a window before the screen",
         {8, 130, 80, 50},
         {{-100, 100, 104, 100}},
         {4, 130},
         true},
        {"empty windows are ignored", {305, 130, 80, 50}, {{300, 130, 0, 0}}, {305, 130}, false},
    };
    for (const SnapCase& c : cases) {
        // Starts as the opposite of the expected value, so a call that leaves the flag unwritten
        // fails the row.
        bool snapped = !c.snapped;
        EXPECT_EQ(USnapWindows::SnapPosition(c.moving, c.others, screen, 10, &snapped), c.expected) << c.name;
        EXPECT_EQ(snapped, c.snapped) << c.name;
    }
    // With a screen at the origin (3, 3) would go to (0, 0); an empty screen rectangle must
    // attract nothing. The call also shows that the flag pointer may be left out.
    EXPECT_EQ(USnapWindows::SnapPosition({3, 3, 80, 50}, {}, QRect(), 10), QPoint(3, 3)) << "no screen";
}

// Two lasting windows of ours and a foreign one on the offscreen desktop (800x600). The offscreen
// platform draws thin frames, so windows are placed and checked by their frame's top-left.
class SnapWindowsLive : public ::testing::Test {
protected:
    void SetUp() override {
        fixed = std::make_unique<CMyWindow>(EMyUIKind::Tasks);
        moving = std::make_unique<CMyWindow>(EMyUIKind::Users);
        foreign = std::make_unique<QWidget>(nullptr, Qt::Window);
        // `fixed` and `foreign` share their left and width but not their height on the desktop, so
        // a test chooses which of them the moved window lies beside by its y alone.
        for (auto [w, rect] : {std::pair<QWidget*, QRect>{fixed.get(), {100, 100, 200, 150}},
                               {moving.get(), {500, 300, 150, 100}},
                               {foreign.get(), {100, 400, 200, 100}}}) {
            w->resize(rect.size());
            w->show();
            // The frame is known only once the window is on screen, so the move, which places the
            // frame's corner, comes after the wait.
            ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
            w->move(rect.topLeft());
        }
        QApplication::processEvents();
        // Our start sits flush against `fixed` (and `foreign`, which has the same left and width).
        right = fixed->frameGeometry().x() + fixed->frameGeometry().width();
        ASSERT_EQ(fixed->frameGeometry().topLeft(), QPoint(100, 100));
        ASSERT_EQ(foreign->frameGeometry().x() + foreign->frameGeometry().width(), right);
        USound::SetCanPlay(true);
        // Installed after the windows are placed, so `played` starts empty. The observer captures
        // this fixture and is held outside it, so TearDown has to remove it.
        USound::SetObserver([this](int16_t id) { played.push_back(id); });
    }
    // Snapping and sound settings are shared by the whole program; left on, they would carry over
    // into later tests.
    void TearDown() override {
        USnapWindows::Enable(false, 0, 0);
        USound::SetObserver({});
        USound::SetCanPlay(false);
    }
    // Moves as the window system would report a drag, and lets any queued geometry change arrive.
    QPoint MoveTo(QPoint to) {
        moving->move(to);
        QApplication::processEvents();
        return moving->frameGeometry().topLeft();
    }

    std::unique_ptr<CMyWindow> fixed, moving;
    std::unique_ptr<QWidget> foreign;
    // The x just past the right frame edge, taken from x + width because QRect::right() is one
    // less. A window moved here touches `fixed` without overlapping it.
    int right = 0;
    std::vector<int16_t> played;
};

TEST_F(SnapWindowsLive, AMovedWindowSnapsToAnotherOfOursAndSoundsOnSnapAndRelease) {
    // The two numbers are the sounds for snapping and for being pulled free, as the order in
    // `played` shows.
    USnapWindows::Enable(true, 137, 138);
    // The observer sees every sound the program starts, whether or not a player is installed.
    EXPECT_EQ(MoveTo({right + 5, 170}), QPoint(right, 170));
    EXPECT_EQ(played, std::vector<int16_t>{137});
    // Two pixels off is still within reach, so x returns to the edge while y follows the move
    // freely.
    EXPECT_EQ(MoveTo({right + 2, 165}), QPoint(right, 165)) << "still held";
    EXPECT_EQ(played, std::vector<int16_t>{137}) << "staying snapped makes no new sound";
    EXPECT_EQ(MoveTo({400, 165}), QPoint(400, 165));
    EXPECT_EQ(played, (std::vector<int16_t>{137, 138})) << "pulled free";
    // The same 5 pixel gap as in the first move, but at y 430 the window lies beside `foreign`,
    // which is a plain QWidget and not a CMyWindow.
    EXPECT_EQ(MoveTo({right + 5, 430}), QPoint(right + 5, 430)) << "a foreign window does not attract";
    EXPECT_EQ(played, (std::vector<int16_t>{137, 138}));
    EXPECT_EQ(fixed->frameGeometry().topLeft(), QPoint(100, 100)) << "the other window stays";
}

TEST_F(SnapWindowsLive, WithoutSoundsItSnapsSilentlyAndDisabledItLeavesWindowsWhereMoved) {
    // Sound numbers of 0 mean no sound; the snapping itself is unchanged.
    USnapWindows::Enable(true, 0, 0);
    EXPECT_EQ(MoveTo({right + 5, 170}), QPoint(right, 170));
    EXPECT_EQ(MoveTo({400, 170}), QPoint(400, 170));
    EXPECT_TRUE(played.empty());

    USnapWindows::Enable(false, 0, 0);
    EXPECT_FALSE(USnapWindows::IsEnabled());
    // Repeats the move that snapped above, so the only difference is the switch. The next one
    // would be within reach of the screen's corner.
    EXPECT_EQ(MoveTo({right + 5, 170}), QPoint(right + 5, 170));
    EXPECT_EQ(MoveTo({4, 3}), QPoint(4, 3)) << "nor to the screen";
    EXPECT_TRUE(played.empty());
}

TEST_F(SnapWindowsLive, AWindowAlreadyInPlaceWhenEnabledSoundsOnlyWhenPulledFree) {
    // Placed flush before snapping is enabled, so this move itself cannot make a sound.
    MoveTo({right, 170});
    USnapWindows::Enable(true, 137, 138);
    // Slides along the edge and stays flush. The window was already in place, so this is no new
    // snap; the later pull to 450 still counts as a release and plays only 138.
    EXPECT_EQ(MoveTo({right, 172}), QPoint(right, 172));
    EXPECT_TRUE(played.empty());
    EXPECT_EQ(MoveTo({450, 172}), QPoint(450, 172));
    EXPECT_EQ(played, std::vector<int16_t>{138});
}

} // namespace
