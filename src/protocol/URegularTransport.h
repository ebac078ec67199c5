#pragma once
// The socket transport: a non-blocking IPv4 socket, connected directly or through a SOCKS 4 firewall,
// with asynchronous host look-ups, a send queue flushed on write events, and a look-ahead buffer that
// reads only the bytes the owner is waiting for. Reached through UTransport; the HTTP tunnel uses two.

#include "protocol/UTransport.h"

#include <QByteArray>

#include <cstdint>

struct TRegularTransportObj;

class URegularTransport {
public:
    // protocol 1 = stream, 2 = datagram; anything else fails with class 8, code 107.
    static TRegularTransportObj* New(unsigned long protocol, unsigned long options);
    static TRegularTransportObj* NewFromConnectedSocket(int descriptor);
    static void Dispose(TRegularTransportObj* t);

    // Notifications go to `proc` as (context, object, number); a null proc drops them.
    static void SetMessageHandler(TRegularTransportObj* t, TMessageProc proc, void* context, void* object);
    // The monitor is told `reportAs` as its transport.
    static void SetDataMonitor(TRegularTransportObj* t, TTransportMonitorProc proc, TTransportObj* reportAs);
    static void PostMessage(TRegularTransportObj* t, unsigned long number, const void* data,
                            unsigned long size);

    static void StartConnect(TRegularTransportObj* t, const void* address, unsigned long size);
    static void StartConnectThruFirewall(TRegularTransportObj* t, const void* address, unsigned long size,
                                         const void* firewallAddress, unsigned long firewallSize);
    static unsigned short GetConnectStatus(TRegularTransportObj* t);
    static bool IsConnected(TRegularTransportObj* t);
    static void Disconnect(TRegularTransportObj* t);
    static void StartDisconnect(TRegularTransportObj* t);

    // Binds to the kind-2 record (address 0 = any, port 0 = any) and listens; 104 reports each caller.
    static void Listen(TRegularTransportObj* t, const void* address, unsigned long size);
    // A new connected transport for a pending incoming connection, or null. When `addressOut` is given and
    // *sizeInOut is at least 12, the caller's address is written as a kind-2 record and *sizeInOut set to 12.
    static TRegularTransportObj* Accept(TRegularTransportObj* t, void* addressOut, unsigned long* sizeInOut);
    // The socket's own address as a 12-byte kind-2 record; `size` must be at least 16. Returns 12.
    static unsigned long GetLocalAddress(TRegularTransportObj* t, void* out, unsigned long size);

    static unsigned long GetBufferSize(const void* buffer);
    static void SendBuffer(TRegularTransportObj* t, void* buffer);
    static void Send(TRegularTransportObj* t, const void* data, unsigned long size);
    static bool ReceiveBuffer(TRegularTransportObj* t, void*& buffer, unsigned long& size);
    static unsigned long Receive(TRegularTransportObj* t, void* buffer, unsigned long max);
    static unsigned long GetReceiveSize(TRegularTransportObj* t);
    static unsigned long GetUnsentSize(TRegularTransportObj* t);
    static int GetCloseError(TRegularTransportObj* t);
    static void NotifyReadyToSend(TRegularTransportObj* t);
    static bool IsReadyToReceive(TRegularTransportObj* t, unsigned long count);
    static bool IsReadyToSend(TRegularTransportObj* t);
    static bool WaitToReceive(TRegularTransportObj* t, int ms);
    static void SendWithoutDelay(TRegularTransportObj* t);
    // Sets the receive watermark; when not 0, 100 is posted once `count` bytes can be received.
    static void NotifyReadyToReceive(TRegularTransportObj* t, unsigned long count);

    // The bytes still queued for sending, in order, removed from the queue (the tunnel salvages them).
    static QByteArray TakeUnsent(TRegularTransportObj* t);

    static SIPAddress GetDefaultIPAddress();
};

namespace Socks4 {
// The 10-byte connect request for an IPv4 destination (port in host order, address in network order).
QByteArray MakeRequest(const uint8_t destination[4], uint16_t port);
// True when `reply` is exactly 8 bytes, starts with 0 or 4, and its second byte is 90 (granted).
bool IsGranted(const uint8_t* reply, unsigned long size);
} // namespace Socks4
