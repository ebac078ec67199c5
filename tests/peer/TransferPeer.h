#pragma once
// The test peer's raw transfer end: a listener on a transfer port that records every byte a client sends
// and answers exactly as the test tells it (a header-triggered reply, a cut after so many bytes, a reader
// that stops reading), for tests that look at one transfer connection byte by byte. The demo server's
// transfers with queue and resume are TransferServer's.

#include <QByteArray>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdint>
#include <functional>

class TransferPeer : public QObject {
public:
    QTcpServer server;
    QTcpSocket* socket = nullptr;
    QByteArray received;
    int connections = 0;
    bool clientClosed = false;
    // Called once the 16-byte header is in (the peer may write and close from here).
    std::function<void(TransferPeer&)> onHeader;
    // Once this many bytes (header included) arrived, the peer closes (uploads).
    qsizetype closeAfter = 0;
    // When set, the peer reads no more than this many bytes and leaves the rest unread.
    qsizetype readLimit = 0;

    bool Listen(quint16 port);
    void Write(const QByteArray& bytes) { socket->write(bytes); }
    // Closes once what was written has gone out.
    void Close() { socket->disconnectFromHost(); }
    void Abort() { socket->abort(); }
    QByteArray Header() const { return received.left(kHeaderSize); }

    static constexpr int kHeaderSize = 16;

private:
    bool fHeaderSeen = false;
};

// The flattened stream a server sends for `data`: file header, an information fork holding "info", the
// optional extra fork, then the data fork. The header always announces two forks.
QByteArray ServerStream(const QByteArray& data, const QByteArray& extraFork = {});
// A big-endian 32-bit number's four bytes.
QByteArray BE32(uint32_t v);
