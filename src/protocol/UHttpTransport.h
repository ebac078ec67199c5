#pragma once
// The HTTP tunnel transport: the same byte stream and notifications as the socket transport, carried by
// two HTTP/1.0 requests that a web proxy passes on. The send channel carries one long POST whose body is
// the client-to-server chunk stream; the receive channel carries one GET whose response body is the
// server-to-client chunk stream. Both name the same random tunnel id. Lost channels are reopened without
// the owner noticing. Reached through UTransport::New(protocol, false, options).

#include "protocol/UTransport.h"

#include <QByteArray>

struct THttpTransportObj;

class UHttpTransport {
public:
    static THttpTransportObj* New(unsigned long protocol, unsigned long options);
    static void Dispose(THttpTransportObj* t);

    static void SetMessageHandler(THttpTransportObj* t, TMessageProc proc, void* context, void* object);
    static void SetDataMonitor(THttpTransportObj* t, TTransportMonitorProc proc, TTransportObj* reportAs);
    static void PostMessage(THttpTransportObj* t, unsigned long number, const void* data, unsigned long size);

    static void StartConnect(THttpTransportObj* t, const void* address, unsigned long size);
    // Both channels connect through the SOCKS firewall (reopened channels connect directly).
    static void StartConnectThruFirewall(THttpTransportObj* t, const void* address, unsigned long size,
                                         const void* firewallAddress, unsigned long firewallSize);
    // 1 before StartConnect, 2 while connecting, 3 established; class 8, code 111 when the connect timed out.
    static unsigned short GetConnectStatus(THttpTransportObj* t);
    static bool IsConnected(THttpTransportObj* t);
    static void Disconnect(THttpTransportObj* t);

    static void SendBuffer(THttpTransportObj* t, void* buffer);
    static void Send(THttpTransportObj* t, const void* data, unsigned long size);
    static bool ReceiveBuffer(THttpTransportObj* t, void*& buffer, unsigned long& size);
    static unsigned long Receive(THttpTransportObj* t, void* buffer, unsigned long max);
    static unsigned long GetReceiveSize(THttpTransportObj* t);
    static unsigned long GetUnsentSize(THttpTransportObj* t);
    static void NotifyReadyToSend(THttpTransportObj* t);
    static bool IsReadyToReceive(THttpTransportObj* t, unsigned long count);
    static bool IsReadyToSend(THttpTransportObj* t);

    // The tunnel id as written in the requests (36 characters).
    static QByteArray GetTunnelIdText(THttpTransportObj* t);

    // Shortens the connect timeout, idle flush and keep-alive times (tests); 0 restores a default.
    static void SetTimingForTesting(int connectTimeoutMs, int idleFlushMs, int keepAliveMs);

    // At program exit: keeps processing events for at most 2000 ms while closing channels still have
    // bytes to send, then frees them.
    static void DrainClosingChannels();
};
