/*
 * Opens the Servers window, runs the tracker editor and asks where to save a bookmark. One window
 * pointer is shared by the calls, and it clears itself when the window is deleted. The two dialogs
 * run their own event loops, so other code can run, and windows can go, before exec returns.
 */
#include "ui/servers/CMyQtServersFrontEnd.h"

#include "client/CMyApplication.h"
#include "servers/CMyTracker.h"
#include "ui/servers/CMyServersWin.h"

#include <QDir>
#include <QFileDialog>
#include <QPointer>

CMyQtServersFrontEnd::CMyQtServersFrontEnd() = default;

// The window is made without a parent, so it is deleted here; if it is already gone the pointer is
// null and the delete does nothing.
CMyQtServersFrontEnd::~CMyQtServersFrontEnd() {
    delete fWindow.data();
}

void CMyQtServersFrontEnd::ShowServersWindow() {
    // A window closed a moment ago waits to be deleted; a new one takes its place.
    if (!fWindow || fWindow->IsDisposed()) fWindow = new CMyServersWin(gApp->Servers());
    fWindow->show();
    fWindow->raise();
    fWindow->activateWindow();
}

void CMyQtServersFrontEnd::ShowTrackerEditor(const SMyTrackerInfo& info, bool isNew) {
    // The editor's nested loop can bring a second request while the first still runs; that one is
    // dropped.
    if (fEditorOpen) return;
    fEditorOpen = true;
    // Owned here, not by the Servers window, which may close while the editor runs.
    QPointer<CMyTrackerEditWin> win = new CMyTrackerEditWin(info, isNew);
    CMyModalScope scope;
    // Cancel ends the loop. A save that does not report success runs the same dialog again, with
    // what the user typed still in it.
    while (win && win->exec() == 1) {
        const SMyTrackerInfo edited = win->GetInfo();
        bool saved = false;
        gApp->RunGuarded([&] { saved = gApp->Servers().SaveTrackerEdit(edited, isNew); });
        if (saved) break;
    }
    delete win.data();
    fEditorOpen = false;
}

QFileDialog* CMyQtServersFrontEnd::NewBookmarkDialog(const QString& folder, const QString& proposedName) {
    auto* dialog = new QFileDialog(nullptr, QStringLiteral("Save Bookmark As:"), folder,
                                   QStringLiteral("Vantrel bookmarks (*.vbm)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without an extension gets this one: "home" is returned as "home.vbm".
    dialog->setDefaultSuffix(QStringLiteral("vbm"));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->selectFile(QDir(folder).filePath(proposedName));
    return dialog;
}

QString CMyQtServersFrontEnd::AskBookmarkFile(const QString& folder, const QString& proposedName) {
    QPointer<QFileDialog> dialog = NewBookmarkDialog(folder, proposedName);
    CMyModalScope scope;
    QString chosen;
    // The pointer is tested again after exec, since the dialog may have been deleted meanwhile.
    // Anything but an accepted choice returns an empty string.
    if (dialog->exec() == QDialog::Accepted && dialog && !dialog->selectedFiles().isEmpty())
        chosen = dialog->selectedFiles().first();
    delete dialog.data();
    return chosen;
}

QModelIndex CMyQtServersFrontEnd::SelectedRow() {
    // A hidden window still has a current row, but it does not count as a selection.
    return fWindow && fWindow->isVisible() ? fWindow->SelectedRow() : QModelIndex();
}

void CMyQtServersFrontEnd::ApplyAccess() {
    if (fWindow) fWindow->ApplyAccess();
}
