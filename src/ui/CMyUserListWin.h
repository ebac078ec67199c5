#pragma once
// "Online Users": the user list with its icons, coloured names and status icons in two columns, a status
// line while there is no list, and the buttons Private Chat, Private Message, Get Client Info, Disconnect.

#include "ui/CMyWindow.h"

#include <array>
#include <cstdint>

class CMyUserListView;
class CMyUserListProxy;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTreeView;

class CMyUserListWin : public CMyWindow {
    Q_OBJECT

public:
    explicit CMyUserListWin(CMyUserListView* model, QWidget* parent = nullptr);

    QTreeView* List() const { return fList; }
    CMyUserListProxy* Proxy() const { return fProxy; }
    QPushButton* Button(uint32_t command) const;
    void SetServerVersion(uint16_t version);
    // Enables the buttons the privileges and the core allow.
    void ApplyAccess();
    void UpdateStatus();
    // Column widths as percents of the list's width (saved in the preferences).
    std::array<uint8_t, 2> ColumnPercents() const;
    void SetColumnPercents(const std::array<uint8_t, 2>& percents);

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CMyUserListView* fModel;
    CMyUserListProxy* fProxy;
    QStackedWidget* fStack;
    QLabel* fStatus;
    QTreeView* fList;
    QPushButton* fChat;
    QPushButton* fMessage;
    QPushButton* fInfo;
    QPushButton* fDisconnect;
    // Saved widths wait for the list to be laid out at its real width.
    std::array<uint8_t, 2> fPendingPercents{};
    void ApplyPendingPercents();
};
