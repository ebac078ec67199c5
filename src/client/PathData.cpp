// Path data of the server's file area and news.
#include "client/PathData.h"

#include "base/ByteOrder.h"

#include <QList>

// For an empty parent and the name "a" the result is 00 01 00 00 01 61: count 1, two reserved
// bytes, length 1, the letter.
QByteArray UPathData::MakePathData(const QByteArray& parent, const QByteArray& name) {
    if (name.isEmpty()) return {};
    const QByteArray level = name.left(255);
    // A parent under 2 bytes has no count word and is taken as the root, count 0.
    QByteArray path = parent.size() >= 2 ? parent : QByteArray(2, '\0');
    // path shares its bytes with parent until path.data() detaches it, so the caller's array keeps
    // its old count.
    PutU16BE(path.data(), uint16_t(GetU16BE(path.constData()) + 1));
    path.append(2, '\0');
    path.append(char(level.size()));
    path.append(level);
    return path;
}

uint16_t UPathData::GetPathLevelCount(const QByteArray& path) {
    return path.size() < 2 ? 0 : GetU16BE(path.constData());
}

// "a" above "bc" takes 2 + 4 + 5 = 11 bytes; for levels = 1 the result is 6.
uint32_t UPathData::GetPathSize(const QByteArray& path, uint32_t levels) {
    if (path.size() < 2) return 0;
    levels = std::min<uint32_t>(levels, GetPathLevelCount(path));
    uint32_t offset = 2;
    for (uint32_t i = 0; i < levels; ++i) {
        if (offset + 3 > uint32_t(path.size())) break;
        const uint32_t next = offset + 3 + uint8_t(path[offset + 2]);
        if (next > uint32_t(path.size())) break;
        offset = next;
    }
    return offset;
}

QByteArray UPathData::GetParentPathData(const QByteArray& path) {
    const uint16_t count = GetPathLevelCount(path);
    if (count == 0) return {};
    const uint32_t size = GetPathSize(path, count - 1u);
    // 2 bytes are the bare count word: the parent is the root, which is written as an empty path.
    if (size <= 2) return {};
    QByteArray parent = path.left(int(size));
    PutU16BE(parent.data(), uint16_t(count - 1));
    return parent;
}

// On false, names may hold the levels read before the damage, so look at the result first.
bool UPathData::SplitPathData(const QByteArray& path, QList<QByteArray>& names) {
    names.clear();
    if (path.isEmpty()) return true;
    if (path.size() < 2) return false;
    const uint16_t count = GetU16BE(path.constData());
    qsizetype offset = 2;
    for (uint16_t i = 0; i < count; ++i) {
        if (offset + 3 > path.size()) return false;
        const int length = uint8_t(path[offset + 2]);
        if (offset + 3 + length > path.size()) return false;
        names.append(path.mid(offset + 3, length));
        offset += 3 + length;
    }
    return true;
}

QByteArray UPathData::GetPathTargetName(const QByteArray& path) {
    // The shortest path with a non-empty name has 6 bytes: count 2, level header 3, name 1.
    if (path.size() < 6) return {};
    QList<QByteArray> names;
    if (!SplitPathData(path, names) || names.isEmpty()) return {};
    return names.last();
}

QByteArray UPathData::ConvertUrlToPathData(const QByteArray& text, uint32_t max) {
    QByteArray path(2, '\0');
    uint16_t count = 0;
    qsizetype start = 0;
    while (start < text.size() && text[start] == '/')
        ++start;
    if (start >= text.size()) return {};
    const QList<QByteArray> parts = text.mid(start).split('/');
    for (const QByteArray& part : parts) {
        if (part == "..") continue;
        const QByteArray name = part.left(255);
        // With "a/b" and max 8, the path has 6 bytes after "a"; 6 + 3 + 1 = 10 is too many, so "b"
        // is left out.
        if (uint32_t(path.size()) + 3 + uint32_t(name.size()) > max) break;
        path.append(2, '\0');
        path.append(char(name.size()));
        path.append(name);
        ++count;
    }
    if (count == 0) return {};
    // Written last, when the number of names that fitted is known.
    PutU16BE(path.data(), count);
    return path;
}

uint32_t UPathData::PathChecksum(const QByteArray& path) {
    // FNV-1a: cheap and well spread.
    uint32_t h = 2166136261u;
    for (char c : path)
        h = (h ^ uint8_t(c)) * 16777619u;
    return h;
}
