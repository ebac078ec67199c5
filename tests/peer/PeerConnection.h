#pragma once
// One client connection as the test server sees it: reads the client's handshake and transactions from a
// byte stream (a TCP socket, or the stream the HTTP tunnel server hands over) and writes the server's
// answers, optionally split into parts, malformed on purpose, or enciphered after a secured login.

#include "peer/PeerWire.h"

#include <QByteArray>
#include <QIODevice>
#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

struct PeerTransaction {
    uint8_t flags = 0; // key-change count on a secured connection
    bool isReply = false;
    uint16_t type = 0;
    uint32_t id = 0;
    uint32_t error = 0;
    QByteArray data; // the field block
    int parts = 1;   // how many parts it arrived in

    PeerWire::Fields Fields() const { return PeerWire::Fields::Parse(data); }
};

class PeerConnection : public QObject {
    Q_OBJECT
public:
    enum class Handshake {
        Accept, // "TRTP" and error 0
        Refuse, // "TRTP" and a non-zero error
        Silent, // never answer
        BadTag, // an answer that does not start with "TRTP"
    };

    // Reads from `stream`; with `owned` the connection deletes it.
    PeerConnection(QIODevice* stream, bool owned, QObject* parent = nullptr);
    ~PeerConnection() override;

    void SetHandshake(Handshake mode, uint32_t refuseCode = 1);
    // Largest total or part size accepted from the client before the connection is dropped.
    void SetReceiveLimit(uint32_t bytes) { mReceiveLimit = bytes; }

    bool HelloReceived() const { return mHelloDone; }
    QByteArray ClientHello() const { return mHello; }
    bool IsOpen() const;

    // A fresh id for a transaction the server starts.
    uint32_t NextId() { return ++mLastId; }

    // Sends a transaction; `partSizes` splits its data (the rest, if any, goes in a last part).
    void Send(const PeerTransaction& t, const std::vector<uint32_t>& partSizes = {});
    void SendRequest(uint16_t type, const QByteArray& fields);
    void SendReply(const PeerTransaction& request, const QByteArray& fields, uint32_t error = 0,
                   const std::vector<uint32_t>& partSizes = {});
    // A header with whatever sizes are asked for, and nothing after it (enciphered when the cipher is on).
    void SendHeaderOnly(const PeerWire::Header& header);
    void SendRaw(const QByteArray& bytes);

    // From the next byte on, both directions are enciphered with the server's key directions.
    void EnableCipher(std::unique_ptr<VTCipher> cipher, std::unique_ptr<VTHash> hash,
                      const QByteArray& sessionKey, const QByteArray& password);
    bool CipherOn() const { return mCipher != nullptr; }
    // Key-change counts for the next parts sent; once used up, counts are drawn at random (3 in 16 non-zero),
    // or are all 0 when random key changes are turned off.
    void QueueKeyChanges(const std::vector<uint8_t>& counts);
    void SetRandomKeyChanges(bool on) { mRandomKeyChanges = on; }
    int KeyChangesSent() const { return mKeyChangesSent; }
    int KeyChangesReceived() const { return mKeyChangesReceived; }

    // Closes once everything written has gone out.
    void Close();
    // Drops the connection at once; what is still waiting to be written is lost.
    void Drop();

    // Free for whoever serves this connection (the demo server keeps its user record here).
    std::shared_ptr<void> userData;

signals:
    void HelloArrived();
    void TransactionArrived(const PeerTransaction& t);
    void Closed();
    void ProtocolError(const QString& what);

private:
    void OnReadyRead();
    void Parse();
    void Abort(const QString& what);
    uint8_t NextKeyChanges();

    QPointer<QIODevice> mStream;
    bool mOwned;
    Handshake mHandshake = Handshake::Accept;
    uint32_t mRefuseCode = 1;
    uint32_t mReceiveLimit = 16u * 1024 * 1024;

    QByteArray mIn;
    QByteArray mHello;
    bool mHelloDone = false;
    bool mHaveHeader = false;
    PeerWire::Header mHeader;
    struct Pending {
        PeerTransaction t;
        uint32_t total = 0;
    };
    std::map<std::pair<bool, uint32_t>, Pending> mPending;
    uint32_t mLastId = 0;
    bool mFailed = false;
    bool mClosedSignalled = false;

    std::unique_ptr<PeerWire::ServerCipher> mCipher;
    std::deque<uint8_t> mQueuedKeyChanges;
    bool mRandomKeyChanges = true;
    int mKeyChangesSent = 0;
    int mKeyChangesReceived = 0;
};
