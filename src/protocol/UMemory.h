#pragma once
// Resizable, lockable byte blocks (handles) owned by their creator.

#include <cstdint>
#include <memory>

// Opaque; only UMemory operates on it.
struct THdlObj;

class UMemory {
public:
    // A block of `size` bytes of unspecified content / zero-filled. Fails with class 3, code 101 when the
    // memory cannot be had.
    static THdlObj* NewHandle(unsigned long size);
    static THdlObj* NewHandleClear(unsigned long size);
    // A block holding a copy of `size` bytes at `data`.
    static THdlObj* NewHandle(const void* data, unsigned long size);

    // Logical size; 0 for a null handle.
    static unsigned long GetSize(const THdlObj* h);
    // Changes the logical size; growing keeps the contents and zero-fills the new bytes.
    // Null handle: class 1, code 2; no memory: class 3, code 101 with the block unchanged.
    static void SetSize(THdlObj* h, unsigned long size);

    // Pins the block and returns the address of its first byte (valid until the matching Unlock and as
    // long as the size is not changed). Calls nest and must be balanced. Null handle: class 1, code 2.
    static void* Lock(THdlObj* h);
    static void Unlock(THdlObj* h);
    static bool IsLocked(const THdlObj* h);

    // The 16-bit value at `offset` in memory order; 0 when the two bytes lie beyond the logical size.
    static uint16_t ReadWord(const THdlObj* h, unsigned long offset);

    // Frees the block; null is allowed.
    static void Dispose(THdlObj* h);

    // Largest block the client ever asks for; larger requests fail as out of memory.
    static constexpr unsigned long kMaxSize = 0x7FFFFFFFul;
};

// Owning pointer for a handle.
struct THdlObjDeleter {
    void operator()(THdlObj* h) const { UMemory::Dispose(h); }
};
using THdlPtr = std::unique_ptr<THdlObj, THdlObjDeleter>;

// Pins a handle for the lifetime of the guard.
class StHandleLocker {
public:
    explicit StHandleLocker(THdlObj* h) : m_h(h), m_ptr(static_cast<uint8_t*>(UMemory::Lock(h))) {}
    ~StHandleLocker() { UMemory::Unlock(m_h); }
    StHandleLocker(const StHandleLocker&) = delete;
    StHandleLocker& operator=(const StHandleLocker&) = delete;
    uint8_t* Ptr() const { return m_ptr; }

private:
    THdlObj* m_h;
    uint8_t* m_ptr;
};
