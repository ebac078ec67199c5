// Arbitrary server bytes through the transaction engine's receive pump, in the clear or enciphered.
//
// Input: one control byte, then the server's stream. Control bit 0 turns the connection cipher on: the
// stream is then read as the server's plaintext and enciphered part by part as a server would (header,
// then the data with the key change its flags byte asks for), so headers, part sizes and key-change counts
// all come from the fuzzer. Bits 1-3 choose how many bytes each transport read may deliver, bits 4-5 how
// many requests of ours await a reply. The pump must never crash, hang or break its own bookkeeping.

#include "crypto/VTBlowfish.h"
#include "crypto/VTCrypt.h"
#include "crypto/VTSha1.h"
#include "peer/PeerWire.h"
#include "protocol/TransactInternal.h"
#include "protocol/UTransact.h"
#include "support/ScriptedTransactLink.h"

#include "base/SError.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

const QByteArray kSessionKey(32, '\x5a');
const QByteArray kPassword("fuzz");

QByteArray encipherAsServer(const uint8_t* data, size_t size) {
    PeerWire::ServerCipher server(std::make_unique<VTBlowfish>(), std::make_unique<VTSha1>(), kSessionKey,
                                  kPassword);
    QByteArray out;
    size_t pos = 0;
    while (pos < size) {
        if (size - pos < PeerWire::kHeaderSize) {
            // A trailing piece of a header: enciphered as header bytes would be.
            QByteArray rest(reinterpret_cast<const char*>(data + pos), qsizetype(size - pos));
            rest.append(QByteArray(PeerWire::kHeaderSize - rest.size(), '\0'));
            server.EncodePart(rest);
            out += rest.left(qsizetype(size - pos));
            break;
        }
        const PeerWire::Header h = PeerWire::DecodeHeader(reinterpret_cast<const char*>(data + pos));
        const size_t available = size - pos - PeerWire::kHeaderSize;
        const size_t part = std::min<size_t>(h.part, available);
        QByteArray bytes(reinterpret_cast<const char*>(data + pos), qsizetype(PeerWire::kHeaderSize + part));
        server.EncodePart(bytes);
        out += bytes;
        pos += PeerWire::kHeaderSize + part;
    }
    return out;
}

void checkBookkeeping(const TTransactObj* t) {
    uint64_t held = 0;
    size_t unfinished = 0;
    for (const auto& r : t->records) {
        if (r->kind != TransactRecordKind::AwaitedReply && r->kind != TransactRecordKind::IncomingRequest)
            continue;
        check(r->transferred <= r->totalSize || r->totalSize == 0);
        check(r->totalSize <= _gTransactMaxReceiveSize);
        if (r->data) check(UMemory::GetSize(r->data.get()) <= r->transferred);
        const bool complete = r->kind == TransactRecordKind::AwaitedReply
                                  ? r->headerSeen && r->transferred >= r->totalSize
                                  : r->transferred >= r->totalSize;
        if (!complete) {
            held += r->transferred;
            ++unfinished;
            check(r->indexed);
        }
    }
    check(held == t->incompleteHeld);
    check(held <= Transact::kMaxIncompleteReceive);
    check(unfinished == t->receiving.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int argc = 1;
    static char name[] = "fuzz_receive_pump";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    if (size < 1) return 0;

    const uint8_t control = data[0];
    const bool secured = control & 1;
    static const unsigned long kLimits[] = {0, 1, 2, 3, 7, 19, 20, 4096};
    const int awaited = (control >> 4) & 3;

    ScriptedTransactLink::State state;
    TTransactObj* t = TransactInternal::NewWithLink(std::make_unique<ScriptedTransactLink>(&state));
    std::vector<TTransactSessionObj*> sessions;
    try {
        UTransact::GetConnectStatus(t);
        state.incoming = QByteArray("TRTP\0\0\0\0", 8);
        check(UTransact::GetConnectStatus(t) == 3);
        state.incoming.clear();
        state.readPos = 0;
        state.receiveLimit = kLimits[(control >> 1) & 7];

        for (int i = 0; i < awaited; ++i) {
            TTransactSessionObj* s = UTransact::NewSendSession(t, uint16_t(300 + i));
            UTransact::SendSessionData(s, nullptr);
            sessions.push_back(s);
        }
        if (secured) {
            gCrypt = new VTCrypt;
            gCrypt->Init(new VTBlowfish, new VTSha1, DataBuffer(kSessionKey.constData(), 32),
                         DataBuffer(kPassword.constData(), uint32_t(kPassword.size())), true);
            state.incoming = encipherAsServer(data + 1, size - 1);
        } else {
            state.incoming = QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
        }

        // Drain as the application does, checking the engine's books after every step.
        for (int round = 0; round < 64; ++round) {
            const qsizetype before = state.readPos;
            TransactInternal::Pump(t);
            checkBookkeeping(t);
            for (TTransactSessionObj*& s : sessions) {
                if (!s || !UTransact::IsSessionReceiveComplete(s)) continue;
                check(UTransact::GetSessionReceiveTransferedSize(s) == UTransact::GetSessionReceiveSize(s));
                TFieldDataPtr fields(UFieldData::New());
                UTransact::ReceiveSessionData(s, fields.get());
                check(UMemory::GetSize(UFieldData::GetDataHandle(fields.get())) ==
                      UTransact::GetSessionReceiveSize(s));
                UTransact::DisposeSession(s);
                s = nullptr;
            }
            while (TTransactSessionObj* in = UTransact::NewReceiveSession(t, 0, round & 1)) {
                TFieldDataPtr fields(UFieldData::New());
                UTransact::ReceiveSessionData(in, fields.get());
                UFieldData::GetFieldCount(fields.get());
                if (round & 2) UTransact::SendSessionData(in, fields.get());
                UTransact::DisposeSession(in);
            }
            if (state.readPos == before && round > 2) break;
        }
        // A failed connection stays failed and reads nothing more.
        if (t->failed) {
            const qsizetype at = state.readPos;
            TransactInternal::Pump(t);
            check(state.readPos == at);
        }
    } catch (const SError&) {
    }
    for (TTransactSessionObj* s : sessions)
        UTransact::DisposeSession(s);
    UTransact::Dispose(t);
    delete gCrypt;
    gCrypt = nullptr;
    return 0;
}
