#pragma once
// Transport buffers: a data area that carries its own size and the bookkeeping of a send queue.
// The pointer handed out is the data area; the header sits just before it.

#include <cstddef>

namespace TransportBuffer {

struct alignas(16) Header {
    unsigned long size = 0;    // bytes of data
    unsigned long written = 0; // bytes already written to the system when queued
};

void* New(unsigned long size); // raises class 3, code 101 when memory runs out
void Dispose(void* buffer);    // null is ignored
Header* HeaderOf(void* buffer);
const Header* HeaderOf(const void* buffer);
unsigned long Size(const void* buffer); // 0 for null

} // namespace TransportBuffer
