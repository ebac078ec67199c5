#pragma once
// "Vantrel Administrator": the server's accounts as a tree under one root row, the privilege boxes of
// the selected accounts, and the buttons that act on the list (New Account, Open Account, Delete
// Accounts, Save, Revert, Close). The list and its rules live in the core (CMyAdmin, CMyAccountList); the
// window shows them and hands its buttons to CMyQtAdminFrontEnd.

#include "client/UserAccess.h"
#include "ui/CMyWindow.h"

#include <QTreeView>

#include <vector>

class CMyAccountList;
class CMyAdminUserAccessView;
class QPushButton;
class QSplitter;

// The account tree: a double click or Return opens the account, Delete deletes the selected ones.
class CMyAdminUserTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit CMyAdminUserTreeView(QWidget* parent = nullptr);

signals:
    void OpenWanted();
    void DeleteWanted();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

class CMyAdminWin : public CMyWindow {
    Q_OBJECT
public:
    explicit CMyAdminWin(CMyAccountList& list, QWidget* parent = nullptr);

    // The selected accounts: empty when the root row is selected (the boxes then act on every account);
    // `rootSelected` tells that apart from nothing selected.
    std::vector<int> SelectedRows(bool* rootSelected = nullptr) const;
    // The one account an Open acts on (the current one among the selected); -1 when none.
    int GetSelectedUser() const;
    void SelectRoot();
    void SelectUser(int row);
    // The boxes follow the selection and the user's own privileges.
    void UpdateAccessView();

    CMyAdminUserTreeView* Tree() const { return fTree; }
    CMyAdminUserAccessView* AccessView() const { return fAccess; }
    QSplitter* Splitter() const { return fSplitter; }
    QPushButton* Button(uint32_t command) const;

    // Placement kept in the preferences: the tree's share of the width and its columns' shares, in percent.
    int PanePercent() const;
    void SetPanePercent(int percent);
    std::array<uint8_t, 2> ColumnPercents() const;
    void SetColumnPercents(const std::array<uint8_t, 2>& percents);

private:
    // A click on the box of `bit`: what the selected accounts now show (the old state when refused).
    UserAccess::ETriState UpdateUserAccess(unsigned bit);
    CMyAccountList& fList;
    CMyAdminUserTreeView* fTree;
    CMyAdminUserAccessView* fAccess;
    QSplitter* fSplitter;
    std::vector<std::pair<uint32_t, QPushButton*>> fButtons;
};
