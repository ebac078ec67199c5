/*
 * Presents the user model as a flat two-column table and paints the second column. Rows map one to
 * one to the source and both columns read source column 0, so index, sibling and the two mapping
 * methods must stay consistent with each other. data derives the name colour and the status icon
 * ids from the row's flags; the delegate fetches those ids through StatusIconsRole and draws them.
 * A new server version or background is announced as dataChanged for the column it affects.
 * Dragging a row packs the user's id and name into a MIME type that DraggedUserID reads back.
 */
#include "ui/CMyUserListProxy.h"

#include "client/CMyUserListView.h"
#include "ui/UIcons.h"

#include <QApplication>
#include <QFont>
#include <QMimeData>
#include <QPainter>

CMyUserListProxy::CMyUserListProxy(QObject* parent) : QIdentityProxyModel(parent) {}

void CMyUserListProxy::setSourceModel(QAbstractItemModel* source) {
    // Drops the old source's connections to this proxy, so a replaced model, or the same one set
    // again, can't cause stale or doubled status updates.
    if (sourceModel()) disconnect(sourceModel(), nullptr, this, nullptr);
    QIdentityProxyModel::setSourceModel(source);
    if (source) connect(source, &QAbstractItemModel::dataChanged, this, &CMyUserListProxy::SourceDataChanged);
}

void CMyUserListProxy::SourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight) {
    // The identity proxy forwards the name column; the status column follows the same rows.
    emit dataChanged(index(topLeft.row(), StatusColumn), index(bottomRight.row(), StatusColumn));
}

void CMyUserListProxy::SetServerVersion(uint16_t version) {
    if (version == fServerVersion) return;
    fServerVersion = version;
    // An empty model is skipped because row -1 has no valid index. Only the status icons depend on
    // the version, so the name column isn't refreshed.
    if (rowCount() > 0) emit dataChanged(index(0, StatusColumn), index(rowCount() - 1, StatusColumn));
}

void CMyUserListProxy::SetDarkBackground(bool dark) {
    if (dark == fDark) return;
    fDark = dark;
    if (rowCount() > 0) emit dataChanged(index(0, NameColumn), index(rowCount() - 1, NameColumn));
}

QColor CMyUserListProxy::NameColor(uint16_t flags, bool darkBackground) {
    // Flags 3 give the light red, 2 the dark red, 1 black or grey, and 0 the invalid colour.
    // Higher bits are ignored, so 6 is coloured like 2.
    const bool bit0 = flags & 1u, bit1 = flags & 2u;
    // 16-bit channels (0xEEEE, 0x7777, 0x7777) and (0xDDDD, 0, 0) on the 8-bit scale.
    if (bit0 && bit1) return QColor(0xEE, 0x77, 0x77);
    if (bit1) return QColor(0xDD, 0x00, 0x00);
    // Black is unreadable on a dark list; a grey keeps the difference from the plain text colour.
    if (bit0) return darkBackground ? QColor(0x8A, 0x8A, 0x8A) : QColor(Qt::black);
    return {};
}

int CMyUserListProxy::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

QModelIndex CMyUserListProxy::index(int row, int column, const QModelIndex& parent) const {
    if (parent.isValid() || row < 0 || column < 0 || column > 1 || row >= rowCount()) return {};
    // Row and column alone identify a cell, with no internal pointer, so a status cell can exist
    // without a source column behind it.
    return createIndex(row, column);
}

QModelIndex CMyUserListProxy::parent(const QModelIndex&) const {
    return {};
}

QModelIndex CMyUserListProxy::sibling(int row, int column, const QModelIndex&) const {
    // The base class would look the sibling up in the source, which has no status column to offer.
    return index(row, column);
}

QModelIndex CMyUserListProxy::mapToSource(const QModelIndex& proxy) const {
    if (!proxy.isValid() || !sourceModel()) return {};
    // Both columns lead to column 0, so a status cell reaches the same user as the name beside it.
    // Mapping back through mapFromSource therefore yields the name column.
    return sourceModel()->index(proxy.row(), 0);
}

QModelIndex CMyUserListProxy::mapFromSource(const QModelIndex& source) const {
    if (!source.isValid()) return {};
    return createIndex(source.row(), 0);
}

Qt::ItemFlags CMyUserListProxy::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

const QString CMyUserListProxy::kUserMimeType = QStringLiteral("application/x-vantrel-user");

QStringList CMyUserListProxy::mimeTypes() const {
    return {kUserMimeType};
}

QMimeData* CMyUserListProxy::mimeData(const QModelIndexList& indexes) const {
    if (indexes.isEmpty() || !sourceModel()) return nullptr;
    const QModelIndex source = mapToSource(indexes.first());
    const auto id = uint16_t(source.data(CMyUserListView::UserIdRole).toUInt());
    // Id 0 stands for no user, the same value DraggedUserID returns for missing or short data;
    // without MIME data the view starts no drag.
    if (id == 0) return nullptr;
    QByteArray bytes;
    bytes.append(char(id >> 8)).append(char(id & 0xFF));
    bytes.append(source.data(CMyUserListView::NameBytesRole).toByteArray());
    auto* data = new QMimeData;
    data->setData(kUserMimeType, bytes);
    return data;
}

uint16_t CMyUserListProxy::DraggedUserID(const QMimeData* data) {
    if (!data || !data->hasFormat(kUserMimeType)) return 0;
    const QByteArray bytes = data->data(kUserMimeType);
    if (bytes.size() < 2) return 0;
    // The casts matter where char is signed: a byte of 0xFF would otherwise extend to -1 and
    // overwrite the high byte. Bytes 01 FF give 0x01FF, or 511.
    return uint16_t((uint8_t(bytes[0]) << 8) | uint8_t(bytes[1]));
}

QVariant CMyUserListProxy::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !sourceModel()) return {};
    const QModelIndex source = mapToSource(index);
    const uint16_t flags = uint16_t(source.data(CMyUserListView::FlagsRole).toUInt());
    if (index.column() == StatusColumn) {
        if (role == StatusIconsRole) {
            QList<int> icons;
            for (int id : UIcons::StatusIconsFor(flags, fServerVersion))
                icons.append(id);
            return QVariant::fromValue(icons);
        }
        if (role == Qt::ToolTipRole) {
            QStringList parts;
            if (flags & 2u) parts << QStringLiteral("Administrator");
            if (flags & 4u) parts << QStringLiteral("Refuses private messages");
            if (flags & 8u) parts << QStringLiteral("Refuses private chat");
            return parts.join(QLatin1Char('\n'));
        }
        // StatusIconsRole is itself above Qt::UserRole, so it has to be answered before this line.
        // Other user roles pass through, which lets a caller read the user id from either column.
        if (role >= Qt::UserRole) return source.data(role);
        return {};
    }
    switch (role) {
    case Qt::DecorationRole:
        return UIcons::Icon(source.data(CMyUserListView::DisplayIconIdRole).toInt());
    case Qt::FontRole: {
        QFont font = QApplication::font();
        font.setBold(true);
        return font;
    }
    case Qt::ForegroundRole: {
        const QColor color = NameColor(flags, fDark);
        // An empty variant, rather than an invalid colour, makes the view use its palette's text
        // colour.
        return color.isValid() ? QVariant(color) : QVariant();
    }
    default:
        return source.data(role);
    }
}

QVariant CMyUserListProxy::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section == NameColumn ? QStringLiteral("Name") : QStringLiteral("Status");
}

void CMyUserListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    if (index.column() != CMyUserListProxy::StatusColumn) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // Background and selection as for any cell, then the icons.
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.text.clear();
    opt.icon = QIcon();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    const QList<int> icons = index.data(CMyUserListProxy::StatusIconsRole).value<QList<int>>();
    const int size = 16;
    int x = option.rect.left() + 2;
    const int y = option.rect.top() + (option.rect.height() - size) / 2;
    for (int id : icons) {
        // Stops at the first icon that wouldn't fit whole. In a cell 40 wide starting at 0,
        // right() is 39: icons go at 2 and 20, while one at 38 would reach 54 and is left out with
        // those after it.
        if (x + size > option.rect.right()) break;
        painter->drawPixmap(x, y, UIcons::Pixmap(id, size));
        x += size + 2;
    }
}

QSize CMyUserListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // A height of 20 leaves 2 pixels above and below the 16-pixel icons that paint centres.
    size.setHeight(std::max(size.height(), 20));
    return size;
}
