/*
 * Holds a two-level tree, top rows with servers beneath them, and serves it to Qt views while a
 * search filter hides part of it. Each top row keeps its servers in `all` and the positions of the
 * passing ones in `visible`; the row numbers a view sees count through `visible`, so both lists
 * must change together. AddServers stores lower-cased copies that SetFilter later compares again
 * without converting text. Changes to the shown rows sit between Qt's begin and end calls, so
 * views never see an unannounced row count. A top row has to be added before status or servers are
 * given for its id, else those calls do nothing.
 */
#include "servers/ServerTree.h"

#include "client/MacText.h"
#include "servers/TrackerProtocol.h"

#include <algorithm>

// QByteArray::toLower does not know Mac Roman, so a single byte from 0x80 up sends the whole text
// through QString, which lower-cases accented letters as well.
QByteArray LowerMacText(const QByteArray& text) {
    // Plain ASCII needs no round trip through Unicode.
    bool ascii = true;
    // Plain char may be signed; without the cast a high byte could be negative and never reach
    // 0x80.
    for (char c : text)
        if (uint8_t(c) >= 0x80) {
            ascii = false;
            break;
        }
    return ascii ? text.toLower() : QStringToMac(MacToQString(text).toLower());
}

// Lower-cases while the text is still Unicode, then splits the Mac Roman bytes at spaces. "Chat
// -Test" becomes the positive term "chat" and the negative term "test".
CMyServerFilter::CMyServerFilter(const QString& text) {
    const QByteArray lowered = QStringToMac(text.toLower());
    int terms = 0;
    for (const QByteArray& word : lowered.split(' ')) {
        if (word.isEmpty()) continue; // runs of spaces
        // Counts a lone "-" too, since the check comes before the sign is looked at. The 26th word
        // ends the parsing and is dropped with all that follow.
        if (++terms > kMaxTerms) break;
        if (word.startsWith('-')) {
            // A lone "-" names nothing to avoid; it would otherwise hide every server.
            if (word.size() > 1) fNegative.push_back(word.mid(1));
        } else {
            fPositive.push_back(word);
        }
    }
}

// Both texts must already be lower-cased, as the terms are. Terms match anywhere inside a word,
// and one may be found in the name while another is found in the description. A filter without
// terms passes every server.
bool CMyServerFilter::Passes(const QByteArray& lowerName, const QByteArray& lowerDescription) const {
    for (const QByteArray& term : fPositive)
        if (!lowerName.contains(term) && !lowerDescription.contains(term)) return false;
    for (const QByteArray& term : fNegative)
        if (lowerName.contains(term) || lowerDescription.contains(term)) return false;
    return true;
}

// Going from "ma" to "mac" narrows, because "mac" contains "ma"; going back does not. An empty
// looser filter is narrowed by any filter, as both loops then have nothing to check.
bool CMyServerFilter::Narrows(const CMyServerFilter& looser) const {
    // Each positive term of the looser filter is inside one of ours, and we avoid all it avoids.
    for (const QByteArray& term : looser.fPositive)
        if (std::none_of(fPositive.begin(), fPositive.end(),
                         [&](const QByteArray& t) { return t.contains(term); }))
            return false;
    // Negative terms must be equal, not just contained: going from "-te" to "-tes" lets "tea" back
    // in, so the hidden rows have to be looked at again.
    for (const QByteArray& term : looser.fNegative)
        if (std::find(fNegative.begin(), fNegative.end(), term) == fNegative.end()) return false;
    return true;
}

CMyServerTreeModel::CMyServerTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

// Gives the row's current position, or -1 for an unknown id. Positions shift as top rows come and
// go, so callers keep the id and look it up each time.
int CMyServerTreeModel::TopIndexOf(uint16_t id) const {
    for (std::size_t i = 0; i < fTops.size(); ++i)
        if (fTops[i].id == id) return int(i);
    return -1;
}

void CMyServerTreeModel::AddTopRow(uint16_t id, const QByteArray& name) {
    // A second add with the same id keeps the existing row, its name and its servers.
    if (TopIndexOf(id) >= 0) return;
    // The Bookmarks row stays first.
    const int at = id == 0 ? 0 : int(fTops.size());
    beginInsertRows({}, at, at);
    STopRow row;
    row.id = id;
    row.name = name;
    fTops.insert(fTops.begin() + at, std::move(row));
    endInsertRows();
    emit CountsChanged();
}

// The row's servers go with it. Only the top row's removal is announced, which covers the rows
// beneath it.
void CMyServerTreeModel::RemoveTopRow(uint16_t id) {
    const int top = TopIndexOf(id);
    if (top < 0) return;
    beginRemoveRows({}, top, top);
    fTops.erase(fTops.begin() + top);
    endRemoveRows();
    emit CountsChanged();
}

void CMyServerTreeModel::RenameTopRow(uint16_t id, const QByteArray& name) {
    const int top = TopIndexOf(id);
    if (top < 0) return;
    fTops[std::size_t(top)].name = name;
    TopRowChanged(top);
}

void CMyServerTreeModel::SetStatus(uint16_t id, const QByteArray& text) {
    const int top = TopIndexOf(id);
    if (top < 0) return;
    // Keeps at most the first 49 bytes. The text is stored even while servers are listed, though
    // TopRowText shows it only when there are none.
    fTops[std::size_t(top)].status = text.left(49);
    TopRowChanged(top);
}

QByteArray CMyServerTreeModel::StatusText(uint16_t id) const {
    const int top = TopIndexOf(id);
    return top < 0 ? QByteArray() : TopRowText(fTops[std::size_t(top)]);
}

// With 3 of 10 servers passing the filter this gives "3/10". It tests `all`, not `visible`, so a
// filter that hides everything shows "0/10" rather than the old status.
QByteArray CMyServerTreeModel::TopRowText(const STopRow& row) const {
    if (row.all.empty()) return row.status;
    return QByteArray::number(qulonglong(row.visible.size())) + '/' +
           QByteArray::number(qulonglong(row.all.size()));
}

// Announces all columns of the row, as its name and its count or status sit in different ones.
void CMyServerTreeModel::TopRowChanged(int top) {
    const QModelIndex first = createIndex(top, 0, quintptr(0));
    const QModelIndex last = createIndex(top, ColumnCount - 1, quintptr(0));
    emit dataChanged(first, last);
}

void CMyServerTreeModel::ClearServers(uint16_t id) {
    const int top = TopIndexOf(id);
    if (top < 0) return;
    STopRow& row = fTops[std::size_t(top)];
    // Without visible rows the range would be 0 to -1, which Qt does not accept as a removal.
    if (!row.visible.empty()) {
        beginRemoveRows(createIndex(top, 0, quintptr(0)), 0, int(row.visible.size()) - 1);
        // `visible` holds positions in `all`, so both are emptied before the views may ask for
        // rows again.
        row.visible.clear();
        row.all.clear();
        endRemoveRows();
    }
    // Needed when the filter hid every server: the block above was skipped, yet `all` still holds
    // them.
    row.all.clear();
    TopRowChanged(top);
    emit CountsChanged();
}

void CMyServerTreeModel::AddServers(uint16_t id, std::vector<SMyServerInfo> servers) {
    const int top = TopIndexOf(id);
    if (top < 0 || servers.empty()) return;
    STopRow& row = fTops[std::size_t(top)];
    std::vector<uint32_t> passing;
    row.all.reserve(row.all.size() + servers.size());
    for (SMyServerInfo& server : servers) {
        // The owner is set here, whatever the caller put in the field.
        server.ownerId = id;
        server.lowerName = LowerMacText(server.name);
        server.lowerDescription = LowerMacText(server.description);
        // The size before push_back is the position this server is about to take: with 10 servers
        // held, the first new one gets 10.
        if (fFilter.Passes(server.lowerName, server.lowerDescription))
            passing.push_back(uint32_t(row.all.size()));
        // `all` may grow outside the begin and end calls because views count only `visible`.
        row.all.push_back(std::move(server));
    }
    if (!passing.empty()) {
        // New rows go after those shown: with 3 visible and 2 passing, rows 3 to 4 are announced.
        const int first = int(row.visible.size());
        beginInsertRows(createIndex(top, 0, quintptr(0)), first, first + int(passing.size()) - 1);
        row.visible.insert(row.visible.end(), passing.begin(), passing.end());
        endInsertRows();
    }
    TopRowChanged(top);
    emit CountsChanged();
}

std::size_t CMyServerTreeModel::ServerCount(uint16_t id) const {
    const int top = TopIndexOf(id);
    return top < 0 ? 0 : fTops[std::size_t(top)].all.size();
}

std::size_t CMyServerTreeModel::VisibleServerCount(uint16_t id) const {
    const int top = TopIndexOf(id);
    return top < 0 ? 0 : fTops[std::size_t(top)].visible.size();
}

std::size_t CMyServerTreeModel::TotalServerCount() const {
    std::size_t n = 0;
    for (const STopRow& row : fTops)
        n += row.all.size();
    return n;
}

std::size_t CMyServerTreeModel::TotalVisibleServerCount() const {
    std::size_t n = 0;
    for (const STopRow& row : fTops)
        n += row.visible.size();
    return n;
}

QString CMyServerTreeModel::CountLabel() const {
    return QStringLiteral("%1/%2").arg(TotalVisibleServerCount()).arg(TotalServerCount());
}

// The pointers lead into the row's `all`, so they must not be kept once servers are added to or
// cleared from that row, or the row is removed.
std::vector<const SMyServerInfo*> CMyServerTreeModel::VisibleServers(uint16_t id) const {
    std::vector<const SMyServerInfo*> out;
    const int top = TopIndexOf(id);
    if (top < 0) return out;
    const STopRow& row = fTops[std::size_t(top)];
    out.reserve(row.visible.size());
    for (uint32_t i : row.visible)
        out.push_back(&row.all[i]);
    return out;
}

// Recomputes each row's `visible` list and tells the views only about rows whose list differs.
void CMyServerTreeModel::SetFilter(const QString& text) {
    CMyServerFilter filter(text);
    // Typing on only narrows what is shown: the rows shown now are the only ones to look at.
    const bool narrowing = filter.Narrows(fFilter);
    fFilter = std::move(filter);
    for (std::size_t top = 0; top < fTops.size(); ++top) {
        STopRow& row = fTops[top];
        std::vector<uint32_t> visible;
        if (narrowing) {
            visible.reserve(row.visible.size());
            for (uint32_t i : row.visible)
                if (fFilter.Passes(row.all[i].lowerName, row.all[i].lowerDescription)) visible.push_back(i);
        } else {
            visible.reserve(row.all.size());
            // Walking `all` upwards keeps `visible` in the order the servers were added; the
            // narrowing branch preserves that order.
            for (uint32_t i = 0; i < row.all.size(); ++i)
                if (fFilter.Passes(row.all[i].lowerName, row.all[i].lowerDescription)) visible.push_back(i);
        }
        // An unchanged list is left alone, so views keep their selection and scroll state there.
        if (visible == row.visible) continue;
        const QModelIndex parentIndex = createIndex(int(top), 0, quintptr(0));
        // The old rows are all removed and the new ones inserted, with no attempt to match them.
        // Persistent indexes to servers under this row become invalid, even for servers that stay
        // visible.
        if (!row.visible.empty()) {
            beginRemoveRows(parentIndex, 0, int(row.visible.size()) - 1);
            row.visible.clear();
            endRemoveRows();
        }
        if (!visible.empty()) {
            beginInsertRows(parentIndex, 0, int(visible.size()) - 1);
            row.visible = std::move(visible);
            endInsertRows();
        }
        TopRowChanged(int(top));
    }
    emit CountsChanged();
}

// An invalid index counts as Bookmarks, since OwnerOf returns 0 for it; callers that care check
// validity first.
EMyServerRowKind CMyServerTreeModel::KindOf(const QModelIndex& index) const {
    if (!index.isValid() || index.internalId() == 0)
        return OwnerOf(index) == 0 ? EMyServerRowKind::Bookmarks : EMyServerRowKind::Tracker;
    return OwnerOf(index) == 0 ? EMyServerRowKind::Bookmark : EMyServerRowKind::Server;
}

uint16_t CMyServerTreeModel::OwnerOf(const QModelIndex& index) const {
    if (!index.isValid()) return 0;
    // Undoes the plus 1 made in index(): internal id 8 means owner 7.
    if (index.internalId() != 0) return uint16_t(index.internalId() - 1);
    const std::size_t top = std::size_t(index.row());
    return top < fTops.size() ? fTops[top].id : 0;
}

// Maps the shown row through `visible`: with positions 2 and 5 visible, row 1 is all[5]. Top rows,
// vanished owners and rows out of range give null.
const SMyServerInfo* CMyServerTreeModel::ServerAt(const QModelIndex& index) const {
    if (!index.isValid() || index.internalId() == 0) return nullptr;
    const int top = TopIndexOf(uint16_t(index.internalId() - 1));
    if (top < 0) return nullptr;
    const STopRow& row = fTops[std::size_t(top)];
    if (index.row() < 0 || std::size_t(index.row()) >= row.visible.size()) return nullptr;
    return &row.all[row.visible[std::size_t(index.row())]];
}

QModelIndex CMyServerTreeModel::TopRowIndex(uint16_t id) const {
    const int top = TopIndexOf(id);
    return top < 0 ? QModelIndex() : createIndex(top, 0, quintptr(0));
}

// A top row's internal id is 0; a server row's is its owner's id plus 1, so its parent survives top rows
// coming and going.
QModelIndex CMyServerTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= ColumnCount) return {};
    if (!parent.isValid())
        return std::size_t(row) < fTops.size() ? createIndex(row, column, quintptr(0)) : QModelIndex();
    // A nonzero internal id marks a server, which has no children.
    if (parent.internalId() != 0 || std::size_t(parent.row()) >= fTops.size()) return {};
    const STopRow& top = fTops[std::size_t(parent.row())];
    if (std::size_t(row) >= top.visible.size()) return {};
    // The plus 1 keeps servers of owner 0 apart from top rows. Widening to quintptr first lets id
    // 65535 become 65536 without wrapping to 0.
    return createIndex(row, column, quintptr(top.id) + 1);
}

// Finds the owner's present position by id. The parent is given in column 0, the only column for
// which rowCount reports children.
QModelIndex CMyServerTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == 0) return {};
    const int top = TopIndexOf(uint16_t(child.internalId() - 1));
    return top < 0 ? QModelIndex() : createIndex(top, 0, quintptr(0));
}

int CMyServerTreeModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return int(fTops.size());
    if (parent.internalId() != 0 || parent.column() != 0 || std::size_t(parent.row()) >= fTops.size())
        return 0;
    return int(fTops[std::size_t(parent.row())].visible.size());
}

int CMyServerTreeModel::columnCount(const QModelIndex&) const {
    return ColumnCount;
}

QVariant CMyServerTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const EMyServerRowKind kind = KindOf(index);
    // These two roles are answered for both levels, before the code splits into top rows and
    // servers.
    if (role == KindRole) return int(kind);
    if (role == OwnerIdRole) return int(OwnerOf(index));
    if (index.internalId() == 0) {
        if (std::size_t(index.row()) >= fTops.size()) return {};
        const STopRow& row = fTops[std::size_t(index.row())];
        switch (role) {
        case Qt::DisplayRole:
            if (index.column() == NameColumn) return MacToQString(row.name);
            if (index.column() == UsersColumn) return MacToQString(TopRowText(row));
            return {};
        case NameRole:
            return MacToQString(row.name);
        case StatusRole:
            return MacToQString(TopRowText(row));
        case UsersRole:
            // Counts hidden servers too, unlike the first number in the row's text.
            return int(row.all.size());
        default:
            return {};
        }
    }
    const SMyServerInfo* server = ServerAt(index);
    if (!server) return {};
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == NameColumn) return MacToQString(server->name);
        // A bookmark's users cell stays blank, though UsersRole still returns its stored number.
        if (index.column() == UsersColumn)
            return kind == EMyServerRowKind::Server ? QVariant(QString::number(server->users)) : QVariant();
        return MacToQString(server->description);
    case Qt::ToolTipRole:
        return MacToQString(server->description);
    case AddressRole:
        return kind == EMyServerRowKind::Server
                   ? QString::fromLatin1(UTrackerProtocol::AddressText(server->ip, server->port))
                   : QString();
    case UsersRole:
        return int(server->users);
    case NameRole:
        return MacToQString(server->name);
    case DescriptionRole:
        return MacToQString(server->description);
    default:
        return {};
    }
}

QVariant CMyServerTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case NameColumn:
        return QStringLiteral("Name");
    case UsersColumn:
        return QStringLiteral("Users");
    case DescriptionColumn:
        return QStringLiteral("Description");
    default:
        return {};
    }
}

Qt::ItemFlags CMyServerTreeModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QAbstractItemModel::flags(index);
    if (index.column() == NameColumn && KindOf(index) == EMyServerRowKind::Bookmark)
        flags |= Qt::ItemIsEditable;
    return flags;
}

// Changes nothing in the model itself: the handler gets the bookmark's file and the new name, and
// its answer is returned. Without a handler the edit is refused.
bool CMyServerTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || index.column() != NameColumn || KindOf(index) != EMyServerRowKind::Bookmark)
        return false;
    const SMyServerInfo* row = ServerAt(index);
    // The rename relists the bookmarks, which replaces the rows: the file is copied out first.
    const QString file = row ? row->file : QString();
    return row && onRenameBookmark && onRenameBookmark(file, value.toString());
}
