/*
 * Keeps reply field blocks by path, so that a caller can reuse one until it is marked changed or
 * pushed out by newer paths.
 */
#include "client/CacheList.h"

#include "client/PathData.h"

CMyCacheList::SMyCacheListInfo* CMyCacheList::FindMutable(const QByteArray& path) {
    const uint32_t sum = UPathData::PathChecksum(path);
    // The checksum rules out most entries cheaply; the path comparison decides, since two paths
    // can share a sum.
    for (SMyCacheListInfo& e : fEntries)
        if (e.pathChecksum == sum && e.path == path) return &e;
    return nullptr;
}

const CMyCacheList::SMyCacheListInfo* CMyCacheList::Find(const QByteArray& path) const {
    return const_cast<CMyCacheList*>(this)->FindMutable(path);
}

void CMyCacheList::Add(const QByteArray& path, const QByteArray& fields) {
    if (SMyCacheListInfo* e = FindMutable(path)) {
        e->fields = fields;
        e->changed = false;
        return;
    }
    // Making room first keeps the count within 30. A replaced entry returned above and keeps its
    // place.
    if (fEntries.size() >= kMaxEntries) fEntries.pop_front();
    fEntries.push_back({path, UPathData::PathChecksum(path), fields, false});
}

bool CMyCacheList::GetUnchanged(const QByteArray& path, QByteArray& fields) const {
    const SMyCacheListInfo* e = Find(path);
    if (!e || e->changed) return false;
    fields = e->fields;
    return true;
}

void CMyCacheList::SetChanged(const QByteArray& path) {
    if (SMyCacheListInfo* e = FindMutable(path)) e->changed = true;
}
