#pragma once
// The columns a file window shows of one folder's listing (name with its icon, size, kind), over the
// core's listing model, which carries data only: the icons, the alias colour and the sort keys are added
// here. Items drag as "application/x-vantrel-file" (the folder's path data and the names), so a drop onto
// a folder of the same server can move them.

#include "files/FileList.h"

#include <QAbstractTableModel>
#include <QPointer>

class CMyFileTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NameColumn, SizeColumn, KindColumn, ColumnCount };
    // Sort key of every column (names without regard to case, sizes as numbers, folders first).
    static constexpr int SortRole = Qt::UserRole + 100;
    static const char* const kMimeType;

    explicit CMyFileTableModel(QObject* parent = nullptr);
    // The listing shown (null: empty).
    void SetSource(CMyFileListModel* source);
    CMyFileListModel* Source() const { return fSource; }
    // The item of a row of this model (null when out of range).
    const SMyFileItem* ItemAt(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction | Qt::LinkAction; }

private:
    QPointer<CMyFileListModel> fSource;
    QMetaObject::Connection fReset, fChanged, fAboutToReset, fGone;
};

// What a drag of file items carries.
struct SMyDraggedItems {
    QByteArray path;               // their folder's path data
    std::vector<QByteArray> names; // server names
    std::vector<uint32_t> types;   // their type codes
};
QByteArray EncodeDraggedItems(const SMyDraggedItems& items);
bool DecodeDraggedItems(const QByteArray& bytes, SMyDraggedItems& items);

// The kind column's text of an item.
QString FileKindText(const SMyFileItem& item);
