/*
 * Runs one non-blocking IPv4 socket, stream or datagram, on the Qt event loop and reports progress
 * as messages through a TransportNotifier. A connect passes through optional name look-ups, the
 * socket connect and, behind a firewall, a SOCKS4 exchange before the transport counts as
 * connected. Outgoing data is written at once when nothing is queued; what the system does not
 * take waits in sendQueue for write events. Incoming application data stays in the system until
 * the owner reads it, except for bytes drawn into the look-ahead buffer to reach a watermark.
 * Event handlers and public calls share one TRegularTransportObj without locking, so they must run
 * on the same thread.
 */
#include "protocol/URegularTransport.h"

#include "base/SError.h"
#include "protocol/SocketWait.h"
#include "protocol/TransportAddress.h"
#include "protocol/TransportBuffer.h"
#include "protocol/TransportNotifier.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QObject>
#include <QSocketNotifier>
#include <QtGlobal>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <linux/sockios.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSocketSendBufferSize = 65536;
// How long a wait for an answer looks before it sleeps (see SocketWait).
constexpr int kAnswerSpinMicroseconds = 50;
// Used only when a whole write fails with EFAULT and is retried in parts.
constexpr unsigned long kWritePieceSize = 32768;

// The phase stays ready through the look-ups and the TCP connect to the firewall; it moves on when
// the request goes out and again when the reply grants it.
enum SocksPhase { kSocksReady = 0, kSocksRequestSent = 16, kSocksGranted = 32 };
// Index into the look-up slots; the SOCKS state's pending bits are 1 << index.
enum LookupSlot { kLookupFirewall = 0, kLookupDestination = 1 };

// Exists only for a connect through a firewall; the presence of this state is what makes the
// connect handlers take the SOCKS route. The socket connects to the firewall address, and the
// destination travels inside the request.
struct SocksState {
    std::array<uint8_t, 4> firewallIP{};
    uint16_t firewallPort = 0;
    std::array<uint8_t, 4> destinationIP{};
    uint16_t destinationPort = 0;
    int pendingLookups = 0; // bit 1: firewall name, bit 2: destination name
    int phase = kSocksReady;
    uint8_t reply[8] = {};
    unsigned long replyHave = 0;
};

void trace(const char* text) {
    qDebug("%s", text);
}

} // namespace

struct TRegularTransportObj {
    int fd = -1;
    bool stream = true;
    TransportNotifier notifier;
    TTransportMonitorProc monitor = nullptr;
    TTransportObj* monitorAs = nullptr;

    std::deque<void*> sendQueue; // transport buffers, each with its written count
    // Bytes already taken from the socket but not yet handed to the owner; the live part runs from
    // lookAheadOffset to the end.
    std::vector<uint8_t> lookAhead;
    size_t lookAheadOffset = 0;
    // How many bytes the owner wants before it is told of data; 0 reports any arrival.
    unsigned long watermark = 0;

    bool connected = false;
    bool connectInProgress = false;
    long connectError = 0; // errno, or a negative getaddrinfo code
    // Indexed by LookupSlot; -1 means no look-up is running in that slot.
    int lookupIds[2] = {-1, -1};
    uint16_t lookupPort = 0; // port to use once a direct connect's host is known
    std::optional<SocksState> socks;

    // Keeps connectTo from binding a second time.
    bool bound = false;
    uint32_t localAddress = 0; // network order; 0 = any
    bool listening = false;
    bool readToEnd = false;    // the peer's close has been seen, or we shut the socket down ourselves
    int closeError = 0;        // errno of a connection that ended by a reset or a failed write; 0 if orderly
    bool writeBlocked = false; // the system refused part of a write; wait for the write event
    bool readyToSendRequested = false;
    bool shutdownWhenDrained = false;

    std::unique_ptr<QObject> qtContext; // parent of the notifiers and the receiver of look-up results
    QSocketNotifier* readNotifier = nullptr;
    QSocketNotifier* writeNotifier = nullptr;

    ~TRegularTransportObj() {
        // Teardown order matters. The look-up callbacks hold a raw pointer to this object, so they
        // are cancelled first, and the notifiers go before the descriptor is closed so that none
        // is left watching a number the system may hand out again.
        for (int& id : lookupIds)
            if (id >= 0) QHostInfo::abortHostLookup(std::exchange(id, -1));
        qtContext.reset();
        if (fd >= 0) ::close(fd);
        for (void* buffer : sendQueue)
            TransportBuffer::Dispose(buffer);
    }
};

namespace {

void onReadable(TRegularTransportObj& t);
void onWritable(TRegularTransportObj& t);

// Lets a public call reject a null transport and use the pointer in one expression.
TRegularTransportObj* checked(TRegularTransportObj* t) {
    if (!t) __Fail(1, 2);
    return t;
}

// Socket events arrive through notifiers on the event loop; the read notifier is re-armed only by a read,
// like the system's one-shot read event, so unread data does not wake us again and again.
void attachNotifiers(TRegularTransportObj& t) {
    t.qtContext = std::make_unique<QObject>();
    t.readNotifier = new QSocketNotifier(qintptr(t.fd), QSocketNotifier::Read, t.qtContext.get());
    t.writeNotifier = new QSocketNotifier(qintptr(t.fd), QSocketNotifier::Write, t.qtContext.get());
    // A QSocketNotifier starts out enabled; both stay off until armRead or watchWrite has a reason
    // to listen.
    t.readNotifier->setEnabled(false);
    t.writeNotifier->setEnabled(false);
    // The handlers keep this raw address, so the object must not move while its notifiers exist;
    // wrapDescriptor puts it on the heap for that.
    TRegularTransportObj* self = &t;
    QObject::connect(t.readNotifier, &QSocketNotifier::activated, t.qtContext.get(),
                     [self] { onReadable(*self); });
    QObject::connect(t.writeNotifier, &QSocketNotifier::activated, t.qtContext.get(),
                     [self] { onWritable(*self); });
}

bool awaitingSocksReply(const TRegularTransportObj& t) {
    return t.socks && t.socks->phase == kSocksRequestSent;
}

void armRead(TRegularTransportObj& t) {
    // A socket at its end stays readable, so arming it after readToEnd would wake the event loop
    // over and over.
    if (!t.readNotifier || t.fd < 0 || t.readToEnd) return;
    if (t.connected || t.listening || awaitingSocksReply(t) || !t.stream) t.readNotifier->setEnabled(true);
}

// The write event is wanted only while a connect or a refused write is outstanding, because an
// idle connected socket is nearly always writable and would fire without pause.
void watchWrite(TRegularTransportObj& t, bool on) {
    if (t.writeNotifier) t.writeNotifier->setEnabled(on && t.fd >= 0);
}

bool lookupPending(const TRegularTransportObj& t) {
    return t.lookupIds[0] >= 0 || t.lookupIds[1] >= 0;
}

// Each id is reset before its look-up is aborted, so lookupPending turns false and a second call
// finds nothing to do.
void abortLookups(TRegularTransportObj& t) {
    for (int& id : t.lookupIds)
        if (id >= 0) QHostInfo::abortHostLookup(std::exchange(id, -1));
}

// A result of 0 covers an empty socket, a closed one and a failed query alike; onReadable calls
// peerHasClosed to tell them apart.
unsigned long bytesWaiting(const TRegularTransportObj& t) {
    if (t.fd < 0) return 0;
    int count = 0;
    if (::ioctl(t.fd, FIONREAD, &count) != 0 || count < 0) return 0;
    return static_cast<unsigned long>(count);
}

unsigned long lookAheadSize(const TRegularTransportObj& t) {
    return static_cast<unsigned long>(t.lookAhead.size() - t.lookAheadOffset);
}

// Every read re-arms the read event.
long systemRead(TRegularTransportObj& t, void* buffer, unsigned long size) {
    // Asking for no bytes returns here without touching the socket, so this 0 does not mean the
    // peer has closed.
    if (t.fd < 0 || size == 0) return 0;
    ssize_t n;
    do {
        n = ::recv(t.fd, buffer, size, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    armRead(t);
    return n;
}

// Writes what the system takes now. `blocked` is set when the system is full and a write event will follow.
unsigned long systemWrite(TRegularTransportObj& t, const uint8_t* data, unsigned long size, bool& blocked) {
    blocked = false;
    if (t.fd < 0 || size == 0) return 0;
    ssize_t n;
    do {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE that would end the process.
        n = ::send(t.fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EFAULT) {
        // Retry in smaller pieces, stopping at the first piece that is not taken whole.
        unsigned long total = 0;
        while (total < size) {
            // A block of 70000 bytes goes out as 32768, 32768 and 4464.
            const unsigned long piece = std::min(kWritePieceSize, size - total);
            const ssize_t m = ::send(t.fd, data + total, piece, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (m > 0) total += static_cast<unsigned long>(m);
            if (m != ssize_t(piece)) {
                // A piece taken in part means the system is full, just as an explicit refusal
                // does; another error leaves blocked false.
                blocked = m >= 0 || errno == EAGAIN || errno == EWOULDBLOCK;
                break;
            }
        }
        return total;
    }
    if (n < 0) {
        blocked = errno == EAGAIN || errno == EWOULDBLOCK;
        // Keeps the first write error and does not let a later one replace it. The caller sees
        // just 0 bytes written with blocked false, so the data remains unsent without a write
        // event being awaited.
        if (!blocked && t.closeError == 0) t.closeError = errno;
        return 0;
    }
    // A short count is treated like a refusal: the rest must wait for the write event.
    if (static_cast<unsigned long>(n) < size) blocked = true;
    return static_cast<unsigned long>(n);
}

// Ends traffic at once and discards whatever is still queued. The descriptor itself stays open
// until the object is destroyed, bytes in the look-ahead buffer can still be received, and no
// message is posted.
void shutDown(TRegularTransportObj& t) {
    if (t.fd >= 0) ::shutdown(t.fd, SHUT_RDWR);
    abortLookups(t);
    for (void* buffer : t.sendQueue)
        TransportBuffer::Dispose(buffer);
    t.sendQueue.clear();
    t.connected = false;
    t.connectInProgress = false;
    t.listening = false;
    t.shutdownWhenDrained = false;
    t.readyToSendRequested = false;
    // Must be set so that a later systemRead, which calls armRead, does not switch the read event
    // on again.
    t.readToEnd = true;
    if (t.readNotifier) t.readNotifier->setEnabled(false);
    watchWrite(t, false);
}

// Sends queued buffers in order until one is not taken whole. With 1000 bytes of which 400 are
// written, 600 are offered; if 250 go out, written becomes 650 and the loop stops, so the next
// write event resumes at that byte.
void flushQueue(TRegularTransportObj& t) {
    bool blocked = false;
    while (!t.sendQueue.empty() && t.connected) {
        void* buffer = t.sendQueue.front();
        TransportBuffer::Header* header = TransportBuffer::HeaderOf(buffer);
        const unsigned long remaining = header->size - header->written;
        const unsigned long n =
            systemWrite(t, static_cast<const uint8_t*>(buffer) + header->written, remaining, blocked);
        // An empty buffer also lands here, since 0 bytes remain and 0 are written, so it cannot
        // hold up the queue.
        if (n == remaining) {
            TransportBuffer::Dispose(buffer);
            t.sendQueue.pop_front();
            continue;
        }
        header->written += n;
        break;
    }
    // After a hard error blocked is false, so the write event is switched off although buffers
    // remain; they stay countable by GetUnsentSize and can be collected by TakeUnsent.
    t.writeBlocked = blocked && !t.sendQueue.empty();
    watchWrite(t, t.writeBlocked);
    // A pending orderly disconnect takes precedence over a ready-to-send request, which shutDown
    // drops.
    if (t.sendQueue.empty() && t.shutdownWhenDrained) {
        shutDown(t);
    } else if (t.readyToSendRequested && t.sendQueue.size() <= 1) {
        t.readyToSendRequested = false;
        t.notifier.Post(kTransportMsg_ReadyToSend);
    }
}

void becomeConnected(TRegularTransportObj& t) {
    t.connectError = 0;
    t.connected = true;
    // Posted ahead of the flush, which may itself post ready-to-send or, if StartDisconnect was
    // called while connecting, shut the transport down.
    t.notifier.Post(kTransportMsg_Connected);
    armRead(t);
    // Data sent before the connection stood has been waiting in the queue and starts moving here.
    if (!t.sendQueue.empty()) flushQueue(t);
}

// Common end of every failed attempt that is reported by message. The error is kept because
// GetConnectStatus raises it later, and the other look-up is aborted so that its result cannot
// carry on a dead attempt.
void failConnect(TRegularTransportObj& t, long error) {
    t.connectInProgress = false;
    t.connectError = error;
    abortLookups(t);
    watchWrite(t, false);
    t.notifier.Post(kTransportMsg_ConnectFailed);
}

void connectTo(TRegularTransportObj& t, const std::array<uint8_t, 4>& ip, uint16_t port) {
    if (!t.bound) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        // The port stays 0, which lets the system choose a free one.
        local.sin_addr.s_addr = t.localAddress;
        if (::bind(t.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) FailSystemError(errno);
        t.bound = true;
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    // The address bytes are already in network order, so they are copied without a swap.
    std::memcpy(&remote.sin_addr.s_addr, ip.data(), 4);
    t.connectInProgress = true;
    int rc;
    do {
        rc = ::connect(t.fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
    } while (rc != 0 && errno == EINTR);
    // A connect that succeeds immediately takes the same path as one in progress: the socket is
    // writable, so onConnectComplete runs from the event loop and not inside the caller's
    // StartConnect.
    if (rc == 0 || errno == EINPROGRESS) {
        // Completion, successful or not, is reported by the write event.
        watchWrite(t, true);
        return;
    }
    // The flag is cleared before raising the error, otherwise checkCanConnect would keep refusing
    // with "already connecting".
    const int error = errno;
    t.connectInProgress = false;
    FailSystemError(error);
}

// Connects from an event handler, where a failure can only be kept and reported.
void connectLater(TRegularTransportObj& t, const std::array<uint8_t, 4>& ip, uint16_t port) {
    // There is no caller to catch an error here, so it becomes a connect-failed message. An error
    // with no system code is recorded as ECONNREFUSED, because a stored 0 would read as no failure
    // at all.
    try {
        connectTo(t, ip, port);
    } catch (const SError& err) {
        failConnect(t, err.extra ? err.extra : ECONNREFUSED);
    }
}

void sendSocksRequest(TRegularTransportObj& t) {
    // The phase is set before armRead is called, since the transport is not yet connected and only
    // this phase lets the read event be armed for the reply.
    t.socks->phase = kSocksRequestSent;
    const QByteArray request = Socks4::MakeRequest(t.socks->destinationIP.data(), t.socks->destinationPort);
    bool blocked = false;
    const unsigned long n = systemWrite(t, reinterpret_cast<const uint8_t*>(request.constData()),
                                        unsigned(request.size()), blocked);
    // The request is ten bytes on a fresh connection, so a partial write is treated as a failed
    // connect instead of being queued.
    if (n != unsigned(request.size())) {
        failConnect(t, ECONNREFUSED);
        return;
    }
    armRead(t);
}

void onConnectComplete(TRegularTransportObj& t) {
    t.connectInProgress = false;
    watchWrite(t, false);
    int error = 0;
    socklen_t len = sizeof error;
    // The write event says only that the attempt is over; SO_ERROR tells whether it succeeded.
    if (::getsockopt(t.fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
    if (error != 0) {
        failConnect(t, error);
        return;
    }
    // Reaching the firewall is just half the way: connected stays false until the reply grants the
    // request, which holds queued data back so it cannot mix with the exchange.
    if (t.socks) {
        sendSocksRequest(t);
        return;
    }
    becomeConnected(t);
}

void onWritable(TRegularTransportObj& t) {
    // One write event serves two purposes, so a pending connect has to be settled before it can
    // mean room for queued data.
    if (t.connectInProgress) {
        onConnectComplete(t);
        return;
    }
    t.writeBlocked = false;
    flushQueue(t);
}

// True when the peer has closed (or reset) the connection; false when there is simply nothing yet.
bool peerHasClosed(TRegularTransportObj& t) {
    char probe;
    ssize_t n;
    do {
        // MSG_PEEK leaves the byte in the socket for the real read.
        n = ::recv(t.fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n == 0) {
        // An orderly close with our own bytes still unacknowledged means the peer did not read them all.
        int queued = 0;
        if (::ioctl(t.fd, SIOCOUTQ, &queued) == 0 && queued > 0) t.closeError = ECONNRESET;
        return true;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        t.closeError = errno;
        return true;
    }
    return false;
}

// The 8-byte reply may come in pieces; it is collected until complete or the firewall closes.
void handleSocksReply(TRegularTransportObj& t) {
    SocksState& socks = *t.socks;
    // Asks for no more than the missing bytes, so data that follows the reply stays in the socket
    // for the owner. If 3 bytes arrive first, the next read asks for 5.
    const long n = systemRead(t, socks.reply + socks.replyHave, sizeof socks.reply - socks.replyHave);
    if (n > 0) socks.replyHave += static_cast<unsigned long>(n);
    if (socks.replyHave < sizeof socks.reply) {
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            t.readToEnd = true;
            // systemRead has just armed the event again; left on, it would keep firing on the
            // closed socket.
            t.readNotifier->setEnabled(false);
            failConnect(t, ECONNREFUSED);
        }
        return;
    }
    if (Socks4::IsGranted(socks.reply, sizeof socks.reply)) {
        // Leaving the request phase first makes later read events go to the normal data path
        // instead of back here.
        socks.phase = kSocksGranted;
        becomeConnected(t);
    } else {
        t.readToEnd = true;
        t.readNotifier->setEnabled(false);
        failConnect(t, ECONNREFUSED);
    }
}

// Reads at most the bytes still missing towards the watermark; true (and the watermark cleared) once
// the look-ahead buffer holds them.
bool readTowardWatermark(TRegularTransportObj& t) {
    const unsigned long have = lookAheadSize(t);
    if (have >= t.watermark) {
        t.watermark = 0;
        return true;
    }
    const unsigned long waiting = bytesWaiting(t);
    if (waiting == 0) {
        armRead(t); // the owner waits for more: the next arrival must wake us
        return false;
    }
    // With a watermark of 100, 30 bytes held and 500 waiting, 70 are read. The other 430 stay in
    // the system, where the sender's flow control still sees them.
    const unsigned long want = std::min(t.watermark - have, waiting);
    // Drops the part already handed out, so the buffer does not grow by bytes nobody needs.
    if (t.lookAheadOffset > 0) {
        t.lookAhead.erase(t.lookAhead.begin(), t.lookAhead.begin() + long(t.lookAheadOffset));
        t.lookAheadOffset = 0;
    }
    const size_t old = t.lookAhead.size();
    t.lookAhead.resize(old + want);
    const long n = systemRead(t, t.lookAhead.data() + old, want);
    // Trims the room made for the read to what actually came, or to the old length if nothing did.
    t.lookAhead.resize(old + size_t(n > 0 ? n : 0));
    if (lookAheadSize(t) >= t.watermark) {
        t.watermark = 0;
        return true;
    }
    armRead(t);
    return false;
}

void onReadable(TRegularTransportObj& t) {
    // Makes the event one-shot. After data is announced it stays off until the owner reads or asks
    // for a watermark, so one arrival does not post message after message.
    t.readNotifier->setEnabled(false);
    if (t.listening) {
        t.notifier.Post(kTransportMsg_ConnectionRequest); // re-armed by Accept
        return;
    }
    if (awaitingSocksReply(t)) {
        handleSocksReply(t);
        return;
    }
    if (!t.stream) {
        t.notifier.Post(kTransportMsg_DataArrived);
        return;
    }
    if (!t.connected) return;
    // Readable with nothing waiting usually means the peer has closed. Since waiting bytes are
    // dealt with first, the close is noticed only once the socket has been emptied.
    if (bytesWaiting(t) == 0) {
        if (peerHasClosed(t)) {
            t.connected = false;
            t.readToEnd = true;
            t.notifier.Post(kTransportMsg_Closed);
            return;
        }
        // Bytes may have arrived between the first count and the probe; they are then handled
        // below, and only a false alarm re-arms and leaves.
        if (bytesWaiting(t) == 0) {
            armRead(t);
            return;
        }
    }
    if (t.watermark != 0) {
        // No message goes out while the watermark is unmet; the read towards it has armed the
        // event for the next arrival.
        if (readTowardWatermark(t)) t.notifier.Post(kTransportMsg_DataArrived);
        return;
    }
    t.notifier.Post(kTransportMsg_DataArrived);
}

void onLookupDone(TRegularTransportObj& t, int slot, const QHostInfo& info) {
    // Cleared first so that this finished look-up no longer counts as pending and failConnect does
    // not try to abort it.
    t.lookupIds[slot] = -1;
    std::optional<std::array<uint8_t, 4>> ip;
    if (info.error() == QHostInfo::NoError) {
        for (const QHostAddress& address : info.addresses()) {
            bool isIPv4 = false;
            const quint32 v4 = address.toIPv4Address(&isIPv4);
            if (!isIPv4) continue;
            // Takes the first IPv4 address. The number is in host order, so shifting from the top
            // byte down gives the bytes in network order.
            ip = std::array<uint8_t, 4>{uint8_t(v4 >> 24), uint8_t(v4 >> 16), uint8_t(v4 >> 8), uint8_t(v4)};
            break;
        }
    }
    if (!ip) {
        // A name that resolves but has no IPv4 address counts as unknown; other resolver errors
        // are reported as temporary.
        failConnect(t, info.error() == QHostInfo::HostNotFound || info.error() == QHostInfo::NoError
                           ? EAI_NONAME
                           : EAI_AGAIN);
        return;
    }
    if (!t.socks) {
        connectLater(t, *ip, t.lookupPort);
        return;
    }
    if (slot == kLookupFirewall)
        t.socks->firewallIP = *ip;
    else
        t.socks->destinationIP = *ip;
    // With both names pending the value is 3. The firewall's answer clears bit 0 and leaves 2, the
    // destination's clears bit 1 and leaves 0, and only then does the connect start; the order of
    // the answers does not matter.
    t.socks->pendingLookups &= ~(1 << slot);
    if (t.socks->pendingLookups == 0) connectLater(t, t.socks->firewallIP, t.socks->firewallPort);
}

void startLookup(TRegularTransportObj& t, int slot, const QByteArray& name) {
    TRegularTransportObj* self = &t;
    // Passing qtContext as the context ties the callback to that object's life, so a late answer
    // does not reach a transport that is gone.
    t.lookupIds[slot] =
        QHostInfo::lookupHost(QString::fromLatin1(name), t.qtContext.get(),
                              [self, slot](const QHostInfo& info) { onLookupDone(*self, slot, info); });
}

// Guards both kinds of connect before they touch any state, so a refused call leaves the running
// attempt as it was.
void checkCanConnect(const TRegularTransportObj& t) {
    if (t.connected) {
        trace("URegularTransport - already connected");
        __Fail(1, 3);
    }
    if (t.connectInProgress || lookupPending(t)) {
        trace("URegularTransport - already connecting");
        __Fail(1, 3);
    }
}

// Takes ownership of the descriptor: from the moment it is stored, the destructor closes it, even
// if attaching the notifiers throws.
TRegularTransportObj* wrapDescriptor(int fd, bool stream) {
    auto t = std::make_unique<TRegularTransportObj>();
    t->fd = fd;
    t->stream = stream;
    int sendBuffer = kSocketSendBufferSize;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    attachNotifiers(*t);
    return t.release();
}

} // namespace

namespace Socks4 {

QByteArray MakeRequest(const uint8_t destination[4], uint16_t port) {
    QByteArray request(10, '\0');
    request[0] = 4;
    request[1] = 1;
    // The port goes high byte first: 8080 is 0x1F90 and becomes 0x1F, 0x90.
    request[2] = char(port >> 8);
    request[3] = char(port & 0xFF);
    std::memcpy(request.data() + 4, destination, 4);
    request[8] = 0x78; // user id "x"
    request[9] = 0;
    return request;
}

bool IsGranted(const uint8_t* reply, unsigned long size) {
    // The first byte is accepted as 0 or as 4, the protocol version; the second carries the
    // verdict, and 90 means granted.
    return reply && size == 8 && (reply[0] == 0 || reply[0] == 4) && reply[1] == 90;
}

} // namespace Socks4

// Protocol 1 gives a stream socket and 2 a datagram socket; another value fails with class 8, code
// 107. The socket is non-blocking from the start, which the connect and accept paths rely on.
TRegularTransportObj* URegularTransport::New(unsigned long protocol, unsigned long /*options*/) {
    int type;
    if (protocol == 1)
        type = SOCK_STREAM;
    else if (protocol == 2)
        type = SOCK_DGRAM;
    else
        __Fail(8, 107);
    const int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) FailSystemError(errno);
    return wrapDescriptor(fd, protocol == 1);
}

// Wraps a descriptor that is connected already, so no connected message is posted and reading is
// armed at once. If making it non-blocking fails, the descriptor has not been taken over and still
// belongs to the caller.
TRegularTransportObj* URegularTransport::NewFromConnectedSocket(int descriptor) {
    if (descriptor < 0) __Fail(1, 2);
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != 0) FailSystemError(errno);
    TRegularTransportObj* t = wrapDescriptor(descriptor, true);
    t->bound = true;
    t->connected = true;
    armRead(*t);
    return t;
}

void URegularTransport::Dispose(TRegularTransportObj* t) {
    delete t;
}

void URegularTransport::SetMessageHandler(TRegularTransportObj* t, TMessageProc proc, void* context,
                                          void* object) {
    checked(t)->notifier.SetHandler(proc, context, object);
}

// The monitor receives reportAs as its transport argument in place of t. Outgoing data is shown in
// full before it is written or queued, incoming data when Receive hands it out.
void URegularTransport::SetDataMonitor(TRegularTransportObj* t, TTransportMonitorProc proc,
                                       TTransportObj* reportAs) {
    checked(t);
    t->monitor = proc;
    t->monitorAs = reportAs;
}

void URegularTransport::PostMessage(TRegularTransportObj* t, unsigned long number, const void* data,
                                    unsigned long size) {
    checked(t)->notifier.Post(number, data, size);
}

// A numeric address connects within the call and raises failures to the caller. A name only starts
// a look-up here, so later failures arrive as a connect-failed message.
void URegularTransport::StartConnect(TRegularTransportObj* t, const void* address, unsigned long size) {
    checkCanConnect(*checked(t));
    const TransportAddress::SResolvedAddress resolved = TransportAddress::Resolve(address, size);
    if (!resolved.valid) __Fail(8, 101);
    // Wipes the error of an earlier attempt, which GetConnectStatus would otherwise raise for this
    // one.
    t->connectError = 0;
    if (resolved.isName) {
        t->lookupPort = resolved.port;
        startLookup(*t, kLookupDestination, resolved.hostName);
        return;
    }
    connectTo(*t, resolved.ip, resolved.port);
}

void URegularTransport::StartConnectThruFirewall(TRegularTransportObj* t, const void* address,
                                                 unsigned long size, const void* firewallAddress,
                                                 unsigned long firewallSize) {
    checkCanConnect(*checked(t));
    const TransportAddress::SResolvedAddress destination = TransportAddress::Resolve(address, size);
    const TransportAddress::SResolvedAddress firewall =
        TransportAddress::Resolve(firewallAddress, firewallSize);
    if (!destination.valid || !firewall.valid) __Fail(8, 101);
    t->connectError = 0;
    // Replaces any earlier state, so the phase, the pending bits and the count of reply bytes
    // start from zero.
    t->socks.emplace();
    SocksState& socks = *t->socks;
    socks.destinationPort = destination.port;
    socks.firewallPort = firewall.port;
    // Both pending bits are settled before either look-up starts, so whichever answer comes first
    // still finds the other one marked as outstanding.
    if (destination.isName)
        socks.pendingLookups |= 1 << kLookupDestination;
    else
        socks.destinationIP = destination.ip;
    if (firewall.isName)
        socks.pendingLookups |= 1 << kLookupFirewall;
    else
        socks.firewallIP = firewall.ip;
    if (destination.isName) startLookup(*t, kLookupDestination, destination.hostName);
    if (firewall.isName) startLookup(*t, kLookupFirewall, firewall.hostName);
    if (socks.pendingLookups == 0) connectTo(*t, socks.firewallIP, socks.firewallPort);
}

unsigned short URegularTransport::GetConnectStatus(TRegularTransportObj* t) {
    checked(t);
    if (t->connected) return kTransportStatus_Connected;
    if (t->connectInProgress || lookupPending(*t)) return kTransportStatus_Connecting;
    if (t->socks) {
        if (t->socks->phase == kSocksGranted) return kTransportStatus_Connected;
        if (t->connectError == 0) return kTransportStatus_Connecting;
    }
    // A failed attempt is raised as an error instead of returned as a status. A transport that has
    // neither connected nor failed reports connecting, even before a connect was started.
    if (t->connectError != 0) FailSystemError(t->connectError);
    return kTransportStatus_Connecting;
}

bool URegularTransport::IsConnected(TRegularTransportObj* t) {
    return checked(t)->connected;
}

void URegularTransport::Disconnect(TRegularTransportObj* t) {
    shutDown(*checked(t));
}

// Lets queued data go out first: flushQueue performs the shutdown once the queue is empty. With
// nothing queued it equals Disconnect.
void URegularTransport::StartDisconnect(TRegularTransportObj* t) {
    checked(t);
    if (t->sendQueue.empty())
        shutDown(*t);
    else
        t->shutdownWhenDrained = true;
}

void URegularTransport::Listen(TRegularTransportObj* t, const void* address, unsigned long size) {
    checked(t);
    // Only numeric records are taken, since a host name would need a look-up that this synchronous
    // call does not make.
    if (TransportAddress::RecordKind(address, size) != TransportAddress::kKindIP) __Fail(8, 101);
    const TransportAddress::SResolvedAddress resolved = TransportAddress::Resolve(address, size);
    if (!resolved.valid) __Fail(8, 101);
    // Allows listening again on a port whose earlier connections still linger in the system.
    int reuse = 1;
    ::setsockopt(t->fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(resolved.port);
    std::memcpy(&local.sin_addr.s_addr, resolved.ip.data(), 4);
    if (::bind(t->fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) FailSystemError(errno);
    t->bound = true;
    if (::listen(t->fd, SOMAXCONN) != 0) FailSystemError(errno);
    // Set before armRead, which ignores an unconnected stream socket unless it is listening.
    t->listening = true;
    armRead(*t);
}

TRegularTransportObj* URegularTransport::Accept(TRegularTransportObj* t, void* addressOut,
                                                unsigned long* sizeInOut) {
    checked(t);
    if (!t->listening) return nullptr;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int fd = ::accept4(t->fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // onReadable switched the event off, so it is armed even when accept fails; if further
    // connections wait, the event fires again for the next one.
    armRead(*t);
    if (fd < 0) return nullptr;
    TRegularTransportObj* accepted = wrapDescriptor(fd, true);
    accepted->bound = true;
    accepted->connected = true;
    armRead(*accepted);
    // The address is optional: with a missing or too small buffer the connection is still returned
    // and the size is left untouched.
    if (addressOut && sizeInOut && *sizeInOut >= TransportAddress::kIPRecordSize) {
        std::array<uint8_t, 4> ip{};
        std::memcpy(ip.data(), &peer.sin_addr.s_addr, 4);
        const QByteArray record = TransportAddress::MakeIPRecord(ip, ntohs(peer.sin_port));
        std::memcpy(addressOut, record.constData(), size_t(record.size()));
        *sizeInOut = TransportAddress::kIPRecordSize;
    }
    return accepted;
}

unsigned long URegularTransport::GetLocalAddress(TRegularTransportObj* t, void* out, unsigned long size) {
    checked(t);
    if (!out || size < 16) __Fail(1, 2);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(t->fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) FailSystemError(errno);
    std::array<uint8_t, 4> ip{};
    std::memcpy(ip.data(), &local.sin_addr.s_addr, 4);
    // A socket bound to no particular address reports all zeros, which is no use to a peer, so the
    // machine's own address stands in while the real port is kept.
    if (ip == std::array<uint8_t, 4>{}) {
        const SIPAddress own = GetDefaultIPAddress();
        std::memcpy(ip.data(), own.bytes, 4);
    }
    const QByteArray record = TransportAddress::MakeIPRecord(ip, ntohs(local.sin_port));
    std::memcpy(out, record.constData(), size_t(record.size()));
    return TransportAddress::kIPRecordSize;
}

unsigned long URegularTransport::GetBufferSize(const void* buffer) {
    return TransportBuffer::Size(buffer);
}

void URegularTransport::SendBuffer(TRegularTransportObj* t, void* buffer) {
    if (!t) {
        TransportBuffer::Dispose(buffer); // ownership passed with the call
        __Fail(1, 2);
    }
    if (!buffer) __Fail(1, 2);
    TransportBuffer::Header* header = TransportBuffer::HeaderOf(buffer);
    // Sending starts at the first byte; from here on written is the resume position used by
    // flushQueue.
    header->written = 0;
    if (t->monitor && header->size) t->monitor(t->monitorAs, buffer, header->size, true);
    // Writing directly is allowed only with an empty queue, otherwise new data would overtake
    // older data.
    if (t->sendQueue.empty() && t->connected) {
        bool blocked = false;
        header->written = systemWrite(*t, static_cast<const uint8_t*>(buffer), header->size, blocked);
        t->writeBlocked = blocked;
        if (header->written == header->size) {
            TransportBuffer::Dispose(buffer);
            return;
        }
        watchWrite(*t, blocked);
    }
    // Reached when older data waits, the connection does not stand yet or the write was
    // incomplete. The queue now owns the buffer.
    t->sendQueue.push_back(buffer);
}

void URegularTransport::Send(TRegularTransportObj* t, const void* data, unsigned long size) {
    checked(t);
    if (size == 0) return;
    if (!data) __Fail(1, 2);
    if (t->monitor) t->monitor(t->monitorAs, data, size, true);
    unsigned long written = 0;
    if (t->sendQueue.empty() && t->connected) {
        bool blocked = false;
        written = systemWrite(*t, static_cast<const uint8_t*>(data), size, blocked);
        t->writeBlocked = blocked;
        watchWrite(*t, blocked && written < size);
    }
    if (written == size) return;
    // Only the unwritten rest is copied: of 1000 bytes with 600 taken, a 400-byte buffer is
    // queued. The caller keeps its own memory either way.
    void* rest = TransportBuffer::New(size - written);
    std::memcpy(rest, static_cast<const uint8_t*>(data) + written, size - written);
    t->sendQueue.push_back(rest);
}

bool URegularTransport::ReceiveBuffer(TRegularTransportObj* t, void*& buffer, unsigned long& size) {
    checked(t);
    // Goes through the public size and read calls, so look-ahead bytes are included and the
    // monitor is told.
    return TransportBuffer::ReceiveIntoNew(
        buffer, size, [t] { return GetReceiveSize(t); },
        [t](void* data, unsigned long max) { return Receive(t, data, max); });
}

unsigned long URegularTransport::Receive(TRegularTransportObj* t, void* buffer, unsigned long max) {
    checked(t);
    if (max == 0) return 0;
    if (!buffer) __Fail(1, 2);
    auto* out = static_cast<uint8_t*>(buffer);
    // Look-ahead bytes left the socket earlier and must come out first. With 30 held and room for
    // 100, those 30 are copied and up to 70 more are read from the system.
    unsigned long n = std::min(max, lookAheadSize(*t));
    if (n) {
        std::memcpy(out, t->lookAhead.data() + t->lookAheadOffset, n);
        t->lookAheadOffset += n;
        if (t->lookAheadOffset == t->lookAhead.size()) {
            // Swapping with an empty vector releases the memory, which clear would keep.
            std::vector<uint8_t>().swap(t->lookAhead);
            t->lookAheadOffset = 0;
        }
    }
    if (n < max) {
        const long got = systemRead(*t, out + n, max - n);
        if (got > 0) n += static_cast<unsigned long>(got);
    }
    // Any read that gets this far cancels the watermark, so an owner still waiting for a certain
    // amount has to ask again.
    t->watermark = 0;
    if (n && t->monitor) t->monitor(t->monitorAs, out, n, false);
    return n;
}

unsigned long URegularTransport::GetReceiveSize(TRegularTransportObj* t) {
    checked(t);
    return lookAheadSize(*t) + bytesWaiting(*t);
}

int URegularTransport::GetCloseError(TRegularTransportObj* t) {
    return checked(t)->closeError;
}

// Counts what is still queued here; bytes the system accepted but has not yet delivered are not
// included.
unsigned long URegularTransport::GetUnsentSize(TRegularTransportObj* t) {
    checked(t);
    unsigned long total = 0;
    for (void* buffer : t->sendQueue) {
        const TransportBuffer::Header* header = TransportBuffer::HeaderOf(buffer);
        total += header->size - header->written;
    }
    return total;
}

// Ready means that at most one buffer is queued, which lets the owner prepare the next while the
// last drains. The message is posted now or once by flushQueue, since the request is cleared on
// posting.
void URegularTransport::NotifyReadyToSend(TRegularTransportObj* t) {
    checked(t)->readyToSendRequested = true;
    if (t->sendQueue.size() <= 1) {
        t->readyToSendRequested = false;
        t->notifier.Post(kTransportMsg_ReadyToSend);
    }
}

bool URegularTransport::IsReadyToReceive(TRegularTransportObj* t, unsigned long count) {
    checked(t)->watermark = count;
    if (count == 0 || lookAheadSize(*t) >= count) return true;
    // If this returns false the watermark stays set, and the arrival that completes the amount
    // posts a data-arrived message.
    return readTowardWatermark(*t);
}

bool URegularTransport::WaitToReceive(TRegularTransportObj* t, int ms) {
    checked(t);
    // Bytes held here no longer show on the descriptor, so waiting on it could sleep although data
    // is at hand.
    if (lookAheadSize(*t) > 0) return true;
    if (t->fd < 0 || !t->connected || t->readToEnd) return false;
    return SocketWait::WaitReadable(t->fd, kAnswerSpinMicroseconds, ms);
}

void URegularTransport::SendWithoutDelay(TRegularTransportObj* t) {
    int on = 1;
    // TCP_NODELAY sends small writes at once instead of gathering them; it belongs to TCP, so
    // datagram sockets are skipped.
    if (checked(t)->fd >= 0 && t->stream) ::setsockopt(t->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool URegularTransport::IsReadyToSend(TRegularTransportObj* t) {
    return checked(t)->sendQueue.size() <= 1;
}

// Like IsReadyToReceive, but a yes comes as a message, possibly right away. A count of 0 just
// removes the watermark, after which any arrival is reported.
void URegularTransport::NotifyReadyToReceive(TRegularTransportObj* t, unsigned long count) {
    checked(t)->watermark = count;
    if (count == 0) return;
    if (readTowardWatermark(*t)) t->notifier.Post(kTransportMsg_DataArrived);
}

// Empties the queue and returns its unwritten bytes in sending order. A 1000-byte buffer with 600
// written, followed by an untouched one of 200, yields 600 bytes.
QByteArray URegularTransport::TakeUnsent(TRegularTransportObj* t) {
    checked(t);
    QByteArray unsent;
    for (void* buffer : t->sendQueue) {
        const TransportBuffer::Header* header = TransportBuffer::HeaderOf(buffer);
        unsent.append(static_cast<const char*>(buffer) + header->written,
                      qsizetype(header->size - header->written));
        TransportBuffer::Dispose(buffer);
    }
    t->sendQueue.clear();
    return unsent;
}

SIPAddress URegularTransport::GetDefaultIPAddress() {
    // The machine's own address from its network interfaces. Looking up the machine's host name instead
    // would ask the resolver on the user-interface thread, which can block for as long as DNS does.
    SIPAddress result;
    // The first IPv4 address on an interface that is up and not loopback wins, in the order Qt
    // lists them; if there is none, the default-constructed result is returned.
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        const auto flags = interface.flags();
        if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack)) continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            bool isIPv4 = false;
            const quint32 v4 = entry.ip().toIPv4Address(&isIPv4);
            if (!isIPv4 || v4 == 0) continue;
            result.bytes[0] = uint8_t(v4 >> 24);
            result.bytes[1] = uint8_t(v4 >> 16);
            result.bytes[2] = uint8_t(v4 >> 8);
            result.bytes[3] = uint8_t(v4);
            return result;
        }
    }
    return result;
}
