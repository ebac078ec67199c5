#pragma once
// How a user list looks: the core's user model carries ids, icon ids, flags and names; this proxy adds the
// icon, the bold name coloured by the flags and a second "Status" column whose cell lists the status icons
// (drawn by CMyUserListDelegate).

#include <QIdentityProxyModel>
#include <QStyledItemDelegate>

#include <cstdint>

class QMimeData;

class CMyUserListProxy : public QIdentityProxyModel {
    Q_OBJECT

public:
    enum Role {
        StatusIconsRole = Qt::UserRole + 100, // QList<int>: the status icon ids of the row
    };
    enum Column { NameColumn = 0, StatusColumn = 1 };

    explicit CMyUserListProxy(QObject* parent = nullptr);

    void setSourceModel(QAbstractItemModel* source) override;
    // Flag bit 4 has an icon only for servers of version 184 and later.
    void SetServerVersion(uint16_t version);
    // Whether names are drawn for a dark background (the palette in use).
    void SetDarkBackground(bool dark);

    // The name colour of a user's flags; invalid for the list's own text colour.
    static QColor NameColor(uint16_t flags, bool darkBackground);

    int columnCount(const QModelIndex& parent = {}) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    QModelIndex sibling(int row, int column, const QModelIndex& idx) const override;
    QModelIndex mapToSource(const QModelIndex& proxy) const override;
    QModelIndex mapFromSource(const QModelIndex& source) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A dragged user carries its id (2 bytes, big-endian) and its name as on the wire.
    static const QString kUserMimeType;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    // The id of a dragged user; 0 when the data carries none.
    static uint16_t DraggedUserID(const QMimeData* data);

private:
    void SourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight);

    uint16_t fServerVersion = 0;
    bool fDark = false;
};

// Draws the status column's icons side by side; the name column is drawn as usual.
class CMyUserListDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
