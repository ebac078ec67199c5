/*
 * Allocates and frees raw buffers whose size and queue progress sit in a Header just ahead of the
 * pointer that callers hold. HeaderOf steps back exactly one Header, so it must be given a pointer
 * that came from New.
 */
#include "protocol/TransportBuffer.h"

#include "base/SError.h"

#include <cstdlib>
#include <limits>
#include <new>

namespace TransportBuffer {

void* New(unsigned long size) {
    // Keeps the addition below from wrapping round to a tiny allocation.
    if (size > std::numeric_limits<size_t>::max() - sizeof(Header)) __Fail(3, 101);
    void* block = std::malloc(sizeof(Header) + size);
    if (!block) __Fail(3, 101);
    auto* header = new (block) Header;
    header->size = size;
    return header + 1;
}

void Dispose(void* buffer) {
    if (!buffer) return;
    Header* header = HeaderOf(buffer);
    header->~Header();
    std::free(header);
}

Header* HeaderOf(void* buffer) {
    return static_cast<Header*>(buffer) - 1;
}

const Header* HeaderOf(const void* buffer) {
    return static_cast<const Header*>(buffer) - 1;
}

unsigned long Size(const void* buffer) {
    return buffer ? HeaderOf(buffer)->size : 0;
}

} // namespace TransportBuffer
