#pragma once
// Base of the client's top-level windows: each knows its kind, so commands aimed at "the front window"
// can check that it is of the kind they act on, and closing goes through the session's DoCloseWindow
// (the four lasting windows only hide; the main window asks to quit).
//
// Modal windows run nested event loops, during which any other window may close and the connection may
// drop. So a modal window never belongs to a window that can go away meanwhile (CMyModal gives it to the
// main window and holds it by a guard), and a window that closes for good while a nested loop runs is
// only hidden then and deleted once the outermost loop has ended (CMyModalScope).

#include "client/CMyFrontEnd.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <utility>

using EMyUIKind = EMyWindowKind;

class CMyWindow : public QWidget {
    Q_OBJECT

public:
    CMyWindow(EMyUIKind kind, QWidget* parent = nullptr);
    EMyUIKind Kind() const { return fKind; }
    // Closing without asking the front end (it decided the window goes).
    void ForceClose();
    // Closed for good: hidden and waiting to be deleted.
    bool IsDisposed() const { return fDisposed; }
    // Marks the window closed for good and has it deleted once no nested loop runs.
    void Dispose();

signals:
    // The window closed for good; it is deleted later.
    void Disposed();

protected:
    // Windows that are closed for good when they close (instead of being kept hidden).
    void DisposeOnClose() { fDisposeOnClose = true; }
    void closeEvent(QCloseEvent* event) override;

private:
    EMyUIKind fKind;
    bool fForced = false;
    bool fDisposeOnClose = false;
    bool fDisposed = false;
};

class QBoxLayout;
class QHBoxLayout;
class QPushButton;

// Modal windows: dialogs run by a nested event loop; their kind is told the same way.
class CMyDialog : public QDialog {
    Q_OBJECT

public:
    CMyDialog(EMyUIKind kind, QWidget* parent = nullptr);
    EMyUIKind Kind() const { return fKind; }
    // Ends exec() with the 1-based hit of the pressed button.
    void Hit(int hit) { done(hit); }

protected:
    // Adds the dialog's last row to `layout`: a stretch, `cancel` (hit 2) and `ok`, the default button
    // (hit 1). Returns the row, for buttons that go before the stretch.
    QHBoxLayout* AddButtonRow(QBoxLayout* layout, QPushButton* cancel, QPushButton* ok);

private:
    EMyUIKind fKind;
};

// Open while a nested loop of ours runs (modal windows, waiting for the main window).
class CMyModalScope {
public:
    CMyModalScope();
    ~CMyModalScope();
    CMyModalScope(const CMyModalScope&) = delete;
    CMyModalScope& operator=(const CMyModalScope&) = delete;

    static bool IsOpen();
    // Deletes `object` when control is back in the loop outside every nested loop of ours.
    static void DeleteLater(QObject* object);
    // Deletes at once what still waits (the end of the run).
    static void DeleteWaiting();
};

// Moves `dialog` to the middle of `over` (kept on its screen); nothing when `over` is not shown.
void PlaceOver(QWidget* dialog, QWidget* over);

// One modal window, made for one exec: it belongs to `owner` (the main window, which lives for the whole
// run) and comes up over `over` (the window in front). When it is deleted by anyone meanwhile, Exec
// returns 0, which every caller reads as Cancel.
template <class Dialog> class CMyModal {
public:
    template <class... Args>
    explicit CMyModal(QWidget* owner, QWidget* over, Args&&... args)
        : fDialog(new Dialog(std::forward<Args>(args)..., owner)) {
        PlaceOver(fDialog, over);
    }
    ~CMyModal() { delete fDialog.data(); }
    CMyModal(const CMyModal&) = delete;
    CMyModal& operator=(const CMyModal&) = delete;

    Dialog* operator->() const { return fDialog.data(); }
    Dialog* Get() const { return fDialog.data(); }
    bool IsAlive() const { return !fDialog.isNull(); }

    int Exec() {
        if (!fDialog) return 0;
        CMyModalScope scope;
        const int result = fDialog->exec();
        return fDialog ? result : 0;
    }

private:
    QPointer<Dialog> fDialog;
};

// A tool tip showing `text` as it is: tool tips read anything that looks like markup as markup, so the
// text goes escaped inside an explicit rich-text frame.
QString PlainToolTip(const QString& text);

// The kind of any top-level widget of ours (Other for foreign ones).
EMyUIKind KindOf(const QWidget* window);
