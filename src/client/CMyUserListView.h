#pragma once
// The online users as a model: one row per user in the server's order. The model carries data only (id,
// icon id, flags, name); the windows choose icons and colours from them. The same component serves as the
// member list of a private chat.

#include "protocol/UFieldData.h"

#include <QAbstractListModel>
#include <QByteArray>

#include <cstdint>
#include <vector>

// One user. Wire form of Field_UserNameWithInfo (big-endian): id u16, icon id s16, flags u16, name
// length u16, name bytes.
struct SMyUserListItem {
    uint16_t id = 0;
    int16_t icon = 0; // 0: none chosen
    uint16_t flags = 0;
    QByteArray name; // at most 63 bytes, Mac Roman
};

class CMyUserListView : public QAbstractListModel {
    Q_OBJECT

public:
    static constexpr int kMaxNameLength = 63;
    static constexpr unsigned long kMaxRecordSize = 264;
    static constexpr int16_t kDefaultIcon = 414; // shown for icon id 0

    enum Role {
        NameRole = Qt::UserRole + 1, // QString, also Qt::DisplayRole
        NameBytesRole,               // QByteArray as on the wire
        UserIdRole,
        IconIdRole,        // as sent (0 = none chosen)
        DisplayIconIdRole, // the icon to show: 414 for 0
        FlagsRole,
    };
    // The status line shown while there is no list.
    enum EStatus { Status_NotConnected = -1, Status_Loading = 0, Status_Listed = 1 };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Decodes one user record (at most 264 bytes are read; a short name yields the bytes present).
    // False when the record is shorter than its 8-byte head.
    static bool DecodeUserRecord(const void* data, unsigned long size, SMyUserListItem& out);
    static QByteArray EncodeUserRecord(const SMyUserListItem& item);

    // Appends every Field_UserNameWithInfo of the block, in order.
    void AddListFromFields(TFieldDataObj* fields);
    void AddUser(uint16_t id, int16_t icon, uint16_t flags, const void* name, unsigned long nameLength);
    // Replaces icon, flags and name of a listed user; gives back its previous name (as stored, up to 63).
    bool UpdateUser(uint16_t id, int16_t icon, uint16_t flags, const void* name, unsigned long nameLength,
                    QByteArray& previousName);
    bool DeleteUserByID(uint16_t id, QByteArray& name);
    bool GetUserByID(uint16_t id, QByteArray& name) const;
    // The id of an exactly matching name, 0 when none.
    uint16_t FindUserByName(const QByteArray& name) const;
    // The first row whose name starts with `prefix` (ignoring case), -1 when none.
    int SearchNames(const QByteArray& prefix) const;
    uint16_t GetSelectedUserID(QByteArray& name) const;
    void SetSelectedUserID(uint16_t id) { fSelectedID = id; }
    void DeleteAll();
    int GetItemCount() const { return int(fRows.size()); }
    const SMyUserListItem* GetRow(int row) const;

    void SetTabs(int nameWidth, int statusWidth);
    void GetTabs(int& nameWidth, int& statusWidth) const;
    void SetStatus(EStatus status) { fStatus = status; }
    EStatus GetStatus() const { return fStatus; }

private:
    int RowOf(uint16_t id) const;

    std::vector<SMyUserListItem> fRows;
    uint16_t fSelectedID = 0;
    int fNameWidth = 0;
    int fStatusWidth = 0;
    EStatus fStatus = Status_NotConnected;
};
