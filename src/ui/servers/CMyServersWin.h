#pragma once
// "Servers": the tree of the Bookmarks row and the trackers with their servers (CMyTracker's model),
// the "Search:" field, the count label and the buttons Connect, Add Tracker, Refresh and Delete; and the
// tracker editor ("Tracker Info").

#include "servers/ServersFrontEnd.h"
#include "ui/CMyWindow.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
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

private:
    void UpdateCount();
    void Connect(bool showDialog);

    CMyTracker& fTracker;
    QSortFilterProxyModel* fSorted;
    QTreeView* fTree;
    QLineEdit* fSearch;
    QLabel* fCount;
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
