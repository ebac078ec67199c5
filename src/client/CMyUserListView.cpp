/*
 * Holds the users in a vector and reports each change through the Qt model calls. Rows come in as
 * wire records through AddListFromFields and DecodeUserRecord, or singly through AddUser; later
 * changes find their row by user id through RowOf. Names are cut to 63 bytes on each way in, so
 * the name searches work on the cut form. The selection is an id, with 0 for none, and is cleared
 * when that user or the whole list is removed.
 */
#include "client/CMyUserListView.h"

#include "base/ByteOrder.h"
#include "client/MacText.h"
#include "protocol/Catalogue.h"

#include <algorithm>

int CMyUserListView::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(fRows.size());
}

QVariant CMyUserListView::data(const QModelIndex& index, int role) const {
    const SMyUserListItem* row = GetRow(index.row());
    if (!index.isValid() || !row) return {};
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return MacToQString(row->name);
    case NameBytesRole:
        return row->name;
    case UserIdRole:
        return uint(row->id);
    case IconIdRole:
        return int(row->icon);
    case DisplayIconIdRole:
        return int(row->icon == 0 ? kDefaultIcon : row->icon);
    case FlagsRole:
        return uint(row->flags);
    default:
        return {};
    }
}

QHash<int, QByteArray> CMyUserListView::roleNames() const {
    return {{NameRole, "name"},     {NameBytesRole, "nameBytes"},         {UserIdRole, "userId"},
            {IconIdRole, "iconId"}, {DisplayIconIdRole, "displayIconId"}, {FlagsRole, "flags"}};
}

// The name gets the smallest of the stated length, the bytes left and 63: a 20-byte record that
// states 40 has 12 left after its head, so the name is those 12. `out` is written only once the
// head has been read, so a failed decode leaves it as it was.
bool CMyUserListView::DecodeUserRecord(const void* data, unsigned long size, SMyUserListItem& out) {
    ByteReader in(data, std::min(size, kMaxRecordSize));
    uint16_t id = 0, icon = 0, flags = 0, nameLength = 0;
    if (!in.TryReadU16(id) || !in.TryReadU16(icon) || !in.TryReadU16(flags) || !in.TryReadU16(nameLength))
        return false;
    // A record shorter than its stated name length yields the bytes present.
    const size_t n = std::min<size_t>({nameLength, in.Remaining(), size_t(kMaxNameLength)});
    out.id = id;
    out.icon = int16_t(icon);
    out.flags = flags;
    out.name = in.ReadByteArray(n);
    return true;
}

// Writes the name at its full length; the cut to 63 bytes happens on decoding.
QByteArray CMyUserListView::EncodeUserRecord(const SMyUserListItem& item) {
    QByteArray out;
    ByteWriter w(out);
    w.U16(item.id).U16(uint16_t(item.icon)).U16(item.flags).U16(uint16_t(item.name.size())).Bytes(item.name);
    return out;
}

void CMyUserListView::AddListFromFields(TFieldDataObj* fields) {
    const unsigned short count = UFieldData::GetFieldCount(fields);
    std::vector<SMyUserListItem> added;
    added.reserve(count);
    // As large as the most DecodeUserRecord will read, so decoding stays inside the buffer
    // whatever size `n` gives.
    unsigned char record[kMaxRecordSize];
    // Field indexes count from 1, so `count` itself is included.
    for (unsigned short i = 1; i <= count; ++i) {
        if (UFieldData::GetFieldID(fields, i) != Field_UserNameWithInfo) continue;
        const unsigned long n = UFieldData::GetFieldByIndex(fields, i, record, sizeof record);
        SMyUserListItem item;
        // A record with an incomplete head is skipped and the others are still added.
        if (DecodeUserRecord(record, n, item)) added.push_back(std::move(item));
    }
    // With nothing to add, the last row below would come before the first, a range that
    // beginInsertRows does not accept.
    if (added.empty()) return;
    // One insertion for the whole list: views learn of the rows added after the previous end at once.
    const int first = int(fRows.size());
    // Both ends are inclusive: 3 users added to 5 rows are rows 5 to 7.
    beginInsertRows({}, first, first + int(added.size()) - 1);
    fRows.insert(fRows.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    endInsertRows();
}

// The id is not looked up first: adding a listed id gives a second row, and RowOf then finds the
// earlier one.
void CMyUserListView::AddUser(uint16_t id, int16_t icon, uint16_t flags, const void* name,
                              unsigned long nameLength) {
    SMyUserListItem item;
    item.id = id;
    item.icon = icon;
    item.flags = flags;
    item.name = QByteArray(static_cast<const char*>(name),
                           qsizetype(std::min<unsigned long>(nameLength, kMaxNameLength)));
    const int row = int(fRows.size());
    beginInsertRows({}, row, row);
    fRows.push_back(std::move(item));
    endInsertRows();
}

bool CMyUserListView::UpdateUser(uint16_t id, int16_t icon, uint16_t flags, const void* name,
                                 unsigned long nameLength, QByteArray& previousName) {
    const int row = RowOf(id);
    if (row < 0) return false;
    SMyUserListItem& item = fRows[size_t(row)];
    // Copied before the row is overwritten. For an id that is not listed, `previousName` stays
    // untouched.
    previousName = item.name;
    item.icon = icon;
    item.flags = flags;
    item.name = QByteArray(static_cast<const char*>(name),
                           qsizetype(std::min<unsigned long>(nameLength, kMaxNameLength)));
    emit dataChanged(index(row), index(row));
    return true;
}

bool CMyUserListView::DeleteUserByID(uint16_t id, QByteArray& name) {
    const int row = RowOf(id);
    if (row < 0) return false;
    // Taken before the erase, which destroys the row.
    name = fRows[size_t(row)].name;
    beginRemoveRows({}, row, row);
    fRows.erase(fRows.begin() + row);
    endRemoveRows();
    if (fSelectedID == id) fSelectedID = 0;
    return true;
}

bool CMyUserListView::GetUserByID(uint16_t id, QByteArray& name) const {
    const int row = RowOf(id);
    if (row < 0) return false;
    name = fRows[size_t(row)].name;
    return true;
}

// Compares bytes, so case counts, and the first match wins. As 0 means no match, it cannot serve
// as a user's id here.
uint16_t CMyUserListView::FindUserByName(const QByteArray& name) const {
    for (const SMyUserListItem& item : fRows)
        if (item.name == name) return item.id;
    return 0;
}

// An empty prefix matches the first row, if there is one.
int CMyUserListView::SearchNames(const QByteArray& prefix) const {
    for (size_t i = 0; i < fRows.size(); ++i)
        if (fRows[i].name.size() >= prefix.size() &&
            qstrnicmp(fRows[i].name.constData(), prefix.constData(), size_t(prefix.size())) == 0)
            return int(i);
    return -1;
}

uint16_t CMyUserListView::GetSelectedUserID(QByteArray& name) const {
    // SetSelectedUserID accepts an id without checking it, so the rows are consulted here; an id
    // that has no row reads as no selection.
    if (fSelectedID == 0 || !GetUserByID(fSelectedID, name)) return 0;
    return fSelectedID;
}

void CMyUserListView::DeleteAll() {
    // An empty list skips the reset, which would make views rebuild for nothing; the selection is
    // cleared either way.
    if (!fRows.empty()) {
        beginResetModel();
        fRows.clear();
        endResetModel();
    }
    fSelectedID = 0;
}

const SMyUserListItem* CMyUserListView::GetRow(int row) const {
    // Points into the vector, so it must not be kept across a change of the list.
    return (row >= 0 && row < int(fRows.size())) ? &fRows[size_t(row)] : nullptr;
}

// The widths are only stored for GetTabs; setting them redraws nothing.
void CMyUserListView::SetTabs(int nameWidth, int statusWidth) {
    fNameWidth = nameWidth;
    fStatusWidth = statusWidth;
}

void CMyUserListView::GetTabs(int& nameWidth, int& statusWidth) const {
    nameWidth = fNameWidth;
    statusWidth = fStatusWidth;
}

int CMyUserListView::RowOf(uint16_t id) const {
    for (size_t i = 0; i < fRows.size(); ++i)
        if (fRows[i].id == id) return int(i);
    return -1;
}
