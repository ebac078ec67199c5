/*
 * Listens on the loopback address and gathers a client's bytes in `received`, calling onHeader
 * once the header is complete and closing when closeAfter is reached. A new connection takes over
 * `socket` and restarts the buffer and header flag, while `connections` and `clientClosed` carry
 * over.
 */
#include "peer/TransferPeer.h"

#include "peer/FileArea.h"
#include "peer/PeerWire.h"

#include <algorithm>

bool TransferPeer::Listen(quint16 port) {
    if (!server.listen(QHostAddress::LocalHost, port)) return false;
    QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = server.nextPendingConnection()) {
            ++connections;
            socket = s;
            if (readLimit > 0) s->setReadBufferSize(readLimit); // the rest stays in the system's buffer
            fHeaderSeen = false;
            received.clear();
            QObject::connect(s, &QTcpSocket::disconnected, this, [this] { clientClosed = true; });
            QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] {
                // With a limit of 20 and 16 bytes held, at most 4 more are read; at the limit this
                // reads nothing.
                received += readLimit > 0 ? s->read(std::max<qsizetype>(0, readLimit - received.size()))
                                          : s->readAll();
                if (!fHeaderSeen && received.size() >= kHeaderSize) {
                    // Set before the callback so it runs once per connection; `received` may
                    // already exceed 16 bytes.
                    fHeaderSeen = true;
                    if (onHeader) onHeader(*this);
                }
                if (closeAfter > 0 && received.size() >= closeAfter) s->disconnectFromHost();
            });
        }
    });
    return true;
}

QByteArray BE32(uint32_t v) {
    return PeerWire::U32(v);
}

QByteArray ServerStream(const QByteArray& data, const QByteArray& extraFork) {
    using namespace FlatFormat;
    QByteArray s = FileHeader(2) + ForkHeader("INFO", 4) + "info";
    if (!extraFork.isEmpty()) s += ForkHeader("MACR", uint32_t(extraFork.size())) + extraFork;
    // The data fork's header is written even when `data` is empty.
    s += ForkHeader("DATA", uint32_t(data.size())) + data;
    return s;
}
