#pragma once
// The Servers window's tree as a QtCore item model: a "Bookmarks" row and one row per tracker, each with
// its servers beneath. The model keeps every row it was given (the complete tree) and shows those passing
// the search filter (the visible tree). It carries data only: the windows decide how it looks.

#include <QAbstractItemModel>
#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

// What a row stands for (KindRole).
enum class EMyServerRowKind { Bookmarks, Tracker, Server, Bookmark };

// A server listed by a tracker, or a bookmark file under the Bookmarks row.
struct SMyServerInfo {
    uint16_t icon = 233; // 233 listed by a tracker, 408 a bookmark
    std::array<uint8_t, 4> ip{};
    uint16_t port = 0;
    uint16_t users = 0;
    uint16_t ownerId = 0;   // the tracker's id; 0 = Bookmarks
    QByteArray name;        // Mac Roman
    QByteArray description; // Mac Roman
    QByteArray lowerName;   // lower-cased copies the search filter compares with
    QByteArray lowerDescription;
    QString file; // a bookmark's file
};

// The search text split into terms: every positive term must occur in the name or the description, no
// negative one ("-term") in either. Case does not count.
class CMyServerFilter {
public:
    static constexpr int kMaxTerms = 25;
    CMyServerFilter() = default;
    explicit CMyServerFilter(const QString& text);
    bool IsEmpty() const { return fPositive.empty() && fNegative.empty(); }
    bool Passes(const QByteArray& lowerName, const QByteArray& lowerDescription) const;
    // True when everything this filter passes, `looser` passes too (the user typed on): only the rows
    // `looser` let through need looking at.
    bool Narrows(const CMyServerFilter& looser) const;
    const std::vector<QByteArray>& Positive() const { return fPositive; }
    const std::vector<QByteArray>& Negative() const { return fNegative; }

private:
    std::vector<QByteArray> fPositive;
    std::vector<QByteArray> fNegative;
};

// Mac Roman text lower-cased, as the filter compares it.
QByteArray LowerMacText(const QByteArray& text);

class CMyServerTreeModel : public QAbstractItemModel {
    Q_OBJECT

public:
    enum Role {
        KindRole = Qt::UserRole + 1, // EMyServerRowKind as int
        AddressRole,                 // a server's address text ("a.b.c.d[:port]"); empty for other rows
        UsersRole,                   // a server's user count (int)
        NameRole,                    // the name (QString)
        DescriptionRole,             // a server's description (QString)
        OwnerIdRole,                 // the tracker id a row belongs to (0 = Bookmarks)
        StatusRole,                  // a top row's text: "%lu/%lu" or its status
    };
    enum Column { NameColumn, UsersColumn, DescriptionColumn, ColumnCount };

    explicit CMyServerTreeModel(QObject* parent = nullptr);

    // --- top rows (id 0 is the Bookmarks row)
    void AddTopRow(uint16_t id, const QByteArray& name);
    void RemoveTopRow(uint16_t id);
    void RenameTopRow(uint16_t id, const QByteArray& name);
    bool HasTopRow(uint16_t id) const { return TopIndexOf(id) >= 0; }
    // "Connecting...", "Refused", "Closed"... shown while the row has no servers.
    void SetStatus(uint16_t id, const QByteArray& text);
    QByteArray StatusText(uint16_t id) const;

    // --- servers of a top row
    void ClearServers(uint16_t id);
    // Appends in order; those passing the filter become visible. The lower-cased copies are made here.
    void AddServers(uint16_t id, std::vector<SMyServerInfo> servers);
    std::size_t ServerCount(uint16_t id) const;        // all rows under it
    std::size_t VisibleServerCount(uint16_t id) const; // those passing the filter
    std::size_t TotalServerCount() const;
    std::size_t TotalVisibleServerCount() const;
    // "%lu/%lu": visible servers / all servers, over the whole tree.
    QString CountLabel() const;
    // The visible servers of a row, in order.
    std::vector<const SMyServerInfo*> VisibleServers(uint16_t id) const;

    // --- the search filter: rebuilds the visible tree from the complete one
    void SetFilter(const QString& text);
    const CMyServerFilter& Filter() const { return fFilter; }

    // --- looking at an index
    EMyServerRowKind KindOf(const QModelIndex& index) const;
    uint16_t OwnerOf(const QModelIndex& index) const;
    const SMyServerInfo* ServerAt(const QModelIndex& index) const;
    QModelIndex TopRowIndex(uint16_t id) const;

    // QAbstractItemModel
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // A bookmark's name can be edited in place: the new name goes to `onRenameBookmark`.
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    std::function<bool(const QString& file, const QString& newName)> onRenameBookmark;

signals:
    // The counts changed (servers added, removed or filtered).
    void CountsChanged();

private:
    struct STopRow {
        uint16_t id = 0;
        QByteArray name;
        QByteArray status;
        std::vector<SMyServerInfo> all;
        std::vector<uint32_t> visible; // indices into `all`
    };
    int TopIndexOf(uint16_t id) const;
    QByteArray TopRowText(const STopRow& row) const;
    void TopRowChanged(int top);

    std::vector<STopRow> fTops;
    CMyServerFilter fFilter;
};
