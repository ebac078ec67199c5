#include "protocol/UTransport.h"

#include "base/SError.h"
#include "protocol/TransportBuffer.h"
#include "protocol/UHttpTransport.h"
#include "protocol/URegularTransport.h"

// The facade object: the implementation and which kind it is.
struct TTransportObj {
    bool regular = true;
    TRegularTransportObj* socket = nullptr;
    THttpTransportObj* tunnel = nullptr;
    TMessageProc proc = nullptr;
    void* context = nullptr;

    ~TTransportObj() {
        URegularTransport::Dispose(socket);
        UHttpTransport::Dispose(tunnel);
    }
};

namespace {

TTransportObj* checked(TTransportObj* t) {
    if (!t) __Fail(1, 2);
    return t;
}

TRegularTransportObj* socketOf(TTransportObj* t) {
    if (!checked(t)->regular) __Fail(1, 2);
    return t->socket;
}

} // namespace

TTransportObj* UTransport::New(unsigned long protocol, bool regular, unsigned long options) {
    auto t = std::make_unique<TTransportObj>();
    t->regular = regular;
    if (regular)
        t->socket = URegularTransport::New(protocol, options);
    else
        t->tunnel = UHttpTransport::New(protocol, options);
    return t.release();
}

TTransportObj* UTransport::NewFromConnectedSocket(int descriptor) {
    auto t = std::make_unique<TTransportObj>();
    t->socket = URegularTransport::NewFromConnectedSocket(descriptor);
    return t.release();
}

void UTransport::Dispose(TTransportObj* t) {
    delete t;
}

void UTransport::SetMessageHandler(TTransportObj* t, TMessageProc proc, void* context) {
    checked(t)->proc = proc;
    t->context = context;
    if (t->regular)
        URegularTransport::SetMessageHandler(t->socket, proc, context, t);
    else
        UHttpTransport::SetMessageHandler(t->tunnel, proc, context, t);
}

void UTransport::SetDataMonitor(TTransportObj* t, TTransportMonitorProc proc) {
    if (checked(t)->regular)
        URegularTransport::SetDataMonitor(t->socket, proc, t);
    else
        UHttpTransport::SetDataMonitor(t->tunnel, proc, t);
}

void UTransport::PostMessage(TTransportObj* t, unsigned long number, const void* data, unsigned long size,
                             unsigned long /*priority*/) {
    if (checked(t)->regular)
        URegularTransport::PostMessage(t->socket, number, data, size);
    else
        UHttpTransport::PostMessage(t->tunnel, number, data, size);
}

bool UTransport::IsRegular(TTransportObj* t) {
    return checked(t)->regular;
}

void UTransport::StartConnect(TTransportObj* t, const void* address, unsigned long size,
                              unsigned long /*maxSecs*/) {
    if (checked(t)->regular)
        URegularTransport::StartConnect(t->socket, address, size);
    else
        UHttpTransport::StartConnect(t->tunnel, address, size);
}

void UTransport::StartConnectThruFirewall(TTransportObj* t, const void* address, unsigned long size,
                                          const void* firewallAddress, unsigned long firewallSize,
                                          unsigned long /*maxSecs*/, unsigned long /*options*/) {
    if (checked(t)->regular)
        URegularTransport::StartConnectThruFirewall(t->socket, address, size, firewallAddress, firewallSize);
    else
        UHttpTransport::StartConnectThruFirewall(t->tunnel, address, size, firewallAddress, firewallSize);
}

unsigned short UTransport::GetConnectStatus(TTransportObj* t) {
    return checked(t)->regular ? URegularTransport::GetConnectStatus(t->socket)
                               : UHttpTransport::GetConnectStatus(t->tunnel);
}

bool UTransport::IsConnected(TTransportObj* t) {
    return checked(t)->regular ? URegularTransport::IsConnected(t->socket)
                               : UHttpTransport::IsConnected(t->tunnel);
}

void UTransport::Disconnect(TTransportObj* t) {
    if (checked(t)->regular)
        URegularTransport::Disconnect(t->socket);
    else
        UHttpTransport::Disconnect(t->tunnel);
}

void UTransport::StartDisconnect(TTransportObj* t) {
    if (checked(t)->regular)
        URegularTransport::StartDisconnect(t->socket);
    else
        UHttpTransport::Disconnect(t->tunnel); // a tunnel's close already lets its channels drain
}

void UTransport::Listen(TTransportObj* t, const void* address, unsigned long size) {
    URegularTransport::Listen(socketOf(t), address, size);
}

TTransportObj* UTransport::Accept(TTransportObj* t, void* addressOut, unsigned long* sizeInOut) {
    TRegularTransportObj* accepted = URegularTransport::Accept(socketOf(t), addressOut, sizeInOut);
    if (!accepted) return nullptr;
    auto wrapper = std::make_unique<TTransportObj>();
    wrapper->socket = accepted;
    return wrapper.release();
}

unsigned long UTransport::GetLocalAddress(TTransportObj* t, void* out, unsigned long size) {
    return URegularTransport::GetLocalAddress(socketOf(t), out, size);
}

void* UTransport::NewBuffer(unsigned long size) {
    return TransportBuffer::New(size);
}

void UTransport::DisposeBuffer(void* buffer) {
    TransportBuffer::Dispose(buffer);
}

unsigned long UTransport::GetBufferSize(const void* buffer) {
    return TransportBuffer::Size(buffer);
}

void UTransport::SendBuffer(TTransportObj* t, void* buffer) {
    if (!t) {
        TransportBuffer::Dispose(buffer);
        __Fail(1, 2);
    }
    if (t->regular)
        URegularTransport::SendBuffer(t->socket, buffer);
    else
        UHttpTransport::SendBuffer(t->tunnel, buffer);
}

void UTransport::Send(TTransportObj* t, const void* data, unsigned long size) {
    if (checked(t)->regular)
        URegularTransport::Send(t->socket, data, size);
    else
        UHttpTransport::Send(t->tunnel, data, size);
}

bool UTransport::ReceiveBuffer(TTransportObj* t, void*& buffer, unsigned long& size) {
    return checked(t)->regular ? URegularTransport::ReceiveBuffer(t->socket, buffer, size)
                               : UHttpTransport::ReceiveBuffer(t->tunnel, buffer, size);
}

unsigned long UTransport::Receive(TTransportObj* t, void* buffer, unsigned long max) {
    return checked(t)->regular ? URegularTransport::Receive(t->socket, buffer, max)
                               : UHttpTransport::Receive(t->tunnel, buffer, max);
}

unsigned long UTransport::GetReceiveSize(TTransportObj* t) {
    return checked(t)->regular ? URegularTransport::GetReceiveSize(t->socket)
                               : UHttpTransport::GetReceiveSize(t->tunnel);
}

int UTransport::GetCloseError(TTransportObj* t) {
    return checked(t)->regular ? URegularTransport::GetCloseError(t->socket) : 0;
}

unsigned long UTransport::GetUnsentSize(TTransportObj* t) {
    return checked(t)->regular ? URegularTransport::GetUnsentSize(t->socket)
                               : UHttpTransport::GetUnsentSize(t->tunnel);
}

void UTransport::NotifyReadyToSend(TTransportObj* t) {
    if (checked(t)->regular)
        URegularTransport::NotifyReadyToSend(t->socket);
    else
        UHttpTransport::NotifyReadyToSend(t->tunnel);
}

bool UTransport::IsReadyToReceive(TTransportObj* t, unsigned long count) {
    return checked(t)->regular ? URegularTransport::IsReadyToReceive(t->socket, count)
                               : UHttpTransport::IsReadyToReceive(t->tunnel, count);
}

bool UTransport::WaitToReceive(TTransportObj* t, int ms) {
    return checked(t)->regular && URegularTransport::WaitToReceive(t->socket, ms);
}

void UTransport::SendWithoutDelay(TTransportObj* t) {
    if (checked(t)->regular) URegularTransport::SendWithoutDelay(t->socket);
}

bool UTransport::IsReadyToSend(TTransportObj* t) {
    return checked(t)->regular ? URegularTransport::IsReadyToSend(t->socket)
                               : UHttpTransport::IsReadyToSend(t->tunnel);
}

void UTransport::Init() {}

void UTransport::Cleanup() {
    UHttpTransport::DrainClosingChannels();
}

SIPAddress UTransport::GetDefaultIPAddress() {
    return URegularTransport::GetDefaultIPAddress();
}
