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

// Everything waiting, taken into a new buffer owned by the caller: `waiting()` says how much there is and
// `receive(data, max)` copies it out. False, with no buffer, when nothing could be taken.
template <class WaitingFn, class ReceiveFn>
bool ReceiveIntoNew(void*& buffer, unsigned long& size, WaitingFn waiting, ReceiveFn receive) {
    buffer = nullptr;
    size = 0;
    const unsigned long available = waiting();
    if (available == 0) return false;
    void* block = New(available);
    const unsigned long n = receive(block, available);
    if (n == 0) {
        Dispose(block);
        return false;
    }
    HeaderOf(block)->size = n;
    buffer = block;
    size = n;
    return true;
}

} // namespace TransportBuffer
