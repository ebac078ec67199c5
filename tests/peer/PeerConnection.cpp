/*
 * Plays the server end of one framed connection over a QIODevice. OnReadyRead appends incoming
 * bytes to mIn; Parse takes the hello from it, then headers and data parts, and gathers the parts
 * in mPending until a transaction is whole and goes out as a signal. In the other direction Send
 * cuts a transaction into parts, enciphers each one and hands it to SendRaw. Both directions share
 * mCipher, so the moment EnableCipher is called decides which parts are in the clear. A framing
 * error sets mFailed, which stops further parsing.
 */
#include "peer/PeerConnection.h"

#include <QAbstractSocket>
#include <QRandomGenerator>

using PeerWire::Header;

PeerConnection::PeerConnection(QIODevice* stream, bool owned, QObject* parent)
    : QObject(parent), mStream(stream), mOwned(owned) {
    connect(stream, &QIODevice::readyRead, this, &PeerConnection::OnReadyRead);
    const auto closed = [this] {
        // Closing a plain stream can raise both aboutToClose and readChannelFinished, so the flag
        // keeps Closed to one emission.
        if (!mClosedSignalled) {
            mClosedSignalled = true;
            emit Closed();
        }
    };
    if (auto* socket = qobject_cast<QAbstractSocket*>(stream)) {
        connect(socket, &QAbstractSocket::disconnected, this, closed);
    } else {
        connect(stream, &QIODevice::aboutToClose, this, closed);
        connect(stream, &QIODevice::readChannelFinished, this, closed);
    }
    // Bytes that came in before the connect above may raise no new readyRead. The call is queued
    // so that the creator can still set the handshake and connect to the signals before anything
    // is parsed.
    if (stream->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &PeerConnection::OnReadyRead, Qt::QueuedConnection);
}

PeerConnection::~PeerConnection() {
    if (mStream) {
        // Deleting the stream may emit closing signals, which must not reach an object already
        // being destroyed.
        disconnect(mStream, nullptr, this, nullptr);
        if (mOwned) delete mStream.data();
    }
}

void PeerConnection::SetHandshake(Handshake mode, uint32_t refuseCode) {
    mHandshake = mode;
    mRefuseCode = refuseCode;
}

bool PeerConnection::IsOpen() const {
    if (!mStream || mFailed) return false;
    if (auto* socket = qobject_cast<QAbstractSocket*>(mStream.data()))
        return socket->state() == QAbstractSocket::ConnectedState;
    return mStream->isOpen();
}

void PeerConnection::OnReadyRead() {
    if (!mStream || mFailed) return;
    mIn += mStream->readAll();
    Parse();
}

void PeerConnection::Abort(const QString& what) {
    if (mFailed) return;
    // Set before emitting, so a handler that leads back here or into OnReadyRead returns at once.
    mFailed = true;
    emit ProtocolError(what);
    Close();
}

void PeerConnection::Parse() {
    if (!mHelloDone) {
        // Too few bytes stay in mIn for the next readyRead. If 5 bytes arrive and then 20, the
        // hello takes 12 and the other 13 wait as an unfinished header.
        if (mIn.size() < PeerWire::kClientHelloSize) return;
        mHello = mIn.left(PeerWire::kClientHelloSize);
        mIn.remove(0, PeerWire::kClientHelloSize);
        if (!mHello.startsWith("TRTP")) {
            Abort(QStringLiteral("handshake does not start with TRTP"));
            return;
        }
        mHelloDone = true;
        switch (mHandshake) {
        case Handshake::Accept:
            SendRaw(PeerWire::ServerHello(0));
            break;
        case Handshake::Refuse:
            SendRaw(PeerWire::ServerHello(mRefuseCode));
            break;
        case Handshake::Silent:
            break;
        case Handshake::BadTag:
            SendRaw(QByteArray("HTTP", 4) + PeerWire::U32(0));
            break;
        }
        emit HelloArrived();
    }
    // One read can hold several parts. mCipher is looked at anew for each, so a TransactionArrived
    // handler that calls EnableCipher affects parts already waiting in mIn.
    while (!mFailed) {
        if (!mHaveHeader) {
            if (mIn.size() < PeerWire::kHeaderSize) return;
            QByteArray raw = mIn.left(PeerWire::kHeaderSize);
            mIn.remove(0, PeerWire::kHeaderSize);
            if (mCipher) mCipher->DecodeHeader(raw.data());
            mHeader = PeerWire::DecodeHeader(raw.constData());
            // Zero parts must be refused here because the code below takes empty data as the sign
            // of a transaction's first part. The limit bounds how much is buffered for one part.
            if (mHeader.total == 0 || mHeader.part == 0 || mHeader.total > mReceiveLimit ||
                mHeader.part > mReceiveLimit) {
                Abort(QStringLiteral("impossible header sizes"));
                return;
            }
            mHaveHeader = true;
        }
        if (mIn.size() < qsizetype(mHeader.part)) return;
        QByteArray data = mIn.left(qsizetype(mHeader.part));
        mIn.remove(0, qsizetype(mHeader.part));
        mHaveHeader = false;
        if (mCipher) {
            mCipher->DecodeData(data.data(), int(data.size()), mHeader.flags);
            if (mHeader.flags) ++mKeyChangesReceived;
        }

        // Each side numbers its own requests, so a request and a reply may carry the same id at
        // once; the reply flag keeps their parts apart.
        const auto key = std::make_pair(mHeader.isReply != 0, mHeader.id);
        Pending& p = mPending[key];
        // The first part settles the type, error and total; later parts add only their data and to
        // the part count. With a total of 10, parts of 6 and 4 complete it, while 6 and 5 make 11
        // and abort.
        if (p.t.data.isEmpty()) {
            p.t.flags = mHeader.flags;
            p.t.isReply = mHeader.isReply != 0;
            p.t.type = mHeader.type;
            p.t.id = mHeader.id;
            p.t.error = mHeader.error;
            p.t.parts = 0;
            p.total = mHeader.total;
        }
        p.t.data += data;
        ++p.t.parts;
        if (p.t.data.size() > qsizetype(p.total)) {
            Abort(QStringLiteral("parts add up to more than the total size"));
            return;
        }
        if (p.t.data.size() == qsizetype(p.total)) {
            // Moved out and erased before the signal, since p dangles after the erase and the same
            // id may come again.
            PeerTransaction done = std::move(p.t);
            mPending.erase(key);
            emit TransactionArrived(done);
        }
    }
}

uint8_t PeerConnection::NextKeyChanges() {
    if (!mQueuedKeyChanges.empty()) {
        const uint8_t c = mQueuedKeyChanges.front();
        mQueuedKeyChanges.pop_front();
        return c;
    }
    if (!mRandomKeyChanges) return 0;
    QRandomGenerator* rng = QRandomGenerator::global();
    // bounded(16) yields 0 to 15, so only 0, 1 and 2 lead to a change; the count is then 1 plus 0
    // to 62, that is 1 to 63.
    if (rng->bounded(16) >= 3) return 0;
    return uint8_t(1 + rng->bounded(63));
}

void PeerConnection::QueueKeyChanges(const std::vector<uint8_t>& counts) {
    mQueuedKeyChanges.insert(mQueuedKeyChanges.end(), counts.begin(), counts.end());
}

void PeerConnection::Send(const PeerTransaction& t, const std::vector<uint32_t>& partSizes) {
    const auto parts = PeerWire::PartSizes(uint32_t(t.data.size()), partSizes);
    qsizetype offset = 0;
    for (uint32_t size : parts) {
        Header h;
        h.isReply = t.isReply ? 1 : 0;
        h.type = t.type;
        h.id = t.id;
        h.error = t.error;
        h.total = uint32_t(t.data.size());
        h.part = size;
        // The flags come from here and not from t.flags. Without a cipher they stay 0 and queued
        // counts are left for later.
        if (mCipher) {
            h.flags = NextKeyChanges();
            if (h.flags) ++mKeyChangesSent;
        }
        // One write per part: the tunnel server turns each write into one data chunk, and the client
        // expects a header never to straddle two chunks.
        QByteArray part = PeerWire::EncodeHeader(h) + t.data.mid(offset, qsizetype(size));
        if (mCipher) mCipher->EncodePart(part);
        SendRaw(part);
        offset += size;
    }
}

void PeerConnection::SendRequest(uint16_t type, const QByteArray& fields) {
    PeerTransaction t;
    t.type = type;
    t.id = NextId();
    t.data = fields;
    Send(t);
}

void PeerConnection::SendReply(const PeerTransaction& request, const QByteArray& fields, uint32_t error,
                               const std::vector<uint32_t>& partSizes) {
    PeerTransaction t;
    t.isReply = true;
    t.type = request.type;
    t.id = request.id;
    t.error = error;
    t.data = fields;
    Send(t, partSizes);
}

void PeerConnection::SendHeaderOnly(const Header& header) {
    QByteArray bytes = PeerWire::EncodeHeader(header);
    if (mCipher) mCipher->EncodePart(bytes);
    SendRaw(bytes);
}

void PeerConnection::SendRaw(const QByteArray& bytes) {
    if (!mStream || !mStream->isOpen() || bytes.isEmpty()) return;
    mStream->write(bytes);
}

void PeerConnection::EnableCipher(std::unique_ptr<VTCipher> cipher, std::unique_ptr<VTHash> hash,
                                  const QByteArray& sessionKey, const QByteArray& password) {
    mCipher =
        std::make_unique<PeerWire::ServerCipher>(std::move(cipher), std::move(hash), sessionKey, password);
}

void PeerConnection::Close() {
    if (!mStream) return;
    if (auto* socket = qobject_cast<QAbstractSocket*>(mStream.data()))
        socket->disconnectFromHost();
    else
        mStream->close();
}

// For a stream that is not a socket this does the same as Close.
void PeerConnection::Drop() {
    if (!mStream) return;
    if (auto* socket = qobject_cast<QAbstractSocket*>(mStream.data()))
        socket->abort();
    else
        mStream->close();
}
