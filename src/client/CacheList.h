#pragma once
// The cache of recent replies by path, kept by the file area for its listings and by news for its
// category lists and articles.

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <deque>

// Recent listings by folder path: at most 30, the oldest added goes first (use does not reorder).
class CMyCacheList {
public:
    static constexpr size_t kMaxEntries = 30;

    struct SMyCacheListInfo {
        QByteArray path;
        uint32_t pathChecksum = 0;
        QByteArray fields; // the reply's field block
        bool changed = false;
    };

    // Replaces the fields of an entry for the same path (clearing its mark) or adds one.
    void Add(const QByteArray& path, const QByteArray& fields);
    // The entry for the path, or null.
    const SMyCacheListInfo* Find(const QByteArray& path) const;
    // The fields when the entry exists and is not marked changed.
    bool GetUnchanged(const QByteArray& path, QByteArray& fields) const;
    void SetChanged(const QByteArray& path);
    void Clear() { fEntries.clear(); }
    size_t Count() const { return fEntries.size(); }

private:
    SMyCacheListInfo* FindMutable(const QByteArray& path);
    std::deque<SMyCacheListInfo> fEntries;
};
