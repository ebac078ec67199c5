#pragma once
// Base of the client's top-level windows: each knows its kind, so commands aimed at "the front window"
// can check that it is of the kind they act on, and closing goes through the session's DoCloseWindow
// (the four lasting windows only hide; the main window asks to quit).

#include "client/CMyFrontEnd.h"

#include <QDialog>
#include <QWidget>

using EMyUIKind = EMyWindowKind;

class CMyWindow : public QWidget {
    Q_OBJECT

public:
    CMyWindow(EMyUIKind kind, QWidget* parent = nullptr);
    EMyUIKind Kind() const { return fKind; }
    // Closing without asking the front end (it decided the window goes).
    void ForceClose();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    EMyUIKind fKind;
    bool fForced = false;
};

// Modal windows: dialogs run by a nested event loop; their kind is told the same way.
class CMyDialog : public QDialog {
    Q_OBJECT

public:
    CMyDialog(EMyUIKind kind, QWidget* parent = nullptr);
    EMyUIKind Kind() const { return fKind; }
    // Ends exec() with the 1-based hit of the pressed button.
    void Hit(int hit) { done(hit); }

private:
    EMyUIKind fKind;
};

// The kind of any top-level widget of ours (Other for foreign ones).
EMyUIKind KindOf(const QWidget* window);
