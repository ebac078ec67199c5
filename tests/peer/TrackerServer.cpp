/*
 * Answers listing requests over plain TCP and through an HTTP tunnel. A client's first six bytes
 * must equal the greeting; Answer then writes one complete Reply, assembled from batches of
 * records, and its caller closes the connection. When stalling or empty batches are configured,
 * TCP sockets go to AnswerHostile instead and stay open. Both transports read the same fConfig,
 * set at construction, and each needs its own listen call.
 */
#include "peer/TrackerServer.h"

#include "peer/HttpTunnelServer.h"
#include "peer/PeerWire.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

TrackerServer::TrackerServer(TrackerConfig config, QObject* parent)
    : QObject(parent), fConfig(std::move(config)) {
    connect(&fServer, &QTcpServer::newConnection, this, &TrackerServer::OnConnection);
}

TrackerServer::~TrackerServer() = default;

bool TrackerServer::Listen(quint16 port, const QHostAddress& address) {
    return fServer.listen(address, port);
}

// Servers are appended as their lines parse, so after a failure `out` still holds those from
// before the bad line.
bool TrackerServer::LoadServers(const QString& path, std::vector<SMyTrackedServer>& out, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    int lineNumber = 0;
    while (!file.atEnd()) {
        // Skipped lines count too, so an error names the line's position in the file.
        ++lineNumber;
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        const QList<QByteArray> fields = line.split('\t');
        auto bad = [&](const char* why) {
            error = QStringLiteral("%1 line %2: %3").arg(path).arg(lineNumber).arg(QLatin1String(why));
            return false;
        };
        if (fields.size() < 3)
            return bad("expected ADDRESS[:PORT], USERS, NAME [, DESCRIPTION] separated by tabs");
        SMyTrackedServer server;
        QByteArray address = fields[0];
        server.port = 5500;
        if (const qsizetype colon = address.indexOf(':'); colon >= 0) {
            bool ok = false;
            const uint port = address.mid(colon + 1).toUInt(&ok);
            if (!ok || port == 0 || port > 65535) return bad("bad port");
            server.port = uint16_t(port);
            address.truncate(colon);
        }
        const QHostAddress ip(QString::fromLatin1(address));
        if (ip.protocol() != QAbstractSocket::IPv4Protocol)
            return bad("the address must be a dotted IPv4 address");
        const quint32 value = ip.toIPv4Address();
        server.ip = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
        bool ok = false;
        const uint users = fields[1].toUInt(&ok);
        if (!ok || users > 65535) return bad("bad user count");
        server.users = uint16_t(users);
        server.name = fields[2].left(255);
        // Tabs after the third belong to the description, so the split fields are joined again
        // before the cut.
        if (fields.size() > 3) server.description = fields.mid(3).join('\t').left(255);
        out.push_back(std::move(server));
    }
    return true;
}

QByteArray TrackerServer::Greeting() {
    return QByteArray("VTRK", 4) + PeerWire::U16(1);
}

QByteArray TrackerServer::Batch(uint16_t type, const QByteArray& payload) {
    // Cutting first keeps the 16-bit length equal to the bytes that follow it.
    const QByteArray fitting = payload.left(0xFFFF);
    return PeerWire::U16(type) + PeerWire::U16(uint16_t(fitting.size())) + fitting;
}

QByteArray TrackerServer::Record(const SMyTrackedServer& server) {
    const QByteArray name = server.name.left(255);
    const QByteArray description = server.description.left(255);
    QByteArray record(reinterpret_cast<const char*>(server.ip.data()), 4);
    record += PeerWire::U16(server.port) + PeerWire::U16(server.users) + PeerWire::U16(0);
    record += char(uint8_t(name.size())) + name;
    record += char(uint8_t(description.size())) + description;
    return record;
}

QByteArray TrackerServer::Reply(const TrackerConfig& config) {
    QByteArray reply = Greeting();
    if (config.unknownBatch) reply += Batch(2, QByteArray(7, 'x'));
    const std::size_t total = config.servers.size();
    // At least one record per batch, or the loop below would never advance.
    const std::size_t perBatch = std::size_t(std::max(1, config.recordsPerBatch));
    std::size_t next = 0;
    // The body runs once even for an empty list, so the client still gets a batch announcing zero
    // servers. Seven servers at three per batch go out as 3, 3 and 1.
    do {
        QByteArray payload(4, '\0');
        // Every batch carries the total of the whole listing, high byte first, not its own record
        // count; 1000 becomes 03 E8.
        payload[0] = char(total >> 8);
        payload[1] = char(total);
        const std::size_t end = std::min(total, next + perBatch);
        for (; next < end; ++next)
            payload += Record(config.servers[next]);
        if (config.unfitRecords) {
            // Twelve bytes and a name that claims more than is left.
            SMyTrackedServer cut;
            cut.name = "cut short";
            // Fourteen bytes keep the ten fixed ones, the length byte saying 9 and just "cut" of
            // the name.
            payload += Record(cut).left(14);
        }
        reply += Batch(kServerListBatch, payload);
    } while (next < total);
    return reply;
}

QByteArray TrackerServer::EmptyBatch(const TrackerConfig& config) {
    // The explicit size matters: the payload contains zero bytes, which would end a plain C
    // string.
    if (config.emptyBatchPayload <= 4) return Batch(kServerListBatch, QByteArray("\x03\xe8\0\0", 4));
    return Batch(2, QByteArray(std::min(config.emptyBatchPayload, 0xFFFF), 'e'));
}

void TrackerServer::AnswerHostile(QTcpSocket* socket) {
    if (fConfig.stall) return;
    socket->write(Greeting());
    const QByteArray batch = EmptyBatch(fConfig);
    if (fConfig.emptyBatchesEveryMs > 0) {
        // As the socket's child, the timer stops and is freed with it.
        auto* timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, socket, [socket, batch] { socket->write(batch); });
        timer->start(fConfig.emptyBatchesEveryMs);
        return;
    }
    // As fast as the client takes them: the socket's queue is kept filled, never grown without bound.
    QByteArray many;
    // Small batches are gathered into larger writes: the default eight-byte batch is repeated 8192
    // times.
    while (many.size() < 64 * 1024)
        many += batch;
    auto fill = [socket, many] {
        // Each write raises bytesToWrite, which ends the loop; the queue passes 1 MiB by less than
        // one block. bytesWritten then calls this again to top it up.
        while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 1024 * 1024)
            socket->write(many);
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, fill);
    fill();
}

// Callers wait for six available bytes first, since a shorter read counts as a wrong request.
bool TrackerServer::Answer(QIODevice& client) {
    if (client.read(6) != Greeting()) return false;
    client.write(Reply(fConfig));
    return true;
}

void TrackerServer::OnConnection() {
    while (QTcpSocket* socket = fServer.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            // A partial request stays buffered until a later readyRead brings the rest.
            if (socket->bytesAvailable() < 6) return;
            if (fConfig.stall || fConfig.emptyBatchesEveryMs >= 0) {
                // readyRead fires again for later bytes; the mark keeps a second timer or fill
                // handler from starting, and the extra input is discarded.
                if (socket->property("asked").toBool()) {
                    socket->readAll();
                    return;
                }
                socket->setProperty("asked", true);
                if (socket->read(6) != Greeting()) {
                    socket->abort();
                    return;
                }
                AnswerHostile(socket);
                return;
            }
            if (!Answer(*socket)) {
                socket->abort();
                return;
            }
            // Unlike abort, this lets the queued reply go out before closing.
            socket->disconnectFromHost();
        });
    }
}

bool TrackerServer::ListenTunnel(quint16 port, const QHostAddress& address) {
    fTunnels = std::make_unique<HttpTunnelServer>();
    fTunnels->SetRecording(false);
    connect(fTunnels.get(), &HttpTunnelServer::newTunnel, this, [this](HttpTunnelConnection* tunnel) {
        // The reply goes as one data chunk; closing then ends the stream after it.
        auto answer = [this, tunnel] {
            // The open check stops a second answer when more data arrives after the close.
            if (!tunnel->isOpen() || tunnel->bytesAvailable() < 6) return;
            const bool answered = Answer(*tunnel);
            tunnel->close();
            if (answered) emit listedThroughTunnel();
        };
        connect(tunnel, &QIODevice::readyRead, this, answer);
        // The request may have arrived before the handler was connected, so it is tried at once.
        answer();
    });
    if (fTunnels->Listen(address, port)) return true;
    // Dropping the failed server makes TunnelPort return 0.
    fTunnels.reset();
    return false;
}

quint16 TrackerServer::TunnelPort() const {
    return fTunnels ? fTunnels->Port() : 0;
}
