/*
 * Implements growable byte blocks reached through an opaque handle that keeps the logical size
 * apart from the bytes allocated. The creation functions share one allocator, and growth goes from
 * SetSize into reserve, so a block may move whenever it grows. Failures are raised through __Fail,
 * while asking a null handle for its size or a word gives 0.
 */
#include "protocol/UMemory.h"

#include "base/SError.h"

#include <cstdlib>
#include <cstring>

struct THdlObj {
    uint8_t* data = nullptr;
    unsigned long size = 0;     // logical size
    unsigned long capacity = 0; // bytes allocated
    unsigned lockCount = 0;
};

namespace {

[[noreturn]] void failNoMemory() {
    __Fail(ErrClass::Memory, 101);
}

void requireHandle(const THdlObj* h) {
    if (!h) __Fail(ErrClass::General, 2);
}

// Grows the allocation to hold at least `size` bytes. Growth is geometric so that a block built by many
// small appends (a field block) is not copied on every append.
void reserve(THdlObj* h, unsigned long size) {
    if (size <= h->capacity) return;
    if (size > UMemory::kMaxSize) failNoMemory();
    // Half as much again: a capacity of 100 asked for 101 becomes 150, while a first request for 5
    // bytes is raised to 16.
    unsigned long want = h->capacity + h->capacity / 2;
    if (want < size || want > UMemory::kMaxSize) want = size;
    if (want < 16) want = 16;
    auto* p = static_cast<uint8_t*>(std::realloc(h->data, want));
    if (!p) {
        // A failed realloc leaves the old block valid, so the exact size can still be tried; the
        // handle's fields change only after success.
        p = static_cast<uint8_t*>(std::realloc(h->data, size));
        if (!p) failNoMemory();
        want = size;
    }
    h->data = p;
    h->capacity = want;
}

THdlObj* newHandle(unsigned long size, bool clear) {
    auto* h = new (std::nothrow) THdlObj;
    if (!h) failNoMemory();
    if (size) {
        try {
            if (size > UMemory::kMaxSize) failNoMemory();
            h->data = static_cast<uint8_t*>(clear ? std::calloc(size, 1) : std::malloc(size));
            if (!h->data) failNoMemory();
        } catch (...) {
            delete h;
            throw;
        }
        h->capacity = size;
        h->size = size;
    }
    return h;
}

} // namespace

THdlObj* UMemory::NewHandle(unsigned long size) {
    return newHandle(size, false);
}

THdlObj* UMemory::NewHandleClear(unsigned long size) {
    return newHandle(size, true);
}

THdlObj* UMemory::NewHandle(const void* data, unsigned long size) {
    THdlObj* h = newHandle(size, false);
    if (size) std::memcpy(h->data, data, size);
    return h;
}

unsigned long UMemory::GetSize(const THdlObj* h) {
    return h ? h->size : 0;
}

void UMemory::SetSize(THdlObj* h, unsigned long size) {
    requireHandle(h);
    if (size > h->size) {
        reserve(h, size);
        // Also clears bytes left from before a shrink: going from 10 to 4 to 8 zeroes bytes 4 to 7
        // without reallocating.
        std::memset(h->data + h->size, 0, size - h->size);
    }
    h->size = size;
}

void* UMemory::Lock(THdlObj* h) {
    requireHandle(h);
    ++h->lockCount;
    return h->data;
}

void UMemory::Unlock(THdlObj* h) {
    if (h && h->lockCount) --h->lockCount;
}

bool UMemory::IsLocked(const THdlObj* h) {
    return h && h->lockCount;
}

uint16_t UMemory::ReadWord(const THdlObj* h, unsigned long offset) {
    // Testing the offset first keeps the unsigned subtraction from wrapping.
    if (!h || offset > h->size || h->size - offset < 2) return 0;
    uint16_t v;
    std::memcpy(&v, h->data + offset, 2);
    return v;
}

void UMemory::Dispose(THdlObj* h) {
    if (!h) return;
    std::free(h->data);
    delete h;
}
