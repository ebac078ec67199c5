#pragma once
// The windowed program's side of the servers feature: the Servers window, the tracker editor and the
// save dialog of bookmarks.

#include "servers/ServersFrontEnd.h"
#include "ui/servers/CMyServersWin.h"

#include <QPointer>

class QFileDialog;

class CMyQtServersFrontEnd : public CMyServersFrontEnd {
public:
    CMyQtServersFrontEnd();
    ~CMyQtServersFrontEnd() override;

    void ShowServersWindow() override;
    void ShowTrackerEditor(const SMyTrackerInfo& info, bool isNew) override;
    QString AskBookmarkFile(const QString& folder, const QString& proposedName) override;
    QModelIndex SelectedRow() override;

    CMyServersWin* Window() const { return fWindow; }
    // The save dialog as AskBookmarkFile runs it (titled "Save Bookmark As:"); the caller owns it.
    static QFileDialog* NewBookmarkDialog(const QString& folder, const QString& proposedName);
    void CloseSessionWindows() {}
    // The connection or the privileges changed.
    void ApplyAccess();

private:
    QPointer<CMyServersWin> fWindow;
    bool fEditorOpen = false;
};
