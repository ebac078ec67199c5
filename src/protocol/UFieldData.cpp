/*
 * Builds, edits and reads field blocks directly in their wire form, with an index on the side.
 * Changes go straight into the handle and drop the index; the first lookup afterwards has
 * buildIndex walk the bytes once and record where each complete field starts and which ids occur.
 * Lookups by id turn the id into a position with positionOf and then share the by-position path
 * through locateByIndex. Reads through a const pointer write to the index and its cache, so
 * concurrent readers of one block have to be serialised by the caller.
 */
#include "protocol/UFieldData.h"

#include "base/ByteOrder.h"
#include "base/SError.h"

#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr unsigned long kCountSize = 2;
constexpr unsigned long kHeaderSize = 4; // id, size

// Links an id to its field's place in the block; 16 bits are enough because the wire count has 16
// bits too.
struct SortedId {
    uint16_t id;
    uint16_t position; // from 1
};

} // namespace

struct TFieldDataObj {
    THdlObj* data = nullptr;
    // Where the block starts inside the handle; the entries in `offsets` are relative to this, not
    // to the handle's start.
    unsigned long offset = 0;

    // Derived from the bytes on first read after a change; the vectors keep their capacity across
    // rebuilds so that building a block field by field with lookups in between does not reallocate.
    mutable bool indexed = false;
    mutable uint16_t count = 0;
    mutable std::vector<uint32_t> offsets; // per complete field, then the offset just past the last one
    mutable std::vector<SortedId> sorted;
    mutable uint16_t cacheId = 0; // 0 = empty cache (id 0 is never looked up)
    mutable size_t cachePlace = 0;

    // Has to follow every change of the bytes, the handle or the offset. The cache is reset as
    // well, since its place points into `sorted`.
    void DropIndex() const {
        indexed = false;
        count = 0;
        offsets.clear();
        sorted.clear();
        cacheId = 0;
        cachePlace = 0;
    }
};

namespace {

void requireBlock(const TFieldDataObj* block) {
    if (!block) __Fail(ErrClass::General, 2);
}

// Walks the fields from the start and stops at the first one that does not fit, so `count` can be
// lower than the declared count. With 00 02 | 00 65 00 01 41 | 00 66 00 05 42 the first field
// starts at 2 and ends at 7; the second claims 5 bytes where 1 is left, so count is 1 and offsets
// holds 2 and 7.
void buildIndex(const TFieldDataObj* b) {
    b->DropIndex();
    // Set before the early return so that a block without a handle also counts as indexed, with no
    // fields.
    b->indexed = true;
    if (!b->data) return;

    const unsigned long handleSize = UMemory::GetSize(b->data);
    const unsigned long avail = handleSize > b->offset ? handleSize - b->offset : 0;
    StHandleLocker lock(b->data);
    const uint8_t* base = lock.Ptr() + (avail ? b->offset : 0);

    // Exactly two bytes leave no room for a field, so the count is not even read then.
    const unsigned declared = avail > kCountSize ? GetU16BE(base) : 0;
    unsigned long pos = std::min(kCountSize, avail);
    b->offsets.reserve(declared + 1);
    b->sorted.reserve(declared);
    for (unsigned i = 0; i < declared; ++i) {
        // `pos` stays at or below `avail`, so these subtractions cannot wrap; comparing what is
        // left also avoids adding an untrusted size to a position.
        if (avail - pos < kHeaderSize) break;
        const unsigned long size = GetU16BE(base + pos + 2);
        if (avail - pos - kHeaderSize < size) break;
        b->offsets.push_back(uint32_t(pos));
        b->sorted.push_back({GetU16BE(base + pos), uint16_t(i + 1)});
        pos += kHeaderSize + size;
    }
    b->count = uint16_t(b->sorted.size());
    b->offsets.push_back(uint32_t(pos));

    // The heap sort works in place without extra memory. It is not stable, which is why fields
    // sharing an id may end up in either order.
    const auto byId = [](const SortedId& x, const SortedId& y) { return x.id < y.id; };
    std::make_heap(b->sorted.begin(), b->sorted.end(), byId);
    std::sort_heap(b->sorted.begin(), b->sorted.end(), byId);
}

// The field's header offset from the handle's start, or false when there is no such position.
bool locateByIndex(const TFieldDataObj* b, unsigned short index, unsigned long& headerAt) {
    if (!b || index == 0) return false;
    if (!b->indexed) buildIndex(b);
    if (index > b->count) return false;
    headerAt = b->offset + b->offsets[index - 1];
    return true;
}

// Returns 0 for an id that is not there, and locateByIndex rejects 0 in turn, so callers can pass
// the result on unchecked.
unsigned short positionOf(const TFieldDataObj* b, unsigned short id) {
    if (!b || id == 0) return 0;
    if (!b->indexed) buildIndex(b);
    if (b->count == 0) return 0;
    // Serves repeated lookups of one id, such as asking for a field's size and then its data,
    // without a new search.
    if (b->cacheId == id) return b->sorted[b->cachePlace].position;
    auto it = std::lower_bound(b->sorted.begin(), b->sorted.end(), id,
                               [](const SortedId& e, unsigned short wanted) { return e.id < wanted; });
    if (it == b->sorted.end() || it->id != id) return 0;
    b->cacheId = id;
    b->cachePlace = size_t(it - b->sorted.begin());
    return it->position;
}

unsigned long fieldSizeAt(const TFieldDataObj* b, unsigned long headerAt) {
    StHandleLocker lock(b->data);
    return GetU16BE(lock.Ptr() + headerAt + 2);
}

// Common end of all reads by id or position. Reading at or past the field's end copies nothing and
// returns 0, so a caller can go through a long field in pieces until it gets 0.
unsigned long readAt(const TFieldDataObj* b, unsigned short index, unsigned long offset, void* buf,
                     unsigned long max) {
    unsigned long headerAt;
    if (!locateByIndex(b, index, headerAt)) return 0;
    StHandleLocker lock(b->data);
    const uint8_t* header = lock.Ptr() + headerAt;
    const unsigned long size = GetU16BE(header + 2);
    if (offset >= size || !buf) return 0;
    const unsigned long n = std::min(max, size - offset);
    if (n) std::memcpy(buf, header + kHeaderSize + offset, n);
    return n;
}

} // namespace

// Owns `data` from the moment of the call, so the handle is released here if the block itself
// cannot be allocated.
TFieldDataObj* UFieldData::New(THdlObj* data, unsigned long offset) {
    auto* block = new (std::nothrow) TFieldDataObj;
    if (!block) {
        UMemory::Dispose(data);
        __Fail(ErrClass::Memory, 101);
    }
    block->data = data;
    block->offset = offset;
    return block;
}

void UFieldData::Dispose(TFieldDataObj* block) {
    if (!block) return;
    UMemory::Dispose(block->data);
    delete block;
}

// Appends the field at the end of the handle and raises the stored count by one. All argument
// checks come before the first change to the block.
void UFieldData::AddField(TFieldDataObj* block, unsigned short id, const void* data, unsigned long size) {
    if (!block || id == 0) __Fail(ErrClass::General, 2);
    if (size == 0) return;
    if (size > kMaxFieldSize) {
#ifndef NDEBUG
        qDebug("UFieldData::AddField() - maximum field size is 65535 bytes");
#endif
        __Fail(ErrClass::General, 10);
    }
    if (!data) __Fail(ErrClass::General, 2);

    const unsigned long start = block->offset;
    if (!block->data) {
        // One allocation holds the skipped prefix, the count, the field header and the data; hence
        // the data starts at p + 6, after 2 + 4 bytes.
        THdlObj* h = UMemory::NewHandleClear(start + kCountSize + kHeaderSize + size);
        {
            StHandleLocker lock(h);
            uint8_t* p = lock.Ptr() + start;
            PutU16BE(p, 1);
            PutU16BE(p + 2, id);
            PutU16BE(p + 4, uint16_t(size));
            std::memcpy(p + 6, data, size);
        }
        block->data = h;
    } else {
        THdlObj* h = block->data;
        // A handle too short to hold the count (received that way) is first made an empty block.
        if (UMemory::GetSize(h) < start + kCountSize) {
            UMemory::SetSize(h, start + kCountSize);
            StHandleLocker lock(h);
            PutU16BE(lock.Ptr() + start, 0);
        }
        const unsigned long oldSize = UMemory::GetSize(h);
        unsigned count;
        {
            // The lock ends with this scope, so no pointer into the handle is held while SetSize
            // below resizes it.
            StHandleLocker lock(h);
            count = GetU16BE(lock.Ptr() + start);
        }
        // The count is 16 bits; wrapping it to 0 would silently hide every field of the block.
        if (count == 0xFFFF) __Fail(ErrClass::General, 10);
        UMemory::SetSize(h, oldSize + kHeaderSize + size);
        StHandleLocker lock(h);
        uint8_t* p = lock.Ptr();
        PutU16BE(p + start, uint16_t(count + 1));
        PutU16BE(p + oldSize, id);
        PutU16BE(p + oldSize + 2, uint16_t(size));
        std::memcpy(p + oldSize + kHeaderSize, data, size);
    }
    // The index is rebuilt on the next lookup, so adding many fields in a row costs no rebuild in
    // between.
    block->DropIndex();
}

// The test on the unsigned value sends negative numbers down the 4-byte path: 65535 becomes FF FF,
// 65536 becomes 00 01 00 00 and -1 becomes FF FF FF FF. Where long is wider than 32 bits, only its
// low 32 bits are stored.
void UFieldData::AddInteger(TFieldDataObj* block, unsigned short id, long value) {
    uint8_t bytes[4];
    if ((static_cast<unsigned long>(value) & ~0xFFFFul) == 0) {
        PutU16BE(bytes, uint16_t(value));
        AddField(block, id, bytes, 2);
    } else {
        PutU32BE(bytes, uint32_t(static_cast<unsigned long>(value)));
        AddField(block, id, bytes, 4);
    }
}

void UFieldData::AddPString(TFieldDataObj* block, unsigned short id, const unsigned char* pstr) {
    if (!pstr) return;
    AddField(block, id, pstr + 1, pstr[0]);
}

void UFieldData::AddCString(TFieldDataObj* block, unsigned short id, const char* cstr) {
    if (!cstr) return;
    AddField(block, id, cstr, std::strlen(cstr));
}

unsigned short UFieldData::GetFieldCount(const TFieldDataObj* block) {
    if (!block) return 0;
    if (!block->indexed) buildIndex(block);
    return block->count;
}

unsigned short UFieldData::GetFieldID(const TFieldDataObj* block, unsigned short index) {
    unsigned long headerAt;
    if (!locateByIndex(block, index, headerAt)) return 0;
    StHandleLocker lock(block->data);
    return GetU16BE(lock.Ptr() + headerAt);
}

unsigned long UFieldData::GetFieldSizeByIndex(const TFieldDataObj* block, unsigned short index) {
    unsigned long headerAt;
    if (!locateByIndex(block, index, headerAt)) return 0;
    return fieldSizeAt(block, headerAt);
}

unsigned long UFieldData::ReadFieldByIndex(const TFieldDataObj* block, unsigned short index,
                                           unsigned long offset, void* buf, unsigned long max) {
    return readAt(block, index, offset, buf, max);
}

unsigned long UFieldData::GetFieldByIndex(const TFieldDataObj* block, unsigned short index, void* buf,
                                          unsigned long max) {
    return readAt(block, index, 0, buf, max);
}

unsigned long UFieldData::GetFieldSize(const TFieldDataObj* block, unsigned short id) {
    return GetFieldSizeByIndex(block, positionOf(block, id));
}

unsigned long UFieldData::ReadField(const TFieldDataObj* block, unsigned short id, unsigned long offset,
                                    void* buf, unsigned long max) {
    return readAt(block, positionOf(block, id), offset, buf, max);
}

unsigned long UFieldData::GetField(const TFieldDataObj* block, unsigned short id, void* buf,
                                   unsigned long max) {
    return readAt(block, positionOf(block, id), 0, buf, max);
}

// The read is capped at 4 bytes, so the result depends on how many came back. Values stored by
// AddInteger as 4 bytes come back signed: 2147483648 reads as -2147483648.
long UFieldData::GetInteger(const TFieldDataObj* block, unsigned short id) {
    uint8_t bytes[4];
    switch (ReadField(block, id, 0, bytes, sizeof bytes)) {
    case 1:
        return bytes[0];
    case 2:
        return GetU16BE(bytes);
    case 4:
        return GetS32BE(bytes);
    default:
        return 0;
    }
}

void UFieldData::GetPString(const TFieldDataObj* block, unsigned short id, unsigned char* pstr,
                            unsigned long bufSize) {
    if (!pstr || bufSize == 0) return;
    // With bufSize 1 there is room for the length byte alone, and the result is the empty string.
    const unsigned long n = ReadField(block, id, 0, pstr + 1, bufSize - 1);
    pstr[0] = static_cast<unsigned char>(n & 0xFF);
}

void UFieldData::GetCString(const TFieldDataObj* block, unsigned short id, char* cstr,
                            unsigned long bufSize) {
    if (!cstr || bufSize == 0) return;
    const unsigned long n = ReadField(block, id, 0, cstr, bufSize - 1);
    // n is at most bufSize - 1, so the terminator stays inside the buffer.
    cstr[n] = '\0';
}

void UFieldData::DeleteAllFields(TFieldDataObj* block) {
    requireBlock(block);
    UMemory::Dispose(block->data);
    block->data = nullptr;
    block->DropIndex();
}

// Bytes changed through the returned handle go unnoticed by an index that is already built;
// passing the same handle to SetDataHandle drops it.
THdlObj* UFieldData::GetDataHandle(TFieldDataObj* block) {
    requireBlock(block);
    if (!block->data) {
        block->data = UMemory::NewHandleClear(block->offset + kCountSize);
        block->DropIndex();
    }
    return block->data;
}

// A block without a handle gets a fresh empty one, so the caller receives a valid wire form with
// count 0 in that case too.
THdlObj* UFieldData::DetachDataHandle(TFieldDataObj* block) {
    requireBlock(block);
    THdlObj* h = block->data ? block->data : UMemory::NewHandleClear(block->offset + kCountSize);
    block->data = nullptr;
    block->DropIndex();
    return h;
}

void UFieldData::SetDataHandle(TFieldDataObj* block, THdlObj* data, unsigned long offset) {
    if (!block || !data) __Fail(ErrClass::General, 2);
    // Passing the block's own handle again is allowed and just sets the offset and drops the
    // index.
    if (block->data != data) UMemory::Dispose(block->data);
    block->data = data;
    block->offset = offset;
    block->DropIndex();
}

void UFieldData::AddField(TFieldDataObj* block, unsigned short id, const QByteArray& data) {
    AddField(block, id, data.constData(), static_cast<unsigned long>(data.size()));
}

QByteArray UFieldData::GetFieldData(const TFieldDataObj* block, unsigned short id) {
    return GetFieldDataByIndex(block, positionOf(block, id));
}

// The size is looked up first, so the uninitialised array is filled completely by the read that
// follows.
QByteArray UFieldData::GetFieldDataByIndex(const TFieldDataObj* block, unsigned short index) {
    QByteArray out(qsizetype(GetFieldSizeByIndex(block, index)), Qt::Uninitialized);
    readAt(block, index, 0, out.data(), static_cast<unsigned long>(out.size()));
    return out;
}

bool UFieldData::HasField(const TFieldDataObj* block, unsigned short id) {
    return positionOf(block, id) != 0;
}

TFieldDataObj* UFieldData::NewFromBytes(const void* data, unsigned long size) {
    return New(UMemory::NewHandle(data, size), 0);
}

// A block without a handle gives two zero bytes, the wire form of count 0. A handle that ends at
// or before the offset gives an empty array instead.
QByteArray UFieldData::GetBytes(const TFieldDataObj* block) {
    const THdlObj* h = block ? block->data : nullptr;
    if (!h) return QByteArray(2, '\0');
    const unsigned long size = UMemory::GetSize(h);
    if (size <= block->offset) return QByteArray();
    StHandleLocker lock(block->data);
    return QByteArray(reinterpret_cast<const char*>(lock.Ptr() + block->offset),
                      qsizetype(size - block->offset));
}
