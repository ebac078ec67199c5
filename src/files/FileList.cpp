/*
 * Decodes the entries of a folder listing reply into SMyFileItem records, sorts them by name and
 * serves them to Qt views as list rows. ReadFileList walks the reply's fields and has
 * ParseFileListEntry check and decode each listing entry, which also settles the item's icon from
 * its type code or folder name. Its sorted vector has the form that CMyFileListModel::SetContent
 * takes over as the new rows. Items keep names as raw Mac Roman bytes, and the model converts them
 * to Unicode when a view asks.
 */
#include "files/FileList.h"

#include "base/ByteOrder.h"
#include "base/MacRoman.h"
#include "base/SError.h"
#include "client/TaskTexts.h"
#include "files/UFileSys.h"
#include "protocol/Catalogue.h"

#include <algorithm>
#include <cstring>

namespace {

// Packs the first character into the highest byte, so "fldr" gives 0x666C6472, the same number
// GetU32BE reads from those bytes. The array parameter accepts four characters plus the
// terminator; a literal of another length does not compile.
constexpr uint32_t Code(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

struct SIconRow {
    int16_t icon;
    // Rows with fewer than eight codes leave the remaining pointers null, which the lookup has to
    // skip.
    const char* codes[8];
};

const SIconRow kIconTable[] = {
    {424, {"MP3 ", "Mp3 ", "RAE ", "AIFF", "MiDi", "mp3!", "WAVE", "SwaT"}},
    {425, {"AVI ", "MPEG", "MooV", "VfW "}},
    {406, {"BMP ", "JPEG", "8BPS", "PICT", "GIFf"}},
    {403, {"SIT!", "SIT5", "SITD"}},
    {426, {"ZIP "}},
    {407, {"DEXE", "APPL"}},
    {427, {"SWFL"}},
    {408, {"VTtb", "VTbm", "VTss"}},
    {402, {"VTft"}},
    {409, {"Seg1", "Seg2", "Seg3", "SegN"}},
    {404, {"TEXT"}},
    {423, {"rohd", "dImg"}},
    {405, {"ttro"}},
    {401, {"fldr"}},
    {422, {"alis"}},
};

QString CodeText(uint32_t code) {
    char bytes[4];
    PutU32BE(bytes, code);
    return MacRoman::ToUnicode(bytes, 4);
}

} // namespace

bool SMyFileItem::IsFolder() const {
    return type == Code("fldr");
}

bool SMyFileItem::IsAlias() const {
    return type == Code("alis");
}

// Both codes must match; the type alone is enough for icon 402 but does not make the item a
// partial upload.
bool SMyFileItem::IsPartialUpload() const {
    return type == Code("VTft") && creator == Code("VTLC");
}

int16_t VantrelFileTypeToIcon(uint32_t type) {
    // Codes compare byte for byte, so case counts: "MP3 " and "Mp3 " need separate entries. A type
    // found in no row falls through to the generic icon.
    for (const SIconRow& row : kIconTable)
        for (const char* code : row.codes)
            if (code && GetU32BE(code) == type) return row.icon;
    return 400;
}

bool IsDropBoxName(const QByteArray& name) {
    return name.toLower().contains("drop box");
}

int16_t FolderIconForName(const QByteArray& name) {
    const QByteArray lower = name.toLower();
    // The || binds before the ?:, so either word anywhere in the name gives 421: "My Uploads"
    // matches through "upload".
    return lower.contains("upload") || lower.contains("drop box") ? 421 : 401;
}

bool ParseFileListEntry(const QByteArray& entry, SMyFileItem& item) {
    // Only the first 276 bytes matter: the fixed part and at most 256 name bytes.
    if (entry.size() < 20) return false;
    const char* b = entry.constData();
    // These fields are written before the name is checked, so a caller must discard the item when
    // the result is false.
    item.type = GetU32BE(b);
    item.creator = GetU32BE(b + 4);
    item.size = GetU32BE(b + 8);
    const uint32_t declared = GetU16BE(b + 18);
    // A declared length of 300 is cut to 255, and the entry then needs 275 bytes to pass the check
    // below.
    const uint32_t length = std::min<uint32_t>(declared, 255);
    // A name that claims more bytes than the entry holds is damage, not something to read past.
    if (20 + length > uint32_t(entry.size())) return false;
    item.name = entry.mid(20, int(length));
    // Needs the name already set, because a folder's icon depends on it.
    item.icon = item.IsFolder() ? FolderIconForName(item.name) : VantrelFileTypeToIcon(item.type);
    return true;
}

bool FileNameLess(const QByteArray& a, const QByteArray& b) {
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        // Unsigned bytes make Mac Roman characters from 128 up sort after ASCII; only A to Z are
        // folded. "abc" and "ABCD" agree over three bytes, so the shorter "abc" comes first.
        const auto ca = uint8_t(a[i]), cb = uint8_t(b[i]);
        const auto la = uint8_t(ca >= 'A' && ca <= 'Z' ? ca + 32 : ca);
        const auto lb = uint8_t(cb >= 'A' && cb <= 'Z' ? cb + 32 : cb);
        if (la != lb) return la < lb;
    }
    return a.size() < b.size();
}

std::vector<SMyFileItem> ReadFileList(const TFieldDataObj* fields) {
    std::vector<SMyFileItem> items;
    const unsigned short count = UFieldData::GetFieldCount(fields);
    // Field indexes start at 1, so the loop includes count itself.
    for (unsigned short i = 1; i <= count; ++i) {
        if (UFieldData::GetFieldID(fields, i) != Field_FileNameWithInfo) continue;
        SMyFileItem item;
        if (!ParseFileListEntry(UFieldData::GetFieldDataByIndex(fields, i), item))
            __Fail(1, FileErr::DamagedListing);
        items.push_back(std::move(item));
    }
    // Names that differ only in case compare as equal; the stable sort leaves them in the order of
    // the reply.
    std::stable_sort(items.begin(), items.end(),
                     [](const SMyFileItem& x, const SMyFileItem& y) { return FileNameLess(x.name, y.name); });
    return items;
}

QByteArray FileSizeText(const SMyFileItem& item) {
    // The bracketed count needs a creator of zero: size 12 gives "(12)". A folder with another
    // creator value gets the ordinary size text.
    if (item.IsFolder() && item.creator == 0) return '(' + QByteArray::number(item.size) + ')';
    if (item.IsAlias()) return QByteArrayLiteral("-");
    return GetSizeText(item.size, true, false);
}

// --- model ------------------------------------------------------------------------------------------------

CMyFileListModel::CMyFileListModel(QByteArray path, QObject* parent)
    : QAbstractListModel(parent), fPath(std::move(path)) {}

void CMyFileListModel::SetContent(std::vector<SMyFileItem> items) {
    beginResetModel();
    fItems = std::move(items);
    // Set before endResetModel, so views that react to the reset already see the new flags.
    fListed = true;
    fChanged = false;
    endResetModel();
}

void CMyFileListModel::SetChanged(bool changed) {
    if (fChanged == changed) return;
    fChanged = changed;
    // The flag is shared by the whole listing, so every row is announced as changed. An empty list
    // has no last row to name and sends no signal.
    if (!fItems.empty()) emit dataChanged(index(0), index(int(fItems.size()) - 1), {ChangedRole});
}

void CMyFileListModel::Clear() {
    beginResetModel();
    fItems.clear();
    // Lets IsListed tell a folder whose listing was dropped from one that was listed and is empty.
    fListed = false;
    endResetModel();
}

int CMyFileListModel::FindItem(const QByteArray& name) const {
    const QByteArray lower = name.toLower();
    for (size_t i = 0; i < fItems.size(); ++i)
        if (fItems[i].name.toLower() == lower) return int(i);
    return -1;
}

int CMyFileListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is one of the rows, and rows have no children.
    return parent.isValid() ? 0 : int(fItems.size());
}

QVariant CMyFileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || size_t(index.row()) >= fItems.size()) return {};
    const SMyFileItem& item = fItems[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return MacRoman::ToUnicode(item.name);
    // The unconverted bytes, for handing the name back in a request.
    case RawNameRole:
        return item.name;
    case KindRole:
        return int(item.IsFolder() ? Folder : item.IsAlias() ? Alias : File);
    case SizeRole:
        return quint32(item.size);
    case TypeRole:
        return CodeText(item.type);
    case CreatorRole:
        return CodeText(item.creator);
    case IconRole:
        return int(item.icon);
    case SizeTextRole:
        return MacRoman::ToUnicode(FileSizeText(item));
    case ChangedRole:
        return fChanged;
    default:
        return {};
    }
}

QHash<int, QByteArray> CMyFileListModel::roleNames() const {
    // This map replaces the base class's default names, so only the roles listed here can be
    // reached by name.
    return {{NameRole, "name"}, {RawNameRole, "rawName"},   {KindRole, "kind"},
            {SizeRole, "size"}, {TypeRole, "type"},         {CreatorRole, "creator"},
            {IconRole, "icon"}, {SizeTextRole, "sizeText"}, {ChangedRole, "changed"}};
}
