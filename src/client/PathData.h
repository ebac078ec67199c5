#pragma once
// Path data: a location in the server's file area or news.
//
// Path data (big-endian): u16 level count N, then N levels of { u16 reserved (0), u8 length L, L name
// bytes }. The root is the empty path (the path field is then left out of the request).

#include <QByteArray>
#include <QList>

#include <cstdint>

class UPathData {
public:
    // The longest path data a request carries.
    static constexpr uint32_t kMaxPathData = 2048;

    // The path one level deeper (parent may be empty for the root); empty when the name is empty.
    static QByteArray MakePathData(const QByteArray& parent, const QByteArray& name);
    // The path without its last level; empty for the root (and for a one-level path).
    static QByteArray GetParentPathData(const QByteArray& path);
    // Bytes of the count word plus the first n levels (n capped at the path's own count; levels that run
    // past the end are not counted).
    static uint32_t GetPathSize(const QByteArray& path, uint32_t levels);
    // Number of levels the path claims (0 for a path under 2 bytes).
    static uint16_t GetPathLevelCount(const QByteArray& path);
    // The last level's name (empty for a short, empty or overrunning path).
    static QByteArray GetPathTargetName(const QByteArray& path);
    // The level names from the root down; false when the path is malformed.
    static bool SplitPathData(const QByteArray& path, QList<QByteArray>& names);
    // Slash-separated folder names into path data: leading slashes skipped, ".." dropped, empty parts kept
    // as empty names, each name cut to 255 bytes, no percent-decoding; stops before `max` would be passed.
    static QByteArray ConvertUrlToPathData(const QByteArray& text, uint32_t max = kMaxPathData);
    // 32-bit checksum for quick path comparisons (never sent).
    static uint32_t PathChecksum(const QByteArray& path);
};
