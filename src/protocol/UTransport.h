#pragma once
// The non-blocking byte stream every network user of the client works with: a socket (direct or through a
// SOCKS 4 firewall) or an HTTP tunnel, chosen when the object is made. Events reach the owner as numbered
// notifications posted through the Qt event loop, never from inside the call that caused them.

#include "protocol/TransportAddress.h"

#include <cstdint>

struct TTransportObj;

// Notification numbers, posted to the message handler as (context, object, number, no data).
enum : unsigned long {
    kTransportMsg_DataArrived = 100,
    kTransportMsg_WakeUp = 101,
    kTransportMsg_ReadyToSend = 102,
    kTransportMsg_Closed = 103,
    kTransportMsg_ConnectionRequest = 104,
    kTransportMsg_Connected = 105,
    kTransportMsg_ConnectFailed = 106,
};

// Status numbers of GetConnectStatus.
enum : unsigned short {
    kTransportStatus_Connecting = 1,
    kTransportStatus_TunnelConnecting = 2,
    kTransportStatus_Connected = 3,
};

// `object` is the TTransportObj (or whatever object the handler was installed for); `data` is a copy owned
// by the queue and valid only during the call.
using TMessageProc = void (*)(void* context, void* object, unsigned long msg, const void* data,
                              unsigned long dataSize);
// Told of every byte sent (outgoing) and received on the transport.
using TTransportMonitorProc = void (*)(TTransportObj* t, const void* data, unsigned long size, bool outgoing);

// A 4-byte IPv4 address in network order.
struct SIPAddress {
    uint8_t bytes[4] = {0, 0, 0, 0};
};

// Offset and length of one part of a URL; both 0 when the part is absent or empty.
struct SURLPart {
    unsigned long offset = 0;
    unsigned long size = 0;
};

// The parts of a `vantrel:` URL as texts (empty when absent).
struct SURLTexts {
    QByteArray login;
    QByteArray password;
    QByteArray address;
    QByteArray path;
};

// Proxy kinds of GetProxyServerAddress.
enum : unsigned long {
    kProxy_HTTP = 1,
    kProxy_HTTPS = 2,
    kProxy_FTP = 3,
    kProxy_Gopher = 4,
    kProxy_SOCKS = 5,
};

class UTransport {
public:
    // protocol 1 = stream, 2 = datagram; `regular` picks the socket transport, else the HTTP tunnel.
    static TTransportObj* New(unsigned long protocol, bool regular, unsigned long options);
    // Wraps an already connected stream socket descriptor (tests, socket pairs); takes ownership of it.
    static TTransportObj* NewFromConnectedSocket(int descriptor);
    static void Dispose(TTransportObj* t); // null is ignored

    static void SetMessageHandler(TTransportObj* t, TMessageProc proc, void* context);
    static void SetDataMonitor(TTransportObj* t, TTransportMonitorProc proc);
    // Posts `number` with a copy of `data` to the handler through the event loop; priority is not used.
    static void PostMessage(TTransportObj* t, unsigned long number, const void* data = nullptr,
                            unsigned long size = 0, unsigned long priority = 0);
    static bool IsRegular(TTransportObj* t);

    static void StartConnect(TTransportObj* t, const void* address, unsigned long size,
                             unsigned long maxSecs);
    static void StartConnectThruFirewall(TTransportObj* t, const void* address, unsigned long size,
                                         const void* firewallAddress, unsigned long firewallSize,
                                         unsigned long maxSecs, unsigned long options);
    // 1 connecting (2 while a tunnel connects), 3 connected; a failed connect raises its error.
    static unsigned short GetConnectStatus(TTransportObj* t);
    static bool IsConnected(TTransportObj* t);
    static void Disconnect(TTransportObj* t);
    // Disconnects once everything queued has been written (the socket transport; a tunnel disconnects).
    static void StartDisconnect(TTransportObj* t);

    // Socket transport only (class 1, code 2 for a tunnel): listening, accepting, the local address.
    static void Listen(TTransportObj* t, const void* address, unsigned long size);
    static TTransportObj* Accept(TTransportObj* t, void* addressOut, unsigned long* sizeInOut);
    static unsigned long GetLocalAddress(TTransportObj* t, void* out, unsigned long size);

    // Transport buffers: a data area that carries its own size; SendBuffer takes ownership.
    static void* NewBuffer(unsigned long size);
    static void DisposeBuffer(void* buffer); // null is ignored
    static unsigned long GetBufferSize(const void* buffer);

    // Takes ownership of the buffer in every case, even when it raises.
    static void SendBuffer(TTransportObj* t, void* buffer);
    static void Send(TTransportObj* t, const void* data, unsigned long size);
    // True and a new transport buffer (the caller's) holding everything available, or false.
    static bool ReceiveBuffer(TTransportObj* t, void*& buffer, unsigned long& size);
    static unsigned long Receive(TTransportObj* t, void* buffer, unsigned long max);
    static unsigned long GetReceiveSize(TTransportObj* t);
    static unsigned long GetUnsentSize(TTransportObj* t);
    // Why a closed connection ended: 0 for an orderly close after the peer took everything we wrote, else
    // the system error (a reset, a refused write, our bytes left unread). The tunnel cannot tell: 0.
    static int GetCloseError(TTransportObj* t);
    static void NotifyReadyToSend(TTransportObj* t);
    // True when `count` bytes can be received now; otherwise 100 is posted once they are there.
    static bool IsReadyToReceive(TTransportObj* t, unsigned long count);
    static bool IsReadyToSend(TTransportObj* t);
    // Waits at most `ms` milliseconds for bytes to receive: true once some are there (or the peer closed).
    // For a reply due within microseconds, cheaper than a round of the event loop. The tunnel never waits.
    static bool WaitToReceive(TTransportObj* t, int ms);
    // Small sends go out at once instead of waiting for the acknowledgement of the one before (which a
    // peer may hold back while it waits for this one): for a conversation of short messages. The tunnel
    // leaves its sends as they are.
    static void SendWithoutDelay(TTransportObj* t);

    // Static helpers.
    static void Init();
    // Lets closing tunnel channels drain for at most 2000 ms, then frees them; call before the event loop
    // ends.
    static void Cleanup();
    static bool HasTCP() { return true; }
    static SIPAddress GetDefaultIPAddress();
    static unsigned long CleanUpAddressText(unsigned long kind, const void* text, unsigned long size,
                                            void* out, unsigned long max);
    static uint16_t GetPortFromAddressText(unsigned long kind, const void* text, unsigned long size);
    // The configured proxy for `kind` as "host[:port]" text; 0 when there is none or `host` bypasses it.
    static unsigned long GetProxyServerAddress(unsigned long kind, void* out, unsigned long max,
                                               const void* host = nullptr, unsigned long hostSize = 0);
    static bool RegisterProtocol(const char* scheme);
    // Hands url[start, end) (the whole url when both are null) to the desktop's opener; writes back the slice
    // used.
    static bool LaunchURL(const void* url, unsigned long size, unsigned long* startInOut = nullptr,
                          unsigned long* endInOut = nullptr);

    // `vantrel:` URL grammar: false when the text is not a URL.
    static bool _GetLoginPassURLAddress(const void* url, unsigned long size, SURLPart& login,
                                        SURLPart& password, SURLPart& address, SURLPart& path);
    static bool _GetURLAddress(const void* url, unsigned long size, unsigned long& addressOffset,
                               unsigned long& addressSize);
    // The same split, giving the parts' texts.
    static bool SplitLoginPassURL(const QByteArray& url, SURLTexts& out);
    // Takes the password out of a `vantrel:` URL found in `text`, in place and leaving no copy behind:
    // "vantrel://login:secret@host" reads "vantrel://login:@host". For a program's own arguments, which
    // any local user can read (ps, /proc/PID/cmdline).
    static void EraseURLPasswordInPlace(char* text);
};
