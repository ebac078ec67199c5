/*
 * Keeps two copies of every account, the current one and the one last known to the server, and
 * derives everything else from comparing them: what is new, what is modified, what to send and
 * what a revert brings back. A reply is unpacked into records, edits touch only the current
 * copies, and building the change list or reverting makes both copies equal again. Deleted
 * accounts that the server knows wait in a separate list until then. The rows stay sorted by login
 * throughout, because insertion searches them by bisection, and changes that may reorder rows are
 * wrapped in a model reset.
 */
#include "admin/AccountList.h"

#include "base/SError.h"
#include "client/MacText.h"
#include "protocol/Catalogue.h"

#include <algorithm>

namespace {

// The internal id of the root row; accounts carry their row + 1.
constexpr quintptr kRootId = 0;
constexpr quintptr kAccountBase = 1;

// Unpacks one account's field block. On false, `out` may be partly filled, so the caller must drop
// it.
bool ReadAccount(const QByteArray& block, SMyAccountRecord& out) {
    try {
        TFieldDataPtr f(
            UFieldData::NewFromBytes(block.constData(), static_cast<unsigned long>(block.size())));
        out.name = UFieldData::GetFieldData(f.get(), Field_UserName).left(UserAccess::kMaxNameLength);
        // Logins travel complemented; undoing it here lets sorting and searching work on plain
        // bytes, and the change list complements them again.
        out.login = UserAccess::Complement(
            UFieldData::GetFieldData(f.get(), Field_UserLogin).left(UserAccess::kMaxLoginLength));
        // The password bytes from the reply are not kept, only whether there were any: the
        // placeholder stands for "has a password".
        const QByteArray password = UFieldData::GetFieldData(f.get(), Field_UserPassword);
        out.password = password.isEmpty() ? QByteArray() : UserAccess::PasswordPlaceholder();
        out.access = SMyUserAccess::FromBytes(UFieldData::GetFieldData(f.get(), Field_UserAccess));
        // An empty saved login is what marks an account as new, so a block without a login cannot
        // be let in as an existing account.
        return !out.login.isEmpty();
    } catch (const SError&) {
        return false;
    }
}

} // namespace

CMyAccountList::CMyAccountList(QObject* parent) : QAbstractItemModel(parent) {}

// Gives -1, 0 or 1. "Bob" against "bobby" matches on three folded bytes, then the shorter goes
// first: -1. Bytes outside A-Z are compared unsigned as they are, so accented letters differ by
// case.
int CMyAccountList::CompareLogins(const QByteArray& a, const QByteArray& b) {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        auto fold = [](char c) {
            const uint8_t u = uint8_t(c);
            return u >= 'A' && u <= 'Z' ? uint8_t(u + 32) : u;
        };
        const uint8_t x = fold(a[i]), y = fold(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Pending deletions go too, so nothing is left to send or revert afterwards.
void CMyAccountList::Clear(const QByteArray& rootTitle) {
    beginResetModel();
    fRootTitle = rootTitle;
    fAccounts.clear();
    fDeleted.clear();
    endResetModel();
}

bool CMyAccountList::AddListFromFields(const TFieldDataObj* fields) {
    // Read everything before the model changes: a damaged reply raises and leaves the list as it was.
    const unsigned short count = fields ? UFieldData::GetFieldCount(fields) : 0;
    std::vector<SMyAccount> accounts;
    // The counter is wider than the count: with 65535 fields an unsigned short would wrap to 0 and
    // the loop would not end.
    for (unsigned n = 1; n <= count; ++n) { // fields are numbered from 1
        const auto i = static_cast<unsigned short>(n);
        const unsigned long size = UFieldData::GetFieldSizeByIndex(fields, i);
        if (size < 1 || size > 512) continue;
        SMyAccountRecord record;
        if (!ReadAccount(UFieldData::GetFieldDataByIndex(fields, i), record)) continue;
        // Equal copies make the account neither new nor modified.
        accounts.push_back({record, record});
    }
    // A null or empty reply leaves the list untouched, while one whose blocks were all skipped
    // still replaces it, with no accounts.
    if (count == 0) return false;
    beginResetModel();
    fRootTitle = "All Accounts";
    fAccounts = std::move(accounts);
    fDeleted.clear();
    Sort();
    endResetModel();
    return true;
}

// Each entry is itself a packed field list. A deletion holds only the old login as Field_Data, an
// edit puts that field before the user fields, and a new account has no such field. Calling this
// also commits: a later revert cannot return to the state before it.
TFieldDataPtr CMyAccountList::GetFieldsFromList() {
    if (!GetUserListStatus()) return nullptr;
    TFieldDataPtr list(UFieldData::New());
    for (const SMyAccountRecord& gone : fDeleted) {
        TFieldDataPtr entry(UFieldData::New());
        UFieldData::AddField(entry.get(), Field_Data, UserAccess::Complement(gone.login));
        UFieldData::AddField(list.get(), Field_Data, UFieldData::GetBytes(entry.get()));
    }
    for (SMyAccount& a : fAccounts) {
        if (!a.IsModified()) continue;
        TFieldDataPtr entry(UFieldData::New());
        if (!a.IsNew()) UFieldData::AddField(entry.get(), Field_Data, UserAccess::Complement(a.saved.login));
        UFieldData::AddField(entry.get(), Field_UserLogin, UserAccess::Complement(a.current.login));
        UFieldData::AddField(entry.get(), Field_UserPassword, a.current.password);
        UFieldData::AddField(entry.get(), Field_UserName, a.current.name);
        UFieldData::AddField(entry.get(), Field_UserAccess, a.current.access.ToBytes());
        UFieldData::AddField(list.get(), Field_Data, UFieldData::GetBytes(entry.get()));
    }
    // Only now may the saved copies be overwritten, since the entries above needed the old logins.
    beginResetModel();
    for (SMyAccount& a : fAccounts) {
        // A password sent in full is now the server's: only the placeholder stands for it from here on.
        if (!a.current.password.isEmpty()) a.current.password = UserAccess::PasswordPlaceholder();
        a.saved = a.current;
    }
    fDeleted.clear();
    Sort();
    endResetModel();
    return list;
}

void CMyAccountList::RevertUserList() {
    beginResetModel();
    // New accounts must go first: their saved copy is blank, and restoring it would leave rows
    // with an empty login.
    std::erase_if(fAccounts, [](const SMyAccount& a) { return a.IsNew(); });
    for (SMyAccount& a : fAccounts)
        a.current = a.saved;
    for (const SMyAccountRecord& gone : fDeleted)
        fAccounts.push_back({gone, gone});
    fDeleted.clear();
    // Undone renames and the accounts appended at the end can both break the order.
    Sort();
    endResetModel();
}

bool CMyAccountList::GetUserListStatus() const {
    return !fDeleted.empty() || std::any_of(fAccounts.begin(), fAccounts.end(),
                                            [](const SMyAccount& a) { return a.IsModified(); });
}

// `except` leaves out one row, so an account's own login does not count as a clash with itself.
int CMyAccountList::FindLogin(const QByteArray& login, int except) const {
    for (int i = 0; i < Count(); ++i)
        if (i != except && CompareLogins(fAccounts[size_t(i)].current.login, login) == 0) return i;
    return -1;
}

int CMyAccountList::AddNewUser(const QByteArray& name, const QByteArray& login, const QByteArray& password,
                               const SMyUserAccess& access) {
    // The saved copy stays blank, which makes the account new; the flag alone already makes it
    // differ from that copy.
    SMyAccount a;
    a.current.flags = SMyAccountRecord::kCreatedHere;
    a.current.name = name.left(UserAccess::kMaxNameLength);
    a.current.login = login.left(UserAccess::kMaxLoginLength);
    a.current.password = password;
    a.current.access = access;
    // Needs the list sorted. With "Bob" and "dave" present, "carl" lands at row 1; an equal login
    // would go after the existing one.
    const auto at = std::upper_bound(fAccounts.begin(), fAccounts.end(), a, [](const auto& x, const auto& y) {
        return CompareLogins(x.current.login, y.current.login) < 0;
    });
    const int row = int(at - fAccounts.begin());
    beginInsertRows(RootIndex(), row, row);
    fAccounts.insert(at, a);
    endInsertRows();
    return row;
}

// Returns -1 for a row out of range. The row is found again by login, so the login must be unique
// for the result to be the edited account.
int CMyAccountList::ModifyUser(int i, const QByteArray& name, const QByteArray& login,
                               const QByteArray& password) {
    if (i < 0 || i >= Count()) return -1;
    beginResetModel();
    SMyAccountRecord& r = fAccounts[size_t(i)].current;
    r.name = name.left(UserAccess::kMaxNameLength);
    r.login = login.left(UserAccess::kMaxLoginLength);
    r.password = password;
    // Copied because `r` refers to a slot, which may hold another account after sorting.
    const QByteArray key = r.login;
    Sort();
    endResetModel();
    return FindLogin(key);
}

void CMyAccountList::DeleteUsers(std::vector<int> rows) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // Going from the highest row down keeps the remaining numbers valid: {1, 3, 1} becomes {1, 3},
    // then 3 is removed before 1. A repeated row would otherwise take the neighbour that moved
    // into its place.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const int i = *it;
        if (i < 0 || i >= Count()) continue;
        // The saved copy is kept, not the edited one, because the server knows the account by its
        // old login.
        if (!fAccounts[size_t(i)].IsNew()) fDeleted.push_back(fAccounts[size_t(i)].saved);
        beginRemoveRows(RootIndex(), i, i);
        fAccounts.erase(fAccounts.begin() + i);
        endRemoveRows();
    }
}

std::vector<int> CMyAccountList::RowsOrAll(const std::vector<int>& rows) const {
    if (!rows.empty()) return rows;
    std::vector<int> all(static_cast<size_t>(Count()));
    for (int i = 0; i < Count(); ++i)
        all[size_t(i)] = i;
    return all;
}

void CMyAccountList::SetUsersAccess(const std::vector<int>& rows, unsigned bit, UserAccess::ETriState state) {
    for (int i : RowsOrAll(rows)) {
        if (i < 0 || i >= Count()) continue;
        SMyAccount& a = fAccounts[size_t(i)];
        // Mixed gives each account its own saved bit, so one call can switch some on and others
        // off.
        const bool on = state == UserAccess::ETriState::Mixed ? a.saved.access.HasPriv(bit)
                                                              : state == UserAccess::ETriState::On;
        a.current.access.SetPriv(bit, on);
        emit dataChanged(AccountIndex(i, 0), AccountIndex(i, Column_Count - 1));
    }
}

// Rows out of range are ignored, and with no valid row the answer is Off. One account with the bit
// and one without give Mixed.
UserAccess::ETriState CMyAccountList::AccessState(const std::vector<int>& rows, unsigned bit) const {
    bool any = false, all = true;
    for (int i : RowsOrAll(rows)) {
        if (i < 0 || i >= Count()) continue;
        const bool on = fAccounts[size_t(i)].current.access.HasPriv(bit);
        any = any || on;
        all = all && on;
    }
    if (!any) return UserAccess::ETriState::Off;
    return all ? UserAccess::ETriState::On : UserAccess::ETriState::Mixed;
}

bool CMyAccountList::SavedAccessMixed(const std::vector<int>& rows, unsigned bit) const {
    bool any = false, all = true;
    for (int i : RowsOrAll(rows)) {
        if (i < 0 || i >= Count()) continue;
        const bool on = fAccounts[size_t(i)].saved.access.HasPriv(bit);
        any = any || on;
        all = all && on;
    }
    return any && !all;
}

// Emits no signals, so callers must hold a model reset around it. Being stable, it keeps equal
// logins in their previous order.
void CMyAccountList::Sort() {
    std::stable_sort(fAccounts.begin(), fAccounts.end(), [](const SMyAccount& a, const SMyAccount& b) {
        return CompareLogins(a.current.login, b.current.login) < 0;
    });
}

// --- the model -------------------------------------------------------------------------------------------

QModelIndex CMyAccountList::AccountIndex(int i, int column) const {
    return index(i, column, RootIndex());
}

// The row comes from the internal id, so id 5 is row 4. It is not checked against the count.
int CMyAccountList::AccountRow(const QModelIndex& index) const {
    if (!index.isValid() || index.internalId() == kRootId) return -1;
    return int(index.internalId() - kAccountBase);
}

// The tree has two levels: a parent that is itself an account gets an invalid index.
QModelIndex CMyAccountList::index(int row, int column, const QModelIndex& parent) const {
    if (column < 0 || column >= Column_Count || row < 0) return {};
    if (!parent.isValid()) return row == 0 ? createIndex(0, column, kRootId) : QModelIndex();
    if (parent.internalId() != kRootId || row >= Count()) return {};
    return createIndex(row, column, kAccountBase + quintptr(row));
}

QModelIndex CMyAccountList::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == kRootId) return {};
    // Parents are always given in column 0, the only column for which rowCount reports children.
    return createIndex(0, 0, kRootId);
}

int CMyAccountList::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return 1;
    if (parent.internalId() == kRootId && parent.column() == 0) return Count();
    return 0;
}

int CMyAccountList::columnCount(const QModelIndex& parent) const {
    (void)parent;
    return Column_Count;
}

QVariant CMyAccountList::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const int row = AccountRow(index);
    if (row < 0) {
        if (role == Qt::DisplayRole && index.column() == Column_Login) return MacToQString(fRootTitle);
        return {};
    }
    // An index held from before a removal may point past the end.
    if (row >= Count()) return {};
    const SMyAccount& a = fAccounts[size_t(row)];
    switch (role) {
    case Qt::DisplayRole:
        return MacToQString(index.column() == Column_Login ? a.current.login : a.current.name);
    case LoginRole:
        return a.current.login;
    case NameRole:
        return a.current.name;
    case IsNewRole:
        return a.IsNew();
    case IsModifiedRole:
        return a.IsModified();
    case AccessRole:
        return a.current.access.ToBytes();
    default:
        return {};
    }
}

QVariant CMyAccountList::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section == Column_Login) return QStringLiteral("Login");
    if (section == Column_Name) return QStringLiteral("Name");
    return {};
}
