/*
 * Drives a server under test from the same thread, with requests that look synchronous to the
 * test. Waiting is done by running the Qt event loop, which lets both ends make progress between
 * two looks at a condition. Transactions the server starts on its own are moved to a queue during
 * these waits and stay there until a test asks for their type. The login helpers build on the
 * plain request, and joining also needs the agreement to come out of that queue.
 */
#pragma once
// A client made of the transaction engine and nothing else, for tests of the test server: requests are
// built field by field and answers read back with the server's own field reader.

#include "peer/PeerWire.h"
#include "peer/VantrelServer.h"
#include "protocol/Catalogue.h"
#include "protocol/TransportAddress.h"
#include "protocol/UFieldData.h"
#include "protocol/UTransact.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>

namespace PeerClient {

using PeerWire::Fields;

// The arguments are static because QCoreApplication keeps references to them for as long as it
// lives. An instance that already exists is used as it is.
inline void EnsureApp() {
    static int argc = 1;
    static char name[] = "integration_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// The condition is asked once more after the loop, even when it has just been true, so it must
// give the same answer twice and not repeat a side effect.
inline bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Flips every bit, so applying it twice restores the input; the byte 0x61 becomes 0x9E.
inline QByteArray Complement(QByteArray b) {
    for (char& c : b)
        c = char(~uint8_t(c));
    return b;
}

// Four 16-bit values come before the name, which is why IdOf finds the name at offset 8. The
// length is cut to 16 bits, so names must stay below 65536 bytes.
inline QByteArray UserRecord(uint16_t id, uint16_t icon, uint16_t flags, const QByteArray& name) {
    return PeerWire::U16(id) + PeerWire::U16(icon) + PeerWire::U16(flags) +
           PeerWire::U16(uint16_t(name.size())) + name;
}

// An error of 0 means success, and 0xFFFFFFFF is set by Request itself when nothing came back in
// time.
struct Reply {
    uint32_t error = 0;
    Fields fields;
};

struct Incoming {
    uint16_t type = 0;
    Fields fields;
};

// A client made of the transaction engine and nothing else.
class Client {
public:
    // A failed connection does not throw: the constructor waits up to five seconds and leaves the
    // outcome in connected, which a test should check before it goes on.
    explicit Client(quint16 port, bool regular = true) {
        t = UTransact::New(1, regular, 0);
        UTransact::SetVersion(t, 0x564E544C, 2);
        const QByteArray address = TransportAddress::MakeIPRecord({127, 0, 0, 1}, port);
        UTransact::StartConnect(t, address.constData(), unsigned(address.size()), 0);
        connected = WaitFor([&] { return UTransact::GetConnectStatus(t) == 3; });
    }
    ~Client() { UTransact::Dispose(t); }
    // The client owns the raw transaction object, and a copy would dispose of it a second time.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    Reply Request(uint16_t type, const Fields& fields) {
        TTransactSessionObj* s = UTransact::NewSendSession(t, type);
        const QByteArray bytes = fields.Bytes();
        TFieldDataPtr block(UFieldData::NewFromBytes(bytes.constData(), unsigned(bytes.size())));
        UTransact::SendSessionData(s, block.get());
        Reply r;
        if (!WaitFor([&] {
                // Draining while waiting keeps what the server sends ahead of its reply, so a
                // later Next can still find it.
                Drain();
                return UTransact::IsSessionReceiveComplete(s);
            })) {
            r.error = 0xFFFFFFFF; // no reply
        } else {
            // The block that carried the request is reused to receive the reply.
            UTransact::ReceiveSessionData(s, block.get());
            r.error = uint32_t(UTransact::GetSessionReceiveError(s));
            r.fields = Fields::Parse(UFieldData::GetBytes(block.get()));
        }
        UTransact::DisposeSession(s);
        return r;
    }

    void Send(uint16_t type, const Fields& fields) {
        const QByteArray bytes = fields.Bytes();
        TFieldDataPtr block(UFieldData::NewFromBytes(bytes.constData(), unsigned(bytes.size())));
        UTransact::SendTransaction(t, type, block.get());
    }

    // Takes every complete transaction the server started.
    void Drain() {
        // Asking for sessions until none is left empties the engine's backlog in one call and
        // keeps arrival order in the queue.
        while (TTransactSessionObj* s = UTransact::NewReceiveSession(t, 0, 1)) {
            TFieldDataPtr block(UFieldData::New());
            UTransact::ReceiveSessionData(s, block.get());
            incoming.push_back(
                {UTransact::GetSessionReceiveType(s), Fields::Parse(UFieldData::GetBytes(block.get()))});
            UTransact::DisposeSession(s);
        }
    }

    // The first unseen incoming transaction of `type` (waiting for it), removed from the queue.
    std::optional<Incoming> Next(uint16_t type, int ms = 3000) {
        std::optional<Incoming> found;
        WaitFor(
            [&] {
                if (found) return true; // WaitFor asks once more at the end: take only one
                Drain();
                for (auto it = incoming.begin(); it != incoming.end(); ++it)
                    if (it->type == type) {
                        // Copied before the erase, which destroys the element; returning at once
                        // also avoids using the invalidated iterator. Transactions of other types
                        // stay queued in their order.
                        found = *it;
                        incoming.erase(it);
                        return true;
                    }
                return false;
            },
            ms);
        return found;
    }

    // Draining first means that transactions received before the connection ended can still be
    // read with Next afterwards.
    bool Closed() {
        return WaitFor([&] {
            Drain();
            return !UTransact::IsConnected(t);
        });
    }

    // Both credentials travel with their bits inverted, so callers pass them in clear form.
    Reply PlainLogin(const QByteArray& login, const QByteArray& password) {
        return Request(Tran_Login, Fields()
                                       .Add(Field_UserLogin, Complement(login))
                                       .Add(Field_UserPassword, Complement(password))
                                       .AddInt(Field_Version, 190));
    }

    // Plain login, the agreement, and Tran_Agreed: the user is then in the list.
    bool Join(const QByteArray& login, const QByteArray& password, const QByteArray& name, int options = 0,
              const QByteArray& autoResponse = {}) {
        // Each step depends on the one before, and the first that fails ends the join with false.
        // The agreement is consumed here, so a test will not find it in the queue later.
        if (PlainLogin(login, password).error != 0) return false;
        if (!Next(Tran_ShowAgreement)) return false;
        Fields agreed;
        agreed.Add(Field_UserName, name).AddInt(Field_UserIconID, 128).AddInt(Field_Options, options);
        if (!autoResponse.isEmpty()) agreed.Add(Field_AutomaticResponse, autoResponse);
        return Request(Tran_Agreed, agreed).error == 0;
    }

    // Returns 0 both when no record matches and when the request fails, since the fields are then
    // empty. If a name occurs twice, the first record wins.
    uint16_t IdOf(const QByteArray& name) {
        const Reply list = Request(Tran_GetOnlineUsers, Fields());
        for (const QByteArray& record : list.fields.All(Field_UserNameWithInfo))
            if (record.mid(8) == name) return PeerWire::ReadU16(record.constData());
        return 0;
    }

    TTransactObj* t = nullptr;
    bool connected = false;
    std::deque<Incoming> incoming;
};

// A privilege text that does not parse marks the test as failed, but the account is still returned
// and the test runs on.
inline ServerAccount Account(const QByteArray& login, const QByteArray& password, const QByteArray& name,
                             const QByteArray& privileges) {
    ServerAccount a;
    a.login = login;
    a.password = password;
    a.name = name;
    EXPECT_TRUE(VantrelServer::ParsePrivileges(privileges, a.access));
    return a;
}

} // namespace PeerClient
