#pragma once
// Field blocks: the payload of every transaction, an ordered list of (16-bit id, bytes) pairs kept in one
// handle in exactly their wire form:
//   count (2) | id (2) size (2) data (size) | ...      all big-endian
// Positions count from 1. Reading operations never fail: a null block, an absent field or a position out
// of range reads as 0 / empty. A received block that is truncated or declares more fields than it holds
// shows only its complete fields.

#include "protocol/UMemory.h"

#include <QByteArray>

#include <cstdint>
#include <memory>

// Opaque; only UFieldData operates on it.
struct TFieldDataObj;

class UFieldData {
public:
    static constexpr unsigned long kMaxFieldSize = 65535;

    // Wraps `data` (null = empty block) from `offset` on and takes ownership of it.
    static TFieldDataObj* New(THdlObj* data = nullptr, unsigned long offset = 0);
    // Frees the handle, the index and the block; null is ignored.
    static void Dispose(TFieldDataObj* block);

    // Appends one field. Null block or id 0: class 1, code 2. More than 65535 bytes: class 1, code 10 and
    // the block is unchanged. Size 0 adds nothing.
    static void AddField(TFieldDataObj* block, unsigned short id, const void* data, unsigned long size);
    // 0..65535 travel as 2 bytes, anything else as the 4-byte two's-complement value.
    static void AddInteger(TFieldDataObj* block, unsigned short id, long value);
    // The text of a length-prefixed string without its length byte; null or empty adds nothing.
    static void AddPString(TFieldDataObj* block, unsigned short id, const unsigned char* pstr);
    // The bytes of a zero-terminated string without the terminator; null or empty adds nothing.
    static void AddCString(TFieldDataObj* block, unsigned short id, const char* cstr);

    static unsigned short GetFieldCount(const TFieldDataObj* block);
    static unsigned short GetFieldID(const TFieldDataObj* block, unsigned short index);
    static unsigned long GetFieldSizeByIndex(const TFieldDataObj* block, unsigned short index);
    // Copies at most `max` data bytes of the field at `index` from `offset` on; returns the count copied.
    static unsigned long ReadFieldByIndex(const TFieldDataObj* block, unsigned short index,
                                          unsigned long offset, void* buf, unsigned long max);
    static unsigned long GetFieldByIndex(const TFieldDataObj* block, unsigned short index, void* buf,
                                         unsigned long max);

    // By id. When an id occurs more than once, which occurrence is found is not defined: walk by position
    // to see every one.
    static unsigned long GetFieldSize(const TFieldDataObj* block, unsigned short id);
    static unsigned long ReadField(const TFieldDataObj* block, unsigned short id, unsigned long offset,
                                   void* buf, unsigned long max);
    static unsigned long GetField(const TFieldDataObj* block, unsigned short id, void* buf,
                                  unsigned long max);
    // 1 byte: unsigned; 2 bytes: unsigned big-endian; 3 bytes: 0; 4 or more: the first 4 bytes signed.
    static long GetInteger(const TFieldDataObj* block, unsigned short id);
    // At most bufSize - 1 bytes after the length byte; a missing field gives the empty string.
    static void GetPString(const TFieldDataObj* block, unsigned short id, unsigned char* pstr,
                           unsigned long bufSize);
    // At most bufSize - 1 bytes, then a zero byte.
    static void GetCString(const TFieldDataObj* block, unsigned short id, char* cstr, unsigned long bufSize);

    // Empties the block (no handle). Null block: class 1, code 2.
    static void DeleteAllFields(TFieldDataObj* block);
    // The block's handle (created as an empty block when there is none); the block keeps ownership.
    static THdlObj* GetDataHandle(TFieldDataObj* block);
    // The block's handle, now the caller's; the block becomes empty.
    static THdlObj* DetachDataHandle(TFieldDataObj* block);
    // Replaces the handle (taking ownership of `data`) and reads it from `offset` on.
    static void SetDataHandle(TFieldDataObj* block, THdlObj* data, unsigned long offset);

    // Conveniences over the operations above for code that keeps bytes in QByteArrays.
    static void AddField(TFieldDataObj* block, unsigned short id, const QByteArray& data);
    static QByteArray GetFieldData(const TFieldDataObj* block, unsigned short id);
    static QByteArray GetFieldDataByIndex(const TFieldDataObj* block, unsigned short index);
    static bool HasField(const TFieldDataObj* block, unsigned short id);
    // A block wrapping a copy of received bytes / the block's whole wire form.
    static TFieldDataObj* NewFromBytes(const void* data, unsigned long size);
    static QByteArray GetBytes(const TFieldDataObj* block);
};

// Owning pointer for a field block.
struct TFieldDataObjDeleter {
    void operator()(TFieldDataObj* b) const { UFieldData::Dispose(b); }
};
using TFieldDataPtr = std::unique_ptr<TFieldDataObj, TFieldDataObjDeleter>;
