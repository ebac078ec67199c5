#include "protocol/UTransact.h"

#include "base/ByteOrder.h"
#include "base/SError.h"
#include "crypto/VTCrypt.h"
#include "crypto/VTRand.h"
#include "protocol/TransactInternal.h"

#include <algorithm>
#include <cstring>

unsigned long _gTransactMaxReceiveSize = Transact::kMaxReceiveSize;

namespace {

// The link of the program: a transport made by UTransport, whose notifications come to the engine.
class TransportLink final : public TransactLink {
public:
    TransportLink(unsigned long protocol, bool regular, unsigned long options)
        : mTransport(UTransport::New(protocol, regular, options)) {}
    ~TransportLink() override { UTransport::Dispose(mTransport); }
    TransportLink(const TransportLink&) = delete;
    TransportLink& operator=(const TransportLink&) = delete;

    TTransportObj* Transport() override { return mTransport; }
    void StartConnect(const void* address, unsigned long size, unsigned long maxSecs) override {
        UTransport::StartConnect(mTransport, address, size, maxSecs);
    }
    unsigned short GetConnectStatus() override { return UTransport::GetConnectStatus(mTransport); }
    bool IsConnected() override { return UTransport::IsConnected(mTransport); }
    void Disconnect() override { UTransport::Disconnect(mTransport); }
    bool IsReadyToReceive(unsigned long count) override {
        return UTransport::IsReadyToReceive(mTransport, count);
    }
    unsigned long Receive(void* buffer, unsigned long max) override {
        return UTransport::Receive(mTransport, buffer, max);
    }
    void Send(const void* data, unsigned long size) override { UTransport::Send(mTransport, data, size); }
    void SendBuffer(void* buffer) override { UTransport::SendBuffer(mTransport, buffer); }
    void PostWakeUp() override { UTransport::PostMessage(mTransport, kTransportMsg_WakeUp); }
    void PostDataArrived() override { UTransport::PostMessage(mTransport, kTransportMsg_DataArrived); }

private:
    TTransportObj* mTransport;
};

void requireConnection(const TTransactObj* t) {
    if (!t) __Fail(ErrClass::General, 2);
}

TTransactObj* requireSession(const TTransactSessionObj* s) {
    if (!s || !s->connection) __Fail(ErrClass::General, 2);
    return s->connection;
}

void transportMessageProc(void* context, void*, unsigned long msg, const void*, unsigned long) {
    TransactInternal::HandleStreamMessage(static_cast<TTransactObj*>(context), msg);
}

uint32_t nextId(TTransactObj* t) {
    ++t->idCounter;
    if (t->idCounter == 0) t->idCounter = 1;
    return t->idCounter;
}

bool isComplete(const STransactRecord& r) {
    if (r.kind == TransactRecordKind::AwaitedReply) return r.headerSeen && r.transferred >= r.totalSize;
    return r.transferred >= r.totalSize;
}

bool isReceiving(const STransactRecord& r) {
    return r.kind == TransactRecordKind::AwaitedReply || r.kind == TransactRecordKind::IncomingRequest;
}

uint64_t receivingKey(uint32_t id, bool isReply) {
    return (uint64_t(isReply ? 1 : 0) << 32) | id;
}

// Brings the connection's books up to date after a record changed: the index of unfinished transactions
// and the bytes they hold.
void track(TTransactObj* t, STransactRecord* r) {
    const bool unfinished = isReceiving(*r) && !isComplete(*r);
    t->incompleteHeld -= r->held;
    r->held = unfinished ? r->transferred : 0;
    t->incompleteHeld += r->held;
    t->waitingHeld -= r->waiting;
    r->waiting = r->kind == TransactRecordKind::IncomingRequest && !unfinished
                     ? r->transferred + uint32_t(TransactInternal::kWaitingRecordCharge)
                     : 0;
    t->waitingHeld += r->waiting;
    const uint64_t key = receivingKey(r->id, r->kind == TransactRecordKind::AwaitedReply);
    if (unfinished && !r->indexed) {
        r->indexed = t->receiving.emplace(key, r).second;
    } else if (!unfinished && r->indexed) {
        t->receiving.erase(key);
        r->indexed = false;
    }
}

// The record a received part belongs to: the unfinished awaited reply or incoming request with its id. A
// finished one is never appended to, so a server that reuses an id for its next transaction starts a new
// one instead of corrupting the last.
STransactRecord* findReceiving(TTransactObj* t, uint32_t id, bool isReply) {
    const auto it = t->receiving.find(receivingKey(id, isReply));
    return it == t->receiving.end() ? nullptr : it->second;
}

STransactRecord* addRecord(TTransactObj* t, TransactRecordKind kind, uint16_t type, uint32_t id) {
    auto record = std::make_unique<STransactRecord>();
    record->kind = kind;
    record->type = type;
    record->id = id;
    STransactRecord* raw = record.get();
    t->records.push_back(std::move(record));
    raw->self = std::prev(t->records.end());
    track(t, raw);
    return raw;
}

void removeRecord(TTransactObj* t, STransactRecord* r) {
    if (!r) return;
    t->incompleteHeld -= r->held;
    t->waitingHeld -= r->waiting;
    if (r->indexed) t->receiving.erase(receivingKey(r->id, r->kind == TransactRecordKind::AwaitedReply));
    t->records.erase(r->self);
    // The owner has worked through half its backlog: read again. The notification reaches an owner that
    // does not ask again by itself; one at a time, and only after half the backlog has gone, so an owner
    // taking transactions one by one is not answered with a notification for each.
    if (t->readPaused && t->waitingHeld < TransactInternal::kMaxWaitingReceive / 2) {
        t->readPaused = false;
        if (!t->resumePosted) {
            t->resumePosted = true;
            t->link->PostDataArrived();
        }
    }
}

// A protocol violation: the connection is failed and closed. Closing the socket ourselves raises no close
// event, so the owner is told of the close (103) directly and runs its lost-connection path.
void failConnection(TTransactObj* t) {
    t->failed = true;
    t->inPart = false;
    t->headerHave = 0;
    t->link->Disconnect();
    t->notifier.Post(kTransportMsg_Closed);
}

// Applies the cipher to one part's data with a key change after its first two bytes (or fewer, when the
// part is shorter), so both sides change the key at the same keystream position whatever the part size.
void cipherPartData(uint8_t* data, unsigned long size, unsigned long keyChanges, bool encode) {
    const auto apply = [encode](uint8_t* p, unsigned long n) {
        if (!n) return;
        if (encode)
            gCrypt->Encode(DataBuffer(p, static_cast<uint32_t>(n)));
        else
            gCrypt->Decode(DataBuffer(p, static_cast<uint32_t>(n)));
    };
    if (keyChanges == 0) {
        apply(data, size);
        return;
    }
    const unsigned long head = std::min<unsigned long>(2, size);
    apply(data, head);
    if (encode)
        gCrypt->PermEncodeKey(keyChanges);
    else
        gCrypt->PermDecodeKey(keyChanges);
    apply(data + head, size - head);
}

void putHeader(uint8_t* out, const STransactHeader& h) {
    out[0] = h.flags;
    out[1] = h.isReply;
    PutU16BE(out + 2, h.type);
    PutU32BE(out + 4, h.id);
    PutU32BE(out + 8, h.errorCode);
    PutU32BE(out + 12, h.totalSize);
    PutU32BE(out + 16, h.partSize);
}

STransactHeader getHeader(const uint8_t* in) {
    STransactHeader h;
    h.flags = in[0];
    h.isReply = in[1];
    h.type = GetU16BE(in + 2);
    h.id = GetU32BE(in + 4);
    h.errorCode = GetU32BE(in + 8);
    h.totalSize = GetU32BE(in + 12);
    h.partSize = GetU32BE(in + 16);
    return h;
}

// Sends one transaction part: header and data in one transport buffer, enciphered when a cipher is on.
void sendPart(TTransactObj* t, STransactHeader header, const uint8_t* data, unsigned long size) {
    header.partSize = static_cast<uint32_t>(size);
    header.flags = gCrypt ? TransactInternal::ChooseKeyChangeCount() : 0;
    void* buffer = UTransport::NewBuffer(Transact::kHeaderSize + size);
    try {
        auto* bytes = static_cast<uint8_t*>(buffer);
        putHeader(bytes, header);
        if (size) std::memcpy(bytes + Transact::kHeaderSize, data, size);
        if (gCrypt) {
            gCrypt->Encode(DataBuffer(bytes, Transact::kHeaderSize));
            cipherPartData(bytes + Transact::kHeaderSize, size, header.flags, true);
        }
    } catch (...) {
        UTransport::DisposeBuffer(buffer);
        throw;
    }
    t->link->SendBuffer(buffer);
}

void startSessionTimer(TTransactSessionObj* s) {
    if (!s->timer) {
        s->timer = std::make_unique<QTimer>();
        s->timer->setSingleShot(true);
        QTimer* timer = s->timer.get();
        QObject::connect(timer, &QTimer::timeout, timer, [s] {
            s->timedOut = true;
            if (s->connection) s->connection->link->PostWakeUp();
        });
    }
    s->timer->start(static_cast<int>(std::min<unsigned long>(s->timeout, 0x7FFFFFFF)));
}

// A header has been read (deciphered): check it and prepare for its data. False when the connection failed.
bool beginPart(TTransactObj* t) {
    const STransactHeader h = getHeader(t->headerBytes);
    t->headerHave = 0;
    if (h.totalSize == 0 || h.partSize == 0 || h.totalSize > _gTransactMaxReceiveSize ||
        h.partSize > _gTransactMaxReceiveSize) {
        failConnection(t);
        return false;
    }
    // The parts of one transaction may not add up to more than its total size.
    STransactRecord* r = findReceiving(t, h.id, h.isReply != 0);
    const uint64_t before = r ? r->transferred : 0;
    if (before + h.partSize > h.totalSize) {
        failConnection(t);
        return false;
    }
    const bool kept = r || h.isReply == 0; // a reply nobody awaits is read and dropped
    if (kept && before + h.partSize < h.totalSize &&
        t->incompleteHeld + h.partSize > Transact::kMaxIncompleteReceive) {
        failConnection(t);
        return false;
    }
    // Room for the next header after the data, so the read that ends a part can take it too.
    const unsigned long room = h.partSize + Transact::kHeaderSize;
    try {
        if (t->partBuffer)
            UMemory::SetSize(t->partBuffer.get(), room);
        else
            t->partBuffer.reset(UMemory::NewHandle(room));
    } catch (...) {
        failConnection(t);
        throw;
    }
    t->part = h;
    t->inPart = true;
    t->partRemaining = h.partSize;
    t->partReceived = 0;
    t->partCounted = 0;
    return true;
}

// All data of the current part is in: decipher it and give it to its record.
void finishPart(TTransactObj* t) {
    const STransactHeader& h = t->part;
    t->inPart = false;
    UMemory::SetSize(t->partBuffer.get(), h.partSize); // shrinking keeps the memory
    auto* bytes = static_cast<uint8_t*>(UMemory::Lock(t->partBuffer.get()));
    if (gCrypt) cipherPartData(bytes, h.partSize, h.flags, false);
    UMemory::Unlock(t->partBuffer.get());

    STransactRecord* r = findReceiving(t, h.id, h.isReply != 0);
    if (!r && h.isReply) return; // its session is gone or the request was one-way
    if (h.isReply) ++t->repliesIn;
    if (!r) {
        r = addRecord(t, TransactRecordKind::IncomingRequest, h.type, h.id);
        r->totalSize = h.totalSize;
    }
    r->errorCode = h.errorCode;
    r->type = h.type;
    r->totalSize = h.totalSize;
    r->headerSeen = true;
    if (!r->data) {
        r->data = std::move(t->partBuffer);
    } else {
        const unsigned long old = UMemory::GetSize(r->data.get());
        try {
            UMemory::SetSize(r->data.get(), old + h.partSize);
        } catch (...) {
            failConnection(t); // the transaction cannot be completed
            throw;
        }
        auto* dst = static_cast<uint8_t*>(UMemory::Lock(r->data.get()));
        auto* src = static_cast<uint8_t*>(UMemory::Lock(t->partBuffer.get()));
        std::memcpy(dst + old, src, h.partSize);
        UMemory::Unlock(t->partBuffer.get());
        UMemory::Unlock(r->data.get());
    }
    // Only the bytes not already counted as progress while the part arrived.
    r->transferred += h.partSize - std::min(t->partCounted, h.partSize);
    track(t, r);
}

void pump(TTransactObj* t) {
    if (!t->established || t->failed || t->pumping) return;
    t->pumping = true;
    struct Guard {
        TTransactObj* t;
        ~Guard() { t->pumping = false; }
    } guard{t};

    unsigned long slice = 0;
    for (;;) {
        if (t->failed) return;
        if (!t->inPart) {
            // Between parts. Stopping is safe with a header read ahead: the data of its part is still to
            // come, and its arrival is reported.
            if (slice >= TransactInternal::kPumpSlice) return;
            if (t->readPaused || t->waitingHeld >= TransactInternal::kMaxWaitingReceive) {
                t->readPaused = true;
                return;
            }
            if (t->headerHave < Transact::kHeaderSize) {
                // Wait for a whole header; the transport reports when it is there.
                const unsigned long missing = Transact::kHeaderSize - t->headerHave;
                if (t->headerHave == 0 && !t->link->IsReadyToReceive(missing)) return;
                const unsigned long got = t->link->Receive(t->headerBytes + t->headerHave, missing);
                if (got == 0) {
                    if (!t->link->IsReadyToReceive(missing)) return;
                    continue;
                }
                slice += got;
                t->headerHave += static_cast<uint32_t>(got);
                if (t->headerHave < Transact::kHeaderSize) continue;
            }
            if (gCrypt) gCrypt->Decode(DataBuffer(t->headerBytes, Transact::kHeaderSize));
            if (!beginPart(t)) return;
            continue;
        }

        // The last read of a part also takes what has come of the next header.
        unsigned long got = 0;
        {
            auto* bytes = static_cast<uint8_t*>(UMemory::Lock(t->partBuffer.get()));
            try {
                got = t->link->Receive(bytes + t->partReceived, t->partRemaining + Transact::kHeaderSize);
            } catch (...) {
                UMemory::Unlock(t->partBuffer.get());
                throw;
            }
            if (got > t->partRemaining) {
                const unsigned long spill = got - t->partRemaining;
                std::memcpy(t->headerBytes, bytes + t->part.partSize, spill);
                t->headerHave = static_cast<uint32_t>(spill);
                slice += spill;
                got = t->partRemaining;
            }
            UMemory::Unlock(t->partBuffer.get());
        }
        if (got == 0) return;
        slice += got;
        t->partReceived += static_cast<uint32_t>(got);
        t->partRemaining -= static_cast<uint32_t>(got);
        if (t->partRemaining) {
            // Progress for the task waiting on this reply.
            if (t->part.isReply) {
                if (STransactRecord* r = findReceiving(t, t->part.id, true)) {
                    r->transferred += static_cast<uint32_t>(got);
                    r->totalSize = t->part.totalSize;
                    t->partCounted += static_cast<uint32_t>(got);
                    track(t, r);
                }
            }
            continue;
        }
        finishPart(t);
    }
}

} // namespace

// --- internals shared with tests --------------------------------------------------------------------

TTransactObj* TransactInternal::NewWithLink(std::unique_ptr<TransactLink> link) {
    auto t = std::make_unique<TTransactObj>();
    t->link = std::move(link);
    return t.release();
}

void TransactInternal::HandleStreamMessage(TTransactObj* t, unsigned long msg) {
    if (!t) return;
    if (msg == kTransportMsg_DataArrived) {
        t->resumePosted = false;
        // The connection has already been failed and closed when the pump gives up; the owner sees the close.
        try {
            pump(t);
        } catch (const SError&) {
        }
    }
    t->notifier.Post(msg);
}

void TransactInternal::Pump(TTransactObj* t) {
    pump(t);
}

uint8_t TransactInternal::ChooseKeyChangeCount() {
    unsigned char b = 0;
    VTRand::GetBytes(DataBuffer(&b, 1));
    const unsigned first = b >> 4;
    if (first != 2 && first != 7 && first != 13) return 0;
    VTRand::GetBytes(DataBuffer(&b, 1));
    const unsigned second = b >> 2;
    if (second != 0) return static_cast<uint8_t>(second);
    VTRand::GetBytes(DataBuffer(&b, 1));
    return static_cast<uint8_t>((b >> 3) + 1);
}

// --- connection ------------------------------------------------------------------------------------

TTransactObj* UTransact::New(unsigned long protocol, bool regular, unsigned long options) {
    auto link = std::make_unique<TransportLink>(protocol, regular, options);
    TTransportObj* transport = link->Transport();
    TTransactObj* t = TransactInternal::NewWithLink(std::move(link));
    UTransport::SetMessageHandler(transport, transportMessageProc, t);
    return t;
}

void UTransact::Dispose(TTransactObj* t) {
    if (!t) return;
    for (TTransactSessionObj* s : t->sessions) {
        s->connection = nullptr;
        s->outgoing = s->incoming = nullptr;
        s->timer.reset();
    }
    t->sessions.clear();
    t->handshakeTimer.reset();
    delete t; // the notifier drops what is still queued; the link disposes the transport
}

TTransportObj* UTransact::GetTransport(TTransactObj* t) {
    requireConnection(t);
    return t->link->Transport();
}

void UTransact::SetMessageHandler(TTransactObj* t, TMessageProc proc, void* context) {
    requireConnection(t);
    t->notifier.SetHandler(proc, context, t);
}

void UTransact::SetVersion(TTransactObj* t, unsigned long subTag, unsigned short subVersion) {
    requireConnection(t);
    t->subTag = static_cast<uint32_t>(subTag);
    t->subVersion = subVersion;
}

void UTransact::StartConnect(TTransactObj* t, const void* address, unsigned long size,
                             unsigned long maxSecs) {
    requireConnection(t);
    t->link->StartConnect(address, size, maxSecs);
    t->handshakeSent = false;
    t->handshakeTimedOut = false;
}

unsigned short UTransact::GetConnectStatus(TTransactObj* t) {
    requireConnection(t);
    if (t->established) return Transact::kStatusEstablished;

    if (t->handshakeSent) {
        if (!t->link->IsConnected()) __Fail(ErrClass::Network, 102);
        const unsigned long missing = Transact::kServerHandshakeSize - t->handshakeHave;
        if (t->link->IsReadyToReceive(missing))
            t->handshakeHave +=
                static_cast<uint32_t>(t->link->Receive(t->handshakeReply + t->handshakeHave, missing));
        if (t->handshakeHave == Transact::kServerHandshakeSize) {
            t->handshakeTimer.reset();
            if (std::memcmp(t->handshakeReply, "TRTP", 4) != 0) __Fail(ErrClass::General, 8);
            if (GetU32BE(t->handshakeReply + 4) != 0) __Fail(ErrClass::General, 7);
            t->established = true;
            return Transact::kStatusEstablished;
        }
        if (t->handshakeTimedOut && t->handshakeTimer) {
            t->handshakeTimer.reset();
            __Fail(ErrClass::Network, 111);
        }
        return Transact::kStatusHandshaking;
    }

    if (t->link->GetConnectStatus() != kTransportStatus_Connected) return Transact::kStatusConnecting;

    uint8_t hello[Transact::kClientHandshakeSize];
    std::memcpy(hello, "TRTP", 4);
    PutU32BE(hello + 4, t->subTag);
    PutU16BE(hello + 8, 1);
    PutU16BE(hello + 10, t->subVersion);

    t->handshakeTimer = std::make_unique<QTimer>();
    t->handshakeTimer->setSingleShot(true);
    QTimer* timer = t->handshakeTimer.get();
    QObject::connect(timer, &QTimer::timeout, timer, [t] {
        t->handshakeTimedOut = true;
        t->link->PostWakeUp();
    });
    t->handshakeHave = 0;
    t->link->Send(hello, sizeof hello);
    timer->start(static_cast<int>(std::min<unsigned long>(t->handshakeTimeout, 0x7FFFFFFF)));
    t->handshakeSent = true;
    return Transact::kStatusHandshaking;
}

bool UTransact::IsConnected(TTransactObj* t) {
    requireConnection(t);
    return t->link->IsConnected();
}

void UTransact::Disconnect(TTransactObj* t) {
    if (!t) return;
    t->link->Disconnect();
    t->established = false;
}

// --- sending ---------------------------------------------------------------------------------------

void UTransact::SendTransaction(TTransactObj* t, unsigned short type, TFieldDataObj* data) {
    requireConnection(t);
    TFieldDataPtr empty;
    if (!data) {
        empty.reset(UFieldData::New());
        data = empty.get();
    }
    THdlObj* h = UFieldData::GetDataHandle(data);
    const unsigned long size = UMemory::GetSize(h);
    STransactHeader header;
    header.type = type;
    header.id = nextId(t);
    header.totalSize = static_cast<uint32_t>(size);
    StHandleLocker lock(h);
    sendPart(t, header, lock.Ptr(), size);
}

TTransactSessionObj* UTransact::NewSendSession(TTransactObj* t, unsigned short type) {
    requireConnection(t);
    auto s = std::make_unique<TTransactSessionObj>();
    s->connection = t;
    s->timeout = t->defaultSessionTimeout;
    const uint32_t id = nextId(t);
    s->outgoing = addRecord(t, TransactRecordKind::RequestBeingSent, type, id);
    try {
        s->incoming = addRecord(t, TransactRecordKind::AwaitedReply, type, id);
        t->sessions.insert(s.get());
    } catch (...) {
        removeRecord(t, s->outgoing);
        removeRecord(t, s->incoming);
        throw;
    }
    return s.release();
}

void UTransact::SendSessionData(TTransactSessionObj* s, TFieldDataObj* data) {
    TTransactObj* t = requireSession(s);
    STransactRecord* out = s->outgoing;
    if (!out) __Fail(ErrClass::General, 2);
    TFieldDataPtr empty;
    if (!data) {
        empty.reset(UFieldData::New());
        data = empty.get();
    }
    THdlObj* h = UFieldData::GetDataHandle(data);
    const unsigned long size = UMemory::GetSize(h);
    if (out->totalSize == 0) out->totalSize = static_cast<uint32_t>(size);

    STransactHeader header;
    header.isReply = out->kind == TransactRecordKind::ReplyBeingSent ? 1 : 0;
    header.type = out->type;
    header.id = out->id;
    header.errorCode = out->errorCode;
    header.totalSize = out->totalSize;
    {
        StHandleLocker lock(h);
        sendPart(t, header, lock.Ptr(), size);
    }
    out->transferred += static_cast<uint32_t>(size);
    if (out->kind == TransactRecordKind::RequestBeingSent && out->transferred >= out->totalSize)
        startSessionTimer(s);
}

// --- receiving -------------------------------------------------------------------------------------

bool UTransact::IsSessionReceiveComplete(TTransactSessionObj* s) {
    TTransactObj* t = requireSession(s);
    pump(t);
    if (s->timedOut) __Fail(ErrClass::Network, 111);
    return s->incoming && isComplete(*s->incoming);
}

void UTransact::ReceiveSessionData(TTransactSessionObj* s, TFieldDataObj* data) {
    TTransactObj* t = requireSession(s);
    if (!data) __Fail(ErrClass::General, 2);
    pump(t);
    if (s->incoming && s->incoming->data)
        UFieldData::SetDataHandle(data, s->incoming->data.release(), 0);
    else
        UFieldData::DeleteAllFields(data);
}

unsigned short UTransact::GetSessionReceiveType(TTransactSessionObj* s) {
    requireSession(s);
    return s->incoming ? s->incoming->type : 0;
}

unsigned long UTransact::GetSessionReceiveError(TTransactSessionObj* s) {
    requireSession(s);
    return s->incoming ? s->incoming->errorCode : 0;
}

unsigned long UTransact::GetSessionReceiveSize(TTransactSessionObj* s) {
    requireSession(s);
    return s->incoming ? s->incoming->totalSize : 0;
}

unsigned long UTransact::GetSessionReceiveTransferedSize(TTransactSessionObj* s) {
    requireSession(s);
    return s->incoming ? s->incoming->transferred : 0;
}

TTransactSessionObj* UTransact::NewReceiveSession(TTransactObj* t, unsigned short type,
                                                  unsigned short completeOnly) {
    requireConnection(t);
    // The owner looks for incoming requests after its tasks have had their turn: a reply taken in here
    // would wait for the next notification, which may never come, so it is announced.
    const uint64_t repliesBefore = t->repliesIn;
    pump(t);
    if (t->repliesIn != repliesBefore) t->notifier.Post(kTransportMsg_DataArrived);
    STransactRecord* found = nullptr;
    for (auto& r : t->records) {
        if (r->kind != TransactRecordKind::IncomingRequest || r->claimed) continue;
        if (type != 0 && r->type != type) continue;
        if (completeOnly && !isComplete(*r)) continue;
        found = r.get();
        break;
    }
    if (!found) return nullptr;

    auto s = std::make_unique<TTransactSessionObj>();
    s->connection = t;
    s->timeout = t->defaultSessionTimeout;
    s->outgoing = addRecord(t, TransactRecordKind::ReplyBeingSent, found->type, found->id);
    s->incoming = found;
    found->claimed = true;
    t->sessions.insert(s.get());
    return s.release();
}

void UTransact::SetSessionTimeout(TTransactSessionObj* s, unsigned long ms) {
    requireSession(s);
    s->timeout = ms;
}

void UTransact::DisposeSession(TTransactSessionObj* s) {
    if (!s) return;
    if (TTransactObj* t = s->connection) {
        removeRecord(t, s->outgoing);
        removeRecord(t, s->incoming);
        t->sessions.erase(s);
    }
    delete s;
}
