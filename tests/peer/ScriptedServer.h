#pragma once
// The test peer in scripted mode: one client at a time, every transaction it sends recorded and handed to
// the test, which answers as it likes. It speaks through the peer's own framing (PeerConnection), never
// the client's engine, so a framing bug shared with the client cannot hide. A secured connection sends
// every part without key changes, so a test sees the same bytes on every run.

#include "peer/PeerConnection.h"
#include "peer/PeerWire.h"

#include <QByteArray>
#include <QObject>
#include <QTcpServer>

#include <cstdint>
#include <functional>
#include <vector>

class VTHash;

// One transaction as the scripted server saw it.
struct STestTransaction {
    uint8_t flags = 0;
    uint8_t isReply = 0;
    uint16_t type = 0;
    uint32_t id = 0;
    uint32_t error = 0;
    QByteArray data; // the field block's bytes
};

// Builds a field block's bytes field by field: count, then id, size and data for each.
class FieldBytes {
public:
    FieldBytes& Add(uint16_t id, const QByteArray& data);
    FieldBytes& AddInt(uint16_t id, uint32_t value); // 2 bytes up to 65535, else 4
    QByteArray Bytes() const { return fFields.Bytes(); }

private:
    PeerWire::Fields fFields;
};

// The data of the first field with `id` in a block's bytes (null when absent, empty but not null when the
// field is there without data).
QByteArray FieldOf(const QByteArray& block, uint16_t id);

// A user list record: id, icon, flags, then the name with its two-byte length.
QByteArray UserRecord(uint16_t id, int16_t icon, uint16_t flags, const QByteArray& name);

class ScriptedServer : public QObject {
public:
    ScriptedServer();
    ~ScriptedServer() override;
    uint16_t Port() const { return fServer.serverPort(); }
    QByteArray Address() const; // "127.0.0.1:port"

    uint32_t handshakeError = 0; // sent in the handshake reply
    QByteArray clientHandshake;  // the 12 bytes the client sent
    std::vector<STestTransaction> received;
    // Called for every transaction received (after it is recorded).
    std::function<void(const STestTransaction&)> onTransaction;

    void Reply(const STestTransaction& request, const QByteArray& fields, uint32_t error = 0);
    void Send(uint16_t type, const QByteArray& fields);
    // From now on both directions go through the connection cipher (server side of the secured login); the
    // cipher takes `hash`.
    void StartCrypt(VTHash* hash, const QByteArray& sessionKey, const QByteArray& password);
    void Close();
    // Closes after what was written has gone out, as a server does that refuses and hangs up.
    void CloseAfterWriting();
    bool HasClient() const { return fConnection != nullptr; }
    int Count(uint16_t type) const;
    const STestTransaction* Last(uint16_t type) const;

private:
    void OnConnection();
    // Stops listening to the current connection; it goes when its stream is done or with this server.
    PeerConnection* Release();

    QTcpServer fServer;
    PeerConnection* fConnection = nullptr;
    uint32_t fNextId = 0;
};
