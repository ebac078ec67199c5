/*
 * Carries one two-way transport over two HTTP connections: a POST whose body takes the outgoing
 * chunks and a GET whose response brings the incoming ones, both naming the same tunnel id. Events
 * of both channels arrive in channelProc, which sends the requests, reads the response start and
 * then passes chunk data on through the notifier. checkEstablished opens the tunnel once both
 * directions are ready. An established tunnel that loses a channel reopens it unseen, queueing
 * sends and salvaging bytes meanwhile. closeTunnel detaches the channels, and those still
 * connected drain in a process-wide list.
 */
#include "protocol/UHttpTransport.h"

#include "base/SError.h"
#include "protocol/HttpTunnelChunks.h"
#include "protocol/TransportAddress.h"
#include "protocol/TransportBuffer.h"
#include "protocol/TransportNotifier.h"
#include "protocol/URegularTransport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace {

// These three are variables because SetTimingForTesting changes them. The connect limit also
// applies to reopening a lost channel.
int kConnectTimeoutMs = 30000;
int kIdleFlushMs = 2000;
int kKeepAliveMs = 40000;
constexpr int kClosedChannelSweepMs = 120000;
constexpr int kExitDrainMs = 2000;
constexpr uint16_t kDefaultProxyPort = 80;
constexpr unsigned long kMaxProxyText = 255;

// What the tunnel has handed to its send channel, so that on a lost channel the owner's bytes not yet
// written can be told apart from the framing around them.
struct SentSegment {
    // False for request text, chunk headers and padding, which are not carried over to a new
    // channel.
    bool ownerData;
    unsigned long size;
};

} // namespace

struct THttpTransportObj {
    unsigned long protocol = 1;
    unsigned long options = 0;
    TRegularTransportObj* sendChannel = nullptr;
    TRegularTransportObj* receiveChannel = nullptr;

    // Per channel: the send channel has sent its request; the receive channel has read the response header
    // and the first padding chunk.
    bool sendRequestSent = false;
    bool receiveHeaderFound = false;
    bool receiveReady = false;
    // These two are also set while a lost channel is being reopened, so "connecting" does not mean
    // that the tunnel has not been up before.
    bool connectingSend = false;
    bool connectingReceive = false;
    bool started = false;
    // Set once and kept through reopenings, so the owner hears of the connection a single time.
    bool established = false;
    bool closed = false;
    // Remembered at closing time so that GetConnectStatus can report a failed connect afterwards.
    bool closedWhileConnecting = false;
    bool readyToSendWanted = false;
    // Keeps at most one self check in the queue however often one is asked for.
    bool selfCheckPosted = false;

    TransportNotifier notifier; // to the owner
    TransportNotifier self;     // "100 to itself": look at the chunk stream again
    TTransportMonitorProc monitor = nullptr;
    TTransportObj* monitorAs = nullptr;

    // Parent of the timer; the timer goes away with the tunnel and cannot fire for a deleted one.
    std::unique_ptr<QObject> qtContext;
    QTimer* timer = nullptr;

    QByteArray serverAddress;
    bool viaFirewall = false;
    QByteArray firewallAddress;
    SGUID tunnelId;
    QByteArray tunnelIdText;

    HttpTunnel::ChunkReader reader;
    QByteArray streamPrefix; // chunk-stream bytes read together with the response header
    qsizetype streamPrefixPos = 0;
    QByteArray salvage; // received data kept from a lost receive channel, delivered first
    qsizetype salvagePos = 0;
    // How many bytes the owner waits for, as set by IsReadyToReceive; 0 means that any data is
    // worth a message.
    unsigned long watermark = 0;

    // Owner data accepted while the tunnel is not up, in sending order and still without chunk
    // framing.
    std::deque<QByteArray> pendingSends;
    std::deque<SentSegment> sentSegments;
    unsigned long segmentsBase = 0; // stream offset of the first kept segment
    unsigned long sentTotal = 0;    // bytes handed to the current send channel

    ~THttpTransportObj();
};

namespace {

// Channels closed by tunnels, kept until they have drained.
std::vector<TRegularTransportObj*>& closingChannels() {
    static std::vector<TRegularTransportObj*> list;
    return list;
}

QPointer<QTimer>& sweepTimer() {
    static QPointer<QTimer> timer;
    return timer;
}

// Disposes the channels that have finished disconnecting and leaves the others for a later round.
void sweepClosedChannels() {
    auto& list = closingChannels();
    for (auto it = list.begin(); it != list.end();) {
        if (!URegularTransport::IsConnected(*it)) {
            URegularTransport::Dispose(*it);
            it = list.erase(it);
        } else {
            ++it;
        }
    }
}

void keepClosingChannel(TRegularTransportObj* channel) {
    closingChannels().push_back(channel);
    // One repeating timer serves all tunnels. It belongs to the application object, and the
    // QPointer turns null when that object deletes it. Without an application the channels wait in
    // the list until DrainClosingChannels.
    if (!sweepTimer() && QCoreApplication::instance()) {
        auto* timer = new QTimer(QCoreApplication::instance());
        timer->setInterval(kClosedChannelSweepMs);
        QObject::connect(timer, &QTimer::timeout, timer, [] { sweepClosedChannels(); });
        timer->start();
        sweepTimer() = timer;
    }
}

THttpTransportObj* checked(THttpTransportObj* t) {
    if (!t) __Fail(1, 2);
    return t;
}

bool connecting(const THttpTransportObj& t) {
    return t.connectingSend || t.connectingReceive;
}

// The receive channel's bytes, after those read together with the response header.
class ChannelSource : public HttpTunnel::ByteSource {
public:
    explicit ChannelSource(THttpTransportObj& t) : mT(t) {}
    // Reading positions live in the tunnel and not in this object, so short-lived sources can be
    // created wherever one is needed.
    unsigned long Available() override {
        unsigned long n = prefixLeft();
        if (mT.receiveChannel) n += URegularTransport::GetReceiveSize(mT.receiveChannel);
        return n;
    }
    unsigned long Read(void* out, unsigned long max) override {
        // The prefix was received before anything still in the channel, so it has to be used up
        // first to keep the stream in order.
        unsigned long n = std::min(max, prefixLeft());
        if (n) {
            std::memcpy(out, mT.streamPrefix.constData() + mT.streamPrefixPos, n);
            mT.streamPrefixPos += qsizetype(n);
            if (mT.streamPrefixPos == mT.streamPrefix.size()) {
                mT.streamPrefix.clear();
                mT.streamPrefixPos = 0;
            }
        }
        if (n < max && mT.receiveChannel)
            n += URegularTransport::Receive(mT.receiveChannel, static_cast<uint8_t*>(out) + n, max - n);
        return n;
    }
    unsigned long prefixLeft() const {
        return static_cast<unsigned long>(mT.streamPrefix.size() - mT.streamPrefixPos);
    }

private:
    THttpTransportObj& mT;
};

unsigned long salvageLeft(const THttpTransportObj& t) {
    return static_cast<unsigned long>(t.salvage.size() - t.salvagePos);
}

// Bytes the owner can take now.
unsigned long deliverable(THttpTransportObj& t) {
    unsigned long n = salvageLeft(t);
    if (t.receiveReady && t.reader.InData()) {
        ChannelSource source(t);
        n += std::min<unsigned long>(source.Available(), t.reader.DataLeft());
    }
    return n;
}

void postSelfCheck(THttpTransportObj& t) {
    // A queued check looks at the state at the time it runs, so a second one would add nothing.
    if (t.selfCheckPosted) return;
    t.selfCheckPosted = true;
    t.self.Post(kTransportMsg_DataArrived);
}

// ---- the address the requests name and the channels connect to ------------------------------------------

QByteArray hostText(const QByteArray& record) {
    // In an IP record the address is in bytes 4 to 7; in a name record byte 4 is the length and
    // the text starts at byte 5. A name "host" with port 5500 gives "host:5500".
    const auto* bytes = reinterpret_cast<const uint8_t*>(record.constData());
    const unsigned long size = static_cast<unsigned long>(record.size());
    const uint16_t kind = TransportAddress::RecordKind(bytes, size);
    const uint16_t port = TransportAddress::RecordPort(bytes, size);
    char text[300];
    if (kind == TransportAddress::kKindIP && size >= 8) {
        if (port)
            std::snprintf(text, sizeof text, "%d.%d.%d.%d:%hu", bytes[4], bytes[5], bytes[6], bytes[7], port);
        else
            std::snprintf(text, sizeof text, "%d.%d.%d.%d", bytes[4], bytes[5], bytes[6], bytes[7]);
        return QByteArray(text);
    }
    if (kind == TransportAddress::kKindName && size >= 5) {
        // The length byte is limited to what the record really holds.
        const unsigned long length = std::min<unsigned long>(bytes[4], size - 5);
        QByteArray name(reinterpret_cast<const char*>(bytes + 5), qsizetype(length));
        // A name that already contains a colon is taken as it stands, without adding the record's
        // port.
        if (!name.contains(':') && port != 0) name += ':' + QByteArray::number(port);
        return name;
    }
    return QByteArray();
}

bool isLoopback(const QByteArray& record) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(record.constData());
    const unsigned long size = static_cast<unsigned long>(record.size());
    const uint16_t kind = TransportAddress::RecordKind(bytes, size);
    if (kind == TransportAddress::kKindIP && size >= 8)
        return bytes[4] == 127 && bytes[5] == 0 && bytes[6] == 0 && bytes[7] == 1;
    if (kind == TransportAddress::kKindName && size >= 5) {
        const unsigned long length = std::min<unsigned long>(bytes[4], size - 5);
        return QByteArray(reinterpret_cast<const char*>(bytes + 5), qsizetype(length)) == "127.0.0.1";
    }
    return false;
}

// A loopback server address would name the proxy's own machine; the channel's local address names ours.
bool replaceLoopback(THttpTransportObj& t, TRegularTransportObj* channel) {
    // After a successful replacement both requests name the same address, since the changed record
    // is stored in the tunnel.
    if (!isLoopback(t.serverAddress)) return true;
    try {
        uint8_t local[16];
        URegularTransport::GetLocalAddress(channel, local, sizeof local);
        std::array<uint8_t, 4> ip{};
        std::memcpy(ip.data(), local + 4, 4);
        // Only the IP address is exchanged; the port stays the server's.
        const uint16_t port = TransportAddress::RecordPort(
            t.serverAddress.constData(), static_cast<unsigned long>(t.serverAddress.size()));
        t.serverAddress = TransportAddress::MakeIPRecord(ip, port);
        return true;
    } catch (const SError&) {
        // The caller then sends no request. The tunnel cannot become established without it, and
        // the connect timer ends the attempt.
        return false;
    }
}

// The proxy's record, or the server's when there is no proxy.
QByteArray channelTarget(const THttpTransportObj& t) {
    char proxy[kMaxProxyText];
    const unsigned long length = UTransport::GetProxyServerAddress(kProxy_HTTP, proxy, sizeof proxy);
    if (length == 0) return t.serverAddress;
    const QByteArray text(proxy, qsizetype(length));
    // "proxy:8080" gives host "proxy" and port 8080; plain "proxy" gives port 0 here and falls
    // back to the default port 80.
    uint16_t port = UTransport::GetPortFromAddressText(kProxy_HTTP, proxy, length);
    QByteArray host = text;
    if (port != 0)
        host = text.left(text.indexOf(':'));
    else
        port = kDefaultProxyPort;
    return TransportAddress::MakeNameRecord(host, port);
}

void channelProc(void* context, void* object, unsigned long msg, const void* data, unsigned long size);

// Used for the first channels and for reopened ones, so a replacement gets the same handler and
// data monitor.
TRegularTransportObj* newChannel(THttpTransportObj& t) {
    TRegularTransportObj* channel = URegularTransport::New(t.protocol, t.options);
    // The channel is passed as the notifying object; channelProc tells the two channels apart by
    // it.
    URegularTransport::SetMessageHandler(channel, channelProc, &t, channel);
    URegularTransport::SetDataMonitor(channel, t.monitor, t.monitorAs);
    return channel;
}

void connectChannel(THttpTransportObj& t, TRegularTransportObj* channel, bool throughFirewall) {
    const QByteArray target = channelTarget(t);
    if (throughFirewall)
        URegularTransport::StartConnectThruFirewall(
            channel, target.constData(), static_cast<unsigned long>(target.size()),
            t.firewallAddress.constData(), static_cast<unsigned long>(t.firewallAddress.size()));
    else
        URegularTransport::StartConnect(channel, target.constData(),
                                        static_cast<unsigned long>(target.size()));
}

// ---- sending
// ------------------------------------------------------------------------------------------------

void pruneSegments(THttpTransportObj& t) {
    // Forgets segments that are written completely. With segments of 8, 100 and 20 bytes and 50
    // still unsent, 78 are written: the first is dropped and the base becomes 8, while the second,
    // ending at 108, stays.
    const unsigned long written = t.sentTotal - URegularTransport::GetUnsentSize(t.sendChannel);
    while (!t.sentSegments.empty() && t.segmentsBase + t.sentSegments.front().size <= written) {
        t.segmentsBase += t.sentSegments.front().size;
        t.sentSegments.pop_front();
    }
}

// Whatever goes out on the tunnel's send channel must be recorded as a segment, here or in
// sendDataChunk; a byte left out would shift the offsets that salvageUnsentOwnerData relies on.
void channelSend(THttpTransportObj& t, const QByteArray& bytes, bool ownerData) {
    if (bytes.isEmpty()) return;
    URegularTransport::Send(t.sendChannel, bytes.constData(), static_cast<unsigned long>(bytes.size()));
    t.sentSegments.push_back({ownerData, static_cast<unsigned long>(bytes.size())});
    t.sentTotal += static_cast<unsigned long>(bytes.size());
}

void sendPadding(THttpTransportObj& t, unsigned long pieceSize) {
    if (const unsigned long padding = HttpTunnel::PaddingFor(pieceSize))
        channelSend(t, HttpTunnel::PaddingChunk(padding), false);
}

// One data chunk with its padding; `buffer` (a transport buffer) is handed on without a copy when given.
void sendDataChunk(THttpTransportObj& t, const void* data, unsigned long size, void* buffer) {
    // Pruning with every chunk keeps the list from growing over a long connection.
    pruneSegments(t);
    channelSend(t, HttpTunnel::ChunkHeader(HttpTunnel::kChunkData, uint32_t(size)), false);
    if (buffer) {
        // The channel takes over the buffer here, so `size` is used from now on and the buffer is
        // not touched again.
        URegularTransport::SendBuffer(t.sendChannel, buffer);
        t.sentSegments.push_back({true, size});
        t.sentTotal += size;
    } else {
        URegularTransport::Send(t.sendChannel, data, size);
        t.sentSegments.push_back({true, size});
        t.sentTotal += size;
    }
    sendPadding(t, HttpTunnel::kChunkHeaderSize + size);
    // Restarts the single-shot timer, so the padding block sent by onTimer follows the last data
    // chunk after a pause and not during a steady flow.
    t.timer->start(kIdleFlushMs);
}

// The owner's bytes the lost send channel had not written yet, without the framing around them.
QByteArray salvageUnsentOwnerData(THttpTransportObj& t) {
    const QByteArray unsent = URegularTransport::TakeUnsent(t.sendChannel);
    QByteArray owner;
    // Stream offset of the first unwritten byte. With 128 bytes sent and 50 unsent it is 78, so an
    // owner segment covering 8 to 108 yields its last 30 bytes, and the padding behind it is
    // skipped.
    const unsigned long unsentStart = t.sentTotal - static_cast<unsigned long>(unsent.size());
    unsigned long segmentStart = t.segmentsBase;
    for (const SentSegment& segment : t.sentSegments) {
        const unsigned long segmentEnd = segmentStart + segment.size;
        if (segment.ownerData && segmentEnd > unsentStart) {
            const unsigned long from = std::max(segmentStart, unsentStart);
            owner.append(unsent.constData() + (from - unsentStart), qsizetype(segmentEnd - from));
        }
        segmentStart = segmentEnd;
    }
    return owner;
}

void sendPostRequest(THttpTransportObj& t) {
    if (!replaceLoopback(t, t.sendChannel)) return;
    const QByteArray host = hostText(t.serverAddress);
    QByteArray request;
    request += "POST http://" + host + '/' + t.tunnelIdText + " HTTP/1.0\r\n";
    request += "Proxy-Connection: Keep-Alive\r\n";
    request += "Pragma: no-cache\r\n";
    request += "Host: " + host + "\r\n";
    // The body's real length is not known in advance, so a very large one is announced and the
    // body stays open for chunks.
    request += "Content-Length: 999999999\r\n";
    request += "Content-Type: vantrel/protocol\r\n";
    request += "\r\n";
    channelSend(t, request, false);
    sendPadding(t, static_cast<unsigned long>(request.size()));
    for (int i = 0; i < 3; ++i)
        channelSend(t, HttpTunnel::PaddingChunk(HttpTunnel::kPaddingBlock), false);
    // Set last: checkEstablished takes it as permission to send data chunks, which must come after
    // the request.
    t.sendRequestSent = true;
}

void sendGetRequest(THttpTransportObj& t) {
    if (!replaceLoopback(t, t.receiveChannel)) return;
    const QByteArray host = hostText(t.serverAddress);
    QByteArray request;
    request += "GET http://" + host + '/' + t.tunnelIdText + " HTTP/1.0\r\n";
    request += "Proxy-Connection: Keep-Alive\r\n";
    request += "Pragma: no-cache\r\n";
    request += "Host: " + host + "\r\n";
    request += "Accept: vantrel/protocol\r\n";
    request += "\r\n";
    // Sent directly and not through channelSend, because the segment list describes the send
    // channel alone.
    URegularTransport::Send(t.receiveChannel, request.constData(),
                            static_cast<unsigned long>(request.size()));
}

// ---- closing
// ------------------------------------------------------------------------------------------------

void closeTunnel(THttpTransportObj& t, bool endedByServer, bool notifyOwner = true) {
    if (t.closed) return;
    // Set first, so that a nested or repeated call returns at once and the owner gets a single
    // closing message.
    t.closed = true;
    t.closedWhileConnecting = connecting(t);
    // The timer is still null when New fails before creating it and the destructor comes through
    // here.
    if (t.timer) t.timer->stop();

    // The channel is taken out of the tunnel and loses its handler before anything else, since it
    // may outlive the tunnel while it drains.
    if (TRegularTransportObj* channel = std::exchange(t.sendChannel, nullptr)) {
        URegularTransport::SetMessageHandler(channel, nullptr, nullptr, nullptr);
        if (URegularTransport::IsConnected(channel)) {
            // When the server ended the tunnel there is no one left to tell, so the channel is cut
            // at once; otherwise the end chunk goes out first and the disconnect waits behind it.
            if (endedByServer) {
                URegularTransport::Disconnect(channel);
            } else {
                const QByteArray end = HttpTunnel::EndChunk();
                URegularTransport::Send(channel, end.constData(), static_cast<unsigned long>(end.size()));
                URegularTransport::StartDisconnect(channel);
            }
            keepClosingChannel(channel);
        } else {
            URegularTransport::Dispose(channel);
        }
    }
    if (TRegularTransportObj* channel = std::exchange(t.receiveChannel, nullptr)) {
        URegularTransport::SetMessageHandler(channel, nullptr, nullptr, nullptr);
        if (URegularTransport::IsConnected(channel)) {
            // This is sent on the connection that carried the GET. The announced length is fixed
            // text and has to match the size of the end chunk appended below.
            QByteArray answer = "HTTP/1.0 302 Found\r\n"
                                "Connection: close\r\n"
                                "Content-Length: 8\r\n"
                                "Content-Type: vantrel/protocol\r\n"
                                "\r\n";
            answer += HttpTunnel::EndChunk();
            URegularTransport::Send(channel, answer.constData(), static_cast<unsigned long>(answer.size()));
            URegularTransport::StartDisconnect(channel);
            keepClosingChannel(channel);
        } else {
            URegularTransport::Dispose(channel);
        }
    }
    t.pendingSends.clear();
    if (notifyOwner) t.notifier.Post(kTransportMsg_Closed);
}

// ---- establishing
// -------------------------------------------------------------------------------------------

void checkEstablished(THttpTransportObj& t) {
    // Called after each step that could complete the set, whichever direction gets ready last. It
    // serves the first connect and reopenings alike, and does nothing when the tunnel is already
    // up.
    if (!connecting(t) || !t.sendRequestSent || !t.receiveReady) return;
    // Cleared before the queue is flushed, so that later sends go straight to the channel.
    t.connectingSend = t.connectingReceive = false;
    if (!t.established) {
        t.established = true;
        t.notifier.Post(kTransportMsg_Connected);
    }
    const bool hadPending = !t.pendingSends.empty();
    // The queue is sent in order, beginning with whatever a lost send channel left unwritten.
    while (!t.pendingSends.empty()) {
        const QByteArray data = std::move(t.pendingSends.front());
        t.pendingSends.pop_front();
        sendDataChunk(t, data.constData(), static_cast<unsigned long>(data.size()), nullptr);
    }
    // Overrides the start made by sendDataChunk: a short wait after queued data, the long
    // keep-alive interval when there was none.
    t.timer->start(hadPending ? kIdleFlushMs : kKeepAliveMs);
    if (t.readyToSendWanted) {
        t.readyToSendWanted = false;
        URegularTransport::NotifyReadyToSend(t.sendChannel);
    }
    // Chunks that came in while the other direction was connecting were left alone; this makes
    // sure they are examined without another arrival.
    postSelfCheck(t);
}

void onChannelConnected(THttpTransportObj& t, TRegularTransportObj* channel) {
    // A channel that connects gets its request once; the flags are reset when it is reopened, so
    // the new connection is given a request of its own.
    if (channel == t.sendChannel && !t.sendRequestSent) {
        sendPostRequest(t);
    } else if (channel == t.receiveChannel && !t.receiveReady) {
        sendGetRequest(t);
    }
    checkEstablished(t);
}

// ---- receiving
// ------------------------------------------------------------------------------------------------

void tellOwnerAboutData(THttpTransportObj& t) {
    // Decides whether the owner gets a message now or the channel is asked to report later.
    const unsigned long available = deliverable(t);
    if (t.watermark == 0) {
        if (available) t.notifier.Post(kTransportMsg_DataArrived);
        return;
    }
    if (available >= t.watermark) {
        t.notifier.Post(kTransportMsg_DataArrived);
        return;
    }
    if (!t.reader.InData()) return;
    // Ask the channel to report once the bytes the owner waits for are there, if the chunk holds them.
    const unsigned long fromChunk = t.watermark - salvageLeft(t);
    if (fromChunk > t.reader.DataLeft()) return;
    ChannelSource source(t);
    // With a watermark of 100, 20 bytes salvaged and 30 in the prefix, 80 have to come from the
    // chunk and 50 of those from the channel. The first subtraction cannot wrap, because salvage
    // at or above the watermark has already returned.
    const unsigned long fromChannel = fromChunk - std::min(fromChunk, source.prefixLeft());
    if (fromChannel) URegularTransport::NotifyReadyToReceive(t.receiveChannel, fromChannel);
}

// Moves the chunk reader on to the next data and acts on where it stopped. Called while the tunnel
// is up, for channel arrivals and for self checks.
void processChunks(THttpTransportObj& t) {
    ChannelSource source(t);
    switch (t.reader.Advance(source)) {
    case HttpTunnel::ChunkReader::Step::Closed:
        closeTunnel(t, true);
        return;
    case HttpTunnel::ChunkReader::Step::NeedMore:
        if (const unsigned long missing = t.reader.HeaderMissing())
            URegularTransport::NotifyReadyToReceive(t.receiveChannel, missing);
        // Salvaged bytes need no chunk, so they are announced even while the new channel still
        // waits for a header.
        if (salvageLeft(t)) tellOwnerAboutData(t);
        return;
    case HttpTunnel::ChunkReader::Step::Data:
        tellOwnerAboutData(t);
        return;
    }
}

// Reads the response header and the first padding chunk of a (re)opened receive channel.
void readResponseStart(THttpTransportObj& t) {
    if (!t.receiveHeaderFound) {
        const unsigned long available = URegularTransport::GetReceiveSize(t.receiveChannel);
        if (available == 0) return;
        QByteArray bytes(qsizetype(std::min(available, HttpTunnel::kHeaderReadMax)), '\0');
        const unsigned long n = URegularTransport::Receive(t.receiveChannel, bytes.data(),
                                                           static_cast<unsigned long>(bytes.size()));
        const long end = HttpTunnel::FindHeaderEnd(reinterpret_cast<const uint8_t*>(bytes.constData()), n);
        if (end < 0) return; // dropped; the next arrival starts the search afresh
        t.receiveHeaderFound = true;
        t.reader.Reset();
        // The read may go past the response header; those bytes already belong to the chunk stream
        // and are kept for ChannelSource.
        t.streamPrefix = bytes.mid(end, qsizetype(n) - end);
        t.streamPrefixPos = 0;
    }
    ChannelSource source(t);
    const HttpTunnel::ChunkReader::Step step = t.reader.Advance(source);
    if (step == HttpTunnel::ChunkReader::Step::Closed) {
        closeTunnel(t, true);
        return;
    }
    // Until a first chunk is complete the channel does not count as ready, unless the reader has
    // already arrived at data.
    if (t.reader.ChunksDone() == 0 && step != HttpTunnel::ChunkReader::Step::Data) {
        if (const unsigned long missing = t.reader.HeaderMissing())
            URegularTransport::NotifyReadyToReceive(t.receiveChannel, missing);
        return;
    }
    t.receiveReady = true;
    checkEstablished(t);
    // If the send channel is not ready yet, the chunks stay where they are until checkEstablished
    // posts its self check.
    if (!connecting(t)) processChunks(t);
}

void onReceiveChannelData(THttpTransportObj& t) {
    if (!t.receiveChannel) return;
    if (!t.receiveReady) {
        readResponseStart(t);
        return;
    }
    if (connecting(t)) return; // examined once established
    processChunks(t);
}

// ---- reopening
// ------------------------------------------------------------------------------------------------

void reopenSendChannel(THttpTransportObj& t) {
    // Has to be taken before the channel is disposed and the segments cleared, since it needs
    // both.
    const QByteArray unsent = salvageUnsentOwnerData(t);
    // Goes to the front because these bytes are older than anything queued while a channel was
    // reopening.
    if (!unsent.isEmpty()) t.pendingSends.push_front(unsent);
    URegularTransport::Dispose(std::exchange(t.sendChannel, nullptr));
    t.sentSegments.clear();
    // Offsets count per channel, so the new one starts again at 0.
    t.segmentsBase = t.sentTotal = 0;
    t.sendRequestSent = false;
    t.connectingSend = true;
    t.timer->start(kConnectTimeoutMs);
    try {
        t.sendChannel = newChannel(t);
        connectChannel(t, t.sendChannel, false);
    } catch (const SError&) {
        closeTunnel(t, false);
    }
}

void reopenReceiveChannel(THttpTransportObj& t) {
    // Keep what the lost channel still held of the data chunks, in order.
    if (t.receiveReady) {
        ChannelSource source(t);
        uint8_t buffer[4096];
        for (;;) {
            // The amounts before and after show whether the reader made progress. The loop goes on
            // only after bytes were consumed, so it ends with the finite rest.
            const unsigned long before = source.Available();
            const HttpTunnel::ChunkReader::Step step = t.reader.Advance(source);
            // The lost channel holds a finite rest: padding skipped in steps goes on to the data behind it.
            const unsigned long after = source.Available();
            if (step == HttpTunnel::ChunkReader::Step::NeedMore && after > 0 && after < before) continue;
            if (step != HttpTunnel::ChunkReader::Step::Data) break;
            const unsigned long n = t.reader.ReadData(source, buffer, sizeof buffer);
            if (n == 0) break;
            // Bytes the owner has already read are cut off before appending, which keeps the
            // salvage from growing over several reopenings.
            if (t.salvagePos > 0) {
                t.salvage.remove(0, t.salvagePos);
                t.salvagePos = 0;
            }
            t.salvage.append(reinterpret_cast<const char*>(buffer), qsizetype(n));
        }
    }
    URegularTransport::Dispose(std::exchange(t.receiveChannel, nullptr));
    // A new response starts a new chunk stream, so nothing of the old reader position or prefix
    // may remain.
    t.reader.Reset();
    t.streamPrefix.clear();
    t.streamPrefixPos = 0;
    t.receiveHeaderFound = false;
    t.receiveReady = false;
    t.connectingReceive = true;
    t.timer->start(kConnectTimeoutMs);
    try {
        t.receiveChannel = newChannel(t);
        connectChannel(t, t.receiveChannel, false);
    } catch (const SError&) {
        closeTunnel(t, false);
    }
}

// Looks at the state of both channels instead of the sender of the message. Before the tunnel is
// established, or when a channel is lost while it is itself being reopened, the whole tunnel
// closes; so a server that keeps refusing does not cause endless retries.
void onChannelClosed(THttpTransportObj& t) {
    if (t.established && t.sendChannel && !URegularTransport::IsConnected(t.sendChannel) && !t.connectingSend)
        reopenSendChannel(t);
    else if (t.established && t.receiveChannel && !URegularTransport::IsConnected(t.receiveChannel) &&
             !t.connectingReceive)
        reopenReceiveChannel(t);
    else
        closeTunnel(t, false);
}

void onTimer(THttpTransportObj& t) {
    if (t.closed) return;
    if (connecting(t)) {
        closeTunnel(t, false); // the connect (or a reopening) took too long
        return;
    }
    // Sends a padding block and starts the long interval, so an idle tunnel sends one after each
    // kKeepAliveMs. With the channel lost the timer is not restarted here; the reopening starts it
    // again.
    if (t.sendChannel && URegularTransport::IsConnected(t.sendChannel)) {
        pruneSegments(t);
        channelSend(t, HttpTunnel::PaddingChunk(HttpTunnel::kPaddingBlock), false);
        t.timer->start(kKeepAliveMs);
    }
}

void channelProc(void* context, void* object, unsigned long msg, const void*, unsigned long) {
    auto& t = *static_cast<THttpTransportObj*>(context);
    auto* channel = static_cast<TRegularTransportObj*>(object);
    // Ignores messages from a channel that has been replaced or let go in the meantime.
    if (t.closed || (channel != t.sendChannel && channel != t.receiveChannel)) return;
    switch (msg) {
    case kTransportMsg_Connected:
        onChannelConnected(t, channel);
        break;
    case kTransportMsg_DataArrived:
        if (channel == t.receiveChannel) onReceiveChannelData(t);
        break;
    case kTransportMsg_Closed:
        onChannelClosed(t);
        break;
    // These are about the channel but mean the same to the owner, so they are passed on under
    // their own number.
    case kTransportMsg_WakeUp:
    case kTransportMsg_ReadyToSend:
    case kTransportMsg_ConnectFailed:
        t.notifier.Post(msg);
        break;
    default:
        break;
    }
}

void selfProc(void* context, void*, unsigned long, const void*, unsigned long) {
    auto& t = *static_cast<THttpTransportObj*>(context);
    // Cleared before the work, so that the check itself may queue the next one.
    t.selfCheckPosted = false;
    if (t.closed) return;
    onReceiveChannelData(t);
}

void startConnect(THttpTransportObj& t, const void* address, unsigned long size, bool throughFirewall) {
    const uint16_t kind = TransportAddress::RecordKind(address, size);
    // An address that is too short or of another kind is ignored without an error, and the tunnel
    // stays unstarted.
    if (size < 6 || (kind != TransportAddress::kKindIP && kind != TransportAddress::kKindName)) return;
    if (t.started) {
        qDebug("UHttpTransport - already connecting");
        __Fail(1, 3);
    }
    const QByteArray record(static_cast<const char*>(address), qsizetype(size));
    // The host text goes into the request line and the Host header: control bytes, spaces or a slash
    // there would let an address rewrite the request the proxy sees.
    const QByteArray host = hostText(record);
    for (char c : host)
        if (uint8_t(c) <= 0x20 || uint8_t(c) == 0x7F || c == '/') __Fail(8, 101);
    // An IP record of 6 or 7 bytes passes the size test above but has no complete address, so it
    // ends here.
    if (host.isEmpty()) __Fail(8, 101);
    t.serverAddress = record;
    t.viaFirewall = throughFirewall;
    connectChannel(t, t.sendChannel, throughFirewall);
    connectChannel(t, t.receiveChannel, throughFirewall);
    // Set after both calls: if one of them raises an error, the tunnel does not count as started.
    t.started = true;
    t.connectingSend = t.connectingReceive = true;
    t.timer->start(kConnectTimeoutMs);
}

} // namespace

THttpTransportObj::~THttpTransportObj() {
    // Runs before the members are destroyed, while notifier and timer still exist. The owner gets
    // no message, since it is the one disposing of the tunnel.
    closeTunnel(*this, false, false);
    URegularTransport::Dispose(sendChannel);
    URegularTransport::Dispose(receiveChannel);
}

THttpTransportObj* UHttpTransport::New(unsigned long protocol, unsigned long options) {
    if (protocol != 1 && protocol != 2) __Fail(8, 107);
    auto t = std::make_unique<THttpTransportObj>();
    t->protocol = protocol;
    t->options = options;
    t->tunnelId = UGUID::Generate();
    t->tunnelIdText = UGUID::ToText(t->tunnelId);
    t->qtContext = std::make_unique<QObject>();
    t->timer = new QTimer(t->qtContext.get());
    t->timer->setSingleShot(true);
    // The raw pointer is enough for timer and handler: both belong to the tunnel, and the notifier
    // drops calls still queued when it is destroyed.
    THttpTransportObj* self = t.get();
    QObject::connect(t->timer, &QTimer::timeout, t->qtContext.get(), [self] { onTimer(*self); });
    t->self.SetHandler(selfProc, self, nullptr);
    // An exception here or earlier is cleaned up by the unique_ptr, whose destructor path copes
    // with channels that do not exist yet.
    t->sendChannel = newChannel(*t);
    t->receiveChannel = newChannel(*t);
    return t.release();
}

void UHttpTransport::Dispose(THttpTransportObj* t) {
    delete t;
}

void UHttpTransport::SetMessageHandler(THttpTransportObj* t, TMessageProc proc, void* context, void* object) {
    checked(t)->notifier.SetHandler(proc, context, object);
}

void UHttpTransport::SetDataMonitor(THttpTransportObj* t, TTransportMonitorProc proc,
                                    TTransportObj* reportAs) {
    // Stored as well as passed on, so that channels opened later by newChannel report to the same
    // monitor.
    checked(t)->monitor = proc;
    t->monitorAs = reportAs;
    for (TRegularTransportObj* channel : {t->sendChannel, t->receiveChannel})
        if (channel) URegularTransport::SetDataMonitor(channel, proc, reportAs);
}

void UHttpTransport::PostMessage(THttpTransportObj* t, unsigned long number, const void* data,
                                 unsigned long size) {
    checked(t)->notifier.Post(number, data, size);
}

void UHttpTransport::StartConnect(THttpTransportObj* t, const void* address, unsigned long size) {
    startConnect(*checked(t), address, size, false);
}

void UHttpTransport::StartConnectThruFirewall(THttpTransportObj* t, const void* address, unsigned long size,
                                              const void* firewallAddress, unsigned long firewallSize) {
    // Stored first, because connectChannel reads it from the tunnel.
    checked(t)->firewallAddress =
        QByteArray(static_cast<const char*>(firewallAddress), qsizetype(firewallSize));
    startConnect(*t, address, size, true);
}

unsigned short UHttpTransport::GetConnectStatus(THttpTransportObj* t) {
    checked(t);
    // Comes before the other states. It also covers a reopening that failed, as that uses the same
    // connecting flags.
    if (t->closed && t->closedWhileConnecting) __Fail(8, 111);
    if (t->established && !connecting(*t)) return kTransportStatus_Connected;
    if (t->established) return kTransportStatus_Connected; // a channel is being reopened unseen
    if (t->started && !t->closed) return kTransportStatus_TunnelConnecting;
    return kTransportStatus_Connecting;
}

bool UHttpTransport::IsConnected(THttpTransportObj* t) {
    return checked(t)->established && !t->closed;
}

void UHttpTransport::Disconnect(THttpTransportObj* t) {
    closeTunnel(*checked(t), false);
}

// Takes over the buffer on every path: it is queued as a copy, handed to the channel or disposed
// of, even when the tunnel is null or closed.
void UHttpTransport::SendBuffer(THttpTransportObj* t, void* buffer) {
    if (!t) {
        TransportBuffer::Dispose(buffer);
        __Fail(1, 2);
    }
    if (!buffer) __Fail(1, 2);
    const unsigned long size = TransportBuffer::Size(buffer);
    if (t->closed || size == 0) {
        TransportBuffer::Dispose(buffer);
        return;
    }
    if (!t->started || connecting(*t)) {
        t->pendingSends.emplace_back(static_cast<const char*>(buffer), qsizetype(size));
        TransportBuffer::Dispose(buffer);
        return;
    }
    sendDataChunk(*t, nullptr, size, buffer);
}

void UHttpTransport::Send(THttpTransportObj* t, const void* data, unsigned long size) {
    checked(t);
    // Checked before the pointer, so null with size 0 is accepted and data for a closed tunnel is
    // dropped silently.
    if (size == 0 || t->closed) return;
    if (!data) __Fail(1, 2);
    if (!t->started || connecting(*t)) {
        t->pendingSends.emplace_back(static_cast<const char*>(data), qsizetype(size));
        return;
    }
    sendDataChunk(*t, data, size, nullptr);
}

bool UHttpTransport::ReceiveBuffer(THttpTransportObj* t, void*& buffer, unsigned long& size) {
    checked(t);
    return TransportBuffer::ReceiveIntoNew(
        buffer, size, [t] { return GetReceiveSize(t); },
        [t](void* data, unsigned long max) { return Receive(t, data, max); });
}

unsigned long UHttpTransport::Receive(THttpTransportObj* t, void* buffer, unsigned long max) {
    checked(t);
    if (max == 0) return 0;
    if (!buffer) __Fail(1, 2);
    auto* out = static_cast<uint8_t*>(buffer);
    // Salvaged bytes are older than anything on the present channel and are delivered first; the
    // rest of the request is filled from the current chunk.
    unsigned long n = std::min(max, salvageLeft(*t));
    if (n) {
        std::memcpy(out, t->salvage.constData() + t->salvagePos, n);
        t->salvagePos += qsizetype(n);
        if (t->salvagePos == t->salvage.size()) {
            t->salvage.clear();
            t->salvagePos = 0;
        }
    }
    if (n < max && t->receiveChannel && t->receiveReady && !connecting(*t) && t->reader.InData()) {
        ChannelSource source(*t);
        n += t->reader.ReadData(source, out + n, max - n);
    }
    // Reading ends the wait for a certain amount. The self check then moves on to the next chunk
    // and announces what is left, so the owner may read part of the data and still hear about the
    // rest.
    t->watermark = 0;
    if (!t->closed) postSelfCheck(*t);
    return n;
}

unsigned long UHttpTransport::GetReceiveSize(THttpTransportObj* t) {
    checked(t);
    // During a connect or reopening Receive hands out salvage alone, so no more than that is
    // reported.
    if (connecting(*t)) return salvageLeft(*t);
    return deliverable(*t);
}

unsigned long UHttpTransport::GetUnsentSize(THttpTransportObj* t) {
    checked(t);
    // Before the tunnel is up this counts plain owner bytes; afterwards it is the channel's
    // figure, which includes chunk headers and padding.
    if (!t->started || connecting(*t)) {
        unsigned long total = 0;
        for (const QByteArray& data : t->pendingSends)
            total += static_cast<unsigned long>(data.size());
        return total;
    }
    return t->sendChannel ? URegularTransport::GetUnsentSize(t->sendChannel) : 0;
}

void UHttpTransport::NotifyReadyToSend(THttpTransportObj* t) {
    checked(t);
    if (t->closed) return;
    if (!t->started || connecting(*t) || !t->sendChannel) {
        // Passed on once the tunnel is up, so the owner's request is not lost.
        t->readyToSendWanted = true;
        return;
    }
    URegularTransport::NotifyReadyToSend(t->sendChannel);
}

// A false answer leaves the watermark set, and tellOwnerAboutData then holds its message back
// until that many bytes are there. A true answer clears it again.
bool UHttpTransport::IsReadyToReceive(THttpTransportObj* t, unsigned long count) {
    checked(t)->watermark = count;
    if (count == 0) return true;
    const unsigned long salvaged = salvageLeft(*t);
    if (salvaged >= count) {
        t->watermark = 0;
        return true;
    }
    if (connecting(*t) || !t->receiveChannel || !t->receiveReady || !t->reader.InData()) return false;
    const unsigned long fromChunk = count - salvaged;
    if (fromChunk > t->reader.DataLeft()) return false;
    ChannelSource source(*t);
    const unsigned long prefix = source.prefixLeft();
    // The comparison with the prefix comes first so that the subtraction after it cannot wrap. For
    // count 100 with 20 salvaged and 30 in the prefix, the channel is asked for 50.
    const bool ready =
        prefix >= fromChunk || URegularTransport::IsReadyToReceive(t->receiveChannel, fromChunk - prefix);
    if (ready) t->watermark = 0;
    return ready;
}

bool UHttpTransport::IsReadyToSend(THttpTransportObj* t) {
    checked(t);
    if (!t->started || connecting(*t) || !t->sendChannel || t->closed) return false;
    return URegularTransport::IsReadyToSend(t->sendChannel);
}

// Applies to all tunnels from the next start of their timers. Zero or a negative value restores
// the default, which is repeated here and has to agree with the definitions at the top.
void UHttpTransport::SetTimingForTesting(int connectTimeoutMs, int idleFlushMs, int keepAliveMs) {
    kConnectTimeoutMs = connectTimeoutMs > 0 ? connectTimeoutMs : 30000;
    kIdleFlushMs = idleFlushMs > 0 ? idleFlushMs : 2000;
    kKeepAliveMs = keepAliveMs > 0 ? keepAliveMs : 40000;
}

QByteArray UHttpTransport::GetTunnelIdText(THttpTransportObj* t) {
    return checked(t)->tunnelIdText;
}

void UHttpTransport::DrainClosingChannels() {
    QElapsedTimer elapsed;
    elapsed.start();
    // Goes through the list afresh on each call, because the event processing in between may let
    // the sweep remove channels.
    auto stillSending = [] {
        for (TRegularTransportObj* channel : closingChannels())
            if (URegularTransport::IsConnected(channel) && URegularTransport::GetUnsentSize(channel) > 0)
                return true;
        return false;
    };
    // The event loop has to run for the channels to write their last bytes. It runs in slices of
    // at most 50 ms until nothing is unsent or kExitDrainMs has passed.
    while (QCoreApplication::instance() && stillSending() && elapsed.elapsed() < kExitDrainMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // What has not drained by now is given up along with its channel.
    for (TRegularTransportObj* channel : closingChannels())
        URegularTransport::Dispose(channel);
    closingChannels().clear();
}
