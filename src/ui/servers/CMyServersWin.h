#pragma once
// "Servers": the tree of the Bookmarks row and the trackers with their servers (CMyTracker's model),
// the "Search:" field, the count label and the buttons Connect, Add Tracker, Refresh and Delete; and the
// tracker editor ("Tracker Info").

#include "servers/ServersFrontEnd.h"
#include "ui/CMyWindow.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QSortFilterProxyModel;
class QTreeView;
class CMyTracker;

class CMyServersWin : public CMyWindow {
    Q_OBJECT

public:
    explicit CMyServersWin(CMyTracker& tracker, QWidget* parent = nullptr);
    // The selected row, in the tracker's model.
    QModelIndex SelectedRow() const;
    QTreeView* Tree() const { return fTree; }
    QLineEdit* SearchField() const { return fSearch; }
    QLabel* CountLabel() const { return fCount; }
    QPushButton* AddBookmarkButton() const { return fAddBookmark; }
    // Bookmarking the current server is offered only while logged in to one.
    void ApplyAccess();
    // The menu of a row of the tree (`row` in the tracker's model; invalid: the empty part of the tree).
    // The caller owns it.
    QMenu* NewContextMenu(const QModelIndex& row);

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void UpdateCount();
    void Connect(bool showDialog);
    // The place and column widths kept with the preferences: applied when the window is made, and kept up
    // to date while it is open, so the preferences always hold where it was last.
    void ApplySavedPlace();
    void StorePlace(bool visible);

    CMyTracker& fTracker;
    QSortFilterProxyModel* fSorted;
    QTreeView* fTree;
    QLineEdit* fSearch;
    QLabel* fCount;
    QPushButton* fAddBookmark;
    bool fPlaceApplied = false;
};

class CMyTrackerEditWin : public CMyDialog {
    Q_OBJECT

public:
    CMyTrackerEditWin(const SMyTrackerInfo& info, bool isNew, QWidget* parent = nullptr);
    SMyTrackerInfo GetInfo() const;
    bool IsNew() const { return fNew; }
    QLineEdit* NameField() const { return fName; }
    QLineEdit* AddressField() const { return fAddress; }

private:
    void UpdateFields();

    SMyTrackerInfo fInfo;
    bool fNew;
    QLineEdit* fName;
    QLineEdit* fAddress;
    QRadioButton* fGuest;
    QRadioButton* fAccount;
    QLineEdit* fLogin;
    QLineEdit* fPassword;
};
