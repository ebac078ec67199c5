#pragma once
// A borrowed run of bytes handed to the hash, cipher and random operations.

#include <cstdint>

struct DataBuffer {
    unsigned char* data = nullptr;
    uint32_t size = 0; // in bytes

    constexpr DataBuffer() = default;
    DataBuffer(void* bytes, uint32_t length) : data(static_cast<unsigned char*>(bytes)), size(length) {}
    // Keys and messages are only read; the operations that write (Encode, Decode, GetBytes) need a
    // buffer made from writable memory.
    DataBuffer(const void* bytes, uint32_t length)
        : data(static_cast<unsigned char*>(const_cast<void*>(bytes))), size(length) {}
};
