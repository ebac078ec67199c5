#pragma once
// The server side of the HTTP tunnel, for tests and the test server.
//
// HttpTunnelServer listens for the client's two requests, pairs the POST (client-to-server stream) and the
// GET (server-to-client stream) by the tunnel id at the end of their URL, answers the GET with a response
// header and a first padding chunk, and speaks the chunk stream both ways. Each tunnel is handed out once,
// when both of its requests have arrived, as an HttpTunnelConnection: a sequential QIODevice carrying the
// de-tunnelled byte stream, usable like a QTcpSocket:
//   - readyRead() when data from the client arrived; read()/readAll()/bytesAvailable() as usual;
//   - write() sends the bytes as one data chunk (queued while no GET is attached, e.g. during a reopening);
//   - readChannelFinished() when the client ended the tunnel (end chunk) or a chunk of unknown type came;
//   - close() sends the end chunk and closes both channels.
// A dropped POST or GET is replaced by the next request with the same id; the stream goes on.
//
//   HttpTunnelServer server;
//   server.Listen();                       // 127.0.0.1, any port; Port() tells which
//   QObject::connect(&server, &HttpTunnelServer::newTunnel, &ctx, [](HttpTunnelConnection* c) { ... });
//
// The connection stays owned by the server (deleted with it); test hooks below let a test drop channels,
// inject raw bytes into the response body and inspect what the client sent.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QIODevice>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdint>

class HttpTunnelServer;

class HttpTunnelConnection : public QIODevice {
    Q_OBJECT
public:
    struct Chunk {
        uint32_t type;
        uint32_t length;
    };

    QByteArray TunnelId() const { return mId; }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return mReceived.size() + QIODevice::bytesAvailable(); }
    // What waits to reach the client; bytesWritten() is emitted as the response channel drains.
    qint64 bytesToWrite() const override;
    void close() override;

    // Test hooks.
    void DropPostChannel();
    void DropGetChannel();
    void CloseGetChannel();                // after what was written has gone out
    void SendRaw(const QByteArray& bytes); // straight into the response body of the current GET
    // Stops (or resumes) reading the current POST, so the client's sent data backs up.
    void PausePostReading(bool paused);
    int PostRequestCount() const { return mPostCount; }
    int GetRequestCount() const { return mGetCount; }
    QByteArray LastPostRequest() const { return mLastPostRequest; } // request line and headers
    QByteArray LastGetRequest() const { return mLastGetRequest; }
    QList<Chunk> ReceivedChunks() const {
        return mChunks;
    }                                                      // every chunk header seen on POST bodies, in order
    QByteArray PostBodyBytes() const { return mPostBody; } // the raw POST bodies as received
    QByteArray GetChannelTrailer() const {
        return mGetTrailer;
    } // bytes the client sent after its GET request
    bool ClientEnded() const { return mClientEnded; }
    bool HasPostChannel() const { return mPost != nullptr; }
    bool HasGetChannel() const { return mGet != nullptr; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    friend class HttpTunnelServer;
    explicit HttpTunnelConnection(const QByteArray& id, HttpTunnelServer* server);
    void attachPost(QTcpSocket* socket, const QByteArray& request, const QByteArray& rest);
    void attachGet(QTcpSocket* socket, const QByteArray& request, const QByteArray& rest);
    void readPostBody(const QByteArray& bytes);
    void flushOutgoing();

    QByteArray mId;
    // Plain pointers, cleared when their socket goes away (sockets can signal while being destroyed).
    QTcpSocket* mPost = nullptr;
    QTcpSocket* mGet = nullptr;
    int mPostCount = 0;
    int mGetCount = 0;
    bool mHandedOut = false;
    bool mClientEnded = false;
    bool mPostPaused = false;
    QByteArray mLastPostRequest;
    QByteArray mLastGetRequest;
    QList<Chunk> mChunks;
    QByteArray mPostBody;
    QByteArray mGetTrailer;

    // Chunk parser of the POST body.
    QByteArray mHeader;
    uint32_t mType = 0;
    uint32_t mLeft = 0;
    bool inChunk = false;

    QByteArray mReceived; // de-tunnelled client bytes not yet read
    QByteArray mOutgoing; // data chunks waiting for a GET
};

class HttpTunnelServer : public QObject {
    Q_OBJECT
public:
    explicit HttpTunnelServer(QObject* parent = nullptr);
    ~HttpTunnelServer() override;

    bool Listen(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    quint16 Port() const { return mServer.serverPort(); }
    QList<HttpTunnelConnection*> Tunnels() const { return mTunnels; }
    HttpTunnelConnection* Find(const QByteArray& id) const;

    // Size of the first padding chunk sent after the response header (at least 8).
    void SetFirstPaddingSize(uint32_t size) { mFirstPadding = size < 8 ? 8 : size; }
    uint32_t FirstPaddingSize() const { return mFirstPadding; }
    // Whether tunnels keep what the client sent for inspection (off for bulk transfers).
    void SetRecording(bool on) { mRecording = on; }
    bool Recording() const { return mRecording; }

signals:
    void newTunnel(HttpTunnelConnection* connection);

private:
    friend class HttpTunnelConnection;
    void onNewConnection();
    void onRequestBytes(QTcpSocket* socket);

    QTcpServer mServer;
    QHash<QTcpSocket*, QByteArray> mPending; // request header bytes until the request is complete
    QList<HttpTunnelConnection*> mTunnels;
    uint32_t mFirstPadding = 14336;
    bool mRecording = true;
};
