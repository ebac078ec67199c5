#pragma once
// Folder listings: the entries of a listing reply as file items, the icon of each type code, the listing
// as a model for the front ends, and the cache of recent listings.
//
// Listing entry (value of each Field_FileNameWithInfo, big-endian): type (4), creator (4), size or item
// count (4), 4 + 2 unused bytes, u16 name length, name bytes.

#include "client/CacheList.h"
#include "protocol/UFieldData.h"

#include <QAbstractListModel>
#include <QByteArray>

#include <cstdint>
#include <vector>

struct SMyFileItem {
    int16_t icon = 400;
    uint32_t type = 0;
    uint32_t creator = 0;
    uint32_t size = 0; // bytes of a file, items of a folder
    QByteArray name;   // Mac Roman, at most 255 bytes

    bool IsFolder() const;
    bool IsAlias() const;
    // An unfinished upload of ours: type VTft, creator VTLC.
    bool IsPartialUpload() const;
};

// Icon numbers of the file list (400 generic .. 427 Flash).
int16_t VantrelFileTypeToIcon(uint32_t type);
// Folders named like an upload folder or a drop box get the drop-box icon.
int16_t FolderIconForName(const QByteArray& name);
// Whether a folder's item count may be shown (drop boxes only with privilege 30).
bool IsDropBoxName(const QByteArray& name);

// One entry; false for an entry shorter than its fixed part or whose name runs past its end.
bool ParseFileListEntry(const QByteArray& entry, SMyFileItem& item);
// Every entry of a reply, sorted by name; a damaged entry raises class 1, code 302.
std::vector<SMyFileItem> ReadFileList(const TFieldDataObj* fields);
// The list order: the common prefix compared without regard to case, then the shorter name first.
bool FileNameLess(const QByteArray& a, const QByteArray& b);

// The "size" column text: "(12)" for a folder, "-" for an alias, else the size text.
QByteArray FileSizeText(const SMyFileItem& item);

// A folder's listing as rows, for the windows and the terminal client. Roles carry data only; icons,
// colours and fonts are the front end's business.
class CMyFileListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        NameRole = Qt::UserRole + 1, // QString (converted from Mac Roman)
        RawNameRole,                 // QByteArray, the name as the server sent it
        KindRole,                    // int: EKind
        SizeRole,                    // quint32: bytes, or items of a folder
        TypeRole,                    // QString of the four type characters
        CreatorRole,                 // QString of the four creator characters
        IconRole,                    // int icon number
        SizeTextRole,                // QString as the size column shows it
        ChangedRole,                 // bool: the folder changed since this listing
    };
    enum EKind { File = 0, Folder = 1, Alias = 2 };

    explicit CMyFileListModel(QByteArray path, QObject* parent = nullptr);

    const QByteArray& Path() const { return fPath; }
    const std::vector<SMyFileItem>& Items() const { return fItems; }
    bool IsListed() const { return fListed; }
    void SetContent(std::vector<SMyFileItem> items);
    void SetChanged(bool changed);
    bool IsChanged() const { return fChanged; }
    // The row of the first item named `name` (compared without regard to case), or -1.
    int FindItem(const QByteArray& name) const;
    void Clear();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QByteArray fPath;
    std::vector<SMyFileItem> fItems;
    bool fListed = false;
    bool fChanged = false;
};
