#pragma once
// Where the windowed program's windows go: the four lasting windows placed from the preferences (arranged
// on the screen at the first start) and recorded for them again, the order in which windows were brought
// forward, and the wait for the main window's first paint that the start-up windows come up after. Modal
// windows belong to the main window and come up over the window in front.

#include "client/PrefsFile.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>
#include <optional>
#include <vector>

class CMyQtFrontEnd;
class QEventLoop;
class QWidget;
struct SMyPrefsWindowState;

class CMyQtWindowPlacement : public QObject {
    Q_OBJECT

public:
    explicit CMyQtWindowPlacement(CMyQtFrontEnd& ui);
    ~CMyQtWindowPlacement() override;

    // Places and shows the main window; the other lasting windows follow once it has painted.
    void PlaceWindows(const SMyPrefs& prefs);
    // The lasting windows were just built: placed as the preferences said, when they have been read.
    void PlaceLastingWindowsWhenKnown();
    void GetPrefsWindowState(SMyPrefsWindowState& state);

    // The window in front among ours (the active one, else the one last brought forward).
    QWidget* FrontWindow() const;
    void BringToFront(QWidget* window);
    // Shows one of the lasting windows (restored when minimised) in front; the chat takes the focus.
    void ShowLastingWindow(QWidget* window);
    void ActivateNextWindow();
    // One of our windows became the active one.
    void WindowActivated(QWidget* window);

    // Modal windows belong to the main window, which lives for the whole run, and come up over the window
    // in front.
    QWidget* Owner() const;
    QWidget* Over() const;

    void SetQuitWhenShown() { fQuitWhenShown = true; }
    bool IsMainWindowShown() const { return fMainShown; }
    // The main window is on its way to the screen but has not painted yet.
    bool IsMainWindowPending() const;
    // Modal windows at start-up come up over the painted main window: waits for its first paint. False
    // when the program is leaving meanwhile; the window is then not shown.
    bool WaitForMainWindow();
    // Runs `action` once the main window has painted (at once if nothing is pending).
    void AfterMainWindowShown(std::function<void()> action);
    void MainWindowPainted();

private:
    void ReleaseMainWindowWaiters();
    void PlaceLastingWindows(const SMyPrefs& prefs);
    // The saved rectangle of a lasting window, on the screens present now; unset rectangles are arranged.
    QRect SavedOrArranged(const SMyRect& saved, const QRect& arranged) const;

    CMyQtFrontEnd& fUi;
    QList<QPointer<QWidget>> fFrontOrder; // our windows, the one brought forward last at the end
    bool fMainShown = false;
    bool fQuitWhenShown = false;
    bool fQuitting = false;
    QList<QEventLoop*> fShowWaiters;
    std::vector<std::function<void()>> fAfterShown;
    uint8_t fPendingShow = 0;        // visibility bits of the lasting windows still to be shown
    std::optional<SMyPrefs> fRecord; // where the lasting windows go once built
};
