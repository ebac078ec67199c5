#pragma once
// The administrator's account list: every account of the server as loaded, the local changes made to it
// (new accounts, edits, renames, deletions, privileges) and the change list that sends them all in one
// request. It is a QtCore item model: one root row ("All Accounts") holding the accounts sorted by login,
// columns Login and Name; the windows and the terminal client render it.

#include "client/UserAccess.h"
#include "protocol/UFieldData.h"

#include <QAbstractItemModel>
#include <QByteArray>

#include <vector>

struct SMyAccountRecord {
    uint32_t flags = 0; // kCreatedHere for an account made in this list
    SMyUserAccess access;
    QByteArray name;
    QByteArray login;    // plain
    QByteArray password; // as it travels: complemented, or the placeholder; empty for none

    static constexpr uint32_t kCreatedHere = 1;
    bool operator==(const SMyAccountRecord&) const = default;
};

struct SMyAccount {
    SMyAccountRecord current;
    SMyAccountRecord saved;
    bool IsNew() const { return saved.login.isEmpty(); }
    bool IsModified() const { return current != saved; }
};

class CMyAccountList : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { Column_Login, Column_Name, Column_Count };
    enum Role {
        LoginRole = Qt::UserRole + 1, // QByteArray, Mac Roman
        NameRole,                     // QByteArray, Mac Roman
        IsNewRole,
        IsModifiedRole,
        AccessRole, // the 8 bytes of the bitmap
    };

    explicit CMyAccountList(QObject* parent = nullptr);

    // Empties the list under a root row of this title ("All New Accounts" when opened without a reply).
    void Clear(const QByteArray& rootTitle);
    // Fills the list from the server's reply: every field of 1 to 512 bytes is one account's field block.
    // False for a reply without fields. Blocks that cannot be read are skipped.
    bool AddListFromFields(const TFieldDataObj* fields);
    // The change list of everything changed since the last save (deletions first, then the modified
    // accounts in list order); afterwards every account counts as saved. Null when nothing changed.
    TFieldDataPtr GetFieldsFromList();
    // Restores every saved copy and the deleted accounts; accounts made since the last save go.
    void RevertUserList();
    // True when anything would be sent.
    bool GetUserListStatus() const;

    int Count() const { return int(fAccounts.size()); }
    const SMyAccount& At(int i) const { return fAccounts.at(size_t(i)); }
    // The account with this login (letters compared without regard to case); -1 when none.
    int FindLogin(const QByteArray& login, int except = -1) const;

    // A new account (the password as it travels); returns its row. The caller has checked the login is free.
    int AddNewUser(const QByteArray& name, const QByteArray& login, const QByteArray& password,
                   const SMyUserAccess& access);
    // Edits an account's name, login and password (as it travels); returns its row after re-sorting.
    int ModifyUser(int i, const QByteArray& name, const QByteArray& login, const QByteArray& password);
    // New accounts go at once; existing ones are remembered for the next save.
    void DeleteUsers(std::vector<int> rows);
    // One bit of the given accounts (all with an empty list): on, off, or back to each one's saved value.
    void SetUsersAccess(const std::vector<int>& rows, unsigned bit, UserAccess::ETriState state);
    // How a privilege box shows the given accounts (all with an empty list) / whether their saved values
    // differ, which lets a click bring back the mixed state.
    UserAccess::ETriState AccessState(const std::vector<int>& rows, unsigned bit) const;
    bool SavedAccessMixed(const std::vector<int>& rows, unsigned bit) const;

    // Ordering of logins: bytes compared with ASCII letters folded.
    static int CompareLogins(const QByteArray& a, const QByteArray& b);

    // The model.
    QModelIndex RootIndex() const { return index(0, 0); }
    QModelIndex AccountIndex(int i, int column = 0) const;
    // The account of an index; -1 for the root row or an invalid index.
    int AccountRow(const QModelIndex& index) const;
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<int> RowsOrAll(const std::vector<int>& rows) const;
    void Sort();

    QByteArray fRootTitle = "All New Accounts";
    std::vector<SMyAccount> fAccounts;
    std::vector<SMyAccountRecord> fDeleted; // saved copies of existing accounts deleted since the last save
};
