/*
 * Serves a chunked byte stream over pairs of HTTP sockets. A socket waits in mPending until its
 * request header is complete; onRequestBytes then hands it to the tunnel its URL names, which is
 * made on first sight. POST bytes pass through readPostBody into mReceived, which readData drains,
 * while written bytes are framed into mOutgoing and moved to the GET socket by flushOutgoing. Both
 * buffers belong to the tunnel, so they outlast a lost socket.
 */
#include "peer/HttpTunnelServer.h"

#include <QtEndian>

#include <cstring>

namespace {

constexpr int kMaxRequestHeader = 16384;

// Chunk framing written here independently of the client's, so a bug shared by both cannot hide.
QByteArray chunkHeader(uint32_t type, uint32_t length) {
    // The length counts the payload without these 8 bytes: chunkHeader(1, 5) gives 00 00 00 01 00
    // 00 00 05.
    QByteArray header(8, '\0');
    qToBigEndian<quint32>(type, header.data());
    qToBigEndian<quint32>(length, header.data() + 4);
    return header;
}

} // namespace

HttpTunnelConnection::HttpTunnelConnection(const QByteArray& id, HttpTunnelServer* server)
    : QIODevice(server), mId(id) {}

void HttpTunnelConnection::attachPost(QTcpSocket* socket, const QByteArray& request, const QByteArray& rest) {
    // abort() runs the old socket's disconnected handler at once, which clears mPost, so the new
    // socket is stored after it. The handlers compare their socket with mPost so that late signals
    // of a replaced one change nothing.
    if (mPost && mPost != socket) mPost->abort();
    mPost = socket;
    ++mPostCount;
    mLastPostRequest = request;
    // A new POST starts a new chunk stream.
    mHeader.clear();
    // The rest of a chunk cut off with the old socket is not awaited: if 40 of its 100 bytes came,
    // those 40 stay in mReceived and the next byte starts a header.
    inChunk = false;
    QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        if (socket == mPost && !mPostPaused) readPostBody(socket->readAll());
    });
    QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        if (socket == mPost) mPost = nullptr;
        socket->deleteLater();
    });
    QObject::connect(socket, &QObject::destroyed, this, [this, socket] {
        if (socket == mPost) mPost = nullptr;
    });
    // These bytes were taken from the socket along with the request header, so no readyRead would
    // bring them again.
    if (!rest.isEmpty()) readPostBody(rest);
}

void HttpTunnelConnection::attachGet(QTcpSocket* socket, const QByteArray& request, const QByteArray& rest) {
    if (mGet && mGet != socket) mGet->abort();
    mGet = socket;
    ++mGetCount;
    mLastGetRequest = request;
    mGetTrailer += rest;
    QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        const QByteArray trailer = socket->readAll();
        if (static_cast<HttpTunnelServer*>(parent())->Recording()) mGetTrailer += trailer;
    });
    QObject::connect(socket, &QTcpSocket::bytesWritten, this, [this, socket](qint64 n) {
        // n counts raw socket bytes, among them the response header, padding and chunk headers, so
        // it does not match the sizes given to write().
        if (socket == mGet && isOpen()) emit bytesWritten(n);
    });
    QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        if (socket == mGet) mGet = nullptr;
        socket->deleteLater();
    });
    QObject::connect(socket, &QObject::destroyed, this, [this, socket] {
        if (socket == mGet) mGet = nullptr;
    });
    auto* server = static_cast<HttpTunnelServer*>(parent());
    QByteArray answer = "HTTP/1.0 200 OK\r\nContent-Type: vantrel/protocol\r\n\r\n";
    // The default of 14336 gives a length field of 14328, which with the 8 header bytes fills the
    // set size. SetFirstPaddingSize keeps at least 8, so the subtraction cannot wrap.
    answer += chunkHeader(2, server->FirstPaddingSize() - 8);
    answer += QByteArray(qsizetype(server->FirstPaddingSize() - 8), '\0');
    socket->write(answer);
    flushOutgoing();
}

// Parses whatever piece of the stream has arrived and keeps its place in mHeader, mLeft and
// inChunk between calls. If a piece ends after 3 header bytes, they wait in mHeader and the next
// call takes the missing 5. Type 1 payload is delivered and type 2 is counted off but dropped.
void HttpTunnelConnection::readPostBody(const QByteArray& bytes) {
    const bool recording = static_cast<HttpTunnelServer*>(parent())->Recording();
    if (recording) mPostBody += bytes;
    QByteArray data;
    qsizetype pos = 0;
    while (pos < bytes.size() && !mClientEnded) {
        if (!inChunk) {
            const qsizetype take = std::min<qsizetype>(8 - mHeader.size(), bytes.size() - pos);
            mHeader += bytes.mid(pos, take);
            pos += take;
            if (mHeader.size() < 8) break;
            mType = qFromBigEndian<quint32>(mHeader.constData());
            mLeft = qFromBigEndian<quint32>(mHeader.constData() + 4);
            mHeader.clear();
            if (recording) mChunks.append({mType, mLeft});
            if (mType != 1 && mType != 2) {
                mClientEnded = true;
                break;
            }
            inChunk = mLeft > 0;
            continue;
        }
        const qsizetype take = std::min<qsizetype>(qsizetype(mLeft), bytes.size() - pos);
        if (mType == 1) data += bytes.mid(pos, take);
        pos += take;
        mLeft -= uint32_t(take);
        inChunk = mLeft > 0;
    }
    // Signals come after the loop, so one call gives a single readyRead for several chunks and a
    // handler finds the parser in a settled state.
    if (!data.isEmpty()) {
        mReceived += data;
        if (isOpen()) emit readyRead();
    }
    if (mClientEnded && isOpen()) emit readChannelFinished();
}

qint64 HttpTunnelConnection::readData(char* data, qint64 maxSize) {
    const qint64 n = std::min<qint64>(maxSize, mReceived.size());
    // With nothing buffered this copies nothing and returns 0, not -1, since more data may still
    // come.
    std::memcpy(data, mReceived.constData(), size_t(n));
    mReceived.remove(0, qsizetype(n));
    return n;
}

qint64 HttpTunnelConnection::writeData(const char* data, qint64 size) {
    if (size <= 0) return 0;
    mOutgoing += chunkHeader(1, uint32_t(size));
    mOutgoing += QByteArray(data, qsizetype(size));
    flushOutgoing();
    return size;
}

qint64 HttpTunnelConnection::bytesToWrite() const {
    return mOutgoing.size() + (mGet ? mGet->bytesToWrite() : 0);
}

void HttpTunnelConnection::flushOutgoing() {
    if (!mGet || mOutgoing.isEmpty()) return;
    mGet->write(mOutgoing);
    mOutgoing.clear();
}

void HttpTunnelConnection::SendRaw(const QByteArray& bytes) {
    mOutgoing += bytes;
    flushOutgoing();
}

void HttpTunnelConnection::PausePostReading(bool paused) {
    mPostPaused = paused;
    if (!mPost) return;
    // A one-byte limit makes Qt stop draining the connection, so the data backs up to the sender;
    // 0 lifts the limit. What arrived during the pause is fetched here because its readyRead was
    // ignored.
    mPost->setReadBufferSize(paused ? 1 : 0);
    if (!paused) readPostBody(mPost->readAll());
}

void HttpTunnelConnection::DropPostChannel() {
    if (mPost) mPost->abort();
}

void HttpTunnelConnection::DropGetChannel() {
    if (mGet) mGet->abort();
}

void HttpTunnelConnection::CloseGetChannel() {
    if (mGet) mGet->disconnectFromHost();
}

void HttpTunnelConnection::close() {
    if (mGet) {
        // The end chunk is written first because disconnectFromHost() still sends what is pending
        // before it closes.
        mGet->write(chunkHeader(0, 0));
        mGet->disconnectFromHost();
    }
    if (mPost) mPost->disconnectFromHost();
    QIODevice::close();
}

HttpTunnelServer::HttpTunnelServer(QObject* parent) : QObject(parent) {
    QObject::connect(&mServer, &QTcpServer::newConnection, this, [this] { onNewConnection(); });
}

HttpTunnelServer::~HttpTunnelServer() {
    mServer.close();
}

bool HttpTunnelServer::Listen(const QHostAddress& address, quint16 port) {
    return mServer.listen(address, port);
}

HttpTunnelConnection* HttpTunnelServer::Find(const QByteArray& id) const {
    for (HttpTunnelConnection* tunnel : mTunnels)
        if (tunnel->TunnelId() == id) return tunnel;
    return nullptr;
}

void HttpTunnelServer::onNewConnection() {
    // One newConnection signal may stand for several waiting sockets.
    while (QTcpSocket* socket = mServer.nextPendingConnection()) {
        socket->setParent(this);
        mPending.insert(socket, QByteArray());
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onRequestBytes(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // remove() tells whether the socket was still waiting; once a tunnel has it, the
            // tunnel's own handler deletes it.
            if (mPending.remove(socket)) socket->deleteLater();
        });
    }
}

void HttpTunnelServer::onRequestBytes(QTcpSocket* socket) {
    auto it = mPending.find(socket);
    if (it == mPending.end()) return; // already handed to a tunnel
    QByteArray* header = &it.value();
    *header += socket->readAll();
    const qsizetype end = header->indexOf("\r\n\r\n");
    if (end < 0) {
        // abort() runs the disconnected handler, which removes this entry from mPending, so header
        // must not be used afterwards.
        if (header->size() > kMaxRequestHeader) socket->abort();
        return;
    }
    const QByteArray request = header->left(end + 4);
    const QByteArray rest = header->mid(end + 4);
    mPending.erase(it);
    // From here on the tunnel reads the body; the server's handler must not compete for it.
    QObject::disconnect(socket, &QTcpSocket::readyRead, this, nullptr);

    const QByteArray requestLine = request.left(request.indexOf("\r\n"));
    const QList<QByteArray> parts = requestLine.split(' ');
    if (parts.size() != 3) {
        socket->abort();
        return;
    }
    const QByteArray& method = parts[0];
    QByteArray target = parts[1];
    const QByteArray id = target.mid(target.lastIndexOf('/') + 1);
    if (id.isEmpty() || (method != "POST" && method != "GET")) {
        socket->write("HTTP/1.0 400 Bad Request\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    HttpTunnelConnection* tunnel = Find(id);
    if (!tunnel) {
        tunnel = new HttpTunnelConnection(id, this);
        mTunnels.append(tunnel);
    }
    if (method == "POST")
        tunnel->attachPost(socket, request, rest);
    else
        tunnel->attachGet(socket, request, rest);
    if (!tunnel->mHandedOut && tunnel->mPostCount > 0 && tunnel->mGetCount > 0) {
        tunnel->mHandedOut = true;
        tunnel->open(QIODevice::ReadWrite | QIODevice::Unbuffered);
        emit newTunnel(tunnel);
        // Data parsed before open() was stored without a signal, so it is announced now, after
        // newTunnel's receivers could connect.
        if (!tunnel->mReceived.isEmpty()) emit tunnel->readyRead();
    }
}
