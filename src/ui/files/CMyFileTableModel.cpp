/*
 * Presents one folder's listing as a table of name, size and kind, reading each cell from the
 * core's listing instead of keeping rows of its own. SetSource swaps the listing and forwards its
 * resets and changes, so the row count and the items stay in step with it. ItemAt is the
 * bounds-checked way from a row to its item, used by data, flags and mimeData alike. A drag packs
 * the chosen items into bytes with EncodeDraggedItems, and DecodeDraggedItems reads them back in
 * the same order.
 */
#include "ui/files/CMyFileTableModel.h"

#include "client/MacText.h"
#include "ui/files/UFileIcons.h"

#include <QDataStream>
#include <QIODevice>
#include <QMimeData>

const char* const CMyFileTableModel::kMimeType = "application/x-vantrel-file";

CMyFileTableModel::CMyFileTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void CMyFileTableModel::SetSource(CMyFileListModel* source) {
    if (source == fSource) return;
    beginResetModel();
    // The stored connections of the old listing are cut first; a late reset from it would
    // otherwise end up as an unmatched begin or end on this model.
    disconnect(fReset);
    disconnect(fChanged);
    disconnect(fAboutToReset);
    disconnect(fGone);
    fSource = source;
    if (source) {
        // The core's listing changes wholesale (a new listing, emptied at the end of a session).
        fAboutToReset = connect(source, &QAbstractItemModel::modelAboutToBeReset, this,
                                &CMyFileTableModel::beginResetModel);
        fReset = connect(source, &QAbstractItemModel::modelReset, this, &CMyFileTableModel::endResetModel);
        // The core drops a listing nobody holds: the rows go with it.
        fGone = connect(source, &QObject::destroyed, this, [this] {
            beginResetModel();
            fSource = nullptr;
            endResetModel();
        });
        // Whichever rows changed, the whole table is reported. An empty table is left out, as its
        // last row would be -1.
        fChanged = connect(source, &QAbstractItemModel::dataChanged, this, [this] {
            if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
        });
    }
    endResetModel();
}

// The pointer leads into the listing's own items, so use it at once and don't keep it across a
// change of the listing.
const SMyFileItem* CMyFileTableModel::ItemAt(int row) const {
    if (!fSource || row < 0 || size_t(row) >= fSource->Items().size()) return nullptr;
    return &fSource->Items()[size_t(row)];
}

int CMyFileTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !fSource ? 0 : int(fSource->Items().size());
}

int CMyFileTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QString FileKindText(const SMyFileItem& item) {
    if (item.IsFolder()) return QStringLiteral("Folder");
    if (item.IsAlias()) return QStringLiteral("Alias");
    if (item.IsPartialUpload()) return QStringLiteral("Partial upload");
    // The type code holds four characters, highest byte first: 0x54455854 is shifted by 24, 16, 8
    // and 0 and gives "TEXT". Trimming drops the spaces that pad shorter codes.
    QByteArray code(4, '\0');
    for (int i = 0; i < 4; ++i)
        code[i] = char(item.type >> (24 - 8 * i));
    return MacToQString(code).trimmed();
}

QVariant CMyFileTableModel::data(const QModelIndex& index, int role) const {
    const SMyFileItem* item = ItemAt(index.row());
    if (!item) return {};
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        if (column == NameColumn) return MacToQString(item->name);
        if (column == SizeColumn) return QString::fromLatin1(FileSizeText(*item));
        return FileKindText(*item);
    case Qt::DecorationRole:
        if (column == NameColumn) return UFileIcons::Icon(item->icon);
        return {};
    case Qt::ForegroundRole:
        if (item->IsAlias()) return UFileIcons::AliasTextColor();
        return {};
    case Qt::TextAlignmentRole:
        if (column == SizeColumn) return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    case SortRole:
        // Folders get 0 and files their size plus one, so an empty file (1) still sorts after a
        // folder (0). The 64-bit one keeps the largest 32-bit size from wrapping to 0.
        if (column == SizeColumn) return qulonglong(item->IsFolder() ? 0 : item->size + 1ull);
        if (column == KindColumn) return FileKindText(*item).toLower();
        return MacToQString(item->name).toLower();
    default:
        // The core's own roles pass through.
        return fSource->data(fSource->index(index.row()), role);
    }
}

QVariant CMyFileTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case NameColumn:
        return QStringLiteral("Name");
    case SizeColumn:
        return QStringLiteral("Size");
    default:
        return QStringLiteral("Kind");
    }
}

Qt::ItemFlags CMyFileTableModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // The invalid index stands for the space outside the rows, which must take drops too.
    if (!index.isValid()) return f | Qt::ItemIsDropEnabled;
    f |= Qt::ItemIsDragEnabled;
    if (const SMyFileItem* item = ItemAt(index.row()); item && item->IsFolder()) f |= Qt::ItemIsDropEnabled;
    return f;
}

QStringList CMyFileTableModel::mimeTypes() const {
    return {QString::fromLatin1(kMimeType), QStringLiteral("text/uri-list")};
}

QMimeData* CMyFileTableModel::mimeData(const QModelIndexList& indexes) const {
    if (!fSource) return nullptr;
    SMyDraggedItems items;
    items.path = fSource->Path();
    QList<int> rows;
    // A selected row arrives as one index per column, so three indexes of the same row must give
    // one dragged item.
    for (const QModelIndex& index : indexes)
        if (!rows.contains(index.row())) rows.append(index.row());
    for (int row : rows) {
        if (const SMyFileItem* item = ItemAt(row)) {
            items.names.push_back(item->name);
            items.types.push_back(item->type);
        }
    }
    if (items.names.empty()) return nullptr;
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(kMimeType), EncodeDraggedItems(items));
    return mime;
}

// Writes the path, the count, then name and type in turn; names and types must be equally long.
QByteArray EncodeDraggedItems(const SMyDraggedItems& items) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << items.path << quint32(items.names.size());
    for (size_t i = 0; i < items.names.size(); ++i)
        out << items.names[i] << quint32(items.types[i]);
    return bytes;
}

bool DecodeDraggedItems(const QByteArray& bytes, SMyDraggedItems& items) {
    QDataStream in(bytes);
    quint32 count = 0;
    in >> items.path >> count;
    // The count comes from the drag's bytes, so it is capped before it drives the loop.
    if (in.status() != QDataStream::Ok || count > 100000) return false;
    for (quint32 i = 0; i < count; ++i) {
        QByteArray name;
        quint32 type = 0;
        in >> name >> type;
        // Items read before a failure stay in the struct, and nothing is cleared at the start:
        // pass an empty one and use it only after true.
        if (in.status() != QDataStream::Ok) return false;
        items.names.push_back(name);
        items.types.push_back(type);
    }
    return true;
}
