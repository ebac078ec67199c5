#pragma once
// The main window ("Vantrel"): the toolbar buttons, the information bar and, once a server sent one, its
// banner. Fixed in size and kept on screen; closing it asks to quit.

#include "client/CMyFrontEnd.h"
#include "ui/CMyWindow.h"

#include <QLabel>
#include <QToolButton>

#include <map>

class CMyBannerView;
class QBoxLayout;
class QVBoxLayout;
class QHBoxLayout;

// The information bar: the server text or, after a click, the task text, above the first task's line; at
// the right, while connected, whether the connection is enciphered.
class CMyConnectedInfoView : public QFrame {
    Q_OBJECT

public:
    enum class ESecurity { None, Clear, Enciphered };

    explicit CMyConnectedInfoView(QWidget* parent = nullptr);
    void SetTexts(const QString& serverText, const QString& taskText, const QString& secondLine);
    void SetSecurity(ESecurity security);
    // "Secured", "Not secured", or empty while not connected.
    QString SecurityText() const { return fSecurity->text(); }
    // Command 1060: server text <-> task text.
    void Toggle();
    bool ShowsTasks() const { return fShowTasks; }
    QString MainText() const;
    QString SecondLine() const { return fSecond->text(); }

signals:
    void Clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Refresh();
    QLabel* fMain;
    QLabel* fSecond;
    QLabel* fSecurity;
    QString fServerText;
    QString fTaskText;
    bool fShowTasks = false;
};

// The row of command buttons; each carries its command number as its hit.
class CMyToolbar : public QWidget {
    Q_OBJECT

public:
    explicit CMyToolbar(QWidget* parent = nullptr);
    QToolButton* AddButton(uint32_t command, int iconId, const QString& text, const QString& tip);
    QToolButton* Button(uint32_t command) const;

private:
    QHBoxLayout* fLayout;
    std::map<uint32_t, QToolButton*> fButtons;
};

class CMyBannerToolbarWin : public CMyWindow {
    Q_OBJECT

public:
    explicit CMyBannerToolbarWin(QWidget* parent = nullptr);

    CMyToolbar* Toolbar() const { return fToolbar; }
    CMyConnectedInfoView* InfoBar() const { return fInfo; }
    void ShowConnectionState(EMyConnectionState state);
    // "Toolbar Buttons on Top": the buttons above the information bar instead of below it.
    void SetViewsPosition(bool buttonsOnTop);
    // A server banner above everything else (a click opens its link); a banner that cannot be shown is
    // not, and an empty one hides the banner.
    bool ShowBanner(const SMyBannerInfo& banner);
    CMyBannerView* Banner() const { return fBanner; }
    // Whether the server sent a banner: the server information button needs a connection and a banner.
    void SetServerBannerPresent(bool present);
    // Keeps the window inside the available screen area.
    void KeepOnScreen();

protected:
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void FixSize();
    void UpdateServerInfoButton();

    QVBoxLayout* fLayout;
    CMyBannerView* fBanner;
    CMyToolbar* fToolbar;
    CMyConnectedInfoView* fInfo;
    bool fButtonsOnTop = false;
    bool fConnected = false;
    bool fBannerPresent = false;
};
