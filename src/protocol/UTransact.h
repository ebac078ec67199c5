#pragma once
// The transaction engine: one connection to a server over a transport. It performs the opening handshake,
// frames outgoing field blocks as transactions, reassembles incoming ones (which may arrive in several
// parts), matches replies to their requests, holds the server's own transactions until they are claimed,
// times out requests, and runs everything through the connection cipher once a secured login installed it.
//
// Handshake, client to server (12 bytes): "TRTP", sub-protocol tag, u16 version 1, u16 sub-version.
// Handshake, server to client (8 bytes):  "TRTP", u32 error code (0 = accepted).
// Transaction header (20 bytes, before every part, big-endian):
//   u8 flags (key-change count on a secured connection) | u8 is-reply | u16 type | u32 id | u32 error code |
//   u32 total size | u32 part size
// followed by `part size` data bytes; the parts of one transaction concatenated form its field block.

#include "protocol/UFieldData.h"
#include "protocol/UTransport.h"

#include <cstdint>

struct TTransactObj;
struct TTransactSessionObj;

// Largest total size and part size accepted from the server.
extern unsigned long _gTransactMaxReceiveSize;

namespace Transact {
constexpr unsigned long kHeaderSize = 20;
constexpr unsigned long kClientHandshakeSize = 12;
constexpr unsigned long kServerHandshakeSize = 8;
constexpr unsigned long kHandshakeTimeout = 20000;       // ms
constexpr unsigned long kDefaultSessionTimeout = 200000; // ms
constexpr unsigned long kMaxReceiveSize = 2097152;
// A server may not make the client hold more than this in transactions it has begun but not finished.
constexpr unsigned long kMaxIncompleteReceive = 16ul * 1024 * 1024;

// Status numbers of GetConnectStatus.
constexpr unsigned short kStatusConnecting = 1;
constexpr unsigned short kStatusHandshaking = 2;
constexpr unsigned short kStatusEstablished = 3;
} // namespace Transact

class UTransact {
public:
    // Creates the connection and its transport (protocol 1 = stream; `regular` false for the HTTP tunnel).
    static TTransactObj* New(unsigned long protocol, bool regular, unsigned long options);
    // Frees every record, the timers and the transport, and drops notifications still queued for the
    // handler. Null is ignored. Sessions should be disposed first; any left are cut off from the connection.
    static void Dispose(TTransactObj* t);

    static TTransportObj* GetTransport(TTransactObj* t);
    // Receives the transport's notifications (100..106), re-posted with the TTransactObj as the object.
    static void SetMessageHandler(TTransactObj* t, TMessageProc proc, void* context);
    // `subTag` is the four handshake bytes read as a big-endian number ("VNTL" = 0x564E544C).
    static void SetVersion(TTransactObj* t, unsigned long subTag, unsigned short subVersion);

    static void StartConnect(TTransactObj* t, const void* address, unsigned long size, unsigned long maxSecs);
    // 1 transport connecting, 2 handshake in progress, 3 established. Fails with class 8, code 102 when the
    // transport is lost during the handshake, class 1, code 8 for a reply that is not "TRTP", class 1,
    // code 7 when the server refuses, class 8, code 111 when it does not answer in time.
    static unsigned short GetConnectStatus(TTransactObj* t);
    static bool IsConnected(TTransactObj* t);
    static void Disconnect(TTransactObj* t); // null is ignored

    // One-way request: a fresh id, no reply awaited (a reply, if any, is dropped). Null data sends an
    // empty field block.
    static void SendTransaction(TTransactObj* t, unsigned short type, TFieldDataObj* data);

    static TTransactSessionObj* NewSendSession(TTransactObj* t, unsigned short type);
    // Sends the whole block as the session's transaction; a send session's timer starts once it is sent.
    static void SendSessionData(TTransactSessionObj* s, TFieldDataObj* data);
    // True once the incoming transaction is complete. Fails with class 8, code 111 when the timer fired.
    static bool IsSessionReceiveComplete(TTransactSessionObj* s);
    // Moves the received bytes into `data`; without received bytes `data` is emptied.
    static void ReceiveSessionData(TTransactSessionObj* s, TFieldDataObj* data);
    static unsigned short GetSessionReceiveType(TTransactSessionObj* s);
    static unsigned long GetSessionReceiveError(TTransactSessionObj* s);
    static unsigned long GetSessionReceiveSize(TTransactSessionObj* s);
    static unsigned long GetSessionReceiveTransferedSize(TTransactSessionObj* s);
    // Claims the oldest unclaimed incoming request of `type` (0 = any); with completeOnly 1 only a
    // completely received one. Null when there is none.
    static TTransactSessionObj* NewReceiveSession(TTransactObj* t, unsigned short type,
                                                  unsigned short completeOnly);
    static void SetSessionTimeout(TTransactSessionObj* s, unsigned long ms);
    static void DisposeSession(TTransactSessionObj* s); // null is ignored
};
