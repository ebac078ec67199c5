#pragma once
// Inside the transaction engine: the connection and session objects and the byte stream they run on.
// Shared with the engine's tests and fuzz target, which drive it through a scripted stream.

#include "protocol/TransportNotifier.h"
#include "protocol/UMemory.h"
#include "protocol/UTransact.h"

#include <QTimer>

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <unordered_map>

// The byte stream under a connection: a transport in the program, a scripted stream in tests.
class TransactLink {
public:
    virtual ~TransactLink() = default;
    virtual TTransportObj* Transport() { return nullptr; }
    virtual void StartConnect(const void* address, unsigned long size, unsigned long maxSecs) = 0;
    virtual unsigned short GetConnectStatus() = 0;
    virtual bool IsConnected() = 0;
    virtual void Disconnect() = 0;
    // True when `count` bytes can be received now; otherwise the link reports 100 once they can.
    virtual bool IsReadyToReceive(unsigned long count) = 0;
    virtual unsigned long Receive(void* buffer, unsigned long max) = 0;
    virtual void Send(const void* data, unsigned long size) = 0;
    // Takes ownership of a UTransport::NewBuffer buffer.
    virtual void SendBuffer(void* buffer) = 0;
    // Queues a wake-up (101) for the engine, so its owner runs a processing pass.
    virtual void PostWakeUp() = 0;
    // Queues a data-arrived notification (100) for the engine: the pump stopped reading while the owner
    // had a backlog, and the backlog is gone.
    virtual void PostDataArrived() = 0;
};

enum class TransactRecordKind : uint8_t {
    RequestBeingSent, // outgoing request of a send session
    AwaitedReply,     // collects the reply with the request's id
    IncomingRequest,  // a transaction the server started
    ReplyBeingSent,   // the answer of a receive session, same id as its incoming request
};

struct STransactRecord;
using TransactRecordList = std::list<std::unique_ptr<STransactRecord>>;

struct STransactRecord {
    TransactRecordKind kind = TransactRecordKind::RequestBeingSent;
    uint16_t type = 0;
    uint32_t id = 0;
    uint32_t totalSize = 0;
    uint32_t transferred = 0; // received so far, or sent so far for the outgoing kinds
    uint32_t errorCode = 0;
    THdlPtr data; // the reassembled field-block bytes
    bool headerSeen = false;
    bool claimed = false;

    // Bookkeeping of the connection: the record's place in its list, whether it is in the index of
    // transactions being received, and what it adds to the bytes held in unfinished transactions.
    TransactRecordList::iterator self;
    bool indexed = false;
    uint32_t held = 0;
    uint32_t waiting = 0; // what it adds to the complete incoming transactions not yet disposed of
};

// A decoded transaction header.
struct STransactHeader {
    uint8_t flags = 0;
    uint8_t isReply = 0;
    uint16_t type = 0;
    uint32_t id = 0;
    uint32_t errorCode = 0;
    uint32_t totalSize = 0;
    uint32_t partSize = 0;
};

struct TTransactObj {
    std::unique_ptr<TransactLink> link;
    TransportNotifier notifier; // forwards notifications to the owner

    uint32_t idCounter = 0;     // last id handed out
    TransactRecordList records; // in creation order
    std::set<TTransactSessionObj*> sessions;
    // Unfinished awaited replies and incoming requests by (is-reply, id): where a received part goes.
    std::unordered_map<uint64_t, STransactRecord*> receiving;
    uint64_t incompleteHeld = 0; // bytes received of unfinished transactions
    // Complete incoming transactions the owner has not disposed of yet (bytes plus a per-record charge), and
    // whether the pump stopped reading because of them.
    uint64_t waitingHeld = 0;
    bool readPaused = false;
    bool resumePosted = false; // a data-arrived notification for the resumed reading is on its way
    uint64_t repliesIn = 0;    // reply parts taken in so far (a pump outside a notification reports them)

    // Receive state: the header of the part being received and how far its data has come.
    uint8_t headerBytes[Transact::kHeaderSize] = {};
    uint32_t headerHave = 0;
    bool inPart = false;
    STransactHeader part;
    uint32_t partRemaining = 0;
    uint32_t partReceived = 0;
    uint32_t partCounted = 0; // bytes of this part already counted as progress of its awaited reply
    THdlPtr partBuffer;

    uint8_t handshakeReply[Transact::kServerHandshakeSize] = {};
    uint32_t handshakeHave = 0;
    std::unique_ptr<QTimer> handshakeTimer;
    unsigned long handshakeTimeout = Transact::kHandshakeTimeout;
    unsigned long defaultSessionTimeout = Transact::kDefaultSessionTimeout;
    uint32_t subTag = 0;
    uint16_t subVersion = 0;

    bool established = false;
    bool handshakeSent = false;
    bool handshakeTimedOut = false;
    bool failed = false;
    bool pumping = false;
};

struct TTransactSessionObj {
    TTransactObj* connection = nullptr; // null once the connection was disposed under it
    std::unique_ptr<QTimer> timer;      // send sessions only
    unsigned long timeout = Transact::kDefaultSessionTimeout;
    STransactRecord* outgoing = nullptr;
    STransactRecord* incoming = nullptr;
    bool timedOut = false;
};

namespace TransactInternal {
// A connection over `link` instead of a new transport.
TTransactObj* NewWithLink(std::unique_ptr<TransactLink> link);
// What the engine does with a notification of its stream: pump on 100, then forward to the owner.
void HandleStreamMessage(TTransactObj* t, unsigned long msg);
// Runs the receive pump.
void Pump(TTransactObj* t);
// One run of the pump stops at the first part boundary after this many bytes, so a server sending
// without pause cannot keep the event loop in the pump (the transport reports the rest), and the owner
// takes each transaction before many more are read: buffers are reused while their memory is still warm.
constexpr unsigned long kPumpSlice = 64ul * 1024;
// The pump reads nothing more while the complete incoming transactions waiting for the owner come to this
// much (each also charged kWaitingRecordCharge for its bookkeeping): the socket's buffers fill and TCP
// holds the server back, instead of the client holding whatever a server can send. Reading resumes, with a
// data-arrived notification, once the owner has disposed of half of them.
constexpr unsigned long kMaxWaitingReceive = 256ul * 1024;
constexpr unsigned long kWaitingRecordCharge = 128;
// The key-change count for the next part sent on a secured connection, drawn from VTRand.
uint8_t ChooseKeyChangeCount();
} // namespace TransactInternal
